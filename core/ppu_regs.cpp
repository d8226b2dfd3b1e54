// The PPU's registers and memories: power-on state, the bus owner functions
// for $2100-$213F, the data-port window, VRAM remapping and prefetch, the
// multiplier, the counter latches and the status registers.
#include "core/ppu.h"

#include <cstring>

namespace {

constexpr uint16_t kFirstRegister = 0x2100;
constexpr uint16_t kLastRegister = 0x213F;
constexpr uint16_t kLastMirrored = 0x2133;

// Registers whose writes can change a composed pixel (bit r for $2100 + r):
// INIDISP, BGMODE to BG12NBA, the BG1-BG3 scrolls, VMDATA, CGDATA and TM.
// Writing one of them moves the render epoch, so that the renderer's caches
// are rebuilt before the next pixel. The sprite registers need not: sprites
// are evaluated afresh at the start of every line.
constexpr uint64_t kPictureRegisters =
    (1ull << 0x00) | (0x7Full << 0x05) | (0x3Full << 0x0D) | (1ull << 0x18) | (1ull << 0x19) |
    (1ull << 0x22) | (1ull << 0x2C);

bool known_bit(const uint8_t* bitmap, uint32_t i) {
    return (bitmap[i >> 3] >> (i & 7)) & 1;
}

void set_known(uint8_t* bitmap, uint32_t i) {
    bitmap[i >> 3] = static_cast<uint8_t>(bitmap[i >> 3] | (1u << (i & 7)));
}

// Record a fail-closed refusal.
BusStatus refuse(Ppu* ppu) {
    ppu->ppu_stop = BUS_PPU_UNAVAILABLE;
    return BUS_PPU_UNAVAILABLE;
}

// The write rule shared by BG1-BG4 horizontal scroll: the new byte is the
// high part, the low bits come from the two latches.
void write_hscroll(Ppu* ppu, int layer, uint8_t value) {
    ppu->bg_hscroll[layer] = static_cast<uint16_t>(
        ((value << 8) | (ppu->scroll_latch & 0xF8) | (ppu->hscroll_latch & 7)) & 0x3FF);
    ppu->scroll_latch = value;
    ppu->hscroll_latch = value;
}

void write_vscroll(Ppu* ppu, int layer, uint8_t value) {
    ppu->bg_vscroll[layer] = static_cast<uint16_t>(((value << 8) | ppu->scroll_latch) & 0x3FF);
    ppu->scroll_latch = value;
}

// Both OAMADD registers end the same way: the byte address restarts at the
// reload word and any half-written pair is dropped.
void reload_oam_address(Ppu* ppu) {
    ppu->ppu_oam_address = static_cast<uint16_t>(ppu->oam_reload_address * 2);
    ppu->ppu_oam_write_pending = 0;
}

void step_vram_address(Ppu* ppu) {
    ppu->ppu_vram_address =
        static_cast<uint16_t>((ppu->ppu_vram_address + ppu->vram_increment) & 0x7FFF);
}

// $2104: the high table is written byte by byte, the low table in pairs
// (the even byte waits in the latch until its odd partner arrives).
BusStatus write_oam_data(Ppu* ppu, uint8_t value) {
    if (!ppu_vram_window_open(ppu)) return refuse(ppu);
    uint16_t a = ppu->ppu_oam_address;
    if (a >= 0x200) {
        uint32_t i = 0x200 + (a & 0x1F);
        ppu->oam[i] = value;
        set_known(ppu->oam_known, i);
    } else if ((a & 1) == 0) {
        ppu->oam_write_latch = value;
        ppu->ppu_oam_write_pending = 1;
    } else {
        ppu->oam[a - 1] = ppu->oam_write_latch;
        ppu->oam[a] = value;
        set_known(ppu->oam_known, a - 1u);
        set_known(ppu->oam_known, a);
        ppu->ppu_oam_write_pending = 0;
    }
    ppu->ppu_oam_address = static_cast<uint16_t>((a + 1) & 0x3FF);
    return BUS_OK;
}

BusStatus write_vram_data(Ppu* ppu, bool high, uint8_t value) {
    if (!ppu_vram_window_open(ppu)) return refuse(ppu);
    uint32_t b = (static_cast<uint32_t>(ppu_vram_remap(ppu)) * 2 + (high ? 1 : 0)) & 0xFFFF;
    ppu->vram[b] = value;
    set_known(ppu->vram_known, b);
    if ((ppu->vram_increment_on_high != 0) == high) step_vram_address(ppu);
    return BUS_OK;
}

// $2122: the low byte only waits in the latch (no window test); the high
// byte commits the colour.
BusStatus write_cgram_data(Ppu* ppu, uint8_t value) {
    if (ppu->ppu_cgram_second == 0) {
        ppu->cgram_write_latch = value;
        ppu->ppu_cgram_second = 1;
        return BUS_OK;
    }
    if (!ppu_vram_window_open(ppu)) return refuse(ppu);
    uint32_t n = ppu->ppu_cgram_address;
    ppu->cgram[2 * n] = ppu->cgram_write_latch;
    ppu->cgram[2 * n + 1] = static_cast<uint8_t>(value & 0x7F);
    set_known(ppu->cgram_known, 2 * n);
    set_known(ppu->cgram_known, 2 * n + 1);
    ppu->ppu_cgram_address = static_cast<uint8_t>(n + 1);
    ppu->ppu_cgram_second = 0;
    return BUS_OK;
}

BusStatus read_oam_data(Ppu* ppu, uint8_t* out) {
    if (!ppu_vram_window_open(ppu)) return refuse(ppu);
    uint16_t a = ppu->ppu_oam_address;
    uint32_t i = a < 0x200 ? a : 0x200u + (a & 0x1F);
    if (!known_bit(ppu->oam_known, i)) return refuse(ppu);
    *out = ppu->oam[i];
    ppu->ppu_oam_address = static_cast<uint16_t>((a + 1) & 0x3FF);
    return BUS_OK;
}

BusStatus read_vram_data(Ppu* ppu, bool high, uint8_t* out) {
    if (!ppu_vram_window_open(ppu) || !ppu->vram_prefetch_valid) return refuse(ppu);
    *out = static_cast<uint8_t>(high ? ppu->vram_prefetch >> 8 : ppu->vram_prefetch & 0xFF);
    if ((ppu->vram_increment_on_high != 0) == high) {
        step_vram_address(ppu);
        ppu_vram_prefetch(ppu);
    }
    return BUS_OK;
}

BusStatus read_cgram_data(Ppu* ppu, uint8_t* out) {
    if (!ppu_vram_window_open(ppu)) return refuse(ppu);
    uint32_t n = ppu->ppu_cgram_address;
    uint32_t i = 2 * n + ppu->ppu_cgram_second;
    if (!known_bit(ppu->cgram_known, i)) return refuse(ppu);
    if (ppu->ppu_cgram_second) {
        *out = static_cast<uint8_t>(ppu->cgram[i] & 0x7F);
        ppu->ppu_cgram_address = static_cast<uint8_t>(n + 1);
    } else {
        *out = ppu->cgram[i];
    }
    ppu->ppu_cgram_second ^= 1;
    return BUS_OK;
}

// $2134-$2136: the signed 16-bit M7A times the signed high byte of M7B, as a
// 24-bit product; `shift` picks the byte.
uint8_t product_byte(const Ppu* ppu, int shift) {
    int32_t product = static_cast<int32_t>(ppu->m7a) * static_cast<int8_t>(ppu->m7b >> 8);
    return static_cast<uint8_t>((static_cast<uint32_t>(product) >> shift) & 0xFF);
}

// $213C/$213D: a 9-bit counter read as two bytes through a flip-flop; while
// nothing is latched the counter is the scheduler's live one.
uint8_t read_counter(Ppu* ppu, uint16_t* latched, uint8_t* flipflop, bool horizontal) {
    if (!ppu->counters_latched) {
        *latched = 0;
        if (ppu->scheduler)
            *latched = horizontal ? ppu->scheduler->dot_counter : ppu->scheduler->line_counter;
    }
    uint8_t result =
        static_cast<uint8_t>(*flipflop == 0 ? (*latched & 0xFF) : ((*latched >> 8) & 1));
    *flipflop ^= 1;
    return result;
}

// Every register access sees the PPU as it stands at the scheduler's
// position: the dots the scheduler let wait are run first, and none may wait
// after the access until the next dot has said how far they may.
void catch_up_dots(Ppu* ppu) {
    if (ppu->scheduler == nullptr)
        return;
    (void)sched_catch_up_ppu(ppu->scheduler);
    ppu->scheduler->ppu_unobserved_h = 0;
    sched_forget_unobserved(ppu->scheduler);
}

}  // namespace

// Power-on: everything zero and unknown, nothing published.
void ppu_init(Ppu* ppu, Scheduler* scheduler) {
    if (!ppu) return;
    std::memset(ppu, 0, sizeof(*ppu));
    ppu->scheduler = scheduler;
    ppu_reset(ppu);
}

// The register state a power-on leaves; VRAM, CGRAM, OAM, their known bits and
// the published frame are left as they are.
void ppu_reset(Ppu* ppu) {
    if (!ppu) return;
    std::memset(ppu->regs, 0, sizeof(ppu->regs));
    ppu->regs[0] = 0x80;
    ppu->ppu_forced_blank = 1;
    ppu->ppu_brightness = 0;
    std::memset(ppu->bg_hscroll, 0, sizeof(ppu->bg_hscroll));
    std::memset(ppu->bg_vscroll, 0, sizeof(ppu->bg_vscroll));
    ppu->m7a = 0;
    ppu->m7b = 0;
    ppu->ppu_vram_address = 0;
    ppu->vram_prefetch = 0;
    ppu->vram_increment = 1;
    ppu->vram_remap = 0;
    ppu->vram_increment_on_high = 0;
    ppu->vram_prefetch_valid = 0;
    ppu->oam_reload_address = 0;
    ppu->ppu_oam_address = 0;
    ppu->oam_write_latch = 0;
    ppu->ppu_oam_write_pending = 0;
    ppu->ppu_cgram_address = 0;
    ppu->cgram_write_latch = 0;
    ppu->ppu_cgram_second = 0;
    ppu->scroll_latch = 0;
    ppu->hscroll_latch = 0;
    ppu->mode7_latch = 0;
    ppu->counters_latched = 0;
    ppu->hcounter_flipflop = 0;
    ppu->vcounter_flipflop = 0;
    ppu->latched_hcounter = 0;
    ppu->latched_vcounter = 0;
    ppu->open_bus = 0;
    ppu->open_bus_valid = 0;
    ppu->overscan = 0;
    std::memset(ppu->work_known, 0, sizeof(ppu->work_known));
    ppu->sprite_line_valid = 0;
    ppu->range_over = 0;
    ppu->time_over = 0;
    ppu->published_this_frame = 0;
    ppu->ppu_stop = 0;
    ppu->render_epoch = 1;
    std::memset(&ppu->params, 0, sizeof(ppu->params));
    std::memset(ppu->tile_memo, 0, sizeof(ppu->tile_memo));
    std::memset(&ppu->offset_memo, 0, sizeof(ppu->offset_memo));
    std::memset(&ppu->column_cache, 0, sizeof(ppu->column_cache));
    std::memset(&ppu->entry_cache, 0, sizeof(ppu->entry_cache));
    if (ppu->scheduler) sched_set_display(ppu->scheduler, 0, 0);
}

bool ppu_vram_window_open(const Ppu* ppu) {
    if (!ppu) return false;
    if (ppu->ppu_forced_blank || !ppu->scheduler) return true;
    const Scheduler* s = ppu->scheduler;
    return s->v >= s->vblank_line || s->h < 4 || s->h > 1096;
}

uint16_t ppu_vram_remap(const Ppu* ppu) {
    if (!ppu) return 0;
    uint16_t a = ppu->ppu_vram_address;
    switch (ppu->vram_remap & 3) {
        case 1: return static_cast<uint16_t>((a & 0xFF00) | ((a & 0x001F) << 3) | ((a >> 5) & 7));
        case 2: return static_cast<uint16_t>((a & 0xFE00) | ((a & 0x003F) << 3) | ((a >> 6) & 7));
        case 3: return static_cast<uint16_t>((a & 0xFC00) | ((a & 0x007F) << 3) | ((a >> 7) & 7));
        default: return a;
    }
}

// The word behind $2139/$213A is read ahead; an unknown byte only marks the
// prefetch invalid, the refusal comes when the port is actually read.
void ppu_vram_prefetch(Ppu* ppu) {
    if (!ppu) return;
    uint32_t w = ppu_vram_remap(ppu);
    uint32_t lo = (2 * w) & 0xFFFF, hi = (2 * w + 1) & 0xFFFF;
    if (known_bit(ppu->vram_known, lo) && known_bit(ppu->vram_known, hi)) {
        ppu->vram_prefetch = static_cast<uint16_t>(ppu->vram[lo] | (ppu->vram[hi] << 8));
        ppu->vram_prefetch_valid = 1;
    } else {
        ppu->vram_prefetch_valid = 0;
    }
}

// Every write lands in the mirror (up to $2133) and on the PPU bus before its
// own effect, so a refused data-port write still leaves those two updates.
BusStatus ppu_reg_write(void* user, uint16_t address, uint8_t value) {
    Ppu* ppu = static_cast<Ppu*>(user);
    if (!ppu || address < kFirstRegister || address > kLastRegister) return BUS_PPU_UNAVAILABLE;
    catch_up_dots(ppu);
    uint32_t r = address - kFirstRegister;
    if (address <= kLastMirrored) ppu->regs[r] = value;
    ppu->open_bus = value;
    ppu->open_bus_valid = 1;
    if ((kPictureRegisters >> r) & 1) ppu->render_epoch++;

    switch (address) {
        case 0x2100:
            ppu->ppu_forced_blank = static_cast<uint8_t>(value >> 7);
            ppu->ppu_brightness = static_cast<uint8_t>(value & 0x0F);
            return BUS_OK;
        case 0x2102:
            ppu->oam_reload_address = static_cast<uint16_t>((ppu->oam_reload_address & 0x100) | value);
            reload_oam_address(ppu);
            return BUS_OK;
        case 0x2103:
            ppu->oam_reload_address =
                static_cast<uint16_t>(((value & 1) << 8) | (ppu->oam_reload_address & 0xFF));
            reload_oam_address(ppu);
            return BUS_OK;
        case 0x2104:
            return write_oam_data(ppu, value);
        case 0x210D:
            write_hscroll(ppu, 0, value);
            ppu->mode7_latch = value;
            return BUS_OK;
        case 0x210E:
            write_vscroll(ppu, 0, value);
            ppu->mode7_latch = value;
            return BUS_OK;
        case 0x210F: write_hscroll(ppu, 1, value); return BUS_OK;
        case 0x2110: write_vscroll(ppu, 1, value); return BUS_OK;
        case 0x2111: write_hscroll(ppu, 2, value); return BUS_OK;
        case 0x2112: write_vscroll(ppu, 2, value); return BUS_OK;
        case 0x2113: write_hscroll(ppu, 3, value); return BUS_OK;
        case 0x2114: write_vscroll(ppu, 3, value); return BUS_OK;
        case 0x2115: {
            static const uint8_t kIncrement[4] = {1, 32, 128, 128};
            ppu->vram_increment = kIncrement[value & 3];
            ppu->vram_remap = static_cast<uint8_t>((value >> 2) & 3);
            ppu->vram_increment_on_high = static_cast<uint8_t>(value >> 7);
            return BUS_OK;
        }
        case 0x2116:
            ppu->ppu_vram_address = static_cast<uint16_t>((ppu->ppu_vram_address & 0xFF00) | value);
            ppu_vram_prefetch(ppu);
            return BUS_OK;
        case 0x2117:
            ppu->ppu_vram_address =
                static_cast<uint16_t>((ppu->ppu_vram_address & 0x00FF) | ((value & 0x7F) << 8));
            ppu_vram_prefetch(ppu);
            return BUS_OK;
        case 0x2118: return write_vram_data(ppu, false, value);
        case 0x2119: return write_vram_data(ppu, true, value);
        case 0x211B:
            ppu->m7a = static_cast<int16_t>((value << 8) | ppu->mode7_latch);
            ppu->mode7_latch = value;
            return BUS_OK;
        case 0x211C:
            ppu->m7b = static_cast<int16_t>((value << 8) | ppu->mode7_latch);
            ppu->mode7_latch = value;
            return BUS_OK;
        case 0x211D: case 0x211E: case 0x211F: case 0x2120:
            ppu->mode7_latch = value;
            return BUS_OK;
        case 0x2121:
            ppu->ppu_cgram_address = value;
            ppu->ppu_cgram_second = 0;
            return BUS_OK;
        case 0x2122: return write_cgram_data(ppu, value);
        case 0x2133:
            ppu->overscan = static_cast<uint8_t>((value >> 2) & 1);
            if (ppu->scheduler) sched_set_display(ppu->scheduler, ppu->overscan, value & 1);
            return BUS_OK;
        default:
            return BUS_OK;  // mirror only, or nothing at all for $2134-$213F
    }
}

// Reads of $2100-$213A put their result on the PPU bus; $213B-$213F leave it.
BusStatus ppu_reg_read(void* user, uint16_t address, uint8_t* out) {
    Ppu* ppu = static_cast<Ppu*>(user);
    if (!ppu || !out || address < kFirstRegister || address > kLastRegister)
        return BUS_PPU_UNAVAILABLE;
    catch_up_dots(ppu);
    uint8_t result = 0;
    BusStatus status = BUS_OK;

    if (address <= kLastMirrored) {
        if (!ppu->open_bus_valid) return refuse(ppu);
        result = ppu->open_bus;
    } else {
        switch (address) {
            case 0x2134: result = product_byte(ppu, 0); break;
            case 0x2135: result = product_byte(ppu, 8); break;
            case 0x2136: result = product_byte(ppu, 16); break;
            case 0x2137:
                if (!ppu->open_bus_valid) return refuse(ppu);
                ppu->latched_hcounter = ppu->scheduler ? ppu->scheduler->dot_counter : 0;
                ppu->latched_vcounter = ppu->scheduler ? ppu->scheduler->line_counter : 0;
                ppu->counters_latched = 1;
                ppu->hcounter_flipflop = 0;
                ppu->vcounter_flipflop = 0;
                result = ppu->open_bus;
                break;
            case 0x2138: status = read_oam_data(ppu, &result); break;
            case 0x2139: status = read_vram_data(ppu, false, &result); break;
            case 0x213A: status = read_vram_data(ppu, true, &result); break;
            case 0x213B: status = read_cgram_data(ppu, &result); break;
            case 0x213C:
                result = read_counter(ppu, &ppu->latched_hcounter, &ppu->hcounter_flipflop, true);
                break;
            case 0x213D:
                result = read_counter(ppu, &ppu->latched_vcounter, &ppu->vcounter_flipflop, false);
                break;
            case 0x213E:
                result = static_cast<uint8_t>((ppu->range_over ? 0x80 : 0) |
                                              (ppu->time_over ? 0x40 : 0) | 0x01);
                break;
            default: {  // $213F
                uint8_t field = ppu->scheduler ? ppu->scheduler->scheduler_field : 0;
                result = static_cast<uint8_t>(0x13 | (field == 1 ? 0x80 : 0) |
                                              (ppu->counters_latched ? 0x40 : 0));
                ppu->counters_latched = 0;
                ppu->hcounter_flipflop = 0;
                ppu->vcounter_flipflop = 0;
                break;
            }
        }
    }
    if (status != BUS_OK) return status;
    if (address <= 0x213A) {
        ppu->open_bus = result;
        ppu->open_bus_valid = 1;
    }
    *out = result;
    return BUS_OK;
}
