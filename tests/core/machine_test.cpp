// Tests of machine construction and power-on, and of the machine accessors.
#include "core/machine.h"

#include "power_on_image.h"

#include "tests/image_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Fixture that owns everything a construction touches. GoogleTest builds a new instance for each
// test, so a test may edit the image, the tables or the machine without affecting the next. The
// machine lives on the heap at one address, which matters because its units hold pointers to each
// other.
class MachineTest : public ::testing::Test {
protected:
    std::vector<uint8_t> image = test_read_image(power_on_image_path);
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();
    BusOwnerTable owners{};
    SchedHooks hooks{};

    // A ROM image of the wrong length would make every later construction fail with BUS_WRONG_ROM,
    // so the test stops here and names the path.
    void SetUp() override { ASSERT_EQ(image.size(), BUS_ROM_SIZE) << power_on_image_path; }
    // May be called again on a machine that already ran. It reuses the same address and the same
    // two tables, which the byte comparisons further down rely on.
    BusStatus construct(PowerOnProfile profile = POWER_ON_ZERO_WRAM)
    {
        return machine_construct(machine.get(), image.data(), image.size(), &owners, &hooks, profile);
    }
    // Fill every byte with a pattern, as a machine that ran a while might look.
    void scribble() { std::memset(static_cast<void*>(machine.get()), 0xA7, sizeof(Machine)); }
};

TEST_F(MachineTest, PowerOnStateFromAnAssembledImage)
{
    // Construction starts from non-zero garbage, so a field it forgot to set would show up in the
    // zero checks below.
    scribble();
    ASSERT_EQ(construct(), BUS_OK);
    const ScpuState& s = machine->scpu;
    // The vector at $00:FFFC-$00:FFFD is $23 $81 at image offset $7FFC.
    EXPECT_EQ(image[0x7FFC], 0x23);
    EXPECT_EQ(image[0x7FFD], 0x81);
    // The low byte comes first: $23 | $81 << 8 = $8123.
    EXPECT_EQ(s.regs.PC, 0x8123);
    EXPECT_EQ(s.regs.A, 0);
    EXPECT_EQ(s.regs.X, 0);
    EXPECT_EQ(s.regs.Y, 0);
    EXPECT_EQ(s.regs.D, 0);
    EXPECT_EQ(s.regs.S, 0x01FF);
    EXPECT_EQ(s.regs.DBR, 0);
    EXPECT_EQ(s.regs.PBR, 0);
    EXPECT_EQ(s.regs.P, 0x34);
    EXPECT_EQ(s.regs.E, 1);
    EXPECT_EQ(s.wai_waiting, 0);
    EXPECT_EQ(s.stp_stopped, 0);
    EXPECT_EQ(s.scpu_completed_cycles, 0u);
    EXPECT_EQ(s.stop_flag, 0);
    EXPECT_EQ(s.reason[0], 0);
    EXPECT_EQ(machine->trace.count, 0u);
    EXPECT_EQ(machine->trace.write_index, 0u);
    // Time does not start at 0. Construction has already moved the scheduler on by 186 clocks, so
    // later clock sums must count from there.
    EXPECT_EQ(machine->scheduler.master_clock, 186u);
    EXPECT_EQ(machine->scheduler.scheduler_stop, 0u);
    EXPECT_EQ(machine->bus.bus_stop, BUS_OK);
    // A Machine pointer is a pointer to its registers.
    EXPECT_EQ(static_cast<void*>(machine.get()), static_cast<void*>(&machine->scpu.regs));
}

TEST_F(MachineTest, UnitsAreWiredToEachOther)
{
    ASSERT_EQ(construct(), BUS_OK);
    Machine& m = *machine;
    // The caller passes these tables in zeroed and machine_construct fills them. Each user pointer
    // aims at a unit inside this very machine, so it stays valid only as long as the machine does.
    EXPECT_EQ(hooks.dma_request.user, &m.dma);
    EXPECT_EQ(hooks.dma_request.dma_request, &dma_request);
    EXPECT_EQ(hooks.autojoy_step.user, &m.joy);
    EXPECT_EQ(hooks.autojoy_step.autojoy_step, &joy_autojoy_step);
    EXPECT_EQ(hooks.ppu_dot.user, &m.ppu);
    EXPECT_EQ(hooks.ppu_dot.ppu_dot, &ppu_render_dot);
    // The scheduler keeps its own copy of the hooks rather than a pointer, so the two are compared
    // byte for byte.
    EXPECT_EQ(std::memcmp(&m.scheduler.hooks, &hooks, sizeof hooks), 0);

    const struct {
        const BusOwner& entry;
        void* user;
        BusOwnerRead read;
        BusOwnerWrite write;
    } entries[] = {
        {owners.ppu, &m.ppu, ppu_reg_read, ppu_reg_write},
        {owners.apuio, &m.apu, apu_port_read, apu_port_write},
        {owners.input, &m.joy, joy_read, joy_write},
        {owners.cpu_io, &m.scheduler, sched_cpu_io_read, sched_cpu_io_write},
        {owners.dma, &m.dma, dma_reg_read, dma_reg_write},
    };
    for (const auto& e : entries) {
        EXPECT_EQ(e.entry.user, e.user);
        EXPECT_EQ(e.entry.read, e.read);
        EXPECT_EQ(e.entry.write, e.write);
    }
    EXPECT_EQ(std::memcmp(&m.bus.owners, &owners, sizeof owners), 0);

    EXPECT_EQ(m.bus.rom, image.data());
    EXPECT_EQ(m.bus.scheduler, &m.scheduler);
    EXPECT_EQ(m.dma.bus, &m.bus);
    EXPECT_EQ(m.dma.scheduler, &m.scheduler);
    EXPECT_EQ(m.joy.bus, &m.bus);
    EXPECT_EQ(m.ppu.scheduler, &m.scheduler);
    EXPECT_EQ(m.apu.scheduler, &m.scheduler);

    const ClockDomain& apu = m.scheduler.domains[0];
    EXPECT_EQ(apu.active, 1);
    // The ratio is ticks per master clock: 186 * 2050560 / 21281370 = 17.92, of which only the
    // whole ticks are counted below.
    EXPECT_EQ(apu.numerator, 2050560u);
    EXPECT_EQ(apu.denominator, 21281370u);
    EXPECT_EQ(apu.user, &m.apu);
    EXPECT_EQ(apu.callback, &apu_clock_tick);
    // 186 master clocks at 2,050,560 / 21,281,370 ticks each: 17 whole ticks.
    EXPECT_EQ(apu.tick_total, 17u);
    EXPECT_EQ(m.scheduler.domains[1].active, 0);
    EXPECT_EQ(m.scheduler.domains[2].active, 0);
}

TEST_F(MachineTest, PowerOnProfiles)
{
    ASSERT_EQ(construct(POWER_ON_ZERO_WRAM), BUS_OK);
    uint8_t value = 0xFF;
    // $7FFFFF is the last byte of WRAM, so zeroing that stopped short would be caught.
    EXPECT_EQ(bus_read(&machine->bus, 0x7FFFFF, &value), BUS_OK);
    EXPECT_EQ(value, 0);

    // The second construction runs over the first machine, so it must also withdraw the known
    // marks that the zero profile set.
    ASSERT_EQ(construct(POWER_ON_UNKNOWN_WRAM), BUS_OK);
    EXPECT_EQ(machine->scpu.regs.PC, 0x8123);  // the vector still comes from ROM
    EXPECT_EQ(bus_read(&machine->bus, 0x000000, &value), BUS_UNKNOWN_WRAM);
    EXPECT_EQ(machine->bus.bus_failure_address, 0u);
    // The map holds one bit per WRAM byte, hence the division by 8.
    for (uint32_t i = 0; i < BUS_WRAM_SIZE / 8; ++i)
        ASSERT_EQ(machine->bus.wram_known[i], 0) << i;
}

TEST_F(MachineTest, VectorByteOrderOfAnotherImage)
{
    // These bytes give $C001. Swapped they would give $01C0, so the test pins the order and shows
    // that PC is read from the image.
    image[0x7FFC] = 0x01;
    image[0x7FFD] = 0xC0;
    ASSERT_EQ(construct(), BUS_OK);
    EXPECT_EQ(machine->scpu.regs.PC, 0xC001);
}

TEST_F(MachineTest, ConstructionErrors)
{
    // The null machine stands apart from the table because the loop below inspects the machine
    // after each refusal.
    EXPECT_EQ(machine_construct(nullptr, image.data(), image.size(), &owners, &hooks, 1), BUS_ARGUMENT);

    struct Case {
        const uint8_t* rom;
        uint64_t size;
        PowerOnProfile profile;
        BusOwnerTable* owners;
        SchedHooks* hooks;
        BusStatus expected;
    };
    // The sizes one below and one above pin an exact match. Size 0 with the bad profile 2 still
    // reports BUS_WRONG_ROM, so the size is judged before the profile.
    const Case cases[] = {
        {image.data(), BUS_ROM_SIZE - 1, 1, &owners, &hooks, BUS_WRONG_ROM},
        {image.data(), BUS_ROM_SIZE + 1, 1, &owners, &hooks, BUS_WRONG_ROM},
        {image.data(), 0, 2, &owners, &hooks, BUS_WRONG_ROM},
        {image.data(), BUS_ROM_SIZE, 2, &owners, &hooks, BUS_ARGUMENT},
        {nullptr, BUS_ROM_SIZE, 1, &owners, &hooks, BUS_ARGUMENT},
        // A refused power-on of a machine that ran leaves nothing of its run.
        {image.data(), BUS_ROM_SIZE, 1, nullptr, &hooks, BUS_ARGUMENT},
        {image.data(), BUS_ROM_SIZE, 1, &owners, nullptr, BUS_ARGUMENT},
    };
    for (const Case& c : cases) {
        // Refilled for each case, so the zeros checked below must come from this refused call and
        // not from the one before.
        scribble();
        EXPECT_EQ(machine_construct(machine.get(), c.rom, c.size, c.owners, c.hooks, c.profile), c.expected)
            << c.size << " " << c.profile;
        // The machine was zeroed and no register was set.
        const ScpuState& s = machine->scpu;
        EXPECT_EQ(s.regs.S, 0);
        EXPECT_EQ(s.regs.P, 0);
        EXPECT_EQ(s.regs.E, 0);
        EXPECT_EQ(s.regs.PC, 0);
        EXPECT_EQ(machine->trace.count, 0u);
        EXPECT_EQ(machine->scheduler.master_clock, 0u);
        EXPECT_EQ(machine->bus.rom, nullptr);
    }
}

TEST_F(MachineTest, ReconstructionOfARunningMachineEqualsAFreshOne)
{
    ASSERT_EQ(construct(), BUS_OK);
    // A byte copy, so its internal pointers still aim at the original machine. It serves as a
    // reference to compare with and is not run.
    std::unique_ptr<Machine> fresh = std::make_unique<Machine>(*machine);

    // Let the machine run and leave marks in every unit it can reach.
    Machine& m = *machine;
    // A frame is 262 lines of 1364 clocks, 357,368 in all, so 500,000 clocks pass a frame end.
    ASSERT_EQ(sched_advance(&m.scheduler, 500000), SCHED_OK);  // past a whole frame
    ASSERT_EQ(bus_write(&m.bus, 0x7E1234, 0x56), BUS_OK);
    ASSERT_EQ(bus_write(&m.bus, 0x002181, 0x10), BUS_OK);
    ASSERT_EQ(bus_write(&m.bus, 0x004203, 0x10), BUS_OK);
    ASSERT_EQ(bus_write(&m.bus, 0x002140, 0xCC), BUS_OK);
    uint8_t value = 0;
    // The address is wider than 24 bits. The read has to fail, which gives the bus a failure to
    // forget.
    EXPECT_NE(bus_read(&m.bus, 0x1234567, &value), BUS_OK);
    machine_set_pad(&m, 0, 0xFFFF);
    m.scpu.regs = ScpuRegisters{1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
    m.scpu.scpu_completed_cycles = 12345;
    m.scpu.stop_flag = 1;
    std::strcpy(m.scpu.reason, "UNKNOWN_SCPU_CONTEXT");
    m.trace.entries[5].master_clock = 99;
    m.trace.count = 6;
    m.trace.write_index = 6;
    // Proves that the marks above took hold; otherwise the equality at the end would show nothing.
    ASSERT_NE(std::memcmp(fresh.get(), machine.get(), sizeof(Machine)), 0);

    // With the tables wiped, construction has to fill them again. Leftovers from the first call
    // cannot make the copies inside the machine match.
    std::memset(&owners, 0, sizeof owners);
    std::memset(&hooks, 0, sizeof hooks);
    ASSERT_EQ(construct(), BUS_OK);
    // Compares padding and internal pointers too. It holds because the machine is rebuilt at the
    // same address and every byte is brought back to the same value.
    EXPECT_EQ(std::memcmp(fresh.get(), machine.get(), sizeof(Machine)), 0);
    EXPECT_EQ(machine->scheduler.master_clock, 186u);
}

TEST_F(MachineTest, PadAccessor)
{
    ASSERT_EQ(construct(), BUS_OK);
    machine_set_pad(machine.get(), 0, 0xFFFF);
    // The low four bits are no buttons and are dropped, so $000F leaves no trace in the stored
    // word.
    machine_set_pad(machine.get(), 1, SNES_PAD_B | SNES_PAD_R | 0x000F);
    EXPECT_EQ(machine->joy.input_live_pad[0], 0xFFF0);
    EXPECT_EQ(machine->joy.input_live_pad[1], SNES_PAD_B | SNES_PAD_R);

    // Taken after the valid calls, so the comparison also shows that a refused port does not
    // advance the report counter.
    std::unique_ptr<Machine> before = std::make_unique<Machine>(*machine);
    machine_set_pad(machine.get(), 2, 0xFFFF);
    // The largest index guards against a port number that is narrowed or treated as signed before
    // the range check.
    machine_set_pad(machine.get(), 0xFFFFFFFF, 0x1234);
    EXPECT_EQ(std::memcmp(before.get(), machine.get(), sizeof(Machine)), 0);
    // Nothing to compare here: the call has to return without touching memory.
    machine_set_pad(nullptr, 0, 0xFFFF);
}

TEST_F(MachineTest, AudioAccessorsDrainTheRing)
{
    ASSERT_EQ(construct(), BUS_OK);
    EXPECT_EQ(machine_audio_available(nullptr), 0u);
    SdspFrame frames[64];
    uint8_t known[64];
    EXPECT_EQ(machine_audio_read(nullptr, frames, known, 64), 0u);

    // About 15 S-DSP frames' worth of master clocks (one per 664.4).
    ASSERT_EQ(sched_advance(&machine->scheduler, 10000), SCHED_OK);
    const uint64_t waiting = machine_audio_available(machine.get());
    // The bounds keep the steps below meaningful: frames remain after two are taken, and the rest
    // fit in the 64-entry buffers.
    ASSERT_GT(waiting, 4u);
    ASSERT_LT(waiting, 64u);
    // The return value is the smaller of the number asked for and the number waiting. Here it is
    // the request; in the next read, which asks for 64, it is what remains.
    EXPECT_EQ(machine_audio_read(machine.get(), frames, known, 2), 2u);
    EXPECT_EQ(machine_audio_available(machine.get()), waiting - 2);
    // Without a known array the frames still move.
    EXPECT_EQ(machine_audio_read(machine.get(), frames, nullptr, 64), waiting - 2);
    EXPECT_EQ(machine_audio_available(machine.get()), 0u);
}

TEST_F(MachineTest, FrameAccessorRefusesANullMachine)
{
    // Static storage keeps the full-frame buffers off the stack.
    static uint16_t pixels[PPU_FRAME_PIXELS];
    static uint8_t known[PPU_BITMAP_BYTES];
    int16_t width = 0;
    uint16_t height = 0;
    uint64_t frame = 0;
    EXPECT_EQ(machine_copy_frame(nullptr, pixels, known, PPU_FRAME_PIXELS, &width, &height, &frame), 0);
}

} // namespace
