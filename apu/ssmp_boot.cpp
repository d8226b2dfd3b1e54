#include "apu/ssmp_boot.h"

#include "apu/apu.h"
#include "apu/ssmp_ops.h"

namespace {

// How a step changes control flow.
enum IplFlow : uint8_t {
    FLOW_NEXT = 0,     // continue at the next step
    FLOW_ALWAYS = 1,   // go to target (BRA)
    FLOW_Z_CLEAR = 2,  // branch to target when Z is clear (BNE)
    FLOW_N_CLEAR = 3,  // branch to target when N is clear (BPL)
};

// One boot-ROM step: where it starts, its length (the distance to the next
// step), its cycle count (a taken branch costs 2 more), its control flow and
// its instruction bytes in the SPC700 encoding.
struct IplStep {
    uint16_t start;
    uint8_t length;
    uint8_t cycles;
    IplFlow flow;
    uint16_t target;
    uint8_t bytes[3];
};

constexpr uint16_t kIplBase = 0xFFC0;
constexpr int kIplStepCount = 32;

// The relative offset byte of a 2-byte branch at start that goes to target.
constexpr uint8_t rel(uint16_t start, uint16_t target) {
    return static_cast<uint8_t>(target - (start + 2));
}

// Opcodes used by the boot program.
constexpr uint8_t MOV_X_IMM = 0xCD, MOV_SP_X = 0xBD, MOV_A_IMM = 0xE8, MOV_IX_A = 0xC6,
                  DEC_X = 0x1D, BNE = 0xD0, MOV_DP_IMM = 0x8F, CMP_DP_IMM = 0x78, BRA = 0x2F,
                  MOV_Y_DP = 0xEB, CMP_Y_DP = 0x7E, MOV_A_DP = 0xE4, MOV_DP_Y = 0xCB,
                  MOV_IDPY_A = 0xD7, INC_Y = 0xFC, INC_DP = 0xAB, BPL = 0x10, MOVW_YA_DP = 0xBA,
                  MOVW_DP_YA = 0xDA, MOV_DP_A = 0xC4, MOV_A_Y = 0xDD, MOV_X_A = 0x5D,
                  JMP_IABSX = 0x1F;

// The steps in address order. The cycle counts are the published SPC700
// counts of the instruction at each address.
constexpr IplStep kIplSteps[kIplStepCount] = {
    {0xFFC0, 2, 2, FLOW_NEXT, 0, {MOV_X_IMM, 0xEF}},                      // MOV X,#$EF
    {0xFFC2, 1, 2, FLOW_NEXT, 0, {MOV_SP_X}},                             // MOV SP,X
    {0xFFC3, 2, 2, FLOW_NEXT, 0, {MOV_A_IMM, 0x00}},                      // MOV A,#$00
    {0xFFC5, 1, 4, FLOW_NEXT, 0, {MOV_IX_A}},                             // MOV (X),A
    {0xFFC6, 1, 2, FLOW_NEXT, 0, {DEC_X}},                                // DEC X
    {0xFFC7, 2, 2, FLOW_Z_CLEAR, 0xFFC5, {BNE, rel(0xFFC7, 0xFFC5)}},     // BNE $FFC5
    {0xFFC9, 3, 5, FLOW_NEXT, 0, {MOV_DP_IMM, 0xAA, 0xF4}},               // MOV $F4,#$AA
    {0xFFCC, 3, 5, FLOW_NEXT, 0, {MOV_DP_IMM, 0xBB, 0xF5}},               // MOV $F5,#$BB
    {0xFFCF, 3, 5, FLOW_NEXT, 0, {CMP_DP_IMM, 0xCC, 0xF4}},               // CMP $F4,#$CC
    {0xFFD2, 2, 2, FLOW_Z_CLEAR, 0xFFCF, {BNE, rel(0xFFD2, 0xFFCF)}},     // BNE $FFCF
    {0xFFD4, 2, 4, FLOW_ALWAYS, 0xFFEF, {BRA, rel(0xFFD4, 0xFFEF)}},      // BRA $FFEF
    {0xFFD6, 2, 3, FLOW_NEXT, 0, {MOV_Y_DP, 0xF4}},                       // MOV Y,$F4
    {0xFFD8, 2, 2, FLOW_Z_CLEAR, 0xFFD6, {BNE, rel(0xFFD8, 0xFFD6)}},     // BNE $FFD6
    {0xFFDA, 2, 3, FLOW_NEXT, 0, {CMP_Y_DP, 0xF4}},                       // CMP Y,$F4
    {0xFFDC, 2, 2, FLOW_Z_CLEAR, 0xFFE9, {BNE, rel(0xFFDC, 0xFFE9)}},     // BNE $FFE9
    {0xFFDE, 2, 3, FLOW_NEXT, 0, {MOV_A_DP, 0xF5}},                       // MOV A,$F5
    {0xFFE0, 2, 4, FLOW_NEXT, 0, {MOV_DP_Y, 0xF4}},                       // MOV $F4,Y
    {0xFFE2, 2, 7, FLOW_NEXT, 0, {MOV_IDPY_A, 0x00}},                     // MOV [$00]+Y,A
    {0xFFE4, 1, 2, FLOW_NEXT, 0, {INC_Y}},                                // INC Y
    {0xFFE5, 2, 2, FLOW_Z_CLEAR, 0xFFDA, {BNE, rel(0xFFE5, 0xFFDA)}},     // BNE $FFDA
    {0xFFE7, 2, 4, FLOW_NEXT, 0, {INC_DP, 0x01}},                         // INC $01
    {0xFFE9, 2, 2, FLOW_N_CLEAR, 0xFFDA, {BPL, rel(0xFFE9, 0xFFDA)}},     // BPL $FFDA
    {0xFFEB, 2, 3, FLOW_NEXT, 0, {CMP_Y_DP, 0xF4}},                       // CMP Y,$F4
    {0xFFED, 2, 2, FLOW_N_CLEAR, 0xFFDA, {BPL, rel(0xFFED, 0xFFDA)}},     // BPL $FFDA
    {0xFFEF, 2, 5, FLOW_NEXT, 0, {MOVW_YA_DP, 0xF6}},                     // MOVW YA,$F6
    {0xFFF1, 2, 5, FLOW_NEXT, 0, {MOVW_DP_YA, 0x00}},                     // MOVW $00,YA
    {0xFFF3, 2, 5, FLOW_NEXT, 0, {MOVW_YA_DP, 0xF4}},                     // MOVW YA,$F4
    {0xFFF5, 2, 4, FLOW_NEXT, 0, {MOV_DP_A, 0xF4}},                       // MOV $F4,A
    {0xFFF7, 1, 2, FLOW_NEXT, 0, {MOV_A_Y}},                              // MOV A,Y
    {0xFFF8, 1, 2, FLOW_NEXT, 0, {MOV_X_A}},                              // MOV X,A
    {0xFFF9, 2, 2, FLOW_Z_CLEAR, 0xFFD6, {BNE, rel(0xFFF9, 0xFFD6)}},     // BNE $FFD6
    {0xFFFB, 3, 6, FLOW_NEXT, 0, {JMP_IABSX, 0x00, 0x00}},                // JMP [$0000+X]
};

// The steps must tile $FFC0-$FFFD exactly, leaving the reset vector.
constexpr bool steps_tile() {
    uint32_t next = kIplBase;
    for (const IplStep& step : kIplSteps) {
        if (step.start != next || step.length < 1 || step.length > 3) {
            return false;
        }
        next += step.length;
    }
    return next == 0xFFFE;
}
static_assert(steps_tile(), "boot-ROM steps must tile $FFC0-$FFFD");

// Step index by (address - $FFC0); -1 where no step starts.
constexpr std::array<int8_t, 64> build_step_index() {
    std::array<int8_t, 64> index{};
    for (int8_t& entry : index) {
        entry = -1;
    }
    for (int i = 0; i < kIplStepCount; ++i) {
        index[kIplSteps[i].start - kIplBase] = static_cast<int8_t>(i);
    }
    return index;
}
constexpr std::array<int8_t, 64> kStepIndex = build_step_index();

// The 64-byte image: every step's bytes at its address, then the reset vector.
constexpr std::array<uint8_t, 64> build_ipl_rom() {
    std::array<uint8_t, 64> rom{};
    for (const IplStep& step : kIplSteps) {
        for (int i = 0; i < step.length; ++i) {
            rom[step.start - kIplBase + i] = step.bytes[i];
        }
    }
    rom[62] = static_cast<uint8_t>(kIplBase & 0xFF);
    rom[63] = static_cast<uint8_t>(kIplBase >> 8);
    return rom;
}

const IplStep* find_step(uint16_t address) {
    if (address < kIplBase) {
        return nullptr;
    }
    const int index = kStepIndex[address - kIplBase];
    return index < 0 ? nullptr : &kIplSteps[index];
}

// The S-SMP's view of port n.
constexpr uint16_t port(int n) {
    return static_cast<uint16_t>(0x00F4 + n);
}

uint16_t word(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>(high << 8 | low);
}

// Reads the high operand byte of a MOVW YA,dp step and loads Y:A from both.
int load_ya(Apu* apu, uint16_t high_address) {
    if (!ssmp_read8(apu, high_address, &apu->apu_ipl_operand[1])) {
        return 0;
    }
    apu->ssmp_A = apu->apu_ipl_operand[0];
    apu->ssmp_Y = apu->apu_ipl_operand[1];
    ssmp_set_nz16(apu, word(apu->ssmp_Y, apu->ssmp_A));
    return 1;
}

// The accesses a step makes before its finish, cycle by cycle (the last
// cycle's accesses of the word and indirect steps included). Steps not
// listed make all their accesses in the finish.
int bus_cycle_access(Apu* apu, const IplStep& step, uint8_t cycle) {
    uint8_t* operand = apu->apu_ipl_operand;
    switch (step.start) {
    case 0xFFCF:  // CMP $F4,#$CC
        if (cycle == 4) {
            if (!ssmp_read8(apu, port(0), &operand[0])) {
                return 0;
            }
            ssmp_cmp(apu, operand[0], 0xCC);
        }
        return 1;
    case 0xFFE2:  // MOV [$00]+Y,A
        if (cycle == 3) {
            return ssmp_read8(apu, ssmp_direct_address(apu, 0x00), &operand[0]);
        }
        if (cycle == 4) {
            return ssmp_read8(apu, ssmp_direct_address(apu, 0x01), &operand[1]);
        }
        if (cycle == 7) {
            const uint16_t destination =
                static_cast<uint16_t>(word(operand[1], operand[0]) + apu->ssmp_Y);
            if (!ssmp_write8(apu, destination, apu->ssmp_A)) {
                return 0;
            }
            apu->apu_uploaded_bytes += 1;
            apu->apu_upload_address = destination;
        }
        return 1;
    case 0xFFE7:  // INC $01
        if (cycle == 3) {
            uint8_t value = 0;
            if (!ssmp_read8(apu, ssmp_direct_address(apu, 0x01), &value)) {
                return 0;
            }
            operand[0] = static_cast<uint8_t>(value + 1);
            ssmp_set_nz8(apu, operand[0]);
        }
        if (cycle == 4) {
            return ssmp_write8(apu, ssmp_direct_address(apu, 0x01), operand[0]);
        }
        return 1;
    case 0xFFEF:  // MOVW YA,$F6
        if (cycle == 3) {
            return ssmp_read8(apu, port(2), &operand[0]);
        }
        if (cycle == 5) {
            return load_ya(apu, port(3));
        }
        return 1;
    case 0xFFF1:  // MOVW $00,YA
        if (cycle == 4) {
            return ssmp_write8(apu, ssmp_direct_address(apu, 0x00), apu->ssmp_A);
        }
        if (cycle == 5) {
            if (!ssmp_write8(apu, ssmp_direct_address(apu, 0x01), apu->ssmp_Y)) {
                return 0;
            }
            apu->apu_upload_address = word(apu->ssmp_Y, apu->ssmp_A);
        }
        return 1;
    case 0xFFF3:  // MOVW YA,$F4
        if (cycle == 3) {
            return ssmp_read8(apu, port(0), &operand[0]);
        }
        if (cycle == 5) {
            return load_ya(apu, port(1));
        }
        return 1;
    case 0xFFFB:  // JMP [$0000+X]
        if (cycle == 5) {
            return ssmp_read8(apu, ssmp_direct_address(apu, apu->ssmp_X), &operand[0]);
        }
        if (cycle == 6) {
            return ssmp_read8(apu, ssmp_direct_address(apu, static_cast<uint8_t>(apu->ssmp_X + 1)),
                              &operand[1]);
        }
        return 1;
    default:
        return 1;
    }
}

// The boot ROM's final jump. Only $0300 with its ARAM byte known hands the
// APU to the static program; any other target stops it. ssmp_pc and
// apu_static_entry_pc name the target either way, for the diagnostics.
int final_jump(Apu* apu) {
    const uint16_t target = word(apu->apu_ipl_operand[1], apu->apu_ipl_operand[0]);
    apu->ssmp_pc = target;
    apu->apu_static_entry_pc = target;
    if (target != 0x0300 || !apu_aram_is_known(apu, 0x0300)) {
        return ssmp_stop(apu);
    }
    apu->apu_static_entry_pending = 1;
    apu->apu_phase = APU_PHASE_STATIC;
    return 1;
}

// A register load of the finish: value into the register, then N and Z.
void load(Apu* apu, uint8_t* reg, uint8_t value) {
    *reg = value;
    ssmp_set_nz8(apu, value);
}

// The effect a step applies in its finish: register results, the accesses
// not made by the bus cycle, and the change of control.
int finish_effect(Apu* apu, const IplStep& step) {
    uint8_t value = 0;
    switch (step.start) {
    case 0xFFC0:
        load(apu, &apu->ssmp_X, 0xEF);
        break;
    case 0xFFC2:
        apu->ssmp_SP = apu->ssmp_X;
        break;
    case 0xFFC3:
        load(apu, &apu->ssmp_A, 0x00);
        break;
    case 0xFFC5:
        if (!ssmp_write8(apu, ssmp_direct_address(apu, apu->ssmp_X), apu->ssmp_A)) {
            return 0;
        }
        break;
    case 0xFFC6:
        load(apu, &apu->ssmp_X, static_cast<uint8_t>(apu->ssmp_X - 1));
        break;
    case 0xFFC9:
        if (!ssmp_write8(apu, port(0), 0xAA)) {
            return 0;
        }
        break;
    case 0xFFCC:
        if (!ssmp_write8(apu, port(1), 0xBB)) {
            return 0;
        }
        break;
    case 0xFFD6:
        if (!ssmp_read8(apu, port(0), &value)) {
            return 0;
        }
        load(apu, &apu->ssmp_Y, value);
        break;
    case 0xFFDA:
    case 0xFFEB:
        if (!ssmp_read8(apu, port(0), &value)) {
            return 0;
        }
        ssmp_cmp(apu, apu->ssmp_Y, value);
        break;
    case 0xFFDE:
        if (!ssmp_read8(apu, port(1), &value)) {
            return 0;
        }
        load(apu, &apu->ssmp_A, value);
        break;
    case 0xFFE0:
        if (!ssmp_write8(apu, port(0), apu->ssmp_Y)) {
            return 0;
        }
        break;
    case 0xFFE4:
        load(apu, &apu->ssmp_Y, static_cast<uint8_t>(apu->ssmp_Y + 1));
        break;
    case 0xFFF5:
        if (!ssmp_write8(apu, port(0), apu->ssmp_A)) {
            return 0;
        }
        break;
    case 0xFFF7:
        load(apu, &apu->ssmp_A, apu->ssmp_Y);
        break;
    case 0xFFF8:
        load(apu, &apu->ssmp_X, apu->ssmp_A);
        break;
    case 0xFFFB:
        return final_jump(apu);
    default:
        break;  // branches and the steps whose accesses the bus cycle made
    }
    if (step.flow == FLOW_ALWAYS || (step.flow != FLOW_NEXT && apu->ssmp_branch_taken)) {
        apu->ssmp_pc = step.target;
        if (step.start == 0xFFF9) {
            apu->apu_epoch += 1;  // a nonzero command in port 1 begins a block
        }
    }
    return 1;
}

}  // namespace

extern constexpr std::array<uint8_t, 64> apu_ipl_rom = build_ipl_rom();

// A step begins at one of the 32 step starts only. A conditional branch is
// decided here, from PSW as the previous step left it; nothing changes PSW
// while the branch is in flight.
int apu_ipl_begin_step(Apu* apu) {
    if (apu == nullptr) {
        return 0;
    }
    const IplStep* step = find_step(apu->ssmp_pc);
    if (step == nullptr) {
        return ssmp_stop(apu);
    }
    apu->ssmp_active_pc = step->start;
    apu->ssmp_pc = static_cast<uint16_t>(step->start + step->length);
    apu->apu_ipl_cycle = 0;
    apu->apu_ipl_operand[0] = 0;
    apu->apu_ipl_operand[1] = 0;
    apu->ssmp_branch_taken = 0;
    uint32_t cycles = step->cycles;
    bool taken = false;
    if (step->flow == FLOW_Z_CLEAR) {
        taken = (apu->ssmp_PSW & SSMP_PSW_Z) == 0;
    } else if (step->flow == FLOW_N_CLEAR) {
        taken = (apu->ssmp_PSW & SSMP_PSW_N) == 0;
    }
    if (taken) {
        apu->ssmp_branch_taken = 1;
        cycles += 2;
    }
    apu->ssmp_cycles_left = cycles;
    apu->ssmp_active = 1;
    return 1;
}

int apu_ipl_bus_cycle(Apu* apu) {
    if (apu == nullptr) {
        return 0;
    }
    const IplStep* step = apu->ssmp_active ? find_step(apu->ssmp_active_pc) : nullptr;
    if (step == nullptr) {
        return ssmp_stop(apu);
    }
    apu->apu_ipl_cycle = static_cast<uint8_t>(apu->apu_ipl_cycle + 1);
    return bus_cycle_access(apu, *step, apu->apu_ipl_cycle);
}

// A failed effect leaves the step in flight and uncounted, so the stopped
// state names it.
int apu_ipl_finish_step(Apu* apu) {
    if (apu == nullptr) {
        return 0;
    }
    if (!apu->ssmp_active || apu->ssmp_cycles_left != 0) {
        return ssmp_stop(apu);
    }
    const IplStep* step = find_step(apu->ssmp_active_pc);
    if (step == nullptr) {
        return ssmp_stop(apu);
    }
    if (!finish_effect(apu, *step)) {
        return 0;
    }
    apu->ssmp_instructions += 1;
    apu->ssmp_active = 0;
    return 1;
}
