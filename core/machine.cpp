// Machine construction and the machine accessors.
#include "core/machine.h"

#include <cstring>

// Build the machine at power-on. The order matters: each unit is wired with
// pointers that the steps before it set, and the S-CPU reads its reset
// vector only once the bus holds the image. The first failure is returned and
// the units after it stay as the zeroing left them; even a refused call on a
// machine that ran leaves nothing of its run.
BusStatus machine_construct(Machine* machine, const uint8_t* rom, uint64_t rom_size,
                            BusOwnerTable* owner_table, SchedHooks* hooks,
                            PowerOnProfile profile)
{
    if (machine == nullptr)
        return BUS_ARGUMENT;
    std::memset(machine, 0, sizeof *machine);
    if (owner_table == nullptr || hooks == nullptr)
        return BUS_ARGUMENT;
    Machine& m = *machine;

    *hooks = SchedHooks{};
    hooks->dma_request.user = &m.dma;
    hooks->dma_request.dma_request = dma_request;
    hooks->ppu_dot.user = &m.ppu;
    hooks->ppu_dot.ppu_dot = ppu_render_dot;
    hooks->ppu_dots = ppu_render_dots;
    joy_init(&m.joy, &m.bus);
    hooks->autojoy_step.user = &m.joy;
    hooks->autojoy_step.autojoy_step = joy_autojoy_step;

    sched_init(&m.scheduler, hooks);

    *owner_table = BusOwnerTable{};
    owner_table->cpu_io = BusOwner{&m.scheduler, sched_cpu_io_read, sched_cpu_io_write};
    owner_table->dma = BusOwner{&m.dma, dma_reg_read, dma_reg_write};
    ppu_init(&m.ppu, &m.scheduler);
    owner_table->ppu = BusOwner{&m.ppu, ppu_reg_read, ppu_reg_write};
    apu_init(&m.apu, &m.scheduler);
    owner_table->apuio = BusOwner{&m.apu, apu_port_read, apu_port_write};
    owner_table->input = BusOwner{&m.joy, joy_read, joy_write};

    BusStatus status = bus_init(&m.bus, rom, rom_size, owner_table, profile);
    if (status != BUS_OK)
        return status;

    bus_set_scheduler(&m.bus, &m.scheduler);
    dma_init(&m.dma, &m.bus, &m.scheduler);

    if (sched_add_domain(&m.scheduler, SCHED_DOMAIN_APU, MACHINE_APU_DOMAIN_NUMERATOR,
                         MACHINE_APU_DOMAIN_DENOMINATOR, 0, &m.apu, apu_clock_tick) != SCHED_OK)
        return BUS_TIMING_UNAVAILABLE;

    m.scpu.regs.S = 0x01FF;
    m.scpu.regs.P = 0x34;
    m.scpu.regs.E = 1;

    status = bus_power_on_cpu(&m.bus, &m.scpu);
    if (status != BUS_OK)
        return status;

    if (sched_advance(&m.scheduler, MACHINE_POWER_ON_CLOCKS) != SCHED_OK)
        return BUS_TIMING_UNAVAILABLE;
    return BUS_OK;
}

uint64_t machine_audio_available(const Machine* machine)
{
    if (machine == nullptr)
        return 0;
    return sdsp_output_available(&machine->apu.sdsp);
}

uint64_t machine_audio_read(Machine* machine, SdspFrame* frames, uint8_t* known, uint64_t max)
{
    if (machine == nullptr)
        return 0;
    return sdsp_output_pop(&machine->apu.sdsp, frames, known, max);
}

int machine_copy_frame(const Machine* machine, uint16_t* pixels, uint8_t* known,
                       uint32_t capacity, int16_t* width, uint16_t* height, uint64_t* frame)
{
    if (machine == nullptr)
        return 0;
    return ppu_copy_published_frame(&machine->ppu, pixels, known, capacity, width, height, frame) ? 1 : 0;
}

const uint16_t* machine_published_frame(const Machine* machine, const uint8_t** known, int16_t* width,
                                        uint16_t* height, uint64_t* frame)
{
    if (machine == nullptr || known == nullptr || width == nullptr || height == nullptr || frame == nullptr ||
        !machine->ppu.published_valid)
        return nullptr;
    *known = machine->ppu.published_known;
    *width = static_cast<int16_t>(PPU_FRAME_WIDTH);
    *height = machine->ppu.published_height;
    *frame = machine->ppu.published_counter;
    return machine->ppu.published_frame;
}

void machine_set_pad(Machine* machine, uint32_t port, uint32_t pad)
{
    if (machine == nullptr)
        return;
    joy_set_pad(&machine->joy, port, pad);
}
