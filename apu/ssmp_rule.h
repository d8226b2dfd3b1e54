// The operation rule of each of the 78 opcodes of the static sound program,
// as its generated finish cases call them: one function per opcode, named by
// the opcode, taking the Apu, the instruction's address and its operand
// bytes as they stand after the opcode (b1 first; 0 where the instruction
// has fewer). Each applies the instruction's whole effect at once through
// the operation routines (apu/ssmp_ops.h): reads, writes, registers, flags
// and, for branches, jumps, calls and returns, ssmp_pc. The begin step has
// already set ssmp_pc to the fall-through address and decided a conditional
// branch into ssmp_branch_taken.
//
// Each returns 1 when done, or 0 once the APU has stopped (a refused read or
// write, or a test of the rule itself); whatever the rule had done before the
// stop stays. A null Apu gives 0.
//
// Operand forms: d a direct-page offset, i an immediate, r a signed branch
// offset (target = address + 2 + r), a = b1 | b2 << 8 an absolute address.
#pragma once

#include <cstdint>

struct Apu;

// The signature shared by every rule but JMP [!abs+X].
using SsmpRule = int (*)(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);

int ssmp_rule_04(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // OR A,d
int ssmp_rule_08(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // OR A,#i
int ssmp_rule_0B(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // ASL d
int ssmp_rule_10(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // BPL r
int ssmp_rule_1C(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // ASL A
int ssmp_rule_1D(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // DEC X
int ssmp_rule_20(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // CLRP
int ssmp_rule_28(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // AND A,#i
int ssmp_rule_2D(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // PUSH A
int ssmp_rule_2F(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // BRA r
int ssmp_rule_30(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // BMI r
int ssmp_rule_3C(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // ROL A
int ssmp_rule_3D(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // INC X
int ssmp_rule_3F(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // CALL !a
int ssmp_rule_48(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // EOR A,#i
int ssmp_rule_4D(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // PUSH X
int ssmp_rule_5C(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // LSR A
int ssmp_rule_5D(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV X,A
int ssmp_rule_5F(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // JMP !a
int ssmp_rule_60(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // CLRC
int ssmp_rule_64(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // CMP A,d
int ssmp_rule_68(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // CMP A,#i
int ssmp_rule_6B(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // ROR d
int ssmp_rule_6D(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // PUSH Y
int ssmp_rule_6F(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // RET
int ssmp_rule_74(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // CMP A,d+X
int ssmp_rule_76(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // CMP A,!a+Y
int ssmp_rule_7A(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // ADDW YA,d
int ssmp_rule_80(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // SETC
int ssmp_rule_84(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // ADC A,d
int ssmp_rule_88(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // ADC A,#i
int ssmp_rule_8B(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // DEC d
int ssmp_rule_8D(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV Y,#i
int ssmp_rule_8F(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV d,#i (8F i d)
int ssmp_rule_90(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // BCC r
int ssmp_rule_97(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // ADC A,[d]+Y
int ssmp_rule_98(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // ADC d,#i (98 i d)
int ssmp_rule_9C(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // DEC A
int ssmp_rule_9F(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // XCN A
int ssmp_rule_A4(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // SBC A,d
int ssmp_rule_A8(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // SBC A,#i
int ssmp_rule_AB(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // INC d
int ssmp_rule_AD(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // CMP Y,#i
int ssmp_rule_AE(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // POP A
int ssmp_rule_B0(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // BCS r
int ssmp_rule_B7(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // SBC A,[d]+Y
int ssmp_rule_B8(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // SBC d,#i (B8 i d)
int ssmp_rule_BA(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOVW YA,d
int ssmp_rule_BC(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // INC A
int ssmp_rule_C4(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV d,A
int ssmp_rule_C8(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // CMP X,#i
int ssmp_rule_CB(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV d,Y
int ssmp_rule_CD(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV X,#i
int ssmp_rule_CE(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // POP X
int ssmp_rule_CF(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MUL YA
int ssmp_rule_D0(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // BNE r
int ssmp_rule_D4(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV d+X,A
int ssmp_rule_D5(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV !a+X,A
int ssmp_rule_D6(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV !a+Y,A
int ssmp_rule_D7(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV [d]+Y,A
int ssmp_rule_D8(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV d,X
int ssmp_rule_DA(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOVW d,YA
int ssmp_rule_DC(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // DEC Y
int ssmp_rule_DD(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV A,Y
int ssmp_rule_E4(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV A,d
int ssmp_rule_E8(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV A,#i
int ssmp_rule_EB(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV Y,d
int ssmp_rule_EE(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // POP Y
int ssmp_rule_F0(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // BEQ r
int ssmp_rule_F4(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV A,d+X
int ssmp_rule_F5(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV A,!a+X
int ssmp_rule_F6(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV A,!a+Y
int ssmp_rule_F7(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV A,[d]+Y
int ssmp_rule_F8(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV X,d
int ssmp_rule_FA(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV d2,d1 (FA source dest)
int ssmp_rule_FC(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // INC Y
int ssmp_rule_FD(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);  // MOV Y,A

// JMP [!a+X] through a proved jump table at a: X must be even and at most
// bound, and the pointer read from the table at a + X must equal
// proved[X / 2], the target proved for that X; then ssmp_pc = the pointer.
int ssmp_rule_1F(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2, const uint16_t* proved,
                 uint8_t bound);
