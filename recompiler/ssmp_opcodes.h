// The SPC700 opcodes that the static sound program may contain: the 78 of
// its cycle table, each with its published assembler form, addressing mode,
// length, cycle count and the way it passes control on. Every other opcode
// has no case and is refused by the generator.
#pragma once

#include <cstdint>
#include <string>

// How an instruction passes control on.
enum SsmpFlow : uint8_t {
    SSMP_FLOW_NEXT,         // to the next instruction
    SSMP_FLOW_BRANCH,       // conditional branch: the target or the next instruction
    SSMP_FLOW_BRA,          // always to the relative target
    SSMP_FLOW_JMP,          // always to the absolute target
    SSMP_FLOW_JMP_INDEXED,  // JMP [!abs+X]: to a proved jump table's target
    SSMP_FLOW_CALL,         // to the target; the callee's RET comes back to the next instruction
    SSMP_FLOW_RET,          // back to the address of the matching CALL + 3
};

struct SsmpOpcodeInfo {
    uint8_t opcode;
    uint8_t length;  // bytes, opcode included
    uint8_t cycles;  // S-SMP cycles; a conditional branch: 2, and 4 when taken
    SsmpFlow flow;
    // Conditional branch: taken when (PSW & branch_mask) == branch_value.
    uint8_t branch_mask;
    uint8_t branch_value;
    // Assembler form: {1} and {2} the operand bytes, {w} the word of both,
    // {r} the relative target, each as $ and hexadecimal digits.
    const char* form;
    const char* mode;
};

// The opcode's row, or null for an opcode the program may not contain.
const SsmpOpcodeInfo* ssmp_opcode_info(uint8_t opcode);

// The 78 rows in opcode order.
const SsmpOpcodeInfo* ssmp_opcode_table(uint32_t* count);

// The instruction in its assembler form, e.g. "MOV A,$F4" or "BNE $0312".
std::string ssmp_opcode_format(const SsmpOpcodeInfo& info, uint16_t address, uint8_t b1,
                               uint8_t b2);

// The relative target of a 2-byte branch at address with offset byte b1.
uint16_t ssmp_opcode_relative_target(uint16_t address, uint8_t b1);
