// The C++ source of a generated sound program (apu/ssmp_program.h): the
// copies, the byte map, the proved jump tables, one begin case and one
// finish case per instruction, each with its disassembly. The output depends
// only on the program, so the same image gives the same bytes.
#pragma once

#include <string>

#include "recompiler/ssmp_analysis.h"

// origin names where the program came from, for the file's heading.
std::string ssmp_emit_program(const SsmpProgramFacts& program, const std::string& origin);

// A short report of the program: instructions by length, opcodes, tables,
// stretches, protected bytes and successors that leave the program.
std::string ssmp_emit_report(const SsmpProgramFacts& program);
