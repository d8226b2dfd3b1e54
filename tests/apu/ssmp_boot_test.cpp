// The boot-ROM steps: their cycles and access positions, the upload protocol
// played from the game's side, and the hand-over at $0300.
#include "apu/ssmp_boot.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apu/apu.h"
#include "apu_fixture.h"

namespace {

// Runs single cycles until the phase leaves IPL or the limit is reached.
void run_until_phase_changes(ApuRig& rig, uint64_t limit, void (*observer)(ApuRig&, void*) = nullptr,
                             void* user = nullptr) {
    for (uint64_t i = 0; i < limit && rig.apu->apu_phase == APU_PHASE_IPL; ++i) {
        rig.run_cycles(1);
        if (observer != nullptr) {
            observer(rig, user);
        }
    }
}

// Runs single cycles until the step at pc is in flight at the given cycle.
bool run_to_step_cycle(ApuRig& rig, uint16_t pc, uint8_t cycle, uint64_t limit) {
    for (uint64_t i = 0; i < limit; ++i) {
        if (rig.apu->ssmp_active && rig.apu->ssmp_active_pc == pc && rig.apu->apu_ipl_cycle == cycle) {
            return true;
        }
        rig.run_cycles(1);
    }
    return false;
}

std::vector<uint8_t> pattern(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

// The signature: the direct-page clear takes 2 + 2 + 2 cycles of set-up after
// the 2-cycle stall, then 10 cycles per byte for $EF..$02 and 8 for $01
// (2 + 6 + 238 x 10 + 8 = 2,396), then two 5-cycle writes: $AA lands in
// port 0 in cycle 2,401 and $BB in port 1 in cycle 2,406.
TEST(SsmpBoot, SignatureCycles) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    struct Clear {
        uint16_t address;
        uint64_t cycle;  // the cycle whose write makes it known
    };
    // MOV (X),A writes in its 4th cycle; the first iteration begins in cycle 9.
    for (const Clear& c : {Clear{0x00EF, 12}, Clear{0x00EE, 22}, Clear{0x0001, 2392}}) {
        rig.run_to_cycle(c.cycle - 1);
        EXPECT_EQ(apu_aram_is_known(&apu, c.address), 0) << std::hex << c.address;
        rig.run_to_cycle(c.cycle);
        EXPECT_EQ(apu_aram_is_known(&apu, c.address), 1) << std::hex << c.address;
    }
    rig.run_to_cycle(2400);
    EXPECT_EQ(apu.smp_to_cpu[0], 0x00);
    rig.run_to_cycle(2401);
    EXPECT_EQ(apu.smp_to_cpu[0], 0xAA);
    rig.run_to_cycle(2405);
    EXPECT_EQ(apu.smp_to_cpu[1], 0x00);
    rig.run_to_cycle(2406);
    EXPECT_EQ(apu.smp_to_cpu[1], 0xBB);
    EXPECT_EQ(apu.ssmp_instructions, 3u + 239u * 3u + 2u);

    for (uint32_t a = 0x0001; a <= 0x00EF; ++a) {
        ASSERT_EQ(apu_aram_is_known(&apu, static_cast<uint16_t>(a)), 1) << a;
        ASSERT_EQ(apu.ARAM[a], 0) << a;
    }
    EXPECT_EQ(apu_aram_is_known(&apu, 0x0000), 0);
    EXPECT_EQ(apu.ssmp_SP, 0xEF);
    EXPECT_EQ(apu.ssmp_X, 0x00);
    EXPECT_EQ(apu.apu_phase, APU_PHASE_IPL);
}

// The compare at $FFCF reads port 0 in its 4th cycle. A $CC written while the
// APU is caught up is seen there; one written a tick behind lands only at the
// end of that cycle, after the read, so the wait loop goes round once more.
TEST(SsmpBoot, KickSeenOnlyWhenItArrivesBeforeTheCompareRead) {
    for (const bool behind : {false, true}) {
        ApuRig rig;
        Apu& apu = *rig.apu;
        rig.run_to_cycle(2406);
        ASSERT_TRUE(run_to_step_cycle(rig, 0xFFCF, 3, 100));
        if (behind) {
            rig.tick_to(rig.total() + 1);
        }
        ASSERT_EQ(apu_port_write(&apu, 0x2140, 0xCC), BUS_OK);
        EXPECT_EQ(apu.cpu_to_smp[0], behind ? 0x00 : 0xCC);
        rig.tick_to(rig.total() + 1);  // cycle 4 of the compare
        EXPECT_EQ(apu.cpu_to_smp[0], 0xCC);
        EXPECT_EQ((apu.ssmp_PSW & SSMP_PSW_Z) != 0, !behind) << behind;
        ASSERT_TRUE(run_to_step_cycle(rig, 0xFFD2, 1, 10));
        EXPECT_EQ(apu.ssmp_branch_taken, behind ? 1 : 0);
        EXPECT_EQ(apu.ssmp_cycles_left + 1, behind ? 4u : 2u);  // its first cycle has run
    }
}

// Published cycle counts of an opcode from the processor test vectors: the
// number of bus cycles of each vector (2 and 4 for a conditional branch).
std::set<size_t> published_cycle_counts(uint8_t opcode) {
    char name[16];
    std::snprintf(name, sizeof(name), "/%02x.json", opcode);
    std::ifstream file(std::string(PORTAVEL_ORACLE_DIR) + "/spc700" + name);
    std::set<size_t> counts;
    if (!file) {
        return counts;
    }
    const nlohmann::json tests = nlohmann::json::parse(file);
    for (const auto& test : tests) {
        counts.insert(test["cycles"].size());
    }
    return counts;
}

// Every finished step: its address and the cycle in which it finished.
struct StepLog {
    uint64_t last_instructions = 0;
    uint64_t last_finish_cycle = 2;  // the stall: the first step begins in cycle 3
    std::map<uint16_t, std::set<uint64_t>> durations;
};

void log_step(ApuRig& rig, void* user) {
    StepLog* log = static_cast<StepLog*>(user);
    if (rig.apu->ssmp_instructions != log->last_instructions) {
        log->last_instructions = rig.apu->ssmp_instructions;
        log->durations[rig.apu->ssmp_active_pc].insert(rig.apu->ssmp_cycles - log->last_finish_cycle);
        log->last_finish_cycle = rig.apu->ssmp_cycles;
    }
}

// Two blocks, the second of 300 bytes from $7FF0 so that it crosses into the
// next page and reaches page $80, then the entry $0300: the blocks are stored,
// the counters follow, the hand-over enters the static phase, and every step
// took the published cycle count of its instruction.
TEST(SsmpBoot, FullUploadAndHandOver) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    const std::vector<UploadBlock> blocks = {
        {0x0300, pattern(20, 0x31)},
        {0x7FF0, pattern(300, 0x90)},
    };
    StepLog log;
    GameSide game(rig);
    game.observer = log_step;
    game.observer_user = &log;
    ASSERT_TRUE(game.upload(blocks, 0x0300));
    run_until_phase_changes(rig, 200, log_step, &log);

    EXPECT_EQ(apu.apu_phase, APU_PHASE_STATIC);
    EXPECT_EQ(apu.apu_stop, 0u);
    EXPECT_EQ(apu.ssmp_pc, 0x0300);
    EXPECT_EQ(apu.apu_static_entry_pc, 0x0300);
    EXPECT_EQ(apu.apu_static_entry_pending, 1);
    EXPECT_EQ(apu.ssmp_active, 0);
    EXPECT_EQ(apu.ssmp_active_pc, 0xFFFB);
    EXPECT_EQ(apu.apu_ipl_overlay, 1);
    EXPECT_EQ(apu.apu_epoch, 2u);
    EXPECT_EQ(apu.apu_uploaded_bytes, 320u);
    EXPECT_EQ(apu.apu_upload_address, 0x0300);  // the final header's address
    EXPECT_EQ(apu.ssmp_instructions, log.last_instructions);
    for (const UploadBlock& block : blocks) {
        for (size_t i = 0; i < block.bytes.size(); ++i) {
            const uint16_t address = static_cast<uint16_t>(block.address + i);
            ASSERT_EQ(apu_aram_is_known(&apu, address), 1) << std::hex << address;
            ASSERT_EQ(apu.ARAM[address], block.bytes[i]) << std::hex << address;
        }
    }
    EXPECT_EQ(apu_aram_is_known(&apu, 0x0314), 0);
    EXPECT_EQ(apu_aram_is_known(&apu, 0x811C), 0);
    EXPECT_EQ(apu.ARAM[0x0001], 0x03);  // the final header's address, read back by the jump
    EXPECT_EQ(apu.ARAM[0x0000], 0x00);

    // The page steps ran, and the extra compare of pages $80 and above.
    EXPECT_EQ(log.durations.count(0xFFE7), 1u);
    EXPECT_EQ(log.durations.count(0xFFEB), 1u);
    // All 32 steps ran, each for a published count of its instruction.
    EXPECT_EQ(log.durations.size(), 32u);
    size_t checked = 0;
    for (const auto& [pc, durations] : log.durations) {
        const uint8_t opcode = apu_ipl_rom[pc - 0xFFC0];
        char name[16];
        std::snprintf(name, sizeof(name), "/%02x.json", opcode);
        if (!std::ifstream(std::string(PORTAVEL_ORACLE_DIR) + "/spc700" + name)) {
            continue;  // no vectors for this opcode
        }
        // A file that is there must contribute.
        const std::set<size_t> published = published_cycle_counts(opcode);
        EXPECT_FALSE(published.empty()) << "no vector in spc700" << name;
        checked += 1;
        for (uint64_t duration : durations) {
            EXPECT_EQ(published.count(duration), 1u)
                << std::hex << "step $" << pc << " opcode $" << int(opcode) << std::dec << " took "
                << duration;
        }
    }
    if (std::filesystem::is_directory(std::string(PORTAVEL_ORACLE_DIR) + "/spc700")) {
        EXPECT_GT(checked, 0u);  // with the vectors there, some step was held against them
    }
}

// The hand-over accepts only $0300 with that ARAM byte known; otherwise the
// final jump stops the APU, names its target and is neither counted nor
// cleared.
TEST(SsmpBoot, FinalJumpRefusedUnlessItNamesAKnown0300) {
    struct Case {
        const char* what;
        std::vector<UploadBlock> blocks;
        uint16_t entry;
    };
    const Case cases[] = {
        {"jump to $0400", {{0x0300, pattern(4, 1)}, {0x0400, pattern(4, 2)}}, 0x0400},
        {"$0300 never uploaded", {}, 0x0300},
        {"$0300 just outside the block", {{0x0301, pattern(8, 3)}}, 0x0300},
    };
    for (const Case& c : cases) {
        ApuRig rig;
        Apu& apu = *rig.apu;
        GameSide game(rig);
        ASSERT_TRUE(game.upload(c.blocks, c.entry)) << c.what;
        run_until_phase_changes(rig, 200);
        EXPECT_EQ(apu.apu_phase, APU_PHASE_STOPPED) << c.what;
        EXPECT_EQ(apu.apu_stop, static_cast<uint32_t>(BUS_APUIO_UNAVAILABLE)) << c.what;
        EXPECT_EQ(apu.ssmp_pc, c.entry) << c.what;
        EXPECT_EQ(apu.apu_static_entry_pc, c.entry) << c.what;
        EXPECT_EQ(apu.apu_static_entry_pending, 0) << c.what;
        EXPECT_EQ(apu.ssmp_active, 1) << c.what;
        EXPECT_EQ(apu.ssmp_active_pc, 0xFFFB) << c.what;
        EXPECT_EQ(rig.run_cycles(1), 4u) << c.what;
        EXPECT_EQ(apu_port_write(&apu, 0x2140, 0), BUS_APUIO_UNAVAILABLE) << c.what;
    }
}

// A refused store stops the APU inside the step: a block aimed at the I/O
// page meets $F0, which refuses writes.
TEST(SsmpBoot, RefusedAccessStopsInsideTheStep) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    GameSide game(rig);
    EXPECT_FALSE(game.upload({{0x00F0, pattern(2, 9)}}, 0x0300));
    EXPECT_EQ(apu.apu_phase, APU_PHASE_STOPPED);
    EXPECT_EQ(apu.apu_stop, static_cast<uint32_t>(BUS_APUIO_UNAVAILABLE));
    EXPECT_EQ(apu.ssmp_active, 1);
    EXPECT_EQ(apu.ssmp_active_pc, 0xFFE2);
    EXPECT_EQ(apu.apu_uploaded_bytes, 0u);
}

// The store of $FFE2 goes to the pointer at $00/$01 plus Y, modulo 65,536,
// with the pointer read in the step's 3rd and 4th cycles.
TEST(SsmpBoot, StoreAddressWrapsAndPointerIsReadInCycles3And4) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    apu.apu_reset_stall = 0;
    apu.ssmp_pc = 0xFFE2;
    rig.smp_write(0x0000, 0xF0);
    rig.smp_write(0x0001, 0xFF);
    apu.ssmp_Y = 0x20;
    apu.ssmp_A = 0x77;
    rig.run_cycles(3);
    rig.smp_write(0x0000, 0x00);  // too late: the low byte was read in cycle 3
    rig.smp_write(0x0001, 0x12);  // in time: the high byte is read in cycle 4
    rig.run_cycles(3);
    EXPECT_EQ(apu.ssmp_active, 1);
    rig.run_cycles(1);
    EXPECT_EQ(apu.ssmp_active, 0);
    EXPECT_EQ(apu.ARAM[0x1310], 0x77);
    EXPECT_EQ(apu.apu_upload_address, 0x1310);
    EXPECT_EQ(apu.apu_uploaded_bytes, 1u);
    EXPECT_EQ(apu.ssmp_pc, 0xFFE4);

    ApuRig wrap;
    wrap.apu->apu_reset_stall = 0;
    wrap.apu->ssmp_pc = 0xFFE2;
    wrap.smp_write(0x0000, 0xF0);
    wrap.smp_write(0x0001, 0xFF);
    wrap.apu->ssmp_Y = 0x20;
    wrap.apu->ssmp_A = 0x66;
    wrap.run_cycles(7);
    EXPECT_EQ(wrap.apu->ARAM[0x0010], 0x66);
    EXPECT_EQ(wrap.apu->apu_upload_address, 0x0010);
}

// A step can begin only at one of the 32 step starts.
TEST(SsmpBoot, BeginOutsideTheStepStartsStops) {
    for (const uint16_t pc : {uint16_t{0xFFC1}, uint16_t{0xFFFE}, uint16_t{0x0300}, uint16_t{0xFFBF}}) {
        ApuRig rig;
        rig.apu->ssmp_pc = pc;
        EXPECT_EQ(rig.run_cycles(3), 4u) << std::hex << pc;
        EXPECT_EQ(rig.apu->apu_phase, APU_PHASE_STOPPED);
        EXPECT_EQ(rig.apu->ssmp_active, 0);
        EXPECT_EQ(rig.apu->ssmp_pc, pc);
        EXPECT_EQ(rig.apu->ssmp_cycles, 2u);  // the failing cycle is not counted
    }
}

TEST(SsmpBoot, FinishWithoutAStepOrWithCyclesLeftStops) {
    {
        ApuRig rig;
        EXPECT_EQ(apu_ipl_finish_step(rig.apu.get()), 0);
        EXPECT_EQ(rig.apu->apu_phase, APU_PHASE_STOPPED);
    }
    {
        ApuRig rig;
        ASSERT_EQ(apu_ipl_begin_step(rig.apu.get()), 1);
        EXPECT_EQ(rig.apu->ssmp_cycles_left, 2u);
        EXPECT_EQ(apu_ipl_finish_step(rig.apu.get()), 0);
        EXPECT_EQ(rig.apu->apu_phase, APU_PHASE_STOPPED);
        EXPECT_EQ(rig.apu->ssmp_instructions, 0u);
    }
    EXPECT_EQ(apu_ipl_begin_step(nullptr), 0);
    EXPECT_EQ(apu_ipl_bus_cycle(nullptr), 0);
    EXPECT_EQ(apu_ipl_finish_step(nullptr), 0);
}

}  // namespace
