/*
 * Describes each admitted SPC700 instruction in one constant row and turns an instruction's bytes
 * into assembler text. The rows are the single source: a 256-entry index of pointers into them,
 * built on first use, answers lookups by opcode, and an opcode without a row gives null. A caller
 * looks up the row first and then passes it to the formatter with the instruction's address and
 * operand bytes. The formatter fills the placeholders of the row's form and uses the same branch
 * arithmetic that is offered to callers on its own.
 */
#include "recompiler/ssmp_opcodes.h"

#include <cstdio>

namespace {

// Flag positions in the PSW. In a branch row the first value selects the flag and the second is
// the state that takes the branch: BNE has Z and 0, BEQ has Z and Z.
constexpr uint8_t N = 0x80;
constexpr uint8_t Z = 0x02;
constexpr uint8_t C = 0x01;

// The published SPC700 lengths and cycle counts of the program's opcodes.
constexpr SsmpOpcodeInfo kOpcodes[] = {
    {0x04, 2, 3, SSMP_FLOW_NEXT, 0, 0, "OR A,{1}", "direct page"},
    {0x08, 2, 2, SSMP_FLOW_NEXT, 0, 0, "OR A,#{1}", "immediate"},
    {0x0B, 2, 4, SSMP_FLOW_NEXT, 0, 0, "ASL {1}", "direct page"},
    {0x10, 2, 2, SSMP_FLOW_BRANCH, N, 0, "BPL {r}", "relative"},
    {0x1C, 1, 2, SSMP_FLOW_NEXT, 0, 0, "ASL A", "implied"},
    {0x1D, 1, 2, SSMP_FLOW_NEXT, 0, 0, "DEC X", "implied"},
    {0x1F, 3, 6, SSMP_FLOW_JMP_INDEXED, 0, 0, "JMP [!{w}+X]", "absolute indexed indirect"},
    {0x20, 1, 2, SSMP_FLOW_NEXT, 0, 0, "CLRP", "implied"},
    {0x28, 2, 2, SSMP_FLOW_NEXT, 0, 0, "AND A,#{1}", "immediate"},
    {0x2D, 1, 4, SSMP_FLOW_NEXT, 0, 0, "PUSH A", "implied"},
    {0x2F, 2, 4, SSMP_FLOW_BRA, 0, 0, "BRA {r}", "relative"},
    {0x30, 2, 2, SSMP_FLOW_BRANCH, N, N, "BMI {r}", "relative"},
    {0x3C, 1, 2, SSMP_FLOW_NEXT, 0, 0, "ROL A", "implied"},
    {0x3D, 1, 2, SSMP_FLOW_NEXT, 0, 0, "INC X", "implied"},
    {0x3F, 3, 8, SSMP_FLOW_CALL, 0, 0, "CALL !{w}", "absolute"},
    {0x48, 2, 2, SSMP_FLOW_NEXT, 0, 0, "EOR A,#{1}", "immediate"},
    {0x4D, 1, 4, SSMP_FLOW_NEXT, 0, 0, "PUSH X", "implied"},
    {0x5C, 1, 2, SSMP_FLOW_NEXT, 0, 0, "LSR A", "implied"},
    {0x5D, 1, 2, SSMP_FLOW_NEXT, 0, 0, "MOV X,A", "implied"},
    {0x5F, 3, 3, SSMP_FLOW_JMP, 0, 0, "JMP !{w}", "absolute"},
    {0x60, 1, 2, SSMP_FLOW_NEXT, 0, 0, "CLRC", "implied"},
    {0x64, 2, 3, SSMP_FLOW_NEXT, 0, 0, "CMP A,{1}", "direct page"},
    {0x68, 2, 2, SSMP_FLOW_NEXT, 0, 0, "CMP A,#{1}", "immediate"},
    {0x6B, 2, 4, SSMP_FLOW_NEXT, 0, 0, "ROR {1}", "direct page"},
    {0x6D, 1, 4, SSMP_FLOW_NEXT, 0, 0, "PUSH Y", "implied"},
    {0x6F, 1, 5, SSMP_FLOW_RET, 0, 0, "RET", "implied"},
    {0x74, 2, 4, SSMP_FLOW_NEXT, 0, 0, "CMP A,{1}+X", "direct page + X"},
    {0x76, 3, 5, SSMP_FLOW_NEXT, 0, 0, "CMP A,!{w}+Y", "absolute + Y"},
    {0x7A, 2, 5, SSMP_FLOW_NEXT, 0, 0, "ADDW YA,{1}", "direct page, word"},
    {0x80, 1, 2, SSMP_FLOW_NEXT, 0, 0, "SETC", "implied"},
    {0x84, 2, 3, SSMP_FLOW_NEXT, 0, 0, "ADC A,{1}", "direct page"},
    {0x88, 2, 2, SSMP_FLOW_NEXT, 0, 0, "ADC A,#{1}", "immediate"},
    {0x8B, 2, 4, SSMP_FLOW_NEXT, 0, 0, "DEC {1}", "direct page"},
    {0x8D, 2, 2, SSMP_FLOW_NEXT, 0, 0, "MOV Y,#{1}", "immediate"},
    {0x8F, 3, 5, SSMP_FLOW_NEXT, 0, 0, "MOV {2},#{1}", "immediate to direct page"},
    {0x90, 2, 2, SSMP_FLOW_BRANCH, C, 0, "BCC {r}", "relative"},
    {0x97, 2, 6, SSMP_FLOW_NEXT, 0, 0, "ADC A,[{1}]+Y", "indirect + Y"},
    {0x98, 3, 5, SSMP_FLOW_NEXT, 0, 0, "ADC {2},#{1}", "immediate to direct page"},
    {0x9C, 1, 2, SSMP_FLOW_NEXT, 0, 0, "DEC A", "implied"},
    {0x9F, 1, 5, SSMP_FLOW_NEXT, 0, 0, "XCN A", "implied"},
    {0xA4, 2, 3, SSMP_FLOW_NEXT, 0, 0, "SBC A,{1}", "direct page"},
    {0xA8, 2, 2, SSMP_FLOW_NEXT, 0, 0, "SBC A,#{1}", "immediate"},
    {0xAB, 2, 4, SSMP_FLOW_NEXT, 0, 0, "INC {1}", "direct page"},
    {0xAD, 2, 2, SSMP_FLOW_NEXT, 0, 0, "CMP Y,#{1}", "immediate"},
    {0xAE, 1, 4, SSMP_FLOW_NEXT, 0, 0, "POP A", "implied"},
    {0xB0, 2, 2, SSMP_FLOW_BRANCH, C, C, "BCS {r}", "relative"},
    {0xB7, 2, 6, SSMP_FLOW_NEXT, 0, 0, "SBC A,[{1}]+Y", "indirect + Y"},
    {0xB8, 3, 5, SSMP_FLOW_NEXT, 0, 0, "SBC {2},#{1}", "immediate to direct page"},
    {0xBA, 2, 5, SSMP_FLOW_NEXT, 0, 0, "MOVW YA,{1}", "direct page, word"},
    {0xBC, 1, 2, SSMP_FLOW_NEXT, 0, 0, "INC A", "implied"},
    {0xC4, 2, 4, SSMP_FLOW_NEXT, 0, 0, "MOV {1},A", "direct page"},
    {0xC8, 2, 2, SSMP_FLOW_NEXT, 0, 0, "CMP X,#{1}", "immediate"},
    {0xCB, 2, 4, SSMP_FLOW_NEXT, 0, 0, "MOV {1},Y", "direct page"},
    {0xCD, 2, 2, SSMP_FLOW_NEXT, 0, 0, "MOV X,#{1}", "immediate"},
    {0xCE, 1, 4, SSMP_FLOW_NEXT, 0, 0, "POP X", "implied"},
    {0xCF, 1, 9, SSMP_FLOW_NEXT, 0, 0, "MUL YA", "implied"},
    {0xD0, 2, 2, SSMP_FLOW_BRANCH, Z, 0, "BNE {r}", "relative"},
    {0xD4, 2, 5, SSMP_FLOW_NEXT, 0, 0, "MOV {1}+X,A", "direct page + X"},
    {0xD5, 3, 6, SSMP_FLOW_NEXT, 0, 0, "MOV !{w}+X,A", "absolute + X"},
    {0xD6, 3, 6, SSMP_FLOW_NEXT, 0, 0, "MOV !{w}+Y,A", "absolute + Y"},
    {0xD7, 2, 7, SSMP_FLOW_NEXT, 0, 0, "MOV [{1}]+Y,A", "indirect + Y"},
    {0xD8, 2, 4, SSMP_FLOW_NEXT, 0, 0, "MOV {1},X", "direct page"},
    {0xDA, 2, 5, SSMP_FLOW_NEXT, 0, 0, "MOVW {1},YA", "direct page, word"},
    {0xDC, 1, 2, SSMP_FLOW_NEXT, 0, 0, "DEC Y", "implied"},
    {0xDD, 1, 2, SSMP_FLOW_NEXT, 0, 0, "MOV A,Y", "implied"},
    {0xE4, 2, 3, SSMP_FLOW_NEXT, 0, 0, "MOV A,{1}", "direct page"},
    {0xE8, 2, 2, SSMP_FLOW_NEXT, 0, 0, "MOV A,#{1}", "immediate"},
    {0xEB, 2, 3, SSMP_FLOW_NEXT, 0, 0, "MOV Y,{1}", "direct page"},
    {0xEE, 1, 4, SSMP_FLOW_NEXT, 0, 0, "POP Y", "implied"},
    {0xF0, 2, 2, SSMP_FLOW_BRANCH, Z, Z, "BEQ {r}", "relative"},
    {0xF4, 2, 4, SSMP_FLOW_NEXT, 0, 0, "MOV A,{1}+X", "direct page + X"},
    {0xF5, 3, 5, SSMP_FLOW_NEXT, 0, 0, "MOV A,!{w}+X", "absolute + X"},
    {0xF6, 3, 5, SSMP_FLOW_NEXT, 0, 0, "MOV A,!{w}+Y", "absolute + Y"},
    {0xF7, 2, 6, SSMP_FLOW_NEXT, 0, 0, "MOV A,[{1}]+Y", "indirect + Y"},
    {0xF8, 2, 3, SSMP_FLOW_NEXT, 0, 0, "MOV X,{1}", "direct page"},
    {0xFA, 3, 5, SSMP_FLOW_NEXT, 0, 0, "MOV {2},{1}", "direct page to direct page"},
    {0xFC, 1, 2, SSMP_FLOW_NEXT, 0, 0, "INC Y", "implied"},
    {0xFD, 1, 2, SSMP_FLOW_NEXT, 0, 0, "MOV Y,A", "implied"},
};

constexpr uint32_t kOpcodeCount = sizeof(kOpcodes) / sizeof(kOpcodes[0]);
// Stops the build when a row is added or lost without this number being changed. It checks neither
// the order of the rows nor repeated opcodes; of two rows with the same opcode, the index would
// keep the later one.
static_assert(kOpcodeCount == 78);

// Opcode to row, built once.
struct Index {
    // Starts as all null, which is how an opcode without a row is recognised later.
    const SsmpOpcodeInfo* rows[256] = {};
    Index() {
        for (const SsmpOpcodeInfo& info : kOpcodes) {
            // Points into the constant table, which lives as long as the program, so callers may
            // keep the pointer.
            rows[info.opcode] = &info;
        }
    }
};

const Index& index() {
    // Created at the first lookup, so it is ready even for a caller that runs during static
    // initialisation.
    static const Index instance;
    return instance;
}

// Used with 2 digits for a byte and 4 for a word, which fit the buffer with the dollar sign and
// the terminator.
std::string hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof(text), "$%0*X", digits, value);
    return text;
}

}  // namespace

const SsmpOpcodeInfo* ssmp_opcode_info(uint8_t opcode) {
    // An 8-bit opcode cannot pass the end of the 256 entries, so no range check is needed; callers
    // must test the result for null.
    return index().rows[opcode];
}

const SsmpOpcodeInfo* ssmp_opcode_table(uint32_t* count) {
    // The count is optional: a caller that wants only the rows may pass null.
    if (count != nullptr) {
        *count = kOpcodeCount;
    }
    return kOpcodes;
}

uint16_t ssmp_opcode_relative_target(uint16_t address, uint8_t b1) {
    // The offset is signed and counts from the end of the 2-byte branch. At $0300, $10 gives $0312
    // and $FE gives $0300 itself; read as unsigned, $FE would give $0400. The cast wraps the
    // result within 16 bits.
    return static_cast<uint16_t>(address + 2 + static_cast<int8_t>(b1));
}

// Copies the form and replaces each three-character placeholder. The operands are numbered in
// memory order, which is not always the written order: opcode $8F with $12 and $34 becomes "MOV
// $34,#$12". Operand bytes that the form does not name are ignored, so any value will do for them
// in shorter instructions.
std::string ssmp_opcode_format(const SsmpOpcodeInfo& info, uint16_t address, uint8_t b1,
                               uint8_t b2) {
    std::string text;
    for (const char* p = info.form; *p != '\0'; ++p) {
        // The middle character is tested before the third is read, so a form ending in a lone
        // brace is not read past its terminator.
        if (p[0] == '{' && p[1] != '\0' && p[2] == '}') {
            switch (p[1]) {
            case '1':
                text += hex(b1, 2);
                break;
            case '2':
                text += hex(b2, 2);
                break;
            case 'w':
                // The low byte comes first in memory: $54 and $04 give $0454.
                text += hex(static_cast<unsigned>(b1 | (b2 << 8)), 4);
                break;
            case 'r':
                // The only placeholder that needs the instruction's address, since the bytes hold
                // just a distance.
                text += hex(ssmp_opcode_relative_target(address, b1), 4);
                break;
            default:
                // An unknown placeholder loses its braces and keeps its letter; no row in the
                // table has one.
                text += p[1];
                break;
            }
            // Skips two characters here and the loop's own step skips the third, the closing
            // brace.
            p += 2;
        } else {
            text += *p;
        }
    }
    return text;
}
