// DMA and HDMA.
//
// The controller runs only from the scheduler's DMA hook, inside a timed S-CPU access
// that is held while it works. Every master clock it spends goes through
// sched_advance_dma, whose ticks may raise new HDMA triggers; general DMA serves those
// itself between transfer units (dma_hdma_preempt), running the HDMA services nested,
// without their alignment charges. Any failure ends the request at once; the hook
// then answers DMA_UNAVAILABLE and the scheduler records it with the channel mask.
#include "core/dma.h"

#include <cstring>

#include "core/bus.h"
#include "core/sched.h"

// DMAP bits.
static constexpr uint8_t DMAP_B_TO_A = 0x80;
static constexpr uint8_t DMAP_INDIRECT = 0x40;
static constexpr uint8_t DMAP_DECREMENT = 0x10;
static constexpr uint8_t DMAP_FIXED = 0x08;
static constexpr uint8_t DMAP_MODE = 0x07;

// Transfer modes: bytes per unit and the B-bus offsets added to BBAD (modulo 256).
// General DMA takes offset (n & 3) for its n-th byte; an HDMA line the first
// unit-length offsets.
static const uint8_t mode_unit_length[8] = {1, 2, 2, 4, 4, 4, 2, 4};
static const uint8_t mode_b_offsets[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};

static bool links_ready(const DmaController* dma) {
    return dma && dma->bus && dma->scheduler;
}

// Charges n master clocks to DMA time. The count used for the end alignment grows by n
// whatever refresh stall the scheduler adds inside the advance.
static BusStatus charge(DmaController* dma, uint32_t n) {
    SchedStatus status = sched_advance_dma(dma->scheduler, n);
    dma->dma_transfer_master_clocks += n;
    return status == SCHED_OK ? BUS_OK : BUS_TIMING_UNAVAILABLE;
}

// The A bus cannot reach the B bus, $420B/$420C or the DMA registers themselves in the
// banks that map them: such a read sees the open-bus byte and such a write goes nowhere.
static bool abus_refused(uint32_t a_address) {
    uint32_t bank = (a_address >> 16) & 0xFF;
    uint32_t a = a_address & 0xFFFF;
    if (bank & 0x40) return false;
    return (a >= 0x2100 && a <= 0x21FF) || a == 0x420B || a == 0x420C || (a >= 0x4300 && a <= 0x437F);
}

static bool abus_is_wram(uint32_t a_address) {
    uint32_t bank = (a_address >> 16) & 0xFF;
    if (bank == 0x7E || bank == 0x7F) return true;
    return (bank & 0x40) == 0 && (a_address & 0xFFFF) < 0x2000;
}

static uint32_t channel_abus_address(uint8_t bank, uint16_t address) {
    return (static_cast<uint32_t>(bank) << 16) | address;
}

static uint16_t channel_b_address(const DmaChannel* channel, uint32_t index) {
    uint8_t offset = mode_b_offsets[channel->dmap & DMAP_MODE][index & 3];
    return static_cast<uint16_t>(0x2100 | ((offset + channel->bbad) & 0xFF));
}

// One A-bus write (4 master clocks). Whether or not the address accepts it, the value
// drove the data bus and becomes the open-bus byte.
static BusStatus abus_write(DmaController* dma, uint32_t a_address, uint8_t value) {
    BusStatus status = charge(dma, 4);
    if (status != BUS_OK) return status;
    if (!abus_refused(a_address)) {
        status = bus_write(dma->bus, a_address, value);
        if (status != BUS_OK) return status;
    }
    dma->bus->open_bus = value;
    dma->bus->open_bus_valid = 1;
    return BUS_OK;
}

// Reads the next HDMA table byte at A1B:A2A (8 master clocks) and advances A2A.
static BusStatus read_table_byte(DmaController* dma, DmaChannel* channel, uint8_t* out) {
    BusStatus status = dma_abus_read(dma, channel_abus_address(channel->a1b, channel->a2a), out);
    if (status != BUS_OK) return status;
    status = charge(dma, 4);
    if (status != BUS_OK) return status;
    channel->a2a = static_cast<uint16_t>(channel->a2a + 1);
    return BUS_OK;
}

// True while some scheduler trigger for HDMA still waits to be served.
static bool hdma_pending(const Scheduler* scheduler) {
    return scheduler->hdma_line_pending || scheduler->hdma_init_pending;
}

// Power-on state: every channel register reads 0xFF and nothing is requested.
void dma_init(DmaController* dma, Bus* bus, Scheduler* scheduler) {
    if (!dma) return;
    std::memset(dma, 0, sizeof *dma);
    dma->bus = bus;
    dma->scheduler = scheduler;
    for (DmaChannel& channel : dma->channels) {
        channel.dmap = 0xFF;
        channel.bbad = 0xFF;
        channel.a1t = 0xFFFF;
        channel.a1b = 0xFF;
        channel.das = 0xFFFF;
        channel.dasb = 0xFF;
        channel.a2a = 0xFFFF;
        channel.nltr = 0xFF;
        channel.spare = 0xFF;
    }
    dma->dma_active_channel = 0xFF;
}

// $43x0-$43xB and $43xF read back the channel registers; $43xC-$43xE are not
// registers and read as open bus.
BusStatus dma_reg_read(void* user, uint16_t address, uint8_t* out) {
    DmaController* dma = static_cast<DmaController*>(user);
    if (!dma || !out || address < 0x4300 || address > 0x437F) return BUS_DMA_UNAVAILABLE;
    const DmaChannel& channel = dma->channels[(address >> 4) & 7];
    switch (address & 0xF) {
    case 0x0: *out = channel.dmap; break;
    case 0x1: *out = channel.bbad; break;
    case 0x2: *out = static_cast<uint8_t>(channel.a1t & 0xFF); break;
    case 0x3: *out = static_cast<uint8_t>(channel.a1t >> 8); break;
    case 0x4: *out = channel.a1b; break;
    case 0x5: *out = static_cast<uint8_t>(channel.das & 0xFF); break;
    case 0x6: *out = static_cast<uint8_t>(channel.das >> 8); break;
    case 0x7: *out = channel.dasb; break;
    case 0x8: *out = static_cast<uint8_t>(channel.a2a & 0xFF); break;
    case 0x9: *out = static_cast<uint8_t>(channel.a2a >> 8); break;
    case 0xA: *out = channel.nltr; break;
    case 0xB:
    case 0xF: *out = channel.spare; break;
    default:
        if (!dma->bus) return BUS_DMA_UNAVAILABLE;
        if (!dma->bus->open_bus_valid) return BUS_UNKNOWN_OPEN_BUS;
        *out = dma->bus->open_bus;
        break;
    }
    return BUS_OK;
}

static void set_low(uint16_t* reg, uint8_t value) {
    *reg = static_cast<uint16_t>((*reg & 0xFF00) | value);
}

static void set_high(uint16_t* reg, uint8_t value) {
    *reg = static_cast<uint16_t>((*reg & 0x00FF) | (value << 8));
}

// $420B only sets request flags (the scheduler decides when DMA runs); $420C is kept for
// the report; $43x0-$43xB and $43xF store register bytes; $43xC-$43xE are ignored.
BusStatus dma_reg_write(void* user, uint16_t address, uint8_t value) {
    DmaController* dma = static_cast<DmaController*>(user);
    if (!dma) return BUS_DMA_UNAVAILABLE;
    if (address == 0x420B) {
        for (int ch = 0; ch < 8; ++ch) {
            if (value & (1u << ch)) dma->channels[ch].request = 1;
        }
        return BUS_OK;
    }
    if (address == 0x420C) {
        dma->dma_hdma_enable = value;
        return BUS_OK;
    }
    if (address < 0x4300 || address > 0x437F) return BUS_DMA_UNAVAILABLE;
    DmaChannel& channel = dma->channels[(address >> 4) & 7];
    switch (address & 0xF) {
    case 0x0: channel.dmap = value; break;
    case 0x1: channel.bbad = value; break;
    case 0x2: set_low(&channel.a1t, value); break;
    case 0x3: set_high(&channel.a1t, value); break;
    case 0x4: channel.a1b = value; break;
    case 0x5: set_low(&channel.das, value); break;
    case 0x6: set_high(&channel.das, value); break;
    case 0x7: channel.dasb = value; break;
    case 0x8: set_low(&channel.a2a, value); break;
    case 0x9: set_high(&channel.a2a, value); break;
    case 0xA: channel.nltr = value; break;
    case 0xB:
    case 0xF: channel.spare = value; break;
    default: break;
    }
    return BUS_OK;
}

// One request from the scheduler. dma_servicing guards against re-entry, and the clock
// count restarts so that the end alignment covers this request alone.
uint32_t dma_request(void* user, uint32_t kind, uint8_t channels) {
    DmaController* dma = static_cast<DmaController*>(user);
    if (!dma || dma->dma_servicing) return SCHED_DMA_UNAVAILABLE;
    dma->dma_servicing = 1;
    dma->dma_transfer_master_clocks = 0;
    BusStatus status;
    switch (kind) {
    case SCHED_DMA_GENERAL: status = dma_run_general(dma, channels); break;
    case SCHED_DMA_HDMA_INIT: status = dma_hdma_init(dma, channels, 0); break;
    case SCHED_DMA_HDMA_LINE: status = dma_hdma_run_line(dma, channels, 0); break;
    default:
        dma->dma_servicing = 0;
        return SCHED_DMA_UNAVAILABLE;
    }
    dma->dma_servicing = 0;
    return status == BUS_OK ? SCHED_OK : SCHED_DMA_UNAVAILABLE;
}

// Brings DMA onto the 8-clock grid: 2, 4, 6 or 8 master clocks (a full 8 when already
// aligned).
BusStatus dma_align_start(DmaController* dma) {
    if (!links_ready(dma)) return BUS_DMA_UNAVAILABLE;
    return charge(dma, 8 - static_cast<uint32_t>(dma->scheduler->master_clock & 7));
}

// Pads the request to a multiple of the S-CPU's last access speed (8 when that speed is
// not 6, 8 or 12), always charging at least one clock period.
BusStatus dma_align_end(DmaController* dma) {
    if (!links_ready(dma)) return BUS_DMA_UNAVAILABLE;
    uint32_t speed = dma->scheduler->last_access_speed;
    if (speed != 6 && speed != 8 && speed != 12) speed = 8;
    return charge(dma, speed - static_cast<uint32_t>(dma->dma_transfer_master_clocks % speed));
}

// One A-bus read (4 master clocks); refused addresses give the open-bus byte without
// touching the bus or its failure record.
BusStatus dma_abus_read(DmaController* dma, uint32_t a_address, uint8_t* out) {
    if (!links_ready(dma) || !out) return BUS_DMA_UNAVAILABLE;
    BusStatus status = charge(dma, 4);
    if (status != BUS_OK) return status;
    if (abus_refused(a_address)) {
        if (!dma->bus->open_bus_valid) return BUS_UNKNOWN_OPEN_BUS;
        *out = dma->bus->open_bus;
        return BUS_OK;
    }
    return bus_read(dma->bus, a_address, out);
}

// Moves one byte between the A bus and the B bus (8 master clocks). WRAM cannot reach
// itself through the WRAM port: A->B moves nothing, B->A writes 0xFF without reading
// $2180. The unit counts in dma_transfer_bytes either way.
BusStatus dma_transfer_unit(DmaController* dma, uint32_t a_address, uint16_t b_address, uint8_t direction) {
    if (!links_ready(dma)) return BUS_DMA_UNAVAILABLE;
    bool wram_to_wram = b_address == 0x2180 && abus_is_wram(a_address);
    BusStatus status;
    uint8_t byte = 0;
    if (direction == 0) {
        if (wram_to_wram) {
            status = charge(dma, 8);
        } else {
            status = dma_abus_read(dma, a_address, &byte);
            if (status == BUS_OK) status = charge(dma, 4);
            if (status == BUS_OK) status = bus_write(dma->bus, b_address, byte);
        }
    } else {
        status = charge(dma, 4);
        if (status == BUS_OK) {
            if (wram_to_wram) {
                byte = 0xFF;
            } else {
                status = bus_read(dma->bus, b_address, &byte);
            }
        }
        if (status == BUS_OK) status = abus_write(dma, a_address, byte);
    }
    if (status != BUS_OK) return status;
    dma->dma_transfer_bytes += 1;
    return BUS_OK;
}

// Serves an HDMA trigger that arrived while general DMA runs. The trigger's hold makes
// the first call after it a skip, as it does for the S-CPU's accesses.
BusStatus dma_hdma_preempt(DmaController* dma) {
    if (!links_ready(dma)) return BUS_DMA_UNAVAILABLE;
    Scheduler* scheduler = dma->scheduler;
    if (scheduler->dma_hold > 0) {
        scheduler->dma_hold -= 1;
        return BUS_OK;
    }
    uint8_t saved_channel = dma->dma_active_channel;
    uint8_t mask = scheduler->scheduler_hdma_enable_mask;
    BusStatus status = BUS_OK;
    if (scheduler->hdma_line_pending) {
        scheduler->hdma_line_pending = 0;
        status = dma_hdma_run_line(dma, mask, 1);
    } else if (scheduler->hdma_init_pending) {
        scheduler->hdma_init_pending = 0;
        if (mask != 0) status = dma_hdma_init(dma, mask, 1);
    }
    dma->dma_active_channel = saved_channel;
    return status;
}

// General DMA of every requested channel in the mask, lowest channel first. A channel
// runs until its count reaches 0 (a count of 0 moves 65,536 bytes) or until an HDMA
// initialisation of the same channel withdraws its request. HDMA that falls due during
// the transfer is served between units, and any still pending at the end is served
// before the end alignment.
BusStatus dma_run_general(DmaController* dma, uint8_t channels) {
    if (!links_ready(dma)) return BUS_DMA_UNAVAILABLE;
    BusStatus status = dma_align_start(dma);
    if (status == BUS_OK) status = charge(dma, 8);
    if (status != BUS_OK) return status;
    for (uint8_t ch = 0; ch < 8; ++ch) {
        DmaChannel* channel = &dma->channels[ch];
        if (!(channels & (1u << ch)) || !channel->request) continue;
        dma->dma_active_channel = ch;
        status = charge(dma, 8);
        if (status != BUS_OK) return status;
        uint32_t n = 0;
        do {
            uint32_t a_address = channel_abus_address(channel->a1b, channel->a1t);
            uint16_t b_address = channel_b_address(channel, n);
            status = dma_transfer_unit(dma, a_address, b_address, (channel->dmap & DMAP_B_TO_A) ? 1 : 0);
            if (status == BUS_OK) status = dma_hdma_preempt(dma);
            if (status != BUS_OK) return status;
            if (!(channel->dmap & DMAP_FIXED)) {
                channel->a1t = static_cast<uint16_t>((channel->dmap & DMAP_DECREMENT) ? channel->a1t - 1
                                                                                     : channel->a1t + 1);
            }
            channel->das = static_cast<uint16_t>(channel->das - 1);
            n += 1;
        } while (channel->das != 0 && channel->request);
        channel->request = 0;
    }
    for (int i = 0; i < 4 && hdma_pending(dma->scheduler); ++i) {
        status = dma_hdma_preempt(dma);
        if (status != BUS_OK) return status;
    }
    if (hdma_pending(dma->scheduler)) return BUS_TIMING_UNAVAILABLE;
    dma->dma_active_channel = 0xFF;
    return dma_align_end(dma);
}

// Frame start of HDMA: every channel is reset to "not ended, transfer on the next line",
// and each enabled channel loads its first line counter (and with indirect addressing its
// data address) from the start of its table. An enabled channel also drops a pending
// general DMA request.
BusStatus dma_hdma_init(DmaController* dma, uint8_t channels, uint8_t nested) {
    if (!links_ready(dma)) return BUS_DMA_UNAVAILABLE;
    BusStatus status = nested ? BUS_OK : dma_align_start(dma);
    if (status == BUS_OK) status = charge(dma, 8);
    if (status != BUS_OK) return status;
    for (DmaChannel& channel : dma->channels) {
        channel.terminated = 0;
        channel.do_transfer = 1;
    }
    for (uint8_t ch = 0; ch < 8; ++ch) {
        if (!(channels & (1u << ch))) continue;
        DmaChannel* channel = &dma->channels[ch];
        channel->a2a = channel->a1t;
        channel->request = 0;
        status = read_table_byte(dma, channel, &channel->nltr);
        if (status != BUS_OK) return status;
        if (channel->nltr == 0) channel->terminated = 1;
        if (channel->dmap & DMAP_INDIRECT) {
            uint8_t low = 0;
            uint8_t high = 0;
            status = read_table_byte(dma, channel, &low);
            if (status != BUS_OK) return status;
            if (channel->terminated) {
                channel->das = static_cast<uint16_t>(low << 8);
            } else {
                status = read_table_byte(dma, channel, &high);
                if (status != BUS_OK) return status;
                channel->das = static_cast<uint16_t>((high << 8) | low);
            }
        }
    }
    return nested ? BUS_OK : dma_align_end(dma);
}

// True when a channel above ch is enabled and its table has not ended.
static bool later_channel_active(const DmaController* dma, uint8_t channels, uint8_t ch) {
    for (uint8_t later = static_cast<uint8_t>(ch + 1); later < 8; ++later) {
        if ((channels & (1u << later)) && !dma->channels[later].terminated) return true;
    }
    return false;
}

// One HDMA line: first the transfers of every enabled, running channel due this line
// (one unit each, from the table or through the indirect address), then every running
// channel's line counter steps; a counter that runs out loads the next table entry,
// and an entry of 0 ends the channel until the next frame.
BusStatus dma_hdma_run_line(DmaController* dma, uint8_t channels, uint8_t nested) {
    if (!links_ready(dma)) return BUS_DMA_UNAVAILABLE;
    BusStatus status = nested ? BUS_OK : dma_align_start(dma);
    if (status == BUS_OK) status = charge(dma, 8);
    if (status != BUS_OK) return status;
    for (uint8_t ch = 0; ch < 8; ++ch) {
        DmaChannel* channel = &dma->channels[ch];
        if (!(channels & (1u << ch)) || channel->terminated || !channel->do_transfer) continue;
        dma->dma_active_channel = static_cast<uint8_t>(0x80 | ch);
        bool indirect = (channel->dmap & DMAP_INDIRECT) != 0;
        uint8_t direction = (channel->dmap & DMAP_B_TO_A) ? 1 : 0;
        for (uint32_t j = 0; j < mode_unit_length[channel->dmap & DMAP_MODE]; ++j) {
            uint16_t b_address = channel_b_address(channel, j);
            uint32_t a_address;
            if (indirect) {
                a_address = channel_abus_address(channel->dasb, channel->das);
                channel->das = static_cast<uint16_t>(channel->das + 1);
            } else {
                a_address = channel_abus_address(channel->a1b, channel->a2a);
                channel->a2a = static_cast<uint16_t>(channel->a2a + 1);
            }
            status = dma_transfer_unit(dma, a_address, b_address, direction);
            if (status != BUS_OK) return status;
        }
    }
    for (uint8_t ch = 0; ch < 8; ++ch) {
        DmaChannel* channel = &dma->channels[ch];
        if (!(channels & (1u << ch)) || channel->terminated) continue;
        channel->nltr = static_cast<uint8_t>(channel->nltr - 1);
        channel->do_transfer = channel->nltr >> 7;
        if (channel->nltr & 0x7F) continue;
        status = read_table_byte(dma, channel, &channel->nltr);
        if (status != BUS_OK) return status;
        if (channel->dmap & DMAP_INDIRECT) {
            uint8_t low = 0;
            uint8_t high = 0;
            status = read_table_byte(dma, channel, &low);
            if (status != BUS_OK) return status;
            if (channel->nltr == 0 && !later_channel_active(dma, channels, ch)) {
                channel->das = static_cast<uint16_t>(low << 8);
            } else {
                status = read_table_byte(dma, channel, &high);
                if (status != BUS_OK) return status;
                channel->das = static_cast<uint16_t>((high << 8) | low);
            }
        }
        if (channel->nltr == 0) channel->terminated = 1;
        channel->do_transfer = 1;
    }
    dma->dma_active_channel = 0xFF;
    return nested ? BUS_OK : dma_align_end(dma);
}
