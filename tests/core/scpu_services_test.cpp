// Tests of the S-CPU services against fake ScpuOps owners: ADC and SBC
// (hand-worked tables and the third-party 65816 vectors), the stack wrap of
// pushes and pulls, 16-bit accesses across a bank, the stop record, the
// refusals of every service, the successor check and the timing charge.
#include "core/machine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Owners that answer from a small flat memory, log every access and refuse
// at one chosen address.
struct FakeBus {
    // One entry is added for each owner call, so the order of the log is the order in which a
    // service reached its owners. A guard entry keeps just the first guarded byte, and read and
    // timing entries carry a value of 0.
    struct Access {
        char kind;  // 'g' guard, 'r' read, 'w' write, 't' timing
        uint32_t address;
        uint8_t value;
    };
    std::vector<Access> log;
    // The default lies above the 24-bit address range, so no masked address can match it and reads
    // and writes succeed until a test picks an address.
    uint32_t refuse_at = 0xFFFFFFFF;
    int guard_answer = 1;
    uint32_t plan = 0;       // what the timing owner leaves in the value
    int timing_answer = 1;
    uint32_t timing_seen = 0;  // the value the timing owner was given

    // The byte of a read: derived from the address so each byte is identifiable.
    static uint8_t byte_at(uint32_t address) { return static_cast<uint8_t>((address >> 16) * 16 + (address & 0xFF)); }

    // The owners are plain function pointers, so each gets its FakeBus back through the user
    // pointer. This one reads bytes[0] unchecked and relies on the service to refuse a null or
    // empty byte list first.
    static int guard(void* user, Machine*, uint32_t address, const uint8_t* bytes, uint64_t)
    {
        auto* self = static_cast<FakeBus*>(user);
        self->log.push_back({'g', address, bytes[0]});
        return self->guard_answer;
    }
    static int read8(void* user, Machine*, uint32_t address, uint8_t* out)
    {
        auto* self = static_cast<FakeBus*>(user);
        // Logged before the refusal check, so a refused access still counts in the log. Tests that
        // count entries depend on this.
        self->log.push_back({'r', address, 0});
        if (address == self->refuse_at)
            return 0;
        *out = byte_at(address);
        return 1;
    }
    static int write8(void* user, Machine*, uint32_t address, uint8_t value)
    {
        auto* self = static_cast<FakeBus*>(user);
        // The value is logged but not stored. A read answers from its address alone, so a pull
        // after a push does not return the pushed byte.
        self->log.push_back({'w', address, value});
        return address == self->refuse_at ? 0 : 1;
    }
    static int timing(void* user, Machine*, uint32_t* cycles)
    {
        auto* self = static_cast<FakeBus*>(user);
        self->log.push_back({'t', 0, 0});
        // Saved before the next line overwrites the value, otherwise the count passed in by the
        // service would be lost.
        self->timing_seen = *cycles;
        *cycles = self->plan;
        return self->timing_answer;
    }
    // The result points at this object, so the FakeBus must outlive it and stay where it is. A
    // copied FakeBus needs its own ops().
    ScpuOps ops() { return ScpuOps{this, guard, read8, write8, timing}; }
};

// The members are initialised in declaration order and depend on it: the register reference needs
// the machine, and ops needs the fake. Each test gets a new fixture, so logs and registers do not
// carry over between tests.
class ScpuServicesTest : public ::testing::Test {
protected:
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();
    ScpuRegisters& r = machine->scpu.regs;
    FakeBus fake;
    ScpuOps ops = fake.ops();

    // Puts the live address at $12:3456 in native mode with 8-bit A and index registers.
    // live_key() and the literal 0x123456 in the tests rest on these values.
    void SetUp() override
    {
        r.PBR = 0x12;
        r.PC = 0x3456;
        r.P = SCPU_P_M | SCPU_P_X;  // native, M8/X8
        r.E = 0;
        r.S = 0x01FF;
    }
    // Built from constants and not from the registers, so it is right only while a test leaves
    // PBR, PC, M, X and E as SetUp set them.
    uint32_t live_key() const { return scpu_make_context(0x123456, SCPU_MODE_M8_X8); }
    // Checks the flag, the text and the address but not the recorded context, which tests compare
    // on their own. It clears nothing, so a test that wants to prove a new stop must reset
    // stop_flag itself.
    void expect_stop(const char* reason, uint32_t address)
    {
        EXPECT_EQ(machine->scpu.stop_flag, 1);
        EXPECT_STREQ(machine->scpu.reason, reason);
        EXPECT_EQ(machine->scpu.scpu_failure_address, address);
    }
};

// ------------------------------------------------------------------ ADC / SBC

struct ArithmeticCase {
    const char* name;
    bool subtract;
    uint32_t width;
    uint16_t a;
    uint16_t operand;
    uint8_t p;  // before (only C, D and the kept bits matter)
    // All 16 bits are compared. In 8-bit rows the high byte must equal that of A before the
    // operation, as in 0x1234 + 0xCD + carry = 0x1202.
    uint16_t a_after;
    uint8_t nvzc_after;  // N, V, Z, C as P bits
};

constexpr uint8_t N = SCPU_P_N, V = SCPU_P_V, Z = SCPU_P_Z, C = SCPU_P_C, D = SCPU_P_D;

// Worked by hand from the rules: binary sums and differences, packed BCD
// digit by digit, V always from the binary result, 8-bit results keeping A's
// high byte.
const ArithmeticCase kArithmetic[] = {
    {"adc8 binary keeps high byte", false, 8, 0x1234, 0x00CD, C, 0x1202, C},
    {"adc8 binary overflow", false, 8, 0x0050, 0x0050, 0, 0x00A0, N | V},
    {"adc8 binary zero and carry", false, 8, 0xAA80, 0x0080, 0, 0xAA00, V | Z | C},
    {"adc8 bcd carry from digits", false, 8, 0x0058, 0x0046, D | C, 0x0005, V | C},
    {"adc8 bcd 99+01", false, 8, 0x0099, 0x0001, D, 0x0000, Z | C},
    {"adc8 bcd 12+34", false, 8, 0x0012, 0x0034, D, 0x0046, 0},
    {"adc16 binary", false, 16, 0x7FFF, 0x0001, 0, 0x8000, N | V},
    {"adc16 binary carry", false, 16, 0xFFFF, 0x0000, C, 0x0000, Z | C},
    {"adc16 bcd", false, 16, 0x1999, 0x0001, D, 0x2000, 0},
    {"adc16 bcd 9999+0001", false, 16, 0x9999, 0x0000, D | C, 0x0000, Z | C},
    {"adc16 bcd v from binary sum", false, 16, 0x4999, 0x4000, D, 0x8999, N | V},
    {"sbc8 binary", true, 8, 0x1250, 0x0030, C, 0x1220, C},
    {"sbc8 binary borrow in", true, 8, 0x0050, 0x0030, 0, 0x001F, C},
    {"sbc8 binary overflow", true, 8, 0x0080, 0x0001, C, 0x007F, V | C},
    {"sbc8 binary negative", true, 8, 0x0000, 0x0001, C, 0x00FF, N},
    {"sbc8 bcd", true, 8, 0x0046, 0x0012, D | C, 0x0034, C},
    {"sbc8 bcd borrow", true, 8, 0x0010, 0x0001, D | C, 0x0009, C},
    {"sbc8 bcd wraps", true, 8, 0x0000, 0x0001, D | C, 0x0099, N},
    {"sbc16 bcd 1000-0001", true, 16, 0x1000, 0x0001, D | C, 0x0999, C},
    {"sbc16 binary", true, 16, 0x8000, 0x0001, C, 0x7FFF, V | C},
    {"sbc16 binary zero", true, 16, 0x1234, 0x1233, 0, 0x0000, Z | C},
};

// Runs each row through the service and compares all of A and P. For example, BCD 58 + 46 with
// carry in is 105, which leaves 0x05 and sets C. V is set too, because the binary sum 0x58 + 0x46
// + 1 = 0x9F turns two positive values into a negative one, while N follows the result 0x05 and
// stays clear.
TEST_F(ScpuServicesTest, AdcSbcTable)
{
    for (const ArithmeticCase& c : kArithmetic) {
        SCOPED_TRACE(c.name);
        r.A = c.a;
        // M stays set even in the 16-bit rows, so these rows also show that the width argument,
        // and not the M flag, selects the size of the operation.
        const uint8_t kept = SCPU_P_I | SCPU_P_M;  // I and M must survive
        // C is left out of the stale bits because it is an input. ADC adds it, and SBC subtracts
        // one more when it is clear: 0x50 - 0x30 gives 0x1F without carry and would give 0x20 with
        // it.
        r.P = static_cast<uint8_t>(c.p | kept | N | V | Z);  // stale N, V, Z: recomputed
        const int result = c.subtract ? scpu_sbc(machine.get(), c.operand, c.width)
                                      : scpu_adc(machine.get(), c.operand, c.width);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(r.A, c.a_after);
        // D must come through unchanged, while the C of the row is replaced by the carry out.
        // Comparing the whole byte also catches a change to a bit that the operation does not own.
        EXPECT_EQ(r.P, static_cast<uint8_t>(c.nvzc_after | kept | (c.p & D)));
        EXPECT_EQ(machine->scpu.stop_flag, 0);
    }
}

// There are no after-values here, since a refusal must leave A and P exactly as they were.
struct RefusalCase {
    const char* name;
    bool subtract;
    uint32_t width;
    uint16_t a;
    uint16_t operand;
    uint8_t p;
    const char* reason;
};

// An operand too wide for the operation is refused, not cut: 0x0100 at width 8 does not become
// 0x00. The BCD rows place a digit above 9 at different positions in A or the operand, such as the
// third digit of 0x0B00, so that checking the lowest digit alone would not pass.
const RefusalCase kRefusals[] = {
    {"adc operand above 8 bits", false, 8, 0x0000, 0x0100, 0, "INVALID_ADC_WIDTH_OR_OPERAND"},
    {"adc width 12", false, 12, 0x0000, 0x0001, 0, "INVALID_ADC_WIDTH_OR_OPERAND"},
    {"adc width 0", false, 0, 0x0000, 0x0000, 0, "INVALID_ADC_WIDTH_OR_OPERAND"},
    {"sbc operand above 8 bits", true, 8, 0x0000, 0x8000, C, "INVALID_SBC_WIDTH_OR_OPERAND"},
    {"sbc width 32", true, 32, 0x0000, 0x0001, C, "INVALID_SBC_WIDTH_OR_OPERAND"},
    {"adc bcd A low digit", false, 8, 0x000A, 0x0001, D, "UNPROVED_INVALID_PACKED_BCD_ADC"},
    {"adc bcd operand high digit", false, 8, 0x0011, 0x00F0, D, "UNPROVED_INVALID_PACKED_BCD_ADC"},
    {"adc16 bcd A top digit", false, 16, 0xA000, 0x0001, D, "UNPROVED_INVALID_PACKED_BCD_ADC"},
    {"sbc bcd A high digit", true, 8, 0x00A0, 0x0001, D | C, "UNPROVED_INVALID_PACKED_BCD_SBC"},
    {"sbc16 bcd operand third digit", true, 16, 0x1234, 0x0B00, D | C, "UNPROVED_INVALID_PACKED_BCD_SBC"},
};

TEST_F(ScpuServicesTest, AdcSbcRefusalsChangeNothing)
{
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.name);
        // Without this reset the flag left by the previous row would satisfy expect_stop even if
        // this row raised nothing.
        machine->scpu.stop_flag = 0;
        r.A = c.a;
        // N is set as a marker: 0x000A + 0x0001 would clear it, so flags written before the digit
        // check show up in the comparison of P. M and X keep the context equal to live_key().
        r.P = static_cast<uint8_t>(c.p | SCPU_P_M | SCPU_P_X | N);
        const uint8_t p_before = r.P;
        const int result = c.subtract ? scpu_sbc(machine.get(), c.operand, c.width)
                                      : scpu_adc(machine.get(), c.operand, c.width);
        EXPECT_EQ(result, 2);
        EXPECT_EQ(r.A, c.a);
        EXPECT_EQ(r.P, p_before);
        // Arithmetic has no bus address of its own, so the stop record names the live program
        // address.
        expect_stop(c.reason, 0x123456);
        EXPECT_EQ(machine->scpu.scpu_failure_context, live_key());
    }
}

// The vectors' ADC/SBC immediate in emulation mode: every test whose digits
// are valid (all in binary mode) must give the vector's A and N, V, Z, C;
// every test with an invalid digit in decimal mode must refuse and change
// nothing.
void check_vectors(Machine* machine, const char* file, bool subtract)
{
    const std::filesystem::path path = std::filesystem::path(PORTAVEL_ORACLE_DIR) / "65816" / file;
    std::ifstream in(path);
    // GTEST_SKIP returns from this helper only, not from the calling test. That is enough because
    // the callers do nothing after the call.
    if (!in)
        GTEST_SKIP() << "no test vectors at " << path;
    const nlohmann::json tests = nlohmann::json::parse(in);
    ScpuRegisters& r = machine->scpu.regs;
    int checked = 0, refused = 0;
    for (const auto& t : tests) {
        const auto& initial = t["initial"];
        const auto& final_state = t["final"];
        // The immediate operand follows the opcode, and the program counter wraps inside its bank.
        // With pbr 0x12 and pc 0xFFFF the operand is at 0x120000, not 0x130000.
        uint32_t operand_address = (initial["pbr"].get<uint32_t>() << 16) |
                                   ((initial["pc"].get<uint32_t>() + 1) & 0xFFFF);
        uint16_t operand = 0;
        for (const auto& pair : initial["ram"])
            if (pair[0].get<uint32_t>() == operand_address)
                operand = pair[1].get<uint16_t>();
        machine->scpu.stop_flag = 0;
        // Only A and P are taken from the vector. The width is passed as 8 below, and the mode
        // stays as SetUp left it.
        r.A = initial["a"].get<uint16_t>();
        r.P = initial["p"].get<uint8_t>();
        const uint16_t a_before = r.A;
        const uint8_t p_before = r.P;
        const int result = subtract ? scpu_sbc(machine, operand, 8) : scpu_adc(machine, operand, 8);
        const bool decimal = (p_before & SCPU_P_D) != 0;
        // Looks at the low byte of A alone, because an 8-bit operation does not use the high byte.
        // In 0x9A the low digit fails, and in 0xA5 the high digit fails because 0xA0 is above
        // 0x90.
        const bool digits_valid = ((a_before & 0x0F) <= 9 && (a_before & 0xF0) <= 0x90 &&
                                   (operand & 0x0F) <= 9 && (operand & 0xF0) <= 0x90);
        SCOPED_TRACE(t["name"].get<std::string>());
        if (decimal && !digits_valid) {
            EXPECT_EQ(result, 2);
            EXPECT_EQ(r.A, a_before);
            EXPECT_EQ(r.P, p_before);
            ++refused;
            continue;
        }
        ASSERT_EQ(result, 0);
        // The full 16 bits are compared, so a change to the high byte of A fails here as well.
        EXPECT_EQ(r.A, final_state["a"].get<uint16_t>());
        // Only the four flags that the operation computes are compared. The survival of the other
        // bits is covered by AdcSbcTable.
        EXPECT_EQ(r.P & (N | V | Z | C), final_state["p"].get<uint8_t>() & (N | V | Z | C));
        ++checked;
    }
    // Every vector the file holds was either checked or refused, and the
    // file held some: what a sample of the file holds is not fixed.
    EXPECT_GT(tests.size(), 0u) << path;
    EXPECT_EQ(static_cast<size_t>(checked + refused), tests.size());
}

TEST_F(ScpuServicesTest, AdcMatchesVectors)
{
    // 0x69 is the opcode of ADC immediate, and 0xE9 in the next test is that of SBC immediate.
    check_vectors(machine.get(), "69.e.json", false);
}

TEST_F(ScpuServicesTest, SbcMatchesVectors)
{
    check_vectors(machine.get(), "e9.e.json", true);
}

// ------------------------------------------------------------------ the stack

TEST_F(ScpuServicesTest, StackWrapsInItsPageInEmulationMode)
{
    r.E = 1;
    r.P = SCPU_P_M | SCPU_P_X;
    r.S = 0x0100;
    // A push writes at S and then decrements. From 0x0100 only the low byte moves, 0x00 to 0xFF,
    // so S becomes 0x01FF and not 0x00FF.
    ASSERT_EQ(scpu_push8(machine.get(), &ops, 0xAB), 0);
    EXPECT_EQ(r.S, 0x01FF);
    uint8_t pulled = 0;
    // A pull increments first and then reads, so it wraps back to 0x0100 and reads the address the
    // push wrote.
    ASSERT_EQ(scpu_pull8(machine.get(), &ops, &pulled), 0);
    EXPECT_EQ(r.S, 0x0100);
    ASSERT_EQ(fake.log.size(), 2u);
    EXPECT_EQ(fake.log[0].kind, 'w');
    EXPECT_EQ(fake.log[0].address, 0x000100u);
    EXPECT_EQ(fake.log[0].value, 0xAB);
    EXPECT_EQ(fake.log[1].kind, 'r');
    EXPECT_EQ(fake.log[1].address, 0x000100u);
    EXPECT_EQ(pulled, FakeBus::byte_at(0x000100));

    // A pull from $01FF reads $00:0100.
    r.S = 0x01FF;
    ASSERT_EQ(scpu_pull8(machine.get(), &ops, &pulled), 0);
    EXPECT_EQ(r.S, 0x0100);
    EXPECT_EQ(fake.log.back().address, 0x000100u);
}

// Native mode moves S as a full 16-bit value, but the stack stays in bank 0: after the push at
// 0x0000, S is 0xFFFF and the pull returns to $00:0000.
TEST_F(ScpuServicesTest, StackWrapsAllSixteenBitsInNativeMode)
{
    r.S = 0x0000;
    ASSERT_EQ(scpu_push8(machine.get(), &ops, 0x11), 0);
    EXPECT_EQ(r.S, 0xFFFF);
    EXPECT_EQ(fake.log[0].address, 0x000000u);
    uint8_t pulled = 0;
    ASSERT_EQ(scpu_pull8(machine.get(), &ops, &pulled), 0);
    EXPECT_EQ(r.S, 0x0000);
    EXPECT_EQ(fake.log[1].address, 0x000000u);
    r.S = 0x01FF;  // no page wrap in native mode
    ASSERT_EQ(scpu_pull8(machine.get(), &ops, &pulled), 0);
    EXPECT_EQ(r.S, 0x0200);
    EXPECT_EQ(fake.log[2].address, 0x000200u);
}

// The difference follows from the order of steps. A push decrements S only after the write has
// succeeded, while a pull must increment S before it knows which address to read, and a refused
// read does not undo that.
TEST_F(ScpuServicesTest, FailedPushKeepsSAndFailedPullHasMovedIt)
{
    r.S = 0x01F0;
    fake.refuse_at = 0x0001F0;
    EXPECT_EQ(scpu_push8(machine.get(), &ops, 0x22), 2);
    EXPECT_EQ(r.S, 0x01F0);
    expect_stop("UNOWNED_OR_FAILED_WRITE8", 0x0001F0);

    machine->scpu.stop_flag = 0;
    // One above S, because the pull reads at the incremented address.
    fake.refuse_at = 0x0001F1;
    uint8_t pulled = 0x5A;
    EXPECT_EQ(scpu_pull8(machine.get(), &ops, &pulled), 2);
    EXPECT_EQ(r.S, 0x01F1);
    EXPECT_EQ(pulled, 0x5A);  // out-values only on success
    expect_stop("UNOWNED_OR_FAILED_READ8", 0x0001F1);
}

// ------------------------------------------------------- 8- and 16-bit access

TEST_F(ScpuServicesTest, Read16CrossesIntoTheNextBank)
{
    uint16_t value = 0;
    // The high byte comes from the full 24-bit address plus one, with no wrap inside the bank.
    // byte_at gives 0xDF for 0x7EFFFF and 0xF0 for 0x7F0000, so the value read is 0xF0DF.
    ASSERT_EQ(scpu_read16(machine.get(), &ops, 0x7EFFFF, &value), 0);
    ASSERT_EQ(fake.log.size(), 2u);
    EXPECT_EQ(fake.log[0].address, 0x7EFFFFu);
    EXPECT_EQ(fake.log[1].address, 0x7F0000u);
    EXPECT_EQ(value, (FakeBus::byte_at(0x7F0000) << 8) | FakeBus::byte_at(0x7EFFFF));

    // At the top of the address space the high byte wraps to $00:0000.
    ASSERT_EQ(scpu_read16(machine.get(), &ops, 0xFFFFFF, &value), 0);
    // Entries 0 and 1 belong to the first read, so entry 3 is the high byte of this one.
    EXPECT_EQ(fake.log[3].address, 0x000000u);
}

TEST_F(ScpuServicesTest, Write16LowByteFirstAndStopsAtTheFailingByte)
{
    ASSERT_EQ(scpu_write16(machine.get(), &ops, 0x00FFFF, 0xBEEF), 0);
    ASSERT_EQ(fake.log.size(), 2u);
    EXPECT_EQ(fake.log[0].address, 0x00FFFFu);
    EXPECT_EQ(fake.log[0].value, 0xEF);
    EXPECT_EQ(fake.log[1].address, 0x010000u);
    EXPECT_EQ(fake.log[1].value, 0xBE);

    // Refuses the high byte only. The low byte is already out by then and is not taken back, so a
    // failed 16-bit write can leave half of the value written.
    fake.refuse_at = 0x010000;
    EXPECT_EQ(scpu_write16(machine.get(), &ops, 0x00FFFF, 0x1234), 2);
    expect_stop("UNOWNED_OR_FAILED_WRITE8", 0x010000);
    EXPECT_EQ(fake.log.size(), 4u);  // the low byte was written

    // A failing low byte writes nothing more.
    fake.refuse_at = 0x002000;
    EXPECT_EQ(scpu_write16(machine.get(), &ops, 0x002000, 0x1234), 2);
    // Four entries came before and the refused low byte adds one. A sixth would mean that the high
    // byte was tried after the failure.
    EXPECT_EQ(fake.log.size(), 5u);
}

// The top eight bits are dropped before the owner is called, and the stop record holds the masked
// address too. For example, 0x01000010 is refused and recorded as 0x000010.
TEST_F(ScpuServicesTest, AddressesAreMaskedTo24Bits)
{
    uint8_t value = 0;
    ASSERT_EQ(scpu_read8(machine.get(), &ops, 0xAB123456, &value), 0);
    EXPECT_EQ(fake.log[0].address, 0x123456u);
    ASSERT_EQ(scpu_write8(machine.get(), &ops, 0xFF7E0001, 0x42), 0);
    EXPECT_EQ(fake.log[1].address, 0x7E0001u);
    fake.refuse_at = 0x000010;
    EXPECT_EQ(scpu_read8(machine.get(), &ops, 0x01000010, &value), 2);
    expect_stop("UNOWNED_OR_FAILED_READ8", 0x000010);
}

TEST_F(ScpuServicesTest, Read16RefusalsNameTheirByte)
{
    // A marker value. The low byte is read successfully before the high byte is refused, and the
    // destination must still not receive half a result.
    uint16_t value = 0x7777;
    fake.refuse_at = 0x7F0000;
    EXPECT_EQ(scpu_read16(machine.get(), &ops, 0x7EFFFF, &value), 2);
    expect_stop("UNOWNED_OR_FAILED_READ8", 0x7F0000);
    EXPECT_EQ(value, 0x7777);

    fake.refuse_at = 0x7EFFFF;
    EXPECT_EQ(scpu_read16(machine.get(), &ops, 0x7EFFFF, &value), 2);
    expect_stop("UNOWNED_OR_FAILED_READ8", 0x7EFFFF);
}

// Each memory and guard service without its owner (or its out pointer).
TEST_F(ScpuServicesTest, MissingOwnersAndDestinations)
{
    // Value initialisation leaves all the owner pointers null.
    ScpuOps none{};
    uint8_t byte = 0;
    uint16_t word = 0;
    const uint8_t bytes[] = {0xEA};
    // One call signature serves all the services, and each row uses just the arguments it needs.
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    struct Case {
        const char* reason;
        int (*call)(Machine*, const ScpuOps*, uint8_t*, uint16_t*, const uint8_t*);
        const ScpuOps* ops;
    };
    // Rows with &none lack the owner, while most rows with &ops have it but pass a bad argument. A
    // null destination for read8 shares the reason of a missing owner, whereas read16 has a reason
    // of its own. Push, pull and the 16-bit services report the reasons of read8 and write8.
    const Case cases[] = {
        {"MISSING_CODE_GUARD_OWNER",
         [](Machine* m, const ScpuOps* o, uint8_t*, uint16_t*, const uint8_t* b) { return scpu_guard_source(m, o, 0x01008000, b, 1); },
         &none},
        {"MISSING_CODE_GUARD_OWNER",
         [](Machine* m, const ScpuOps* o, uint8_t*, uint16_t*, const uint8_t*) { return scpu_guard_source(m, o, 0x01008000, nullptr, 1); },
         &ops},
        {"MISSING_CODE_GUARD_OWNER",
         [](Machine* m, const ScpuOps* o, uint8_t*, uint16_t*, const uint8_t* b) { return scpu_guard_source(m, o, 0x01008000, b, 0); },
         &ops},
        {"MISSING_CODE_GUARD_OWNER",
         [](Machine* m, const ScpuOps*, uint8_t*, uint16_t*, const uint8_t* b) { return scpu_guard_source(m, nullptr, 0x01008000, b, 1); },
         &ops},
        {"MISSING_READ8_OWNER",
         [](Machine* m, const ScpuOps* o, uint8_t* v, uint16_t*, const uint8_t*) { return scpu_read8(m, o, 0x01008000, v); },
         &none},
        {"MISSING_READ8_OWNER",
         [](Machine* m, const ScpuOps* o, uint8_t*, uint16_t*, const uint8_t*) { return scpu_read8(m, o, 0x01008000, nullptr); },
         &ops},
        {"MISSING_READ8_OWNER",
         [](Machine* m, const ScpuOps* o, uint8_t* v, uint16_t*, const uint8_t*) { return scpu_pull8(m, o, v); },
         &none},
        {"MISSING_READ8_OWNER",
         [](Machine* m, const ScpuOps* o, uint8_t*, uint16_t* w, const uint8_t*) { return scpu_read16(m, o, 0x01008000, w); },
         &none},
        {"MISSING_READ16_DESTINATION",
         [](Machine* m, const ScpuOps* o, uint8_t*, uint16_t*, const uint8_t*) { return scpu_read16(m, o, 0x01008000, nullptr); },
         &ops},
        {"MISSING_WRITE8_OWNER",
         [](Machine* m, const ScpuOps* o, uint8_t*, uint16_t*, const uint8_t*) { return scpu_write8(m, o, 0x01008000, 1); },
         &none},
        {"MISSING_WRITE8_OWNER",
         [](Machine* m, const ScpuOps* o, uint8_t*, uint16_t*, const uint8_t*) { return scpu_write16(m, o, 0x01008000, 1); },
         &none},
        {"MISSING_WRITE8_OWNER",
         [](Machine* m, const ScpuOps* o, uint8_t*, uint16_t*, const uint8_t*) { return scpu_push8(m, o, 1); },
         &none},
        {"TIMING_PLAN_MISMATCH_OR_UNAVAILABLE",
         [](Machine* m, const ScpuOps* o, uint8_t*, uint16_t*, const uint8_t*) { return scpu_charge_timing(m, o, 2); },
         &none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        machine->scpu.stop_flag = 0;
        // Neighbouring rows expect the same text, so a reason left from the row before could hide
        // one that was not written.
        std::memset(machine->scpu.reason, 0, sizeof machine->scpu.reason);
        r.S = 0x01FF;
        EXPECT_EQ(c.call(machine.get(), c.ops, &byte, &word, bytes), 2);
        EXPECT_EQ(machine->scpu.stop_flag, 1);
        EXPECT_STREQ(machine->scpu.reason, c.reason);
    }
    // Holds for the rows with working owners too: null destinations, null bytes and a zero length
    // are refused before any owner is called. In particular, read16 checks its destination before
    // it fetches the low byte.
    EXPECT_TRUE(fake.log.empty());
}

TEST_F(ScpuServicesTest, RefusalsNameTheAccessAddress)
{
    const uint8_t bytes[] = {0xEA};
    EXPECT_EQ(scpu_guard_source(machine.get(), nullptr, 0xFF008000, bytes, 1), 2);
    EXPECT_EQ(machine->scpu.scpu_failure_address, 0x008000u);
    // The guard is now present but answers no, which gives a different reason from a missing
    // guard.
    fake.guard_answer = 0;
    EXPECT_EQ(scpu_guard_source(machine.get(), &ops, 0x01048123, bytes, 1), 2);
    expect_stop("SOURCE_BYTE_GUARD_MISMATCH", 0x048123);
    EXPECT_EQ(fake.log[0].address, 0x048123u);  // the owner sees the masked address
    ScpuOps none{};
    r.S = 0x1234;
    // The recorded address is where the push would have written, S in bank 0, and not the program
    // address.
    EXPECT_EQ(scpu_push8(machine.get(), &none, 0), 2);
    expect_stop("MISSING_WRITE8_OWNER", 0x001234);
    // A timing charge accesses no address, so the record falls back to the live program address.
    EXPECT_EQ(scpu_charge_timing(machine.get(), &none, 2), 2);
    expect_stop("TIMING_PLAN_MISMATCH_OR_UNAVAILABLE", 0x123456);
}

// ---------------------------------------------------------- key, stop record

TEST_F(ScpuServicesTest, KeyAndAddressOfTheLiveRegisters)
{
    EXPECT_EQ(scpu_context_address(machine.get()), 0x123456u);
    // The key is the 24-bit address shifted left by three with the mode in the low bits: 0x123456
    // gives 0x91A2B0, and M and X add 2 and 1 for 0x91A2B3. The checks below clear one flag at a
    // time to tell the two bits apart.
    EXPECT_EQ(scpu_context_key(machine.get()), (0x123456u << 3) | 3u);
    r.P = SCPU_P_X;
    EXPECT_EQ(scpu_context_key(machine.get()), (0x123456u << 3) | 1u);
    r.P = SCPU_P_M;
    EXPECT_EQ(scpu_context_key(machine.get()), (0x123456u << 3) | 2u);
    r.P = SCPU_P_M | SCPU_P_X;
    r.E = 1;
    r.PBR = 0xFF;
    r.PC = 0xFFFF;
    // Emulation mode has the value 7, so the highest address fills all 27 bits of the key.
    EXPECT_EQ(scpu_context_key(machine.get()), 0x07FFFFFFu);
    EXPECT_EQ(scpu_make_context(0xFFFFFF, SCPU_MODE_E), 0x07FFFFFFu);
    EXPECT_EQ(scpu_make_context(0x008000, SCPU_MODE_M16_X16), 0x040000u);
    EXPECT_EQ(scpu_context_key(nullptr), 0u);
}

TEST_F(ScpuServicesTest, StopRecordCutsTheReasonAndKeepsTheLiveKey)
{
    const std::string long_reason(200, 'Q');
    // The stop service returns 2 itself, the same value that the other services return when they
    // refuse.
    EXPECT_EQ(scpu_stop(machine.get(), 0xFF00ABCD, long_reason.c_str()), 2);
    EXPECT_EQ(machine->scpu.stop_flag, 1);
    EXPECT_EQ(machine->scpu.scpu_failure_address, 0x00ABCDu);
    EXPECT_EQ(machine->scpu.scpu_failure_context, live_key());
    // 127 characters remain of the 200, followed by the terminating zero that the string
    // conversion needs.
    EXPECT_EQ(std::string(machine->scpu.reason), std::string(127, 'Q'));

    // A later stop overwrites the record; a null reason is the empty text.
    r.PC = 0x0001;
    EXPECT_EQ(scpu_stop(machine.get(), 5, nullptr), 2);
    EXPECT_STREQ(machine->scpu.reason, "");
    // The context follows the changed PC, while the address is the 5 that was passed in. The two
    // fields are independent of each other.
    EXPECT_EQ(machine->scpu.scpu_failure_context, scpu_make_context(0x120001, SCPU_MODE_M8_X8));
    EXPECT_EQ(machine->scpu.scpu_failure_address, 5u);
}

// With no machine there is nowhere to record a stop, so the return value 2 is the only sign. The
// ops are usable here, and the empty log shows that the machine is checked before any owner is
// called.
TEST_F(ScpuServicesTest, NullMachineStopsWithNothingRecorded)
{
    uint8_t byte = 0;
    uint16_t word = 0;
    const uint8_t bytes[] = {0xEA};
    EXPECT_EQ(scpu_stop(nullptr, 0, "X"), 2);
    EXPECT_EQ(scpu_guard_source(nullptr, &ops, 0, bytes, 1), 2);
    EXPECT_EQ(scpu_read8(nullptr, &ops, 0, &byte), 2);
    EXPECT_EQ(scpu_read16(nullptr, &ops, 0, &word), 2);
    EXPECT_EQ(scpu_write8(nullptr, &ops, 0, 0), 2);
    EXPECT_EQ(scpu_write16(nullptr, &ops, 0, 0), 2);
    EXPECT_EQ(scpu_push8(nullptr, &ops, 0), 2);
    EXPECT_EQ(scpu_pull8(nullptr, &ops, &byte), 2);
    EXPECT_EQ(scpu_adc(nullptr, 0, 8), 2);
    EXPECT_EQ(scpu_sbc(nullptr, 0, 8), 2);
    EXPECT_EQ(scpu_check_successor(nullptr, 0), 2);
    EXPECT_EQ(scpu_charge_timing(nullptr, &ops, 2), 2);
    EXPECT_TRUE(fake.log.empty());
}

// --------------------------------------------------- successor and timing

TEST_F(ScpuServicesTest, SuccessorMismatchRecordsTheLiveKey)
{
    // The instruction left X = 1 where the proven successor has X = 0.
    r.PC = 0x3458;
    const uint32_t expected = scpu_make_context(0x123458, SCPU_MODE_M8_X16);
    EXPECT_EQ(scpu_check_successor(machine.get(), expected), 2);
    // The record describes where the program really is, not what was expected. Both keys share the
    // address 0x123458, so only the mode tells them apart.
    expect_stop("UNPROVED_SUCCESSOR_CONTEXT", 0x123458);
    EXPECT_EQ(machine->scpu.scpu_failure_context, scpu_make_context(0x123458, SCPU_MODE_M8_X8));

    machine->scpu.stop_flag = 0;
    EXPECT_EQ(scpu_check_successor(machine.get(), scpu_make_context(0x123458, SCPU_MODE_M8_X8)), 0);
    EXPECT_EQ(machine->scpu.stop_flag, 0);
}

TEST_F(ScpuServicesTest, TimingChargesThePlanNotTheCount)
{
    machine->scpu.scpu_completed_cycles = 100;
    fake.plan = 7;
    // The owner replaces the count of 3 with its plan of 7, and the plan is what gets added: 100 +
    // 7 = 107.
    ASSERT_EQ(scpu_charge_timing(machine.get(), &ops, 3), 0);
    EXPECT_EQ(fake.timing_seen, 3u);  // the count only seeds the value
    EXPECT_EQ(machine->scpu.scpu_completed_cycles, 107u);

    fake.timing_answer = 0;
    // The count now equals the plan of 7, yet the charge is refused because the owner's answer
    // decides. The cycle total must stay at 107 even though the owner wrote a value.
    EXPECT_EQ(scpu_charge_timing(machine.get(), &ops, 7), 2);
    expect_stop("TIMING_PLAN_MISMATCH_OR_UNAVAILABLE", 0x123456);
    EXPECT_EQ(machine->scpu.scpu_completed_cycles, 107u);
}

} // namespace
