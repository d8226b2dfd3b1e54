// The emitted case of each processor test vector's instruction, run with the
// machine core's S-CPU services over a flat 24-bit test memory through bus
// owners of this test's own, against the vector's final registers, memory
// and bus cycles. The cases are recompiled at build time, one group per
// vector file (vector_groups.h).
//
// The owners here place the plan's internal cycles as the core's do and
// record every cycle, so both the cycle count (the row's plan) and the order
// of the instruction's reads and writes are compared with the vector.
//
// Where a vector starts from a state this system never admits, the case
// must stop with its own reason instead: an invalid BCD digit in decimal
// ADC or SBC, and XCE with the carry set. An emulation-mode vector's start S
// is taken with its high byte $01, which is all the processor uses of it.
#include "vector_groups.h"

#include "core/machine.h"
#include "core/scpu_step.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// One bus cycle: a read or write of a value, or an internal cycle.
struct Cycle {
    uint32_t address;
    int value;  // -1 for an internal cycle
    char kind;  // 'r', 'w' or 'i'
};

struct FlatBus {
    const VectorGroup* group = nullptr;
    const AdmittedContext* override_row = nullptr;  // used in place of the group's row when set
    std::map<uint32_t, uint8_t> memory;
    std::set<uint32_t> written;
    std::vector<Cycle> trace;

    const AdmittedContext* row = nullptr;
    ScpuRegisters start{};
    bool open = false;
    uint32_t reads = 0;
    uint32_t writes = 0;
    bool dp_done = false, stack_done = false, index_done = false, rmw_done = false, bank_done = false;
    uint32_t plan = 0;

    void internal() { trace.push_back({0, -1, 'i'}); }

    bool read(uint32_t address, uint8_t* out)
    {
        const auto at = memory.find(address & 0xFFFFFF);
        if (at == memory.end())
            return false;
        *out = at->second;
        trace.push_back({address & 0xFFFFFF, at->second, 'r'});
        return true;
    }

    bool crosses() const
    {
        const bool by_y = (row->opcode & 0x1F) == 0x19 || row->opcode == 0xBE;
        const uint32_t base = row->operand & 0xFFFF;
        const uint32_t index = by_y ? start.Y : start.X;
        return (((base + index) & 0xFFFF) >> 8) != (base >> 8);
    }

    // The internal cycles due before a data access.
    void before_access(bool write)
    {
        const uint32_t flags = row->timing_flags;
        if (!dp_done) {
            if ((flags & PLAN_DIRECT_PAGE) && (start.D & 0xFF))
                internal();
            dp_done = true;
        }
        if (!stack_done) {
            if (!write && (flags & PLAN_IO2_BEFORE_READ)) {
                internal();
                internal();
                stack_done = true;
            } else if (write && (flags & PLAN_IO_BEFORE_WRITE)) {
                internal();
                stack_done = true;
            }
        }
        if (!index_done && reads >= row->pointer_reads) {
            if (flags & PLAN_INDEX_IO)
                internal();
            if ((flags & PLAN_INDEX_PAGE_CROSS) && crosses())
                internal();
            index_done = true;
        }
        if (write && !rmw_done && (flags & PLAN_RMW_IO)) {
            internal();
            rmw_done = true;
        }
    }
};

const AdmittedContext* find_row(const VectorGroup& group, uint32_t key)
{
    const AdmittedContext* end = group.rows + group.row_count;
    const AdmittedContext* at =
        std::lower_bound(group.rows, end, key, [](const AdmittedContext& r, uint32_t k) { return r.key < k; });
    return at != end && at->key == key ? at : nullptr;
}

ScpuPageFunction find_page(const VectorGroup& group, uint32_t page)
{
    const uint32_t* end = group.page_keys + group.page_count;
    const uint32_t* at = std::lower_bound(group.page_keys, end, page);
    return at != end && *at == page ? group.page_functions[at - group.page_keys] : nullptr;
}

FlatBus* bus_of(void* user)
{
    return static_cast<FlatBus*>(user);
}

int guard(void* user, Machine* machine, uint32_t address, const uint8_t* bytes, uint64_t length)
{
    FlatBus* b = bus_of(user);
    b->open = false;
    const AdmittedContext* row =
        b->override_row != nullptr ? b->override_row : find_row(*b->group, scpu_context_key(machine));
    if (row == nullptr || row->address != address || row->length != length || row->opcode != bytes[0])
        return 0;
    b->row = row;
    b->start = scpu_state(machine)->regs;
    b->open = true;
    b->reads = b->writes = 0;
    b->dp_done = b->stack_done = b->index_done = b->rmw_done = b->bank_done = false;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = (address & 0xFF0000) | ((address + i) & 0xFFFF);
        uint8_t fetched = 0;
        if (i == 3 && (row->timing_flags & PLAN_LONG_CALL)) {
            const auto known = b->memory.find(at);
            if (known == b->memory.end())
                return 0;
            fetched = known->second;
        } else if (!b->read(at, &fetched)) {
            return 0;
        }
        if (fetched != bytes[i])
            return 0;
    }
    for (uint32_t flag : {PLAN_IO_AFTER_FETCH, PLAN_IO2_AFTER_FETCH, PLAN_STATUS_IO, PLAN_LONG_BRANCH})
        if (row->timing_flags & flag)
            b->internal();
    return 1;
}

int read8(void* user, Machine*, uint32_t address, uint8_t* out)
{
    FlatBus* b = bus_of(user);
    if (!b->open)
        return 0;
    b->before_access(false);
    if (!b->read(address, out))
        return 0;
    b->reads++;
    return 1;
}

int write8(void* user, Machine*, uint32_t address, uint8_t value)
{
    FlatBus* b = bus_of(user);
    if (!b->open)
        return 0;
    b->before_access(true);
    b->memory[address & 0xFFFFFF] = value;
    b->written.insert(address & 0xFFFFFF);
    b->trace.push_back({address & 0xFFFFFF, value, 'w'});
    b->writes++;
    if ((b->row->timing_flags & PLAN_LONG_CALL) && b->writes == 1 && !b->bank_done) {
        b->internal();
        uint8_t bank = 0;
        const uint32_t at = (b->row->address & 0xFF0000) | ((b->row->address + 3) & 0xFFFF);
        if (!b->read(at, &bank) || bank != ((b->row->operand >> 16) & 0xFF))
            return 0;
        b->bank_done = true;
    }
    return 1;
}

int timing(void* user, Machine*, uint32_t* cycles)
{
    FlatBus* b = bus_of(user);
    if (!b->open)
        return 0;
    b->open = false;
    const AdmittedContext* row = b->row;
    const uint32_t flags = row->timing_flags;
    if (flags & PLAN_IO_AT_END)
        b->internal();
    if (flags & PLAN_BRANCH_ALWAYS)
        b->internal();
    uint32_t plan = row->base_cycles;
    if ((flags & PLAN_DIRECT_PAGE) && (b->start.D & 0xFF))
        ++plan;
    if ((flags & PLAN_INDEX_PAGE_CROSS) && b->crosses())
        ++plan;
    // Conditional branches do not occur among the vectors' forms; their
    // cycles are checked against the core's own timing owner elsewhere.
    *cycles = plan;
    b->plan = plan;
    return plan == b->trace.size() ? 1 : 0;
}

// Whether a packed-BCD operand pair holds a digit above 9.
bool invalid_bcd(uint32_t a, uint32_t v, uint32_t width)
{
    for (uint32_t shift = 0; shift < width; shift += 4)
        if (((a >> shift) & 15) > 9 || ((v >> shift) & 15) > 9)
            return true;
    return false;
}

std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "$%X", unsigned(v));
    return text;
}

class Vectors : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Vectors, CasesMatchTheVectors)
{
    const VectorGroup& group = vector_groups[GetParam()];
    const std::string path = std::string(PORTAVEL_ORACLE_DIR) + "/65816/" + group.file;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const nlohmann::json tests = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(tests.is_array()) << path;
    const std::set<std::string> left_out(group.left_out, group.left_out + group.left_out_count);

    auto machine = std::make_unique<Machine>();
    uint32_t ran = 0, stopped = 0;
    for (const nlohmann::json& test : tests) {
        const std::string name = test["name"].get<std::string>();
        if (left_out.count(name) != 0)
            continue;
        const nlohmann::json& start = test["initial"];
        const nlohmann::json& end = test["final"];
        const uint32_t e = start["e"].get<uint32_t>();
        const uint32_t p = start["p"].get<uint32_t>();
        const uint32_t address = (start["pbr"].get<uint32_t>() << 16) | start["pc"].get<uint32_t>();
        const uint32_t mode = e ? 7 : (((p >> 5) & 1) << 1) | ((p >> 4) & 1);
        const uint32_t key = (address << 3) | mode;
        // The group holds the first vectors of its file; later ones have no case.
        if (find_row(group, key) == nullptr)
            break;
        SCOPED_TRACE(name);
        ++ran;

        ScpuState& state = machine->scpu;
        state = ScpuState{};
        ScpuRegisters& r = state.regs;
        r.A = start["a"].get<uint16_t>();
        r.X = start["x"].get<uint16_t>();
        r.Y = start["y"].get<uint16_t>();
        r.S = start["s"].get<uint16_t>();
        r.D = start["d"].get<uint16_t>();
        r.DBR = start["dbr"].get<uint8_t>();
        r.PBR = start["pbr"].get<uint8_t>();
        r.PC = start["pc"].get<uint16_t>();
        r.P = static_cast<uint8_t>(p);
        r.E = static_cast<uint8_t>(e);
        if (e)
            r.S = static_cast<uint16_t>(0x0100 | (r.S & 0xFF));
        ASSERT_TRUE(scpu_state_domain_ok(machine.get()));
        const ScpuRegisters before = r;

        FlatBus bus;
        bus.group = &group;
        for (const nlohmann::json& pair : start["ram"])
            bus.memory[pair[0].get<uint32_t>()] = pair[1].get<uint8_t>();
        const ScpuOps ops{&bus, guard, read8, write8, timing};
        const ScpuPageFunction page = find_page(group, address >> 8);
        ASSERT_NE(page, nullptr);
        const int result = page(machine.get(), &ops);

        // What this system refuses, by its own rules.
        const uint8_t opcode = bus.memory[address];
        const char* reason = nullptr;
        if ((opcode == 0x69 || opcode == 0xE9) && (p & 0x08)) {
            const uint32_t width = (mode & 2) ? 8 : 16;
            const uint32_t operand = bus.memory[(address & 0xFF0000) | ((address + 1) & 0xFFFF)] |
                                     (width == 16 ? bus.memory[(address & 0xFF0000) | ((address + 2) & 0xFFFF)] << 8
                                                  : 0);
            if (invalid_bcd(before.A & (width == 16 ? 0xFFFF : 0xFF), operand, width))
                reason = opcode == 0x69 ? "UNPROVED_INVALID_PACKED_BCD_ADC" : "UNPROVED_INVALID_PACKED_BCD_SBC";
        }
        if (opcode == 0xFB && (p & 0x01))
            reason = "PROVED_XCE_CARRY_VIOLATION";

        if (reason != nullptr) {
            ++stopped;
            ASSERT_EQ(result, 2);
            EXPECT_STREQ(state.reason, reason);
            EXPECT_EQ(state.scpu_failure_address, address);
            EXPECT_EQ(state.scpu_failure_context, key);
            EXPECT_EQ(r.A, before.A);
            EXPECT_EQ(r.P, before.P);
            EXPECT_EQ(r.E, before.E);
            EXPECT_EQ(r.PC, before.PC);
            EXPECT_TRUE(bus.written.empty());
            EXPECT_EQ(state.scpu_completed_cycles, 0u);
            continue;
        }

        ASSERT_EQ(result, 0) << state.reason;
        EXPECT_EQ(r.A, end["a"].get<uint16_t>());
        EXPECT_EQ(r.X, end["x"].get<uint16_t>());
        EXPECT_EQ(r.Y, end["y"].get<uint16_t>());
        EXPECT_EQ(r.S, end["s"].get<uint16_t>());
        EXPECT_EQ(r.D, end["d"].get<uint16_t>());
        EXPECT_EQ(r.DBR, end["dbr"].get<uint8_t>());
        EXPECT_EQ(r.PBR, end["pbr"].get<uint8_t>());
        EXPECT_EQ(r.PC, end["pc"].get<uint16_t>());
        EXPECT_EQ(r.P, end["p"].get<uint8_t>()) << hex(r.P) << " from " << hex(before.P);
        EXPECT_EQ(r.E, end["e"].get<uint8_t>());

        std::set<uint32_t> final_addresses;
        for (const nlohmann::json& pair : end["ram"]) {
            const uint32_t at = pair[0].get<uint32_t>();
            final_addresses.insert(at);
            const auto have = bus.memory.find(at);
            ASSERT_NE(have, bus.memory.end()) << hex(at);
            EXPECT_EQ(have->second, pair[1].get<uint8_t>()) << hex(at);
        }
        for (uint32_t at : bus.written)
            EXPECT_EQ(final_addresses.count(at), 1u) << "wrote " << hex(at);

        // Cycles: the row's plan is the vector's count, and the reads and
        // writes come in the vector's order.
        const nlohmann::json& cycles = test["cycles"];
        EXPECT_EQ(bus.plan, cycles.size());
        EXPECT_EQ(state.scpu_completed_cycles, cycles.size());
        std::vector<Cycle> theirs;
        for (const nlohmann::json& c : cycles) {
            if (c[1].is_null())
                continue;
            const std::string pins = c[2].get<std::string>();
            theirs.push_back({c[0].get<uint32_t>(), c[1].get<int>(), pins[3] == 'w' ? 'w' : 'r'});
        }
        std::vector<Cycle> ours;
        for (const Cycle& c : bus.trace)
            if (c.kind != 'i')
                ours.push_back(c);
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].address, theirs[i].address) << "cycle " << i;
            EXPECT_EQ(ours[i].value, theirs[i].value) << "cycle " << i;
            EXPECT_EQ(ours[i].kind, theirs[i].kind) << "cycle " << i;
        }
    }
    EXPECT_GT(ran, 0u);
    std::printf("%s: %u vectors run (%u stop with their reason), %u left out\n", group.file, unsigned(ran),
                unsigned(stopped), unsigned(group.left_out_count));
}

std::string group_name(const testing::TestParamInfo<uint32_t>& info)
{
    std::string name = vector_groups[info.param].file;
    name = name.substr(0, name.find(".json"));
    std::replace(name.begin(), name.end(), '.', '_');
    return "op_" + name;
}

INSTANTIATE_TEST_SUITE_P(Files, Vectors, ::testing::Range(0u, vector_group_count), group_name);
// Without the vectors beside the checkout (the configure step notes it)
// there is no file to run: say so as a skip rather than as a pass or a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Vectors);
TEST(VectorFiles, AreThere)
{
    if (vector_group_count == 0)
        GTEST_SKIP() << "no processor test vectors were found when the build was configured";
}

} // namespace
