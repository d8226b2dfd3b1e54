// The operation rules of the 78 opcodes and the generator's opcode table
// (lengths, cycle counts, branch conditions) against the third-party
// single-instruction vectors in the oracle folder's spc700/.
//
// Each vector's instruction is run the way the two stages run it: the begin
// fields as the begin case sets them (successor, branch decision, cycles from
// the table), then the opcode's rule with the vector's operand bytes. The
// final registers, PC and memory must equal the vector's, and the table's
// cycle count the number of cycles the vector lists.
//
// Where this system differs from the processor on purpose, the difference is
// counted and checked instead:
// - the vectors treat $00F0-$00FF as memory; here it is the I/O page, so a
//   vector whose data accesses touch it is not compared;
// - RET returns only to the address its CALL recorded: the shadow return
//   stack is given that entry from the vector's stack;
// - JMP [!abs+X] admits only even X up to the table's bound and only the
//   proved target: the vector's pointer is taken as the target proved for
//   its X, and an odd X must stop the APU without a change of PC.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apu/apu.h"
#include "apu/ssmp_rule.h"
#include "apu_fixture.h"
#include "recompiler/ssmp_opcodes.h"

namespace {

using nlohmann::json;

std::string oracle_dir() {
    return std::string(PORTAVEL_ORACLE_DIR) + "/spc700";
}

#define RULE(op) {0x##op, ssmp_rule_##op}
const std::map<uint8_t, SsmpRule> kRules = {
    RULE(04), RULE(08), RULE(0B), RULE(10), RULE(1C), RULE(1D), RULE(20), RULE(28), RULE(2D),
    RULE(2F), RULE(30), RULE(3C), RULE(3D), RULE(3F), RULE(48), RULE(4D), RULE(5C), RULE(5D),
    RULE(5F), RULE(60), RULE(64), RULE(68), RULE(6B), RULE(6D), RULE(6F), RULE(74), RULE(76),
    RULE(7A), RULE(80), RULE(84), RULE(88), RULE(8B), RULE(8D), RULE(8F), RULE(90), RULE(97),
    RULE(98), RULE(9C), RULE(9F), RULE(A4), RULE(A8), RULE(AB), RULE(AD), RULE(AE), RULE(B0),
    RULE(B7), RULE(B8), RULE(BA), RULE(BC), RULE(C4), RULE(C8), RULE(CB), RULE(CD), RULE(CE),
    RULE(CF), RULE(D0), RULE(D4), RULE(D5), RULE(D6), RULE(D7), RULE(D8), RULE(DA), RULE(DC),
    RULE(DD), RULE(E4), RULE(E8), RULE(EB), RULE(EE), RULE(F0), RULE(F4), RULE(F5), RULE(F6),
    RULE(F7), RULE(F8), RULE(FA), RULE(FC), RULE(FD),
};
#undef RULE

struct Tally {
    int compared = 0;
    int io_page = 0;        // not compared: a data access of the I/O page
    int odd_index = 0;      // JMP [!abs+X] with odd X: stopped as it must
    std::vector<std::string> mismatches;
};

// True when a data access of the vector (not a fetch of the instruction's
// own bytes) lies in $00F0-$00FF.
bool touches_io_page(const json& vector, uint16_t pc, int length) {
    for (const json& cycle : vector["cycles"]) {
        if (cycle[0].is_null()) {
            continue;
        }
        const uint16_t address = cycle[0].get<uint16_t>();
        const uint16_t offset = static_cast<uint16_t>(address - pc);
        if (offset < length) {
            continue;
        }
        if (address >= 0x00F0 && address <= 0x00FF) {
            return true;
        }
    }
    return false;
}

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%X", value);
    return text;
}

void run_vector(const SsmpOpcodeInfo& info, const json& vector, Tally* tally) {
    const json& in = vector["initial"];
    const json& out = vector["final"];
    const uint16_t pc = in["pc"].get<uint16_t>();
    const std::string name = vector["name"].get<std::string>();
    if (touches_io_page(vector, pc, info.length)) {
        tally->io_page += 1;
        return;
    }

    ApuRig rig;
    Apu& apu = *rig.apu;
    apu.apu_ipl_overlay = 0;  // every address is memory, as in the vectors
    for (const json& pair : in["ram"]) {
        const uint16_t address = pair[0].get<uint16_t>();
        apu.ARAM[address] = pair[1].get<uint8_t>();
        apu.ARAM_known[address >> 3] |= static_cast<uint8_t>(1u << (address & 7));
    }
    apu.ssmp_A = in["a"].get<uint8_t>();
    apu.ssmp_X = in["x"].get<uint8_t>();
    apu.ssmp_Y = in["y"].get<uint8_t>();
    apu.ssmp_SP = in["sp"].get<uint8_t>();
    apu.ssmp_PSW = in["psw"].get<uint8_t>();
    const uint8_t b1 = apu.ARAM[static_cast<uint16_t>(pc + 1)];
    const uint8_t b2 = apu.ARAM[static_cast<uint16_t>(pc + 2)];

    // The begin step's fields.
    const bool taken = info.flow == SSMP_FLOW_BRANCH &&
                       (apu.ssmp_PSW & info.branch_mask) == info.branch_value;
    apu.ssmp_active_pc = pc;
    apu.ssmp_pc = static_cast<uint16_t>(pc + info.length);
    apu.ssmp_branch_taken = taken ? 1 : 0;
    const size_t cycles = info.flow == SSMP_FLOW_BRANCH ? (taken ? 4u : 2u) : info.cycles;

    const uint16_t final_pc = out["pc"].get<uint16_t>();
    if (info.flow == SSMP_FLOW_RET) {
        apu.ssmp_return_stack[0] = final_pc;
        apu.ssmp_return_depth = 1;
    }

    int result = 0;
    if (info.flow == SSMP_FLOW_JMP_INDEXED) {
        std::vector<uint16_t> proved(128, 0);
        proved[apu.ssmp_X / 2] = final_pc;
        result = ssmp_rule_1F(&apu, pc, b1, b2, proved.data(), apu.ssmp_X);
        if ((apu.ssmp_X & 1) != 0) {
            if (result == 0 && apu.apu_phase == APU_PHASE_STOPPED &&
                apu.ssmp_pc == static_cast<uint16_t>(pc + 3)) {
                tally->odd_index += 1;
            } else {
                tally->mismatches.push_back(name + ": odd X did not stop");
            }
            return;
        }
    } else {
        result = kRules.at(info.opcode)(&apu, pc, b1, b2);
    }

    std::string wrong;
    if (result != 1 || apu.apu_phase == APU_PHASE_STOPPED) {
        wrong += " stopped";
    }
    if (vector["cycles"].size() != cycles) {
        wrong += " cycles " + std::to_string(cycles) + " vs " +
                 std::to_string(vector["cycles"].size());
    }
    const struct {
        const char* what;
        unsigned got;
        unsigned want;
    } registers[] = {
        {"a", apu.ssmp_A, out["a"].get<unsigned>()},   {"x", apu.ssmp_X, out["x"].get<unsigned>()},
        {"y", apu.ssmp_Y, out["y"].get<unsigned>()},   {"sp", apu.ssmp_SP, out["sp"].get<unsigned>()},
        {"psw", apu.ssmp_PSW, out["psw"].get<unsigned>()}, {"pc", apu.ssmp_pc, final_pc},
    };
    for (const auto& r : registers) {
        if (r.got != r.want) {
            wrong += std::string(" ") + r.what + " " + hex(r.got) + " vs " + hex(r.want);
        }
    }
    for (const json& pair : out["ram"]) {
        const uint16_t address = pair[0].get<uint16_t>();
        if (apu.ARAM[address] != pair[1].get<uint8_t>()) {
            wrong += " ram[" + hex(address) + "] " + hex(apu.ARAM[address]) + " vs " +
                     hex(pair[1].get<unsigned>());
        }
    }
    if (info.flow == SSMP_FLOW_CALL &&
        (apu.ssmp_return_depth != 1 || apu.ssmp_return_stack[0] != static_cast<uint16_t>(pc + 3))) {
        wrong += " shadow stack";
    }
    if (info.flow == SSMP_FLOW_RET && apu.ssmp_return_depth != 0) {
        wrong += " shadow depth";
    }
    tally->compared += 1;
    if (!wrong.empty()) {
        tally->mismatches.push_back(name + ":" + wrong);
    }
}

// Every opcode of the table has its vector file, and every vector of it
// matches (or is one of the differences named above).
TEST(SsmpVectors, EveryOpcodeMatchesItsVectors) {
    uint32_t count = 0;
    const SsmpOpcodeInfo* table = ssmp_opcode_table(&count);
    ASSERT_EQ(count, 78u);
    {
        std::ifstream probe(oracle_dir() + "/04.json");
        if (!probe) {
            GTEST_SKIP() << "no SPC700 vectors at " << oracle_dir();
        }
    }
    int compared = 0;
    int io_page = 0;
    int odd_index = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const SsmpOpcodeInfo& info = table[i];
        char file_name[16];
        std::snprintf(file_name, sizeof(file_name), "/%02x.json", info.opcode);
        std::ifstream file(oracle_dir() + file_name);
        ASSERT_TRUE(file) << "missing vectors for opcode " << hex(info.opcode);
        const json vectors = json::parse(file, nullptr, false);
        ASSERT_FALSE(vectors.is_discarded()) << file_name;
        ASSERT_FALSE(vectors.empty()) << file_name;
        Tally tally;
        for (const json& vector : vectors) {
            run_vector(info, vector, &tally);
        }
        for (size_t m = 0; m < tally.mismatches.size() && m < 5; ++m) {
            ADD_FAILURE() << tally.mismatches[m];
        }
        EXPECT_TRUE(tally.mismatches.empty())
            << ssmp_opcode_format(info, 0, 0, 0) << ": " << tally.mismatches.size()
            << " mismatches";
        EXPECT_GT(tally.compared + tally.odd_index, static_cast<int>(vectors.size()) / 2) << file_name;
        compared += tally.compared;
        io_page += tally.io_page;
        odd_index += tally.odd_index;
    }
    std::printf("SPC700 vectors: %d compared, %d not compared (I/O page), %d odd-X indexed jumps "
                "stopped\n",
                compared, io_page, odd_index);
}

}  // namespace
