// The analysis of the sound program that the upload leaves in ARAM: which
// addresses begin instructions, the proved jump tables with their targets,
// the protected bytes and the stretches that hold neither code nor a table.
//
// Instructions are found from $0300 by following every successor the
// opcodes name: the next instruction (also after a CALL, where its RET comes
// back), branch, jump and call targets, and the entries of the jump table of
// every JMP [!abs+X]. Only addresses in $0300-$0DFD are followed; a
// successor outside is recorded as leaving the program (the APU stops there
// at run time). A jump table's extent is a fact of the program when given
// (its number of entries); otherwise it is read one entry at a time, each
// entry's code followed before the next is read, up to the first entry that
// is no longer free: a byte that is code or another table, not uploaded, out
// of the range, or a target that lies outside it or inside an instruction.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/ssmp_opcodes.h"
#include "recompiler/ssmp_upload.h"

struct SsmpInstructionFact {
    uint16_t address;
    uint8_t length;
    uint8_t bytes[3];              // opcode and operands; 0 beyond length
    const SsmpOpcodeInfo* info;
    uint32_t source_offset;        // where its copy starts among the copies
    int table;                     // JMP [!abs+X]: index into tables, else -1
};

struct SsmpTableFact {
    uint16_t address;
    uint16_t entries;
    std::vector<uint16_t> targets;     // the proved target of X = 0, 2, 4, ...
    std::vector<uint16_t> jump_sites;  // the JMP [!abs+X] that read it
};

struct SsmpStretch {
    uint16_t first;
    uint16_t last;
};

// A jump table's extent given as a fact: its first address and entry count.
struct SsmpTableBound {
    uint16_t address;
    uint16_t entries;
};

struct SsmpProgramFacts {
    std::vector<SsmpInstructionFact> instructions;  // by address
    std::vector<SsmpTableFact> tables;              // by address
    std::vector<SsmpStretch> stretches;             // unprotected, inside the program's extent
    std::array<uint8_t, 8192> byte_map{};
    uint32_t code_bytes = 0;
    uint32_t protected_bytes = 0;
    // Instructions with a successor outside $0300-$0DFD, and those successors.
    std::vector<uint16_t> leaving_sites;
    std::vector<uint16_t> leaving_targets;
};

// Analyses the program that the APU enters at entry. False with a message
// naming the first address that cannot be made into cases: an entry other
// than $0300 or not uploaded, an opcode outside the 78, a byte not uploaded,
// instructions that overlap each other or a table, a table outside the
// range, with no entry, or that disagrees with its given extent.
bool ssmp_analysis_run(const SsmpAram& aram, uint16_t entry,
                       const std::vector<SsmpTableBound>& bounds, SsmpProgramFacts* out,
                       std::string* error);
