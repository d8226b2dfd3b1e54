// The static sound program generated at build time from the test program
// (tests/apu/ssmp_test_program.h): its generated data, the timing of its
// instructions, and one test per shape: calls and returns, each kind of
// conditional branch, the indexed jump through its proved table, a write into
// a protected byte, a jump out of the program, code that changed. Last, the
// whole road: the program uploaded through the boot ROM's protocol, the
// hand-over at $0300, and commands answered through the ports.
//
// The end-to-end case plays the S-CPU's side with the port driver of the
// tests; the variant where an S-CPU test program does the upload waits for
// the recompiled S-CPU program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "apu/apu.h"
#include "apu/ssmp_program.h"
#include "apu/ssmp_static.h"
#include "apu_fixture.h"
#include "tests/apu/ssmp_test_program.h"

namespace {

const SpcAssembler& program() {
    static const SpcAssembler instance = ssmp_test_program();
    return instance;
}

uint16_t at(const char* label) {
    return program().at(label);
}

bool stopped(const Apu& apu) {
    return apu.apu_phase == APU_PHASE_STOPPED &&
           apu.apu_stop == static_cast<uint32_t>(BUS_APUIO_UNAVAILABLE);
}

// An APU with the program stored in ARAM (as the upload leaves it) and the
// static phase entered at pc, SP where the boot ROM leaves it.
struct ProgramRig : ApuRig {
    Apu& a = *apu;
    explicit ProgramRig(uint16_t pc = 0x0300) {
        for (const SpcBlock& block : program().blocks()) {
            for (size_t i = 0; i < block.bytes.size(); ++i) {
                smp_write(static_cast<uint16_t>(block.address + i), block.bytes[i]);
            }
        }
        a.apu_phase = APU_PHASE_STATIC;
        a.apu_reset_stall = 0;
        a.ssmp_SP = 0xEF;
        a.ssmp_pc = pc;
    }

    // Runs single cycles until the next instruction to begin is at pc (and
    // nothing is in flight), the APU stops, or the limit passes.
    bool run_to(uint16_t pc, int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            if (!a.ssmp_active && a.ssmp_pc == pc) {
                return true;
            }
            if (run_cycles(1) != 0) {
                return false;
            }
        }
        return false;
    }
    // Runs until the APU stops; true when it did within the limit.
    bool run_to_stop(int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            if (run_cycles(1) != 0) {
                return true;
            }
        }
        return false;
    }
};

// The copies, the map and the counts follow from the program: every byte
// the test program assembles is code or table except the four data bytes.
TEST(SsmpShapes, GeneratedDataFollowsTheProgram) {
    uint32_t assembled = 0;
    for (const SpcBlock& block : program().blocks()) {
        assembled += static_cast<uint32_t>(block.bytes.size());
    }
    uint32_t protected_bytes = 0;
    for (uint32_t a = 0; a < 65536; ++a) {
        protected_bytes += static_cast<uint32_t>(ssmp_is_program_byte(static_cast<uint16_t>(a)));
    }
    EXPECT_EQ(protected_bytes, assembled - 4);
    for (uint16_t a = at("stretch"); a < at("stretch") + 4; ++a) {
        EXPECT_EQ(ssmp_is_program_byte(a), 0) << a;
    }
    for (uint16_t a = at("table"); a < at("table") + 2 * kTestCommandCount; ++a) {
        EXPECT_EQ(ssmp_is_program_byte(a), 1) << a;
    }
    EXPECT_EQ(ssmp_source_byte_count, assembled - 4 - 2 * kTestCommandCount);
    ASSERT_NE(ssmp_source_bytes, nullptr);
    // The copies in address order are the code bytes in address order.
    uint32_t i = 0;
    for (uint32_t a = 0x0300; a < at("end"); ++a) {
        const bool data = (a >= at("table") && a < at("table") + 2u * kTestCommandCount) ||
                          (a >= at("stretch") && a < at("stretch") + 4u);
        if (!data) {
            ASSERT_LT(i, ssmp_source_byte_count);
            EXPECT_EQ(ssmp_source_bytes[i], program().byte(static_cast<uint16_t>(a))) << a;
            ++i;
        }
    }
    EXPECT_EQ(i, ssmp_source_byte_count);
}

// Each instruction occupies exactly its cycle count: the first eight from
// $0300 (port 0 stays 0, so BEQ is taken) finish in the cycles below.
TEST(SsmpShapes, InstructionsFinishInTheirLastCycle) {
    ProgramRig rig;
    struct Step {
        uint16_t pc;
        uint64_t finish_cycle;
    };
    // MOV A,#(2) MOV dp,A(4) CALL(8) | MOV A,#(2) MOV dp,A(4) RET(5) | MOV A,dp(3) BEQ taken(4)
    const Step steps[] = {
        {0x0300, 2},  {0x0302, 6},  {0x0304, 14},        {at("clear_out"), 16},
        {static_cast<uint16_t>(at("clear_out") + 2), 20}, {static_cast<uint16_t>(at("clear_out") + 4), 25},
        {at("idle"), 28}, {static_cast<uint16_t>(at("idle") + 2), 32},
    };
    uint64_t finished = 0;
    for (uint64_t cycle = 1; cycle <= 32; ++cycle) {
        ASSERT_EQ(rig.run_cycles(1), 0u) << cycle;
        if (rig.a.ssmp_instructions != finished) {
            ASSERT_LT(finished, 8u);
            EXPECT_EQ(rig.a.ssmp_active_pc, steps[finished].pc) << cycle;
            EXPECT_EQ(cycle, steps[finished].finish_cycle) << std::hex << steps[finished].pc;
            finished = rig.a.ssmp_instructions;
        }
    }
    EXPECT_EQ(finished, 8u);
    EXPECT_EQ(rig.a.ssmp_pc, at("idle"));
    EXPECT_EQ(rig.a.smp_to_cpu[3], kReadySignature);
}

TEST(SsmpShapes, NestedCallsReturnToTheirCallers) {
    ProgramRig rig(at("h_calls"));
    rig.a.cpu_to_smp[2] = 0x40;
    uint16_t deepest = 0;
    for (int i = 0; i < 200 && !(rig.a.ssmp_pc == at("done") && !rig.a.ssmp_active); ++i) {
        ASSERT_EQ(rig.run_cycles(1), 0u);
        deepest = std::max(deepest, rig.a.ssmp_return_depth);
    }
    EXPECT_EQ(rig.a.ssmp_pc, at("done"));
    EXPECT_EQ(deepest, 2);
    EXPECT_EQ(rig.a.ssmp_return_depth, 0);
    EXPECT_EQ(rig.a.ssmp_SP, 0xEF);
    EXPECT_EQ(rig.a.smp_to_cpu[1], 0x43);
}

// Every conditional branch taken and not taken over six values of port 2.
TEST(SsmpShapes, EachConditionalBranchBothWays) {
    for (const uint8_t v : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x3F}, uint8_t{0x40},
                            uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
        ProgramRig rig(at("h_branches"));
        rig.a.cpu_to_smp[2] = v;
        ASSERT_TRUE(rig.run_to(at("done"))) << int(v);
        uint8_t want = 0;
        want |= v < 0x80 ? 0x01 : 0x02;
        want |= v == 0 ? 0x04 : 0x08;
        want |= v >= 0x40 ? 0x10 : 0x20;
        EXPECT_EQ(rig.a.smp_to_cpu[1], want) << int(v);
    }
}

TEST(SsmpShapes, IndexedJumpGoesToTheProvedHandler) {
    const char* handlers[kTestCommandCount] = {"h_add",       "h_calls", "h_branches", "h_tamper",
                                               "h_protected", "h_leave", "h_ret_alone", "h_arith",
                                               "h_echo",      "h_stretch", "h_echo_latch"};
    for (uint8_t i = 0; i < kTestCommandCount; ++i) {
        ProgramRig rig(at("dispatch"));
        rig.a.ssmp_X = static_cast<uint8_t>(2 * i);
        ASSERT_EQ(rig.run_cycles(6), 0u) << int(i);
        EXPECT_EQ(rig.a.ssmp_instructions, 1u);
        EXPECT_EQ(rig.a.ssmp_pc, at(handlers[i])) << int(i);
    }
}

TEST(SsmpShapes, IndexedJumpStopsOutsideItsTable) {
    struct Case {
        const char* what;
        uint8_t x;
        bool corrupt;  // the table's first entry changed behind the program's back
    };
    for (const Case& c : {Case{"X beyond the last entry", 2 * kTestCommandCount, false},
                          Case{"odd X", 3, false}, Case{"entry changed", 0, true}}) {
        ProgramRig rig(at("dispatch"));
        rig.a.ssmp_X = c.x;
        if (c.corrupt) {
            rig.a.ARAM[at("table")] = static_cast<uint8_t>(rig.a.ARAM[at("table")] + 2);
        }
        EXPECT_EQ(rig.run_cycles(6), 4u) << c.what;
        EXPECT_TRUE(stopped(rig.a)) << c.what;
        EXPECT_EQ(rig.a.ssmp_active, 1) << c.what;
        EXPECT_EQ(rig.a.ssmp_active_pc, at("dispatch")) << c.what;
    }
}

// MOV !$0300+X,A writes the program's own first byte: refused in the finish,
// ARAM unchanged, the instruction left in flight for the diagnostics.
TEST(SsmpShapes, WriteIntoAProtectedByteStops) {
    ProgramRig rig(at("h_protected"));
    ASSERT_TRUE(rig.run_to_stop(100));
    EXPECT_TRUE(stopped(rig.a));
    EXPECT_EQ(rig.a.ARAM[0x0300], 0xE8);
    EXPECT_EQ(rig.a.ssmp_active, 1);
    EXPECT_EQ(rig.a.ssmp_active_pc, at("protected_store"));
}

TEST(SsmpShapes, StretchBytesStayWritable) {
    ProgramRig rig(at("h_stretch"));
    rig.a.cpu_to_smp[2] = 0x5C;
    ASSERT_TRUE(rig.run_to(at("done")));
    EXPECT_EQ(rig.a.ARAM[at("stretch")], 0x5C);
    EXPECT_EQ(rig.a.smp_to_cpu[1], 0xA3);
}

// The same program run twice: the reference cycle by cycle, in which each
// cycle makes its S-DSP step before the S-SMP's accesses, and the other with
// the steps waiting until something could see them. The reference takes that
// path because the entry at $0300 is still to be recorded (the program never
// begins there), which only the first cycles of the program do otherwise.
struct WaitingStepsPair {
    ProgramRig reference;
    ProgramRig runs;
    uint32_t reference_result = 0;
    uint32_t runs_result = 0;

    explicit WaitingStepsPair(uint16_t pc) : reference(pc), runs(pc) {
        reference.a.apu_static_entry_pending = 1;
    }
    // An S-SMP bus write made in both, before they run.
    void smp_write(uint16_t address, uint8_t value) {
        reference.smp_write(address, value);
        runs.smp_write(address, value);
    }
    // The runs side in calls of chunk cycles (0: all in one call).
    void run(uint64_t cycles, uint64_t chunk) {
        reference_result = reference.run_cycles(cycles);
        const uint64_t step = chunk == 0 ? cycles : chunk;
        for (uint64_t done = 0; done < cycles && runs_result == 0; done += step) {
            runs_result = runs.run_cycles(std::min(step, cycles - done));
        }
    }
    // What the waiting steps could change or the S-SMP could see comes out
    // the same: where and how it stopped, the timers, ARAM, its known bits,
    // the S-DSP's registers and its sound.
    void expect_same() const {
        const Apu& r = reference.a;
        const Apu& a = runs.a;
        EXPECT_EQ(r.apu_static_entry_pending, 1u);
        EXPECT_EQ(reference_result, runs_result);
        EXPECT_EQ(r.ssmp_cycles, a.ssmp_cycles);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r.timers[i].prescaler, a.timers[i].prescaler) << "timer " << i;
            EXPECT_EQ(r.timers[i].stage, a.timers[i].stage) << "timer " << i;
            EXPECT_EQ(r.timers[i].output, a.timers[i].output) << "timer " << i;
        }
        EXPECT_EQ(r.apu_stop, a.apu_stop);
        EXPECT_EQ(r.ssmp_pc, a.ssmp_pc);
        EXPECT_EQ(r.smp_to_cpu[1], a.smp_to_cpu[1]);
        EXPECT_EQ(std::memcmp(r.ARAM, a.ARAM, sizeof r.ARAM), 0);
        EXPECT_EQ(std::memcmp(r.ARAM_known, a.ARAM_known, sizeof r.ARAM_known), 0);
        EXPECT_EQ(std::memcmp(r.sdsp.regs, a.sdsp.regs, sizeof r.sdsp.regs), 0);
        EXPECT_EQ(std::memcmp(r.sdsp.reg_known, a.sdsp.reg_known, sizeof r.sdsp.reg_known), 0);
        EXPECT_EQ(r.sdsp.sdsp_phase, a.sdsp.sdsp_phase);
        EXPECT_EQ(r.sdsp.echo_index, a.sdsp.echo_index);
        EXPECT_EQ(r.sdsp.sdsp_stop, a.sdsp.sdsp_stop);
        EXPECT_EQ(r.sdsp.pcm_fnv1a64, a.sdsp.pcm_fnv1a64);
        EXPECT_EQ(r.sdsp.frames_produced, a.sdsp.frames_produced);
    }
};

// The S-DSP's steps wait while the S-SMP cannot meet them and run when it
// could. With echo writes on, the program's stores and reads of the echo
// buffer come out as in the cycle-by-cycle path, also in calls that end
// inside instructions and frames, and with a full ring stopping both at the
// same cycle; the timers, on throughout, count every cycle on either path
// (the last cycles before a full ring run one at a time).
TEST(SsmpShapes, EchoBufferTrafficIsTheSameAsCycleByCycle) {
    constexpr uint64_t kCycles = 16000;
    struct Case {
        const char* name;
        uint64_t chunk;        // cycles a call; 0: all in one call
        uint64_t ring_frames;  // frames in the ring beforehand
    };
    for (const Case& c : {Case{"one call", 0, 0}, Case{"calls of 37 cycles", 37, 0},
                          Case{"a ring that fills on the way", 0, SDSP_RING_FRAMES - 100}}) {
        SCOPED_TRACE(c.name);
        WaitingStepsPair pair(at("h_echo"));
        pair.smp_write(0xFA, 0x03);  // timer 0 and timer 2 on, neither read
        pair.smp_write(0xFC, 0x05);
        pair.smp_write(0xF1, 0x05);
        for (ProgramRig* rig : {&pair.reference, &pair.runs}) {
            rig->a.sdsp.out_count = c.ring_frames;
            rig->a.sdsp.out_write = c.ring_frames & (SDSP_RING_FRAMES - 1);
        }
        pair.run(kCycles, c.chunk);
        pair.expect_same();
        const Apu& r = pair.reference.a;
        const uint32_t reference_result = pair.reference_result;
        if (c.ring_frames == 0) {
            // The handler finished, and the race it shows took place: of
            // the 64 reads of $FF (each adding $FF, that is subtracting 1)
            // some but not all met an echo write before them.
            EXPECT_EQ(reference_result, 0u);
            EXPECT_EQ(r.sdsp.regs[SDSP_REG_FLG], 0x20);
            EXPECT_NE(r.smp_to_cpu[1], 0x00);
            EXPECT_NE(r.smp_to_cpu[1], 0xC0);
        } else {
            EXPECT_EQ(r.sdsp.sdsp_stop, static_cast<uint32_t>(SDSP_STOP_RING_FULL));
        }
    }
}

// The guard reads the program's bytes in ARAM, where an echo buffer over the
// code lets the S-DSP change them: a 2 KiB buffer at $0300, whose second
// entry ($0304-$0307) takes a zero sample over the idle loop's first byte
// (port 0 stays 0, and the loop reads only the port). The guard at the
// loop's next begin stops on it at the same cycle as cycle by cycle, and
// passes until then, because the steps waiting before the guard are made
// first.
TEST(SsmpShapes, GuardSeesCodeAnEchoWriteChangedAsCycleByCycle) {
    for (const uint64_t chunk : {uint64_t{0}, uint64_t{37}}) {
        SCOPED_TRACE(chunk);
        WaitingStepsPair pair(at("idle"));
        const uint8_t echo_setup[][2] = {{0x6D, 0x03}, {0x7D, 0x01}, {0x6C, 0x00}};  // ESA, EDL, FLG
        for (const auto& reg : echo_setup) {
            pair.smp_write(0xF2, reg[0]);
            pair.smp_write(0xF3, reg[1]);
        }
        pair.run(400, chunk);
        pair.expect_same();
        EXPECT_EQ(pair.reference_result, 4u);
        EXPECT_EQ(pair.reference.a.ssmp_pc, at("idle"));
        EXPECT_EQ(pair.reference.a.ARAM[at("idle")], 0x00);
    }
}

// Once FLG has cleared the echo-write disable bit, echo writes stay off in
// the S-DSP's state until its next latch, which a waiting step may make and
// follow with an echo write: the program's read of $2000, about 140 cycles
// later with nothing between that makes the steps, meets that write as
// cycle by cycle.
TEST(SsmpShapes, ReadAfterFlgTurnsEchoWritesOnMeetsTheirWrite) {
    WaitingStepsPair pair(at("h_echo_latch"));
    pair.run(400, 0);
    pair.expect_same();
    EXPECT_EQ(pair.reference_result, 0u);
    EXPECT_EQ(pair.reference.a.smp_to_cpu[1], 0x00);
    EXPECT_EQ(pair.reference.a.sdsp.regs[SDSP_REG_FLG], 0x20);
}

// JMP $0E00 finishes normally; the begin at $0E00 stops with nothing in
// flight and ssmp_pc naming the address.
TEST(SsmpShapes, AJumpOutOfTheProgramStopsAtTheNextBegin) {
    ProgramRig rig(at("h_leave"));
    ASSERT_EQ(rig.run_cycles(3), 0u);
    EXPECT_EQ(rig.a.ssmp_instructions, 1u);
    EXPECT_EQ(rig.run_cycles(1), 4u);
    EXPECT_TRUE(stopped(rig.a));
    EXPECT_EQ(rig.a.ssmp_pc, 0x0E00);
    EXPECT_EQ(rig.a.ssmp_active, 0);
}

TEST(SsmpShapes, ReturnsThatNoCallMatchesStop) {
    {  // RET at depth 0.
        ProgramRig rig(at("h_ret_alone"));
        ASSERT_TRUE(rig.run_to_stop(10));
        EXPECT_EQ(rig.a.ssmp_active_pc, at("h_ret_alone"));
        EXPECT_EQ(rig.a.ssmp_SP, 0xEF);
    }
    {  // The routine replaced its return address with $0000.
        ProgramRig rig(at("h_tamper"));
        ASSERT_TRUE(rig.run_to_stop(100));
        EXPECT_EQ(rig.a.ssmp_active_pc, at("tamper_ret"));
        EXPECT_EQ(rig.a.ssmp_SP, 0xEF);
        EXPECT_EQ(rig.a.ssmp_return_depth, 0);
    }
}

// The begin of an address that starts no instruction, and the guard at the
// begin of an instruction whose bytes changed or lost their known bit.
TEST(SsmpShapes, BeginStopsAtNoInstructionAndAtChangedCode) {
    for (const uint16_t pc : {uint16_t{0x0301}, at("table"), at("stretch"), at("end")}) {
        ProgramRig rig(pc);
        EXPECT_EQ(rig.run_cycles(1), 4u) << pc;
        EXPECT_EQ(rig.a.ssmp_active, 0);
        EXPECT_EQ(rig.a.ssmp_pc, pc);
    }
    {
        ProgramRig rig(at("idle"));
        rig.a.ARAM[at("idle") + 1] = kPort1;  // MOV A,$F5 instead of $F4
        EXPECT_EQ(rig.run_cycles(1), 4u);
        EXPECT_EQ(rig.a.ssmp_pc, at("idle"));
    }
    {
        ProgramRig rig(at("idle"));
        const uint16_t operand = static_cast<uint16_t>(at("idle") + 1);
        rig.a.ARAM_known[operand >> 3] &= static_cast<uint8_t>(~(1u << (operand & 7)));
        EXPECT_EQ(rig.run_cycles(1), 4u);
        EXPECT_TRUE(stopped(rig.a));
    }
}

// The S-CPU's side of the commands, through the ports.
struct Commander {
    GameSide& game;
    bool wait_port(int port, uint8_t value) {
        for (uint64_t i = 0; i < GameSide::kWaitLimit; ++i) {
            uint8_t read = 0;
            if (!game.read(port, &read)) {
                return false;
            }
            if (read == value) {
                return true;
            }
        }
        return false;
    }
    // Sends a command with its argument in port 2; gives ports 1 and 2.
    bool run(uint8_t command, uint8_t argument, uint8_t* port1, uint8_t* port2) {
        return game.write(2, argument) && game.write(0, command) && wait_port(3, command) &&
               game.read(1, port1) && game.read(2, port2) && game.write(0, 0) && wait_port(3, 0);
    }
};

TEST(SsmpShapes, UploadedThroughTheBootRomAndAnsweringThroughThePorts) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    GameSide game(rig);
    std::vector<UploadBlock> blocks;
    for (const SpcBlock& block : program().blocks()) {
        blocks.push_back({block.address, block.bytes});
    }
    ASSERT_GT(blocks.size(), 1u);
    ASSERT_TRUE(game.upload(blocks, 0x0300));
    Commander commander{game};
    ASSERT_TRUE(commander.wait_port(3, kReadySignature));
    EXPECT_EQ(apu.apu_phase, APU_PHASE_STATIC);
    EXPECT_EQ(apu.apu_static_entry_pc, 0x0300);
    EXPECT_GT(apu.apu_static_entry_smp_cycle, 0u);

    struct Exchange {
        uint8_t command;
        uint8_t argument;
        uint8_t port1;
        int port2;  // -1: not looked at
    };
    auto arith = [](uint8_t v) {
        const unsigned r = 3u * v + 16u;
        const uint8_t low = static_cast<uint8_t>(r);
        return Exchange{CMD_ARITH, v, static_cast<uint8_t>((low >> 4) | (low << 4)),
                        static_cast<int>(r >> 8)};
    };
    const Exchange exchanges[] = {
        {CMD_ADD, 0x20, 0x31, -1},    {CMD_ADD, 0xF0, 0x01, -1},
        {CMD_CALLS, 0xFE, 0x01, -1},  {CMD_BRANCHES, 0x00, 0x01 | 0x04 | 0x20, -1},
        {CMD_BRANCHES, 0x90, 0x02 | 0x08 | 0x10, -1},
        arith(0x00),                  arith(0x57),  arith(0xFF),
        {CMD_STRETCH, 0x0F, 0xF0, -1},
    };
    for (const Exchange& e : exchanges) {
        uint8_t port1 = 0;
        uint8_t port2 = 0;
        ASSERT_TRUE(commander.run(e.command, e.argument, &port1, &port2))
            << int(e.command) << " " << int(e.argument);
        EXPECT_EQ(port1, e.port1) << int(e.command) << " " << int(e.argument);
        if (e.port2 >= 0) {
            EXPECT_EQ(port2, e.port2) << int(e.command) << " " << int(e.argument);
        }
    }
    EXPECT_EQ(apu.apu_phase, APU_PHASE_STATIC);
    EXPECT_EQ(apu.ssmp_return_depth, 0);

    // A command beyond the table: the indexed jump stops the APU, and the
    // S-CPU's run ends at its next access.
    uint8_t ignored = 0;
    EXPECT_FALSE(commander.run(kTestCommandCount + 1, 0, &ignored, &ignored));
    EXPECT_TRUE(game.machine_stopped);
    EXPECT_TRUE(stopped(apu));
    EXPECT_EQ(apu.ssmp_active_pc, at("dispatch"));
}

}  // namespace
