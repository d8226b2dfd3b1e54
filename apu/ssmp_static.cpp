// The hand-written half of the static sound program: the address test and
// the dispatch of both stages into the generated cases, the source-byte
// guard, the begin of one instruction and the protected-byte test. The
// cases, the copies and the byte map come from the generated program
// (apu/ssmp_program.h).
#include "apu/ssmp_static.h"

#include "apu/apu.h"
#include "apu/ssmp_ops.h"
#include "apu/ssmp_program.h"

namespace {

bool in_program(uint16_t pc) {
    return pc >= SSMP_PROGRAM_FIRST && pc <= SSMP_PROGRAM_LAST;
}

// The begin fields once the guard has passed. Nothing else changes at begin:
// no register and no bus access.
int open_instruction(Apu* apu, uint16_t pc, uint32_t length, int taken, uint32_t cycles) {
    apu->ssmp_active_pc = pc;
    apu->ssmp_pc = static_cast<uint16_t>(pc + length);
    apu->ssmp_branch_taken = taken ? 1 : 0;
    apu->ssmp_cycles_left = cycles;
    apu->ssmp_active = 1;
    return 1;
}

}  // namespace

// An address outside $0300-$0DFD stops before any case is selected; inside,
// the generated dispatch selects the case or stops for an address at which
// no instruction begins. After a stop here ssmp_pc still names the address.
int ssmp_static_begin(Apu* apu) {
    if (apu == nullptr) {
        return 0;
    }
    if (!in_program(apu->ssmp_pc)) {
        return ssmp_stop(apu);
    }
    return ssmp_program_begin(apu, apu->ssmp_pc);
}

// The finish is entered only in the last cycle of an instruction in flight.
// A case that stops leaves ssmp_active 1 and whatever it had already done,
// for the diagnostics; only a complete case closes the instruction.
int ssmp_static_finish(Apu* apu) {
    if (apu == nullptr) {
        return 0;
    }
    if (!apu->ssmp_active || apu->ssmp_cycles_left != 0 || !in_program(apu->ssmp_active_pc)) {
        return ssmp_stop(apu);
    }
    if (!ssmp_program_finish(apu, apu->ssmp_active_pc)) {
        return 0;
    }
    apu->ssmp_active = 0;
    apu->ssmp_instructions += 1;
    return 1;
}

// Every begin compares the instruction's bytes in ARAM with the copy made
// from the upload, so a code byte that has changed or lost its known bit
// since then stops the APU the next time its instruction begins. The bytes
// after the first mismatch are not looked at.
int ssmp_guard_source_bytes(Apu* apu, uint16_t pc, const uint8_t* copy, uint32_t length) {
    if (apu == nullptr) {
        return 0;
    }
    if (copy == nullptr || length == 0) {
        return ssmp_stop(apu);
    }
    for (uint32_t i = 0; i < length; ++i) {
        const uint16_t address = static_cast<uint16_t>(pc + i);
        if (!apu_aram_is_known(apu, address) || apu->ARAM[address] != copy[i]) {
            return ssmp_stop(apu);
        }
    }
    return 1;
}

int ssmp_is_program_byte(uint16_t address) {
    return (ssmp_program_byte_map[address >> 3] >> (address & 7)) & 1;
}

int ssmp_static_begin_case(Apu* apu, uint16_t pc, const uint8_t* copy, uint32_t length,
                           uint32_t cycles) {
    if (!ssmp_guard_source_bytes(apu, pc, copy, length)) {
        return 0;
    }
    return open_instruction(apu, pc, length, 0, cycles);
}

// A conditional branch takes 2 cycles, and 2 more when its condition held at
// begin; nothing changes PSW while it is in flight, so the finish acts on
// ssmp_branch_taken as decided here.
int ssmp_static_begin_branch(Apu* apu, uint16_t pc, const uint8_t* copy, int taken) {
    if (!ssmp_guard_source_bytes(apu, pc, copy, 2)) {
        return 0;
    }
    return open_instruction(apu, pc, 2, taken, taken ? 4 : 2);
}
