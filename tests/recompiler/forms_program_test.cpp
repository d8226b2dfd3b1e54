// The emitted case of each instruction form, run on the machine core's own
// services, bus owners, timing plan and page dispatcher. The cases come from
// forms.s (assembled into a LoROM image) and forms.contexts, recompiled at
// build time into the namespace `forms`; this test links them as the
// machine's program, with a copy of their rows that a test may change.
//
// Expected values are worked out by hand from the processor's data sheet:
// registers, memory, the order of the data accesses and the cycles charged.
#include "core/bus.h"
#include "core/machine.h"
#include "core/scpu_step.h"

#include "recompiler_forms_image.h"

#include "tests/image_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

namespace forms {
extern const AdmittedContext admitted_contexts[];
extern const uint32_t admitted_context_count;
extern const uint32_t page_keys[];
extern const ScpuPageFunction page_functions[];
extern const uint32_t page_count;
} // namespace forms

namespace {

constexpr uint32_t kMaxRows = 256;
constexpr uint32_t kPages = 0x0200;  // page keys up to $01:FF
AdmittedContext g_rows[kMaxRows];
ScpuPageFunction g_pages[kPages];

} // namespace

// The program the core runs: the forms' page functions and the row copy.
extern const AdmittedContext* const scpu_admitted_context_table = g_rows;
extern const uint32_t scpu_admitted_context_count = forms::admitted_context_count;
extern const ScpuPageFunction* const scpu_page_functions = g_pages;
extern const uint32_t scpu_page_function_count = kPages;

namespace {

constexpr uint32_t M16X16 = 0, M16X8 = 1, M8X16 = 2, M8X8 = 3, EMU = 7;

constexpr uint32_t key(uint32_t address, uint32_t mode)
{
    return (address << 3) | mode;
}

// One data access as the bus owners saw it: 'r' read, 'w' write.
struct Access {
    char kind;
    uint32_t address;
    uint8_t value;
    bool operator==(const Access& o) const { return kind == o.kind && address == o.address && value == o.value; }
};
using Log = std::vector<Access>;

void PrintTo(const Access& a, std::ostream* os)
{
    char text[32];
    std::snprintf(text, sizeof text, "%c $%06X=$%02X", a.kind, unsigned(a.address), unsigned(a.value));
    *os << text;
}

// The registers a case starts from; P's M and X bits and E come from the key.
struct Regs {
    uint16_t A = 0;
    uint16_t X = 0;
    uint16_t Y = 0;
    uint16_t S = 0x01FF;
    uint16_t D = 0;
    uint8_t DBR = 0;
    uint8_t P = 0;
};

class Forms : public ::testing::Test {
protected:
    std::vector<uint8_t> image = test_read_image(recompiler_forms_image_path);
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();
    Log log;
    uint64_t cycles_before = 0;

    void SetUp() override
    {
        ASSERT_EQ(image.size(), BUS_ROM_SIZE) << recompiler_forms_image_path;
        ASSERT_LE(forms::admitted_context_count, kMaxRows);
        std::memcpy(g_rows, forms::admitted_contexts, forms::admitted_context_count * sizeof(AdmittedContext));
        std::memset(g_pages, 0, sizeof g_pages);
        for (uint32_t i = 0; i < forms::page_count; ++i) {
            ASSERT_LT(forms::page_keys[i], kPages);
            g_pages[forms::page_keys[i]] = forms::page_functions[i];
        }
        power_on();
    }

    void power_on()
    {
        BusOwnerTable owners{};
        SchedHooks hooks{};
        ASSERT_EQ(machine_construct(machine.get(), image.data(), image.size(), &owners, &hooks, POWER_ON_ZERO_WRAM),
                  BUS_OK);
    }

    // Put the registers at the context's address and mode.
    void begin(uint32_t context, const Regs& regs)
    {
        ScpuRegisters& r = machine->scpu.regs;
        const uint32_t mode = context & 7;
        r.A = regs.A;
        r.X = regs.X;
        r.Y = regs.Y;
        r.S = regs.S;
        r.D = regs.D;
        r.DBR = regs.DBR;
        r.P = static_cast<uint8_t>((regs.P & 0xCF) | ((mode & 2) ? 0x20 : 0) | ((mode & 1) ? 0x10 : 0));
        r.E = (mode & 4) ? 1 : 0;
        r.PBR = static_cast<uint8_t>(context >> 19);
        r.PC = static_cast<uint16_t>(context >> 3);
        log.clear();
        cycles_before = machine->scpu.scpu_completed_cycles;
    }

    // One instruction through the dispatcher, with the bus's own owners
    // behind a record of every data access.
    int run()
    {
        ScpuOps ops{};
        bus_make_scpu_ops(&ops, &machine->bus);
        real = ops;
        const ScpuOps logged{this, guard, read8, write8, timing};
        return scpu_dispatch_page(machine.get(), &logged);
    }

    // Start from a new power-on, at a context.
    int start(uint32_t context, const Regs& regs)
    {
        power_on();
        begin(context, regs);
        return run();
    }

    static uint32_t wram_offset(uint32_t address)
    {
        const uint32_t bank = address >> 16;
        if (bank == 0x7E || bank == 0x7F)
            return ((bank - 0x7E) << 16) | (address & 0xFFFF);
        EXPECT_LT(address & 0xFFFF, 0x2000u) << std::hex << address;
        return address & 0x1FFF;
    }
    void poke(uint32_t address, uint8_t value) { machine->bus.wram[wram_offset(address)] = value; }
    uint8_t peek(uint32_t address) const { return machine->bus.wram[wram_offset(address)]; }

    const ScpuRegisters& regs() const { return machine->scpu.regs; }
    uint64_t cycles() const { return machine->scpu.scpu_completed_cycles - cycles_before; }
    uint32_t live_key() const { return scpu_context_key(machine.get()); }
    void expect_stop(const char* reason, uint32_t address)
    {
        EXPECT_EQ(machine->scpu.stop_flag, 1);
        EXPECT_STREQ(machine->scpu.reason, reason);
        EXPECT_EQ(machine->scpu.scpu_failure_address, address);
        EXPECT_EQ(cycles(), 0u) << "a stopped case charges no cycles";
    }

private:
    ScpuOps real{};

    static Forms* self(void* user) { return static_cast<Forms*>(user); }
    static int guard(void* user, Machine* m, uint32_t address, const uint8_t* bytes, uint64_t length)
    {
        return self(user)->real.guard(self(user)->real.user, m, address, bytes, length);
    }
    static int read8(void* user, Machine* m, uint32_t address, uint8_t* out)
    {
        const int ok = self(user)->real.read8(self(user)->real.user, m, address, out);
        if (ok)
            self(user)->log.push_back({'r', address, *out});
        return ok;
    }
    static int write8(void* user, Machine* m, uint32_t address, uint8_t value)
    {
        self(user)->log.push_back({'w', address, value});
        return self(user)->real.write8(self(user)->real.user, m, address, value);
    }
    static int timing(void* user, Machine* m, uint32_t* cycles)
    {
        return self(user)->real.timing(self(user)->real.user, m, cycles);
    }
};

constexpr uint8_t C = 0x01, Z = 0x02, D_FLAG = 0x08, V = 0x40, N = 0x80;

TEST_F(Forms, DirectPagePlansTheLowByteOfD)
{
    Regs r;
    r.D = 0x0100;
    power_on();
    poke(0x0110, 0x34);
    poke(0x0111, 0x82);
    begin(key(0x8000, M16X16), r);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x8234);
    EXPECT_EQ(regs().P & (N | Z), N);
    EXPECT_EQ(log, (Log{{'r', 0x000110, 0x34}, {'r', 0x000111, 0x82}}));
    EXPECT_EQ(cycles(), 4u);
    EXPECT_EQ(live_key(), key(0x8002, M16X16));

    r.D = 0x0101;
    power_on();
    poke(0x0111, 0x82);
    poke(0x0112, 0x00);
    begin(key(0x8000, M16X16), r);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x0082);
    EXPECT_EQ(regs().P & (N | Z), 0);
    EXPECT_EQ(cycles(), 5u);
}

TEST_F(Forms, PointerFormsReadThreeBytesInBankZero)
{
    // LDA [$20],Y: the pointer $7E:FFF0 plus Y = $20 carries into bank $7F.
    Regs r;
    r.A = 0x1200;
    r.Y = 0x20;
    power_on();
    poke(0x0020, 0xF0);
    poke(0x0021, 0xFF);
    poke(0x0022, 0x7E);
    poke(0x7F0010, 0x5A);
    begin(key(0x8002, M8X8), r);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x125A);
    EXPECT_EQ(log, (Log{{'r', 0x000020, 0xF0}, {'r', 0x000021, 0xFF}, {'r', 0x000022, 0x7E},
                        {'r', 0x7F0010, 0x5A}}));
    EXPECT_EQ(cycles(), 6u);

    // Past $FF:FFFF the sum wraps to bank $00.
    power_on();
    poke(0x0020, 0xF0);
    poke(0x0021, 0xFF);
    poke(0x0022, 0xFF);
    poke(0x0010, 0xA5);
    begin(key(0x8002, M8X8), r);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x12A5);
    EXPECT_EQ(log.back(), (Access{'r', 0x000010, 0xA5}));

    // D + dp past $FFFF wraps inside bank $00; D's low byte costs a cycle.
    r.D = 0xFFEF;
    r.Y = 0x05;
    power_on();
    poke(0x000F, 0x00);
    poke(0x0010, 0x30);
    poke(0x0011, 0x7E);
    poke(0x7E3005, 0x99);
    begin(key(0x8002, M8X8), r);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x1299);
    EXPECT_EQ(regs().P & (N | Z), N);
    EXPECT_EQ(log, (Log{{'r', 0x00000F, 0x00}, {'r', 0x000010, 0x30}, {'r', 0x000011, 0x7E},
                        {'r', 0x7E3005, 0x99}}));
    EXPECT_EQ(cycles(), 7u);

    // STA [$24] at 16 bits: low byte first.
    Regs s;
    s.A = 0xBEEF;
    power_on();
    poke(0x0024, 0x00);
    poke(0x0025, 0x30);
    poke(0x0026, 0x7E);
    begin(key(0x806A, M16X16), s);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'r', 0x000024, 0x00}, {'r', 0x000025, 0x30}, {'r', 0x000026, 0x7E},
                        {'w', 0x7E3000, 0xEF}, {'w', 0x7E3001, 0xBE}}));
    EXPECT_EQ(cycles(), 7u);
}

TEST_F(Forms, IndexedAbsoluteReads)
{
    // LDA $12F0,Y with an 8-bit index: crossing into page $13 costs a cycle.
    Regs r;
    r.Y = 0x10;
    power_on();
    poke(0x1300, 0x80);
    begin(key(0x8004, M8X8), r);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A & 0xFF, 0x80);
    EXPECT_EQ(regs().P & (N | Z), N);
    EXPECT_EQ(log, (Log{{'r', 0x001300, 0x80}}));
    EXPECT_EQ(cycles(), 5u);

    r.Y = 0x0F;
    power_on();
    begin(key(0x8004, M8X8), r);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'r', 0x0012FF, 0x00}}));
    EXPECT_EQ(regs().P & (N | Z), Z);
    EXPECT_EQ(cycles(), 4u);

    // LDA $FFF0,X with a 16-bit index reaches bank $01 (whose low 8 KiB
    // mirror WRAM) and always spends the index cycle.
    Regs w;
    w.X = 0x0020;
    power_on();
    poke(0x0010, 0x22);
    poke(0x0011, 0x11);
    begin(key(0x8067, M16X16), w);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x1122);
    EXPECT_EQ(log, (Log{{'r', 0x010010, 0x22}, {'r', 0x010011, 0x11}}));
    EXPECT_EQ(cycles(), 6u);
}

TEST_F(Forms, StoresAndLongOperands)
{
    struct Case {
        const char* what;
        uint32_t context;
        Regs regs;
        Log expected;
        uint64_t cycles;
    };
    Regs sta;
    sta.A = 0xBEEF;
    sta.X = 0x0003;
    Regs sta_long;
    sta_long.A = 0x1234;
    sta_long.X = 0x05;
    Regs sta_next_bank;
    sta_next_bank.A = 0x1234;
    sta_next_bank.X = 0xE005;
    Regs stz;
    stz.X = 2;
    Regs stx;
    stx.X = 0xABCD;
    stx.D = 0x0100;
    Regs sty;
    sty.Y = 0x42;
    const Case cases[] = {
        {"STA $0FFE,X", key(0x8007, M16X16), sta, {{'w', 0x001001, 0xEF}, {'w', 0x001002, 0xBE}}, 6},
        {"STA $7E:2000,X", key(0x800A, M8X8), sta_long, {{'w', 0x7E2005, 0x34}}, 5},
        {"STA $7E:2000,X into the next bank", key(0x800A, M8X16), sta_next_bank, {{'w', 0x7F0005, 0x34}}, 5},
        {"STZ $0400,X", key(0x803B, M16X16), stz, {{'w', 0x000402, 0x00}, {'w', 0x000403, 0x00}}, 6},
        {"STX $60", key(0x8036, M8X16), stx, {{'w', 0x000160, 0xCD}, {'w', 0x000161, 0xAB}}, 4},
        {"STY $0300", key(0x8038, M16X8), sty, {{'w', 0x000300, 0x42}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(start(c.context, c.regs), 0) << machine->scpu.reason;
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(cycles(), c.cycles);
        for (const Access& a : c.expected)
            EXPECT_EQ(peek(a.address), a.value);
    }

    // LDA $7E:FFFF at 16 bits takes its high byte from $7F:0000.
    power_on();
    poke(0x7EFFFF, 0xCD);
    poke(0x7F0000, 0xAB);
    begin(key(0x8041, M16X16), Regs{});
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0xABCD);
    EXPECT_EQ(regs().P & (N | Z), N);
    EXPECT_EQ(cycles(), 6u);

    // AND $7E:1000 and ORA $7E:1000,X: a long operand needs no DBR proof.
    Regs a16;
    a16.A = 0xFF0F;
    a16.DBR = 0x7E;
    power_on();
    poke(0x7E1000, 0xF0);
    poke(0x7E1001, 0x0F);
    begin(key(0x8026, M16X16), a16);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x0F00);
    EXPECT_EQ(regs().P & (N | Z), 0);
    EXPECT_EQ(cycles(), 6u);

    Regs a8;
    a8.A = 0x1201;
    a8.X = 1;
    power_on();
    poke(0x7E1001, 0x0F);
    begin(key(0x802A, M8X8), a8);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x120F);
    EXPECT_EQ(cycles(), 5u);
}

TEST_F(Forms, ReadModifyWriteWritesTheHighByteFirst)
{
    Regs inc;
    inc.P = C;
    power_on();
    poke(0x0100, 0xFF);
    poke(0x0101, 0xFF);
    begin(key(0x800E, M16X16), inc);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'r', 0x000100, 0xFF}, {'r', 0x000101, 0xFF}, {'w', 0x000101, 0x00},
                        {'w', 0x000100, 0x00}}));
    EXPECT_EQ(regs().P & (N | Z | C), Z | C);
    EXPECT_EQ(cycles(), 8u);

    power_on();
    poke(0x0030, 0x81);
    begin(key(0x8011, M8X8), Regs{});
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'r', 0x000030, 0x81}, {'w', 0x000030, 0x02}}));
    EXPECT_EQ(regs().P & (N | Z | C), C);
    EXPECT_EQ(cycles(), 5u);

    Regs ror;
    ror.X = 2;
    ror.P = C;
    power_on();
    poke(0x0202, 0x01);
    poke(0x0203, 0x00);
    begin(key(0x8013, M16X16), ror);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'r', 0x000202, 0x01}, {'r', 0x000203, 0x00}, {'w', 0x000203, 0x80},
                        {'w', 0x000202, 0x00}}));
    EXPECT_EQ(regs().P & (N | Z | C), N | C);
    EXPECT_EQ(cycles(), 9u);
}

TEST_F(Forms, RegisterForms)
{
    struct Case {
        const char* what;
        uint32_t context;
        Regs in;
        uint16_t a, x, y, s, d;
        uint8_t flags;      // N, Z and C after
        uint64_t cycles;
    };
    auto regs_of = [](uint16_t a, uint16_t x, uint16_t y, uint8_t p) {
        Regs r;
        r.A = a;
        r.X = x;
        r.Y = y;
        r.P = p;
        return r;
    };
    Regs tcd = regs_of(0x0000, 0, 0, 0);
    tcd.D = 0x1234;
    const Case cases[] = {
        {"LSR A", key(0x8016, M8X16), regs_of(0x1201, 0, 0, 0), 0x1200, 0, 0, 0x01FF, 0, Z | C, 2},
        {"ROL A", key(0x8017, M16X16), regs_of(0x8001, 0, 0, C), 0x0003, 0, 0, 0x01FF, 0, C, 2},
        {"DEC A", key(0x8045, M8X8), regs_of(0x3400, 0, 0, 0), 0x34FF, 0, 0, 0x01FF, 0, N, 2},
        {"INX", key(0x8046, M8X8), regs_of(0, 0xFF, 0, 0), 0, 0x00, 0, 0x01FF, 0, Z, 2},
        {"DEY", key(0x8047, M16X16), regs_of(0, 0, 0, 0), 0, 0, 0xFFFF, 0x01FF, 0, N, 2},
        {"TAX", key(0x8048, M16X8), regs_of(0x1280, 0, 0, 0), 0x1280, 0x0080, 0, 0x01FF, 0, N, 2},
        {"TYA", key(0x8049, M8X16), regs_of(0x5678, 0, 0x1234, 0), 0x5634, 0, 0x1234, 0x01FF, 0, 0, 2},
        {"TXY", key(0x804A, M16X16), regs_of(0, 0x8000, 0, 0), 0, 0x8000, 0x8000, 0x01FF, 0, N, 2},
        {"TCD", key(0x804B, M8X8), tcd, 0, 0, 0, 0x01FF, 0x0000, Z, 2},
        {"TXS", key(0x804C, M16X16), regs_of(0, 0x1FF0, 0, 0), 0, 0x1FF0, 0, 0x1FF0, 0, 0, 2},
        {"TXS (E)", key(0x804C, EMU), regs_of(0, 0x30, 0, 0), 0, 0x30, 0, 0x0130, 0, 0, 2},
        {"XBA", key(0x804D, M8X8), regs_of(0x80FF, 0, 0, 0), 0xFF80, 0, 0, 0x01FF, 0, N, 3},
        {"CLC", key(0x804E, M16X16), regs_of(0, 0, 0, C | N), 0, 0, 0, 0x01FF, 0, N, 2},
        {"SEC", key(0x804F, M16X16), regs_of(0, 0, 0, Z), 0, 0, 0, 0x01FF, 0, Z | C, 2},
        {"NOP", key(0x8051, M8X8), regs_of(0x1234, 0x12, 0x34, N), 0x1234, 0x12, 0x34, 0x01FF, 0, N, 2},
        {"EOR #$FF (E)", key(0x802E, EMU), regs_of(0x12F0, 0, 0, 0), 0x120F, 0, 0, 0x01FF, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(start(c.context, c.in), 0) << machine->scpu.reason;
        EXPECT_EQ(regs().A, c.a);
        EXPECT_EQ(regs().X, c.x);
        EXPECT_EQ(regs().Y, c.y);
        EXPECT_EQ(regs().S, c.s);
        EXPECT_EQ(regs().D, c.d);
        EXPECT_EQ(regs().P & (N | Z | C), c.flags);
        EXPECT_EQ(cycles(), c.cycles);
        EXPECT_TRUE(log.empty());
    }
    // SEI sets only I.
    ASSERT_EQ(start(key(0x8050, EMU), Regs{}), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().P, 0x34);
}

TEST_F(Forms, ArithmeticAndComparesThroughTheirRules)
{
    Regs adc;
    adc.A = 0x1111;
    adc.P = C;
    ASSERT_EQ(start(key(0x8018, M16X16), adc), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x2346);
    EXPECT_EQ(regs().P & (N | V | Z | C), 0);
    EXPECT_EQ(cycles(), 3u);

    // SBC $40 in decimal mode: $50 - $25 = $25.
    Regs sbc;
    sbc.A = 0x0050;
    sbc.P = D_FLAG | C;
    power_on();
    poke(0x0040, 0x25);
    begin(key(0x801B, M8X8), sbc);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x0025);
    EXPECT_EQ(regs().P & C, C);
    EXPECT_EQ(cycles(), 3u);

    // CMP #$80 with $7F: N from the difference $FF, V kept.
    Regs cmp;
    cmp.A = 0x127F;
    cmp.P = V;
    ASSERT_EQ(start(key(0x801F, M8X8), cmp), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().P & (N | V | Z | C), N | V);
    EXPECT_EQ(regs().A, 0x127F);

    Regs cpx;
    cpx.X = 0x1234;
    power_on();
    poke(0x1000, 0x34);
    poke(0x1001, 0x12);
    begin(key(0x8021, M8X16), cpx);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().P & (N | Z | C), Z | C);
    EXPECT_EQ(cycles(), 5u);

    Regs cpy;
    cpy.Y = 0x05;
    power_on();
    poke(0x0050, 0x06);
    begin(key(0x8024, M16X8), cpy);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().P & (N | Z | C), N);
    EXPECT_EQ(cycles(), 3u);

    Regs ldx;
    ldx.Y = 2;
    power_on();
    poke(0x1002, 0x80);
    begin(key(0x8030, M16X8), ldx);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().X, 0x0080);
    EXPECT_EQ(regs().P & (N | Z), N);
    EXPECT_EQ(cycles(), 4u);

    Regs ldy;
    ldy.X = 0x0010;
    power_on();
    poke(0x1000, 0x34);
    poke(0x1001, 0x12);
    begin(key(0x8033, M8X16), ldy);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().Y, 0x1234);
    EXPECT_EQ(cycles(), 6u);
}

TEST_F(Forms, InvalidBcdDigitStopsTheAddition)
{
    Regs r;
    r.A = 0x0012;
    r.P = D_FLAG;
    ASSERT_EQ(start(key(0x801D, M8X8), r), 2);
    expect_stop("UNPROVED_INVALID_PACKED_BCD_ADC", 0x00801D);
    EXPECT_EQ(regs().A, 0x0012);
    EXPECT_EQ(regs().P, 0x38);
    EXPECT_EQ(regs().PC, 0x801D);
}

TEST_F(Forms, DbrMustBeZeroBeforeAnAbsoluteDataAccess)
{
    Regs r;
    r.A = 0x5555;
    r.DBR = 0x7E;
    ASSERT_EQ(start(key(0x803E, M16X16), r), 2);
    expect_stop("DBR_ZERO_PROOF_VIOLATION", 0x00803E);
    EXPECT_EQ(machine->scpu.scpu_failure_context, key(0x803E, M16X16));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(regs().A, 0x5555);

    r.DBR = 0;
    power_on();
    poke(0x1234, 0x78);
    poke(0x1235, 0x56);
    begin(key(0x803E, M16X16), r);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x5678);
    EXPECT_EQ(cycles(), 5u);
}

// The guard comes before every other step: a changed operand byte stops
// there, before the DBR proof would.
TEST_F(Forms, CodeGuardComesFirst)
{
    image[0x003F] ^= 0xFF;  // the low operand byte of LDA $1234 at $00:803E
    Regs r;
    r.DBR = 0x7E;
    ASSERT_EQ(start(key(0x803E, M16X16), r), 2);
    expect_stop("SOURCE_BYTE_GUARD_MISMATCH", 0x00803E);
    EXPECT_EQ(machine->bus.bus_stop, BUS_CODE_GUARD);
    EXPECT_EQ(machine->bus.bus_failure_address, 0x00803Fu);
}

TEST_F(Forms, StatusInstructionsChangeTheMode)
{
    Regs r;
    r.X = 0x12;
    r.Y = 0x34;
    r.P = N | C;
    ASSERT_EQ(start(key(0x8052, M8X8), r), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().P, N | C);
    EXPECT_EQ(live_key(), key(0x8054, M16X16));
    EXPECT_EQ(regs().X, 0x12);
    EXPECT_EQ(cycles(), 3u);

    // In emulation mode M and X stay set.
    ASSERT_EQ(start(key(0x8052, EMU), r), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().P, 0x30 | N | C);
    EXPECT_EQ(live_key(), key(0x8054, EMU));

    Regs wide;
    wide.X = 0x1234;
    wide.Y = 0x5678;
    wide.A = 0xABCD;
    ASSERT_EQ(start(key(0x8054, M16X16), wide), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().X, 0x0034);
    EXPECT_EQ(regs().Y, 0x0078);
    EXPECT_EQ(regs().A, 0xABCD);
    EXPECT_EQ(live_key(), key(0x8056, M8X8));

    ASSERT_EQ(start(key(0x8056, M16X16), wide), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().X, 0x1234);
    EXPECT_EQ(regs().A, 0xABCD);
    EXPECT_EQ(live_key(), key(0x8058, M8X16));
}

TEST_F(Forms, XceEntersNativeModeOnlyWithTheCarryClear)
{
    ASSERT_EQ(start(key(0x8058, EMU), Regs{}), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().E, 0);
    EXPECT_EQ(regs().P & (0x30 | C), 0x30 | C);
    EXPECT_EQ(live_key(), key(0x8059, M8X8));
    EXPECT_EQ(cycles(), 2u);

    Regs carry;
    carry.P = C;
    ASSERT_EQ(start(key(0x8058, EMU), carry), 2);
    expect_stop("PROVED_XCE_CARRY_VIOLATION", 0x008058);
    EXPECT_EQ(regs().E, 1);
}

TEST_F(Forms, PushesAndPulls)
{
    Regs pha;
    pha.A = 0x1234;
    ASSERT_EQ(start(key(0x8059, M16X16), pha), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x0001FF, 0x12}, {'w', 0x0001FE, 0x34}}));
    EXPECT_EQ(regs().S, 0x01FD);
    EXPECT_EQ(cycles(), 4u);

    Regs pla;
    pla.S = 0x01FD;
    power_on();
    poke(0x01FE, 0x34);
    poke(0x01FF, 0x12);
    begin(key(0x805A, M16X16), pla);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'r', 0x0001FE, 0x34}, {'r', 0x0001FF, 0x12}}));
    EXPECT_EQ(regs().A, 0x1234);
    EXPECT_EQ(regs().S, 0x01FF);
    EXPECT_EQ(cycles(), 5u);

    Regs phd;
    phd.D = 0xABCD;
    phd.S = 0x1000;
    ASSERT_EQ(start(key(0x805B, M8X8), phd), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x001000, 0xAB}, {'w', 0x000FFF, 0xCD}}));
    EXPECT_EQ(regs().S, 0x0FFE);
    EXPECT_EQ(cycles(), 4u);

    Regs pld;
    pld.S = 0x0FFE;
    power_on();
    poke(0x0FFF, 0xCD);
    poke(0x1000, 0xAB);
    begin(key(0x805C, M8X8), pld);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().D, 0xABCD);
    EXPECT_EQ(regs().P & (N | Z), N);
    EXPECT_EQ(regs().S, 0x1000);
    EXPECT_EQ(cycles(), 5u);

    Regs phb;
    phb.DBR = 0x00;
    ASSERT_EQ(start(key(0x805D, M8X8), phb), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x0001FF, 0x00}}));
    EXPECT_EQ(cycles(), 3u);

    Regs plb;
    plb.S = 0x01FE;
    power_on();
    poke(0x01FF, 0x80);
    begin(key(0x805E, M8X8), plb);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().DBR, 0x80);
    EXPECT_EQ(regs().P & (N | Z), N);
    EXPECT_EQ(cycles(), 4u);

    ASSERT_EQ(start(key(0x805F, M8X8), Regs{}), 0) << machine->scpu.reason;  // PHK
    EXPECT_EQ(log, (Log{{'w', 0x0001FF, 0x00}}));
    EXPECT_EQ(cycles(), 3u);

    Regs php;
    php.P = N | V | C;
    ASSERT_EQ(start(key(0x8060, M8X8), php), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x0001FF, 0xF1}}));
    EXPECT_EQ(cycles(), 3u);

    Regs phx;
    phx.X = 0x1234;
    ASSERT_EQ(start(key(0x8063, M16X16), phx), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x0001FF, 0x12}, {'w', 0x0001FE, 0x34}}));
    EXPECT_EQ(cycles(), 4u);

    Regs ply;
    ply.S = 0x01FE;
    power_on();
    poke(0x01FF, 0x80);
    begin(key(0x8064, M8X8), ply);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().Y, 0x0080);
    EXPECT_EQ(regs().P & (N | Z), N);
    EXPECT_EQ(cycles(), 4u);

    Regs phy;
    phy.Y = 0x42;
    ASSERT_EQ(start(key(0x8065, M16X8), phy), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x0001FF, 0x42}}));
    EXPECT_EQ(cycles(), 3u);

    Regs plx;
    plx.S = 0x01FD;
    power_on();
    poke(0x01FE, 0x34);
    poke(0x01FF, 0x12);
    begin(key(0x8066, M16X16), plx);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().X, 0x1234);
    EXPECT_EQ(cycles(), 5u);
}

// A PLP proven to leave one mode checks that successor; one proven to leave
// one of several tests its set and stops at the next address otherwise.
TEST_F(Forms, PlpWithItsProvenModes)
{
    Regs r;
    r.X = 0x1234;
    r.Y = 0x5678;
    r.S = 0x01FE;
    power_on();
    poke(0x01FF, 0x30);
    begin(key(0x8061, M16X16), r);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().P, 0x30);
    EXPECT_EQ(regs().X, 0x34);
    EXPECT_EQ(regs().Y, 0x78);
    EXPECT_EQ(cycles(), 4u);

    power_on();
    poke(0x01FF, 0x00);
    begin(key(0x8061, M16X16), r);
    ASSERT_EQ(run(), 2);
    expect_stop("UNPROVED_SUCCESSOR_CONTEXT", 0x008062);

    struct Case {
        uint8_t pulled;
        int result;
    } cases[] = {{0x00, 0}, {0x31, 0}, {0x10, 2}, {0x20, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.pulled));
        Regs s;
        s.S = 0x01FE;
        power_on();
        poke(0x01FF, c.pulled);
        begin(key(0x8062, M8X8), s);
        ASSERT_EQ(run(), c.result) << machine->scpu.reason;
        EXPECT_EQ(regs().P, c.pulled);
        if (c.result == 0) {
            EXPECT_EQ(cycles(), 4u);
        } else {
            expect_stop("UNPROVED_SUCCESSOR_CONTEXT", 0x008063);
            EXPECT_EQ(machine->scpu.scpu_failure_context, key(0x8063, (c.pulled >> 4) & 3));
        }
    }
}

TEST_F(Forms, ConditionalBranchesOnEachFlag)
{
    struct Case {
        const char* what;
        uint32_t address;
        uint8_t taken_when;  // P that takes it
        uint8_t not_when;    // P that does not
    } cases[] = {
        {"BCC", 0x8080, 0, C}, {"BCS", 0x8084, C, 0}, {"BEQ", 0x8088, Z, 0}, {"BMI", 0x808C, N, 0},
        {"BNE", 0x8090, 0, Z}, {"BPL", 0x8094, 0, N}, {"BVS", 0x8098, V, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Regs r;
        r.P = c.taken_when;
        ASSERT_EQ(start(key(c.address, M8X8), r), 0) << machine->scpu.reason;
        EXPECT_EQ(regs().PC, c.address + 4);
        EXPECT_EQ(cycles(), 3u);
        r.P = c.not_when;
        ASSERT_EQ(start(key(c.address, M8X8), r), 0) << machine->scpu.reason;
        EXPECT_EQ(regs().PC, c.address + 2);
        EXPECT_EQ(cycles(), 2u);
    }

    ASSERT_EQ(start(key(0x8070, M16X16), Regs{}), 0) << machine->scpu.reason;
    EXPECT_EQ(live_key(), key(0x8080, M16X16));
    Regs zero;
    zero.P = Z;
    ASSERT_EQ(start(key(0x8070, M16X16), zero), 0) << machine->scpu.reason;
    EXPECT_EQ(live_key(), key(0x8072, M16X16));

    // In emulation mode a taken branch into another page than the next
    // instruction's costs one more cycle.
    Regs overflow;
    overflow.P = V;
    overflow.S = 0x01FF;
    ASSERT_EQ(start(key(0x8076, EMU), overflow), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().PC, 0x7FF8);
    EXPECT_EQ(cycles(), 4u);
    ASSERT_EQ(start(key(0x8076, EMU), Regs{}), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().PC, 0x8078);
    EXPECT_EQ(cycles(), 2u);
    // From $00:80FE the next instruction is at $8100, and $8105 is in its page.
    ASSERT_EQ(start(key(0x80FE, EMU), Regs{}), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().PC, 0x8105);
    EXPECT_EQ(cycles(), 3u);
}

TEST_F(Forms, ProvenBranchesStopOnTheOtherOutcome)
{
    ASSERT_EQ(start(key(0x8072, M16X16), Regs{}), 0) << machine->scpu.reason;  // BEQ, proven not taken
    EXPECT_EQ(regs().PC, 0x8074);
    EXPECT_EQ(cycles(), 2u);
    Regs zero;
    zero.P = Z;
    ASSERT_EQ(start(key(0x8072, M16X16), zero), 2);
    expect_stop("PROVED_BRANCH_STATUS_VIOLATION", 0x008072);
    EXPECT_EQ(regs().PC, 0x8072);

    Regs carry;
    carry.P = C;
    ASSERT_EQ(start(key(0x8074, M16X16), carry), 0) << machine->scpu.reason;  // BCS, proven taken
    EXPECT_EQ(regs().PC, 0x8074);
    EXPECT_EQ(cycles(), 3u);
    ASSERT_EQ(start(key(0x8074, M16X16), Regs{}), 2);
    expect_stop("PROVED_BRANCH_STATUS_VIOLATION", 0x008074);
}

TEST_F(Forms, JumpsAndCalls)
{
    struct Case {
        const char* what;
        uint32_t context;
        uint32_t target;
        uint64_t cycles;
    } cases[] = {
        {"BRA", key(0x80A0, M16X16), 0x0080A0, 3},
        {"BRL", key(0x80A2, M16X16), 0x009000, 4},
        {"JMP", key(0x80A5, M16X16), 0x009000, 3},
        {"JMP long", key(0x80A8, M16X16), 0x018000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(start(c.context, Regs{}), 0) << machine->scpu.reason;
        EXPECT_EQ(scpu_context_address(machine.get()), c.target);
        EXPECT_EQ(cycles(), c.cycles);
        EXPECT_TRUE(log.empty());
    }

    // A jump is no data access: it needs no DBR proof.
    Regs far;
    far.DBR = 0x7E;
    ASSERT_EQ(start(key(0x80A5, M16X16), far), 0) << machine->scpu.reason;
    EXPECT_EQ(scpu_context_address(machine.get()), 0x009000u);

    // JSR pushes the address of its own last byte, high byte first.
    ASSERT_EQ(start(key(0x80B0, M16X16), Regs{}), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x0001FF, 0x80}, {'w', 0x0001FE, 0xB2}}));
    EXPECT_EQ(regs().S, 0x01FD);
    EXPECT_EQ(live_key(), key(0x9000, M16X16));
    EXPECT_EQ(cycles(), 6u);

    // JSL pushes PBR and then its last byte's address: 8 cycles with the
    // bank byte fetched after the first push.
    ASSERT_EQ(start(key(0x80B3, M16X8), Regs{}), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x0001FF, 0x00}, {'w', 0x0001FE, 0x80}, {'w', 0x0001FD, 0xB6}}));
    EXPECT_EQ(regs().S, 0x01FC);
    EXPECT_EQ(live_key(), key(0x018000, M16X8));
    EXPECT_EQ(cycles(), 8u);
}

TEST_F(Forms, ReturnsTestTheirContinuationSets)
{
    // RTS with one member.
    Regs rts;
    rts.S = 0x01FD;
    power_on();
    poke(0x01FE, 0xB2);
    poke(0x01FF, 0x80);
    begin(key(0x9000, M16X16), rts);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(live_key(), key(0x80B3, M16X16));
    EXPECT_EQ(regs().S, 0x01FF);
    EXPECT_EQ(cycles(), 6u);

    power_on();
    poke(0x01FE, 0xB5);
    poke(0x01FF, 0x80);
    begin(key(0x9000, M16X16), rts);
    ASSERT_EQ(run(), 2);
    expect_stop("UNPROVED_RTS_CONTINUATION", 0x0080B6);
    EXPECT_EQ(machine->scpu.scpu_failure_context, key(0x80B6, M16X16));
    EXPECT_EQ(regs().S, 0x01FF);

    // RTS with three members: each one passes, anything else stops.
    struct Case {
        uint16_t pushed;
        int result;
    } cases[] = {{0x80B2, 0}, {0x8202, 0}, {0x8302, 0}, {0x8402, 2}, {0x8201, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pushed);
        power_on();
        poke(0x01FE, uint8_t(c.pushed));
        poke(0x01FF, uint8_t(c.pushed >> 8));
        begin(key(0x9001, M8X8), rts);
        ASSERT_EQ(run(), c.result) << machine->scpu.reason;
        EXPECT_EQ(regs().PC, uint16_t(c.pushed + 1));
        if (c.result == 2)
            expect_stop("UNPROVED_RTS_CONTINUATION", c.pushed + 1u);
    }

    // RTL reads three bytes and sets PBR.
    Regs rtl;
    rtl.S = 0x01FC;
    struct Long {
        uint32_t pushed;
        int result;
    } longs[] = {{0x0080B6, 0}, {0x008206, 0}, {0x027FFF, 0}, {0x037FFF, 2},
                 {0x02FFFF, 2}};  // PC wraps to $0000 with no carry into PBR
    for (const Long& c : longs) {
        SCOPED_TRACE(c.pushed);
        power_on();
        poke(0x01FD, uint8_t(c.pushed));
        poke(0x01FE, uint8_t(c.pushed >> 8));
        poke(0x01FF, uint8_t(c.pushed >> 16));
        begin(key(0x018000, M16X8), rtl);
        ASSERT_EQ(run(), c.result) << machine->scpu.reason;
        EXPECT_EQ(log, (Log{{'r', 0x0001FD, uint8_t(c.pushed)}, {'r', 0x0001FE, uint8_t(c.pushed >> 8)},
                            {'r', 0x0001FF, uint8_t(c.pushed >> 16)}}));
        EXPECT_EQ(regs().S, 0x01FF);
        const uint32_t back = (c.pushed & 0xFF0000) | ((c.pushed + 1) & 0xFFFF);
        EXPECT_EQ(scpu_context_address(machine.get()), back);
        if (c.result == 2)
            expect_stop("UNPROVED_RTL_CONTINUATION", back);
        else
            EXPECT_EQ(cycles(), 6u);
    }
}

TEST_F(Forms, RtiRestoresTheInterruptedContext)
{
    Regs r;
    r.S = 0x01FB;
    r.X = 0x1234;
    power_on();
    poke(0x01FC, 0x30);  // P
    poke(0x01FD, 0x00);  // PC low
    poke(0x01FE, 0x80);  // PC high
    poke(0x01FF, 0x00);  // PBR
    begin(key(0x9002, M16X16), r);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(live_key(), key(0x8000, M8X8));
    EXPECT_EQ(regs().X, 0x34);
    EXPECT_EQ(regs().S, 0x01FF);
    EXPECT_EQ(cycles(), 7u);

    power_on();
    poke(0x01FC, 0x00);
    poke(0x01FD, 0x00);
    poke(0x01FE, 0x80);
    poke(0x01FF, 0x00);
    begin(key(0x9002, M16X16), r);
    ASSERT_EQ(run(), 2);
    expect_stop("UNPROVED_NMI_RTI_CONTINUATION", 0x008000);

    // Emulation mode pulls three bytes and keeps M and X set.
    Regs e;
    e.S = 0x01FC;
    power_on();
    poke(0x01FD, 0x00);
    poke(0x01FE, 0x00);
    poke(0x01FF, 0x80);
    begin(key(0x9003, EMU), e);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(live_key(), key(0x8000, EMU));
    EXPECT_EQ(regs().P, 0x30);
    EXPECT_EQ(cycles(), 6u);
}

// A call and its return, stepped by the machine itself.
TEST_F(Forms, CallAndReturnThroughTheStepLoop)
{
    begin(key(0x80B3, M16X8), Regs{});
    ASSERT_EQ(machine_step(machine.get()), 0) << machine->scpu.reason;
    EXPECT_EQ(live_key(), key(0x018000, M16X8));
    ASSERT_EQ(machine_step(machine.get()), 0) << machine->scpu.reason;
    EXPECT_EQ(live_key(), key(0x80B7, M16X8));
    EXPECT_EQ(regs().S, 0x01FF);
    EXPECT_EQ(cycles(), 14u);
    // $00:80B7 has no case: the dispatcher stops there.
    ASSERT_EQ(machine_step(machine.get()), 2);
    EXPECT_STREQ(machine->scpu.reason, "UNKNOWN_SCPU_CONTEXT");
    EXPECT_EQ(machine->scpu.scpu_failure_address, 0x0080B7u);
}

TEST_F(Forms, InstructionAcrossAPageEnd)
{
    power_on();
    poke(0x1234, 0x01);
    poke(0x1235, 0x02);
    begin(key(0x81FF, M16X16), Regs{});
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(regs().A, 0x0201);
    EXPECT_EQ(live_key(), key(0x8202, M16X16));
    EXPECT_EQ(cycles(), 5u);

    // The guard of the case in page $81 covers the byte in page $82: a
    // changed high operand byte stops there, before the read.
    image[0x0201] ^= 0xFF;
    ASSERT_EQ(start(key(0x81FF, M16X16), Regs{}), 2);
    expect_stop("SOURCE_BYTE_GUARD_MISMATCH", 0x0081FF);
    EXPECT_EQ(regs().PC, 0x81FF);
    EXPECT_TRUE(log.empty());

    // A JSL whose last two bytes lie in the next page pushes the address of
    // its own last byte there; its bank byte is checked, not fetched, by the
    // guard in page $82.
    ASSERT_EQ(start(key(0x82FE, M16X8), Regs{}), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x0001FF, 0x00}, {'w', 0x0001FE, 0x83}, {'w', 0x0001FD, 0x01}}));
    EXPECT_EQ(live_key(), key(0x018000, M16X8));
    EXPECT_EQ(cycles(), 8u);
    image[0x0301] = 0x02;
    ASSERT_EQ(start(key(0x82FE, M16X8), Regs{}), 2);
    expect_stop("SOURCE_BYTE_GUARD_MISMATCH", 0x0082FE);
    EXPECT_EQ(machine->bus.bus_failure_address, 0x008301u);
    EXPECT_TRUE(log.empty());

    // A BEQ at a page's last byte: both outcomes lie in the next page.
    Regs zero;
    zero.P = Z;
    ASSERT_EQ(start(key(0x84FF, M16X16), zero), 0) << machine->scpu.reason;
    EXPECT_EQ(live_key(), key(0x8510, M16X16));
    EXPECT_EQ(cycles(), 3u);
    ASSERT_EQ(start(key(0x84FF, M16X16), Regs{}), 0) << machine->scpu.reason;
    EXPECT_EQ(live_key(), key(0x8501, M16X16));
    EXPECT_EQ(cycles(), 2u);

    // The straddled bytes are no instruction starts.
    for (uint32_t inside : {0x8200u, 0x8201u, 0x8500u}) {
        ASSERT_EQ(start(key(inside, M16X16), Regs{}), 2);
        EXPECT_STREQ(machine->scpu.reason, "UNKNOWN_SCPU_CONTEXT");
    }
}

// JSR at $00:83FE ends at $00:8400 and pushes that address (the JSL across
// a page end is in InstructionAcrossAPageEnd).
TEST_F(Forms, CallAcrossAPageEnd)
{
    ASSERT_EQ(start(key(0x83FE, M16X16), Regs{}), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x0001FF, 0x84}, {'w', 0x0001FE, 0x00}}));
    EXPECT_EQ(live_key(), key(0x9000, M16X16));
}

// A branch whose target is its next instruction has one successor key for
// both outcomes; only the cycles differ.
TEST_F(Forms, TransfersToTheNextInstruction)
{
    struct Case {
        const char* what;
        uint32_t context;
        uint8_t p;
        uint32_t next;
        uint64_t cycles;
    } cases[] = {
        {"BEQ taken", key(0x80C0, M16X16), Z, 0x80C2, 3},
        {"BEQ not taken", key(0x80C0, M16X16), 0, 0x80C2, 2},
        {"BRA", key(0x80C2, M16X16), 0, 0x80C4, 3},
        {"BRL", key(0x80C4, M16X16), 0, 0x80C7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Regs r;
        r.P = c.p;
        ASSERT_EQ(start(c.context, r), 0) << machine->scpu.reason;
        EXPECT_EQ(live_key(), key(c.next, M16X16));
        EXPECT_EQ(regs().P & Z, c.p);
        EXPECT_EQ(cycles(), c.cycles);
    }
}

// Operand sums leave their bank: long,X into the next one, a 16-bit long
// access at $FF:FFFF to $00:0000 (a [dp],Y pointer past $FF:FFFF is in
// PointerFormsReadThreeBytesInBankZero).
TEST_F(Forms, SumsThatLeaveTheirBank)
{
    Regs x;
    x.X = 0x2000;
    power_on();
    poke(0x1000, 0x22);  // $06:1000 mirrors WRAM
    poke(0x1001, 0x11);
    begin(key(0x80C7, M16X16), x);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'r', 0x061000, 0x22}, {'r', 0x061001, 0x11}}));
    EXPECT_EQ(regs().A, 0x1122);

    power_on();
    poke(0x0000, 0xAB);
    begin(key(0x80CB, M16X16), Regs{});
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].address, 0xFFFFFFu);
    EXPECT_EQ(log[1], (Access{'r', 0x000000, 0xAB}));
    EXPECT_EQ(regs().A, uint16_t(0xAB00 | log[0].value));
}

// In native mode S wraps in all 16 bits and the stack stays in bank $00.
TEST_F(Forms, StackWrapsAtTheEndOfBankZero)
{
    // RTL at S = $FFFF reads $00:0000-$00:0002.
    Regs rtl;
    rtl.S = 0xFFFF;
    power_on();
    poke(0x0000, 0xB6);
    poke(0x0001, 0x80);
    poke(0x0002, 0x00);
    begin(key(0x018000, M16X8), rtl);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'r', 0x000000, 0xB6}, {'r', 0x000001, 0x80}, {'r', 0x000002, 0x00}}));
    EXPECT_EQ(regs().S, 0x0002);
    EXPECT_EQ(live_key(), key(0x80B7, M16X8));

    // At S = $FFFE the low byte comes from $00:FFFF, the image's.
    image[0x7FFF] = 0xB6;
    rtl.S = 0xFFFE;
    power_on();
    poke(0x0000, 0x80);
    poke(0x0001, 0x00);
    begin(key(0x018000, M16X8), rtl);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'r', 0x00FFFF, 0xB6}, {'r', 0x000000, 0x80}, {'r', 0x000001, 0x00}}));
    EXPECT_EQ(regs().S, 0x0001);
    EXPECT_EQ(live_key(), key(0x80B7, M16X8));

    // A pulled $FFFF goes on at $0000 of the pulled bank, not in the next.
    rtl.S = 0x01FC;
    power_on();
    poke(0x01FD, 0xFF);
    poke(0x01FE, 0xFF);
    poke(0x01FF, 0x02);
    begin(key(0x018000, M16X8), rtl);
    ASSERT_EQ(run(), 2);
    expect_stop("UNPROVED_RTL_CONTINUATION", 0x020000);
    EXPECT_EQ(regs().PBR, 0x02);
    EXPECT_EQ(regs().PC, 0x0000);

    // JSL at S = $0001: the third push goes to $00:FFFF (ROM, so it is lost).
    Regs jsl;
    jsl.S = 0x0001;
    ASSERT_EQ(start(key(0x80B3, M16X8), jsl), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x000001, 0x00}, {'w', 0x000000, 0x80}, {'w', 0x00FFFF, 0xB6}}));
    EXPECT_EQ(regs().S, 0xFFFE);
    EXPECT_EQ(live_key(), key(0x018000, M16X8));

    // A 16-bit PHA at S = $0000 and the PLA that pulls it back.
    Regs pha;
    pha.A = 0xBEEF;
    pha.S = 0x0000;
    ASSERT_EQ(start(key(0x8059, M16X16), pha), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'w', 0x000000, 0xBE}, {'w', 0x00FFFF, 0xEF}}));
    EXPECT_EQ(regs().S, 0xFFFE);

    Regs pla;
    pla.S = 0xFFFF;
    power_on();
    poke(0x0000, 0xEF);
    poke(0x0001, 0xBE);
    begin(key(0x805A, M16X16), pla);
    ASSERT_EQ(run(), 0) << machine->scpu.reason;
    EXPECT_EQ(log, (Log{{'r', 0x000000, 0xEF}, {'r', 0x000001, 0xBE}}));
    EXPECT_EQ(regs().A, 0xBEEF);
    EXPECT_EQ(regs().S, 0x0001);
}

TEST_F(Forms, KeyWithoutACaseIsUnknown)
{
    Regs r;
    r.A = 0x7777;
    ASSERT_EQ(start(key(0x8000, M8X8), r), 2);
    EXPECT_STREQ(machine->scpu.reason, "UNKNOWN_SCPU_CONTEXT");
    EXPECT_EQ(machine->scpu.scpu_failure_context, key(0x8000, M8X8));
    EXPECT_EQ(regs().A, 0x7777);
    EXPECT_TRUE(log.empty());
}

// A row that does not plan what its case does: the timing owner refuses
// the instruction after its effects, at the next instruction's address.
TEST_F(Forms, TimingPlanRefusesWhatTheRowDoesNotPlan)
{
    AdmittedContext* pha = nullptr;
    for (uint32_t i = 0; i < forms::admitted_context_count; ++i)
        if (g_rows[i].key == key(0x8059, M16X16))
            pha = &g_rows[i];
    ASSERT_NE(pha, nullptr);
    // The row of a one-byte implied instruction: no writes planned.
    pha->timing_flags = PLAN_IO_AFTER_FETCH;
    pha->base_cycles = 2;
    Regs r;
    r.A = 0x1234;
    ASSERT_EQ(start(key(0x8059, M16X16), r), 2);
    expect_stop("TIMING_PLAN_MISMATCH_OR_UNAVAILABLE", 0x00805A);
    EXPECT_EQ(regs().S, 0x01FD);
    EXPECT_EQ(machine->bus.bus_stop, BUS_TIMING_UNAVAILABLE);
    EXPECT_EQ(machine->bus.bus_failure_value, 4);  // fetch, internal cycle, two writes
}

} // namespace
