// See rec_program_generator.h. The program: a start-up that makes every
// memory the picture reads known (VRAM from bank $01, colours and OAM from
// bank $02, WRAM $0000-$1FFF zero), sets up three HDMA channels and uploads
// the sound program; then a main loop that waits for the NMI handler's count
// and runs three blocks every program has, then the seed's blocks, one after
// the other, in M8X16. The NMI handler uploads OAM and some VRAM, reads VRAM
// back into WRAM, turns HDMA and the display on and moves a scroll.
#include "rec_program_generator.h"
#include "test_random.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// WRAM: the handler's count and what the main loop last saw, the sound
// command, and the results the blocks keep (all known zero from the start).
constexpr const char* kVariables = R"(NMI_COUNT = $0020
LAST_NMI  = $0021
COMMAND   = $0022
WAITS     = $0023   ; the waits of reads alone still to come in this pass of the loop
SCRATCH   = $0024   ; written by one of their ways in
WAIT_FLAG = $0025   ; set by the NMI handler, cleared before each of those waits
WAY       = $0026   ; counts those waits: the low bits choose the way in
RESULTS   = $0100   ; $0100-$01FF: the blocks' results, a slot each
PRODUCTS  = $0400   ; general DMA from the PPU's product, B bus to A bus
COPIES    = $0800   ; general DMA from ROM through the WRAM port
READ_BACK = $0C00   ; VRAM read back in the vertical blank
HDMA_IN   = $1000   ; the table of the HDMA channel that reads the B bus
)";

struct Writer {
    std::string text;
    uint32_t label = 0;
    uint32_t slot = 0;

    void line(const std::string& s) { text += "        " + s + "\n"; }
    void put(const char* format, unsigned a) { char b[96]; std::snprintf(b, sizeof b, format, a); line(b); }
    void put2(const char* format, unsigned a, unsigned b2) { char b[96]; std::snprintf(b, sizeof b, format, a, b2); line(b); }
    std::string fresh() { return std::string("L").append(std::to_string(label++)); }
    void mark(const std::string& l) { text += l + ":\n"; }
    // The next result slot: a byte of RESULTS, wrapping.
    unsigned result() { const unsigned s = slot; slot = (slot + 1) & 0xFF; return 0x0100 + s; }
};

// `cycles` S-CPU cycles of instructions that touch nothing the program
// reads: NOPs (2) and direct-page loads of A (3, the direct page at 0).
void delay(Writer* w, uint32_t cycles)
{
    if (cycles == 1)
        cycles = 3;  // no instruction takes one cycle; the read's form gives the odd step
    while (cycles >= 2) {
        if (cycles == 3 || cycles == 5 || cycles == 7) {
            w->line("lda     $00");
            cycles -= 3;
        } else {
            w->line("nop");
            cycles -= 2;
        }
    }
}

// A read of a unit's result by absolute (4 cycles) or long (5) address.
void read_result(Writer* w, unsigned address, bool long_form)
{
    w->put(long_form ? "lda     f:$00%04X" : "lda     $%04X", address);
    w->put("sta     $%04X", w->result());
}

void multiply(Writer* w, Random* r)
{
    w->put("lda     #$%02X", r->below(256));
    w->line("sta     $4202");
    w->put("lda     #$%02X", r->below(256));
    w->line("sta     $4203");
    delay(w, r->below(11));
    const bool long_form = r->below(2) != 0;
    read_result(w, 0x4216, long_form);
    read_result(w, 0x4217, long_form);
}

void divide(Writer* w, Random* r)
{
    w->put("ldx     #$%04X", r->below(0x10000));
    w->line("stx     $4204");
    w->put("lda     #$%02X", 1 + r->below(255));
    w->line("sta     $4206");
    delay(w, r->below(19));
    const bool long_form = r->below(2) != 0;
    read_result(w, 0x4214, long_form);
    read_result(w, 0x4215, long_form);
    read_result(w, 0x4216, long_form);
}

// A PPU register written where the wait before it left the line.
void ppu_write(Writer* w, Random* r)
{
    switch (r->below(5)) {
    case 0:
        w->put("lda     #$%02X", r->below(256));
        w->line("sta     $210D");
        w->line("stz     $210D");
        break;
    case 1:
        w->put("lda     #$%02X", 1 + r->below(15));
        w->line("sta     $2100");
        break;
    case 2:
        w->put("lda     #$%02X", 2 + r->below(2));
        w->line("sta     $2105");
        break;
    case 3:
        w->put("lda     #$%02X", r->below(2) ? 0x13 : 0x11);
        w->line("sta     $212C");
        break;
    default:
        w->put("lda     #$%02X", r->below(256));
        w->line("sta     $2110");
        w->line("stz     $2110");
        break;
    }
}

// Until the V counter's low byte is t.
void wait_line(Writer* w, Random* r)
{
    const std::string l = w->fresh();
    w->line("lda     $2134           ; the PPU's open bus, for $2137");
    w->mark(l);
    w->line("lda     $2137");
    w->line("lda     $213D");
    w->put("cmp     #$%02X", 1 + r->below(250));
    w->line("bne     " + l);
    w->line("lda     $213F");
    ppu_write(w, r);
}

// Into a line (the H counter's low byte below 16), then on to t.
void wait_dot(Writer* w, Random* r)
{
    const std::string start = w->fresh(), on = w->fresh();
    w->line("lda     $2134");
    w->mark(start);
    w->line("lda     $2137");
    w->line("lda     $213C");
    w->line("cmp     #$10");
    w->line("bcs     " + start);
    w->mark(on);
    w->line("lda     $2137");
    w->line("lda     $213C");
    w->put("cmp     #$%02X", 20 + r->below(230));
    w->line("bcc     " + on);
    ppu_write(w, r);
    if (r->below(2))
        ppu_write(w, r);
}

// The vertical blank, the joypad read's end, and a horizontal blank.
void wait_status(Writer* w, Random* r)
{
    const std::string blank = w->fresh(), joy = w->fresh(), line_end = w->fresh();
    w->mark(blank);
    w->line("lda     $4212");
    w->line("bpl     " + blank);
    w->mark(joy);
    w->line("lda     $4212");
    w->line("lsr     a");
    w->line("bcs     " + joy);
    w->line("lda     $4218");
    w->put("sta     $%04X", w->result());
    w->line("lda     $4219");
    w->put("sta     $%04X", w->result());
    w->mark(line_end);
    w->line("lda     $4212");
    w->line("and     #$40");
    w->line("beq     " + line_end);
    ppu_write(w, r);
}

// The NMI flag: set at the vertical blank's start, cleared by the read.
void wait_nmi_flag(Writer* w, Random* r)
{
    const std::string l = w->fresh();
    w->mark(l);
    w->line("lda     $4210");
    w->line("bpl     " + l);
    if (r->below(2))
        ppu_write(w, r);
}

// A new command on port 0 and its answer on port 3.
void sound_command(Writer* w, Random* r)
{
    const std::string l = w->fresh();
    w->line("inc     COMMAND");
    w->line("lda     COMMAND");
    w->line("sta     $2140");
    w->mark(l);
    w->line("cmp     $2143");
    w->line("bne     " + l);
    delay(w, r->below(40));
}

// The byte count in X to $4305 and channel 0 started.
void start_dma(Writer* w)
{
    w->line("stx     $4305");
    w->line("lda     #$01");
    w->line("sta     $420B");
}

// General DMA on channel 0 of 1 to `most` bytes of bank $01 through the
// WRAM port into COPIES (A bus to B bus).
void rom_to_wram_dma(Writer* w, Random* r, uint32_t most)
{
    w->put("ldx     #COPIES + $%02X", r->below(0x100));
    w->line("stx     $2181");
    w->line("stz     $2183");
    w->line("stz     $4300");
    w->line("lda     #$80");
    w->line("sta     $4301");
    w->put("ldx     #$%04X", 0x8000 + r->below(0x7000));
    w->line("stx     $4302");
    w->line("lda     #$01");
    w->line("sta     $4304");
    w->put("ldx     #$%04X", 1 + r->below(most));
    start_dma(w);
}

// General DMA on channel 0: the PPU's product bytes into WRAM (B bus to A
// bus), or ROM bytes through the WRAM port (A bus to B bus).
void general_dma(Writer* w, Random* r)
{
    if (r->below(2) == 0) {
        rom_to_wram_dma(w, r, 600);
        return;
    }
    w->put("lda     #$%02X", r->below(256));
    w->line("sta     $211C");
    w->line("lda     #$80");
    w->line("sta     $4300");
    w->line("lda     #$34");
    w->line("sta     $4301");
    w->put("ldx     #PRODUCTS + $%02X", r->below(0x100));
    w->line("stx     $4302");
    w->line("stz     $4304");
    w->put("ldx     #$%04X", 1 + r->below(200));
    start_dma(w);
}

// The handler's count waited for in the subroutine wait_count, entered by
// a JSR: the wait's first step comes after another instruction than its own
// branch, with another last access speed.
void wait_count_call(Writer* w, Random* r)
{
    w->line("jsr     wait_count");
    if (r->below(2))
        ppu_write(w, r);
}

// A read of ROM or of known WRAM: 8 bits by long or absolute address, or
// 16 bits into X.
void data_read(Writer* w, Random* r, bool wide)
{
    const unsigned rom = 0x8000 + r->below(0x7F00);
    switch (r->below(wide ? 2 : 3)) {
    case 0: w->put(wide ? "ldx     $%04X" : "lda     $%04X", rom); break;
    case 1: w->put(wide ? "ldx     $%04X" : "lda     $%04X", 0x0100 + r->below(0xFE)); break;
    default: w->put("lda     f:$01%04X", rom); break;
    }
}

// The units read back before they are done, after reads of ROM and of known
// WRAM, which pass unobserved and must still step them: a multiply after one
// read of each width, a divide after one to four 16-bit reads.
void units_after_data_reads(Writer* w, Random* r)
{
    for (int wide = 0; wide < 2; ++wide) {
        w->put("lda     #$%02X", 1 + r->below(255));
        w->line("sta     $4202");
        w->put("lda     #$%02X", 1 + r->below(255));
        w->line("sta     $4203");
        data_read(w, r, wide != 0);
        read_result(w, 0x4216, false);
        read_result(w, 0x4217, false);
    }
    for (uint32_t reads = 1; reads <= 4; ++reads) {
        w->put("ldx     #$%04X", 0x100 + r->below(0xFF00));
        w->line("stx     $4204");
        w->put("lda     #$%02X", 1 + r->below(255));
        w->line("sta     $4206");
        for (uint32_t i = 0; i < reads; ++i)
            data_read(w, r, true);
        read_result(w, 0x4214, false);
        read_result(w, 0x4215, false);
        read_result(w, 0x4216, false);
    }
}

// The H counter latched well into a line, after long runs of cycles that
// touch nothing observed.
void counter_after_long_runs(Writer* w, Random* r)
{
    const std::string start = w->fresh();
    w->mark(start);
    w->line("lda     $213F           ; the counters' low bytes first");
    w->line("lda     $2137");
    w->line("lda     $213C");
    w->line("cmp     #$10");
    w->line("bcs     " + start);
    w->line("lda     $213C");
    w->line("lsr     a");
    w->line("bcs     " + start);
    for (int i = 0; i < 3; ++i) {
        delay(w, 30 + r->below(20));
        w->line("lda     $2137");
        w->line("lda     $213C");
        w->put("sta     $%04X", w->result());
        w->line("lda     $213C");
        w->put("sta     $%04X", w->result());
    }
}

// Two waits of reads alone, with no internal cycle of their own, for the
// flag the NMI handler sets (LDA / BNE / JMP, A zero throughout), one after
// the other with the same registers and the flag cleared, so that the
// second arrives at the spin the first proved (the handler moves Y on, so
// the first is not tried again once the flag is set). They are entered
// after a store, in turn: to WRAM (slow, 8 master clocks, falling through),
// to CGADD (fast, 6), to WRMPYA (I/O, 6) and to the serial port (12), so
// that every second one arrives after a store of another speed. The steps keep the speed the way in left through
// the wait, where HDMA transfers on the lines, and a general DMA follows
// each wait.
void waits_after_accesses(Writer* w, Random* r)
{
    const std::string next = w->fresh(), fast = w->fresh(), io = w->fresh(), slow = w->fresh(),
                      wait = w->fresh(), done = w->fresh();
    w->line("lda     #$02");
    w->line("sta     WAITS");
    w->mark(next);
    w->line("clc");
    w->line("ldx     #$0000");
    w->line("ldy     #$0000");
    w->line("stz     WAIT_FLAG");
    w->line("lda     WAY");
    w->line("inc     WAY");
    w->line("and     #$03");
    w->line("beq     " + slow);
    w->line("dec     a");
    w->line("beq     " + fast);
    w->line("dec     a");
    w->line("beq     " + io);
    w->line("lda     #$00");
    w->line("stz     $4016           ; the serial port's latch, low");
    w->line("jmp     " + wait);
    w->mark(fast);
    w->line("lda     #$00");
    w->line("stz     $2121");
    w->line("jmp     " + wait);
    w->mark(io);
    w->line("lda     #$00");
    w->line("stz     $4202");
    w->line("jmp     " + wait);
    w->mark(slow);
    w->line("lda     #$00");
    w->line("stz     SCRATCH         ; falls through into the wait");
    w->mark(wait);
    w->line("lda     WAIT_FLAG");
    w->line("bne     " + done);
    w->line("jmp     " + wait);
    w->mark(done);
    rom_to_wram_dma(w, r, 64);
    w->line("dec     WAITS");
    w->line("bne     " + next);
    w->line("lda     NMI_COUNT");
    w->line("sta     LAST_NMI        ; the main loop waits for the next count");
}

void block(Writer* w, Random* r, uint32_t kind)
{
    switch (kind) {
    case 8: wait_count_call(w, r); break;
    case 0: multiply(w, r); break;
    case 1: divide(w, r); break;
    case 2: wait_line(w, r); break;
    case 3: wait_dot(w, r); break;
    case 4: wait_status(w, r); break;
    case 5: wait_nmi_flag(w, r); break;
    case 6: sound_command(w, r); break;
    default: general_dma(w, r); break;
    }
}
constexpr uint32_t kBlockKinds = 9;

void start_up(Writer* w, Random* r)
{
    w->text += R"(reset:  sei
        clc
        xce
        rep     #$30
        .a16
        .i16
        ldx     #$1FFF
        txs
        lda     #$0000
        tcd
        sep     #$20
        .a8
        lda     #$80
        sta     $2100           ; forced blank
        stz     $4200
        stz     $420C
        ; WRAM $0000-$1FFF to zero from one fixed byte through the WRAM port.
        stz     $2181
        stz     $2182
        stz     $2183
        lda     #$08
        sta     $4300
        lda     #$80
        sta     $4301
        ldx     #.loword(zero_byte)
        stx     $4302
        stz     $4304
        ldx     #$2000
        stx     $4305
        lda     #$01
        sta     $420B
        ; All of VRAM from bank $01, twice its 32 KiB.
        lda     #$80
        sta     $2115
        ldx     #$0000
        stx     $2116
        lda     #$01
        sta     $4300
        lda     #$18
        sta     $4301
        ldx     #$8000
        stx     $4302
        lda     #$01
        sta     $4304
        ldx     #$8000
        stx     $4305
        lda     #$01
        sta     $420B
        ldx     #$4000
        stx     $2116
        ldx     #$8000
        stx     $4302
        stx     $4305
        lda     #$01
        sta     $420B
        ; The colours and OAM from bank $02.
        stz     $2121
        stz     $4300
        lda     #$22
        sta     $4301
        ldx     #$8000
        stx     $4302
        lda     #$02
        sta     $4304
        ldx     #512
        stx     $4305
        lda     #$01
        sta     $420B
        stz     $2102
        stz     $2103
        lda     #$04
        sta     $4301
        ldx     #$8200
        stx     $4302
        ldx     #544
        stx     $4305
        lda     #$01
        sta     $420B
        ; The table of the reading HDMA channel, into WRAM.
        ldx     #HDMA_IN
        stx     $2181
        stz     $2183
        stz     $4300
        lda     #$80
        sta     $4301
        ldx     #.loword(hdma_in_table)
        stx     $4302
        stz     $4304
        ldx     #hdma_in_table_end - hdma_in_table
        stx     $4305
        lda     #$01
        sta     $420B
)";
    w->put("lda     #$%02X", 2 + r->below(2));
    w->line("sta     $2105           ; BG mode 2 or 3");
    w->text += R"(        lda     #$10
        sta     $2107
        lda     #$14
        sta     $2108
        lda     #$18
        sta     $2109
        stz     $210B
        stz     $2106
        lda     #$02
        sta     $2101
        lda     #$13
        sta     $212C
)";
    w->put("lda     #$%02X", r->below(256));
    w->line("sta     $211B");
    w->line("sta     $211B");
    w->put("lda     #$%02X", r->below(256));
    w->line("sta     $211C");
    // HDMA: BG1's horizontal scroll and the brightness from ROM, and the
    // PPU's product into the WRAM table.
    w->text += R"(        lda     #$02
        sta     $4310
        lda     #$0D
        sta     $4311
        ldx     #.loword(hdma_scroll)
        stx     $4312
        stz     $4314
        stz     $4320
        stz     $4321
        ldx     #.loword(hdma_brightness)
        stx     $4322
        stz     $4324
        lda     #$80
        sta     $4330
        lda     #$34
        sta     $4331
        ldx     #HDMA_IN
        stx     $4332
        stz     $4334
        ; The sound program, and its "ready".
        rep     #$20
        .a16
        jsl     sound_interface
        sep     #$20
        .a8
        lda     $13             ; the upload's last kick, which the sound program has seen
        sta     COMMAND
sound_ready:
        lda     $2143
        cmp     #$A5
        bne     sound_ready
start_wait:
        lda     $4212
        bpl     start_wait
        lda     #$81
        sta     $4200           ; NMI and the automatic joypad read
)";
}

void nmi_handler(Writer* w, Random* r)
{
    w->text += R"(nmi:    rep     #$30
        .a16
        .i16
        pha
        phx
        sep     #$20
        .a8
        inc     NMI_COUNT
        inc     WAIT_FLAG
        iny                     ; Y moves on: the wait it ends goes on as another spin
        stz     $2102
        stz     $2103
        stz     $4300
        lda     #$04
        sta     $4301
        ldx     #$8200
        stx     $4302
        lda     #$02
        sta     $4304
        ldx     #544
        stx     $4305
        lda     #$01
        sta     $420B
)";
    const unsigned vram = r->below(0x8000) & 0x7F00;
    w->put("ldx     #$%04X", vram);
    w->line("stx     $2116");
    w->line("lda     #$01");
    w->line("sta     $4300");
    w->line("lda     #$18");
    w->line("sta     $4301");
    w->put("ldx     #$%04X", 0x8000 + (r->below(0x7000) & 0x7FFE));
    w->line("stx     $4302");
    w->line("lda     #$01");
    w->line("sta     $4304");
    w->put("ldx     #$%04X", 2 + 2 * r->below(128));
    w->line("stx     $4305");
    w->line("lda     #$01");
    w->line("sta     $420B");
    // The same words read back, B bus to A bus.
    w->put("ldx     #$%04X", vram);
    w->line("stx     $2116");
    w->line("lda     $2139           ; the read-ahead");
    w->line("lda     #$81");
    w->line("sta     $4300");
    w->line("lda     #$39");
    w->line("sta     $4301");
    w->line("ldx     #READ_BACK");
    w->line("stx     $4302");
    w->line("stz     $4304");
    w->put("ldx     #$%04X", 2 + 2 * r->below(64));
    w->line("stx     $4305");
    w->line("lda     #$01");
    w->line("sta     $420B");
    w->text += R"(        lda     NMI_COUNT
        sta     $210E
        stz     $210E
        lda     #$0E
        sta     $420C
        lda     #$0F
        sta     $2100
        rep     #$30
        plx
        pla
        rti
)";
}

void data(Writer* w, Random* r, uint64_t seed)
{
    w->text += "\n.segment \"RODATA\"\nzero_byte:\n        .byte   $00\n";
    // Scroll values two bytes each, brightness one: a few lines a step.
    w->text += "hdma_scroll:\n";
    for (int i = 0; i < 8; ++i)
        w->put2(".byte   $%02X, $%02X, $00", 1 + r->below(40), r->below(256));
    w->line(".byte   $00");
    // Brightness a line at a time in repeat mode (a transfer on every line
    // of the entry, so that one comes right after most waits), or held.
    w->text += "hdma_brightness:\n";
    for (int i = 0; i < 6; ++i) {
        const unsigned lines = 1 + r->below(40);
        if (r->below(2)) {
            w->put(".byte   $%02X", 0x80 | lines);
            for (unsigned k = 0; k < lines; ++k)
                w->put(".byte   $%02X", 1 + r->below(15));
        } else {
            w->put2(".byte   $%02X, $%02X", lines, 1 + r->below(15));
        }
    }
    w->line(".byte   $00");
    w->text += "hdma_in_table:\n";
    for (int i = 0; i < 5; ++i)
        w->put(".byte   $%02X, $00", 1 + r->below(50));
    w->line(".byte   $00");
    w->text += "hdma_in_table_end:\n";
    // Bank $01: VRAM's bytes from a formula of the seed.
    char line[160];
    std::snprintf(line, sizeof line,
                  "\n.segment \"BANK01\"\n        .repeat 32768, i\n        .byte   <((i * $%02X) ^ (i >> 5) ^ "
                  "((i >> 9) * $%02X) ^ $%02X)\n        .endrepeat\n",
                  static_cast<unsigned>(1 + 2 * ((seed >> 8) & 0x7F)), static_cast<unsigned>(seed & 0xFF),
                  static_cast<unsigned>((seed >> 16) & 0xFF));
    w->text += line;
    // Bank $02: 256 colours, then OAM (every sprite somewhere on the picture).
    w->text += "\n.segment \"BANK02\"\n";
    for (int i = 0; i < 256; ++i)
        w->put(".word   $%04X", r->below(0x8000));
    for (int i = 0; i < 128; ++i) {
        char b[96];
        std::snprintf(b, sizeof b, "        .byte   $%02X, $%02X, $%02X, $%02X", r->below(256), r->below(224),
                      r->below(256), r->below(256) & 0xF1);
        w->text += b + std::string("\n");
    }
    for (int i = 0; i < 32; ++i)
        w->put(".byte   $%02X", r->below(256) & 0xAA);
}

} // namespace

std::string rec_generated_program(uint64_t seed, uint32_t index)
{
    Random r{(seed ^ (0x9E3779B97F4A7C15ull * (index + 1))) | 1};
    for (int i = 0; i < 8; ++i)
        r.next();
    Writer w;
    char head[160];
    std::snprintf(head, sizeof head, "; Generated from seed %llu, program %u (rec_program_generator).\n.p816\n",
                  static_cast<unsigned long long>(seed), index);
    w.text += head;
    w.text += kVariables;
    w.text += ".include \"sound_interface.inc\"\n\n.segment \"CODE\"\n";
    start_up(&w, &r);
    w.text += R"(main:   lda     NMI_COUNT
        cmp     LAST_NMI
        beq     main            ; the NMI handler's count
        sta     LAST_NMI
)";
    // The blocks every program has, from a stream of their own so that the
    // seed's other choices stay as they were.
    Random own{(seed * 0xD1B54A32D192ED03ull + index + 1) | 1};
    for (int i = 0; i < 8; ++i)
        own.next();
    units_after_data_reads(&w, &own);
    counter_after_long_runs(&w, &own);
    waits_after_accesses(&w, &own);
    // Every kind once in the seed's order, then as many more at random.
    std::vector<uint32_t> kinds;
    for (uint32_t k = 0; k < kBlockKinds; ++k)
        kinds.push_back(k);
    for (uint32_t i = kBlockKinds - 1; i > 0; --i)
        std::swap(kinds[i], kinds[r.below(i + 1)]);
    for (uint32_t n = 4 + r.below(8); n > 0; --n)
        kinds.insert(kinds.begin() + r.below(static_cast<uint32_t>(kinds.size()) + 1), r.below(kBlockKinds));
    for (uint32_t kind : kinds)
        block(&w, &r, kind);
    w.line("jmp     main");
    w.text += R"(wait_count:
        lda     NMI_COUNT
        cmp     LAST_NMI
        beq     wait_count
        sta     LAST_NMI
        rts
)";
    nmi_handler(&w, &r);
    data(&w, &r, seed);
    w.text += R"(
.segment "HEADER"
        .byte   "PORTAVEL GENERATED   "
        .byte   $20, $00, $0A, $00, $02, $00, $00
        .word   $0000, $FFFF

.segment "VECTORS"
        .word   $FFFF, $FFFF, nmi, nmi, nmi, nmi, $FFFF, nmi    ; native
        .word   $FFFF, $FFFF, nmi, $FFFF, nmi, nmi, reset, nmi  ; emulation
)";
    return w.text;
}
