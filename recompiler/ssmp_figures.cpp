/*
 * Holds the expected measurements of one sound program as constants and checks an analysed program
 * against them, with one line of text per mismatch. The constants are built once and shared by
 * reference. Their table starts and entry counts can be given to the analysis beforehand as known
 * bounds, and the facts it produces then come back here for comparison. Once there are
 * instructions to look at, the comparison goes on past a mismatch, so one run shows how far a
 * program differs. It only reports; the caller decides what a mismatch means.
 */
#include "recompiler/ssmp_figures.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// The digit count is a minimum width, so a larger value prints longer; the buffer has room for the
// dollar sign and six digits.
std::string hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof(text), "$%0*X", digits, value);
    return text;
}

SsmpFigures make_kestrova() {
    SsmpFigures f{};
    f.first_instruction = 0x0300;
    f.last_instruction = 0x0DFD;
    f.last_length = 1;
    // These counts depend on each other: 368 + 757 + 267 = 1392 instructions, and 368 * 1 + 757 *
    // 2 + 267 * 3 = 2683 code bytes.
    f.instructions = 1392;
    f.by_length[0] = 368;
    f.by_length[1] = 757;
    f.by_length[2] = 267;
    f.code_bytes = 2683;
    f.opcodes = {
        {0x04, 4},   {0x08, 1},  {0x0B, 3},  {0x10, 16}, {0x1C, 29},  {0x1D, 21},  {0x1F, 3},
        {0x20, 1},   {0x28, 14}, {0x2D, 27}, {0x2F, 31}, {0x30, 8},   {0x3C, 2},   {0x3D, 14},
        {0x3F, 92},  {0x48, 5},  {0x4D, 7},  {0x5C, 5},  {0x5D, 26},  {0x5F, 23},  {0x60, 39},
        {0x64, 1},   {0x68, 13}, {0x6B, 3},  {0x6D, 4},  {0x6F, 29},  {0x74, 1},   {0x76, 1},
        {0x7A, 9},   {0x80, 14}, {0x84, 28}, {0x88, 10}, {0x8B, 6},   {0x8D, 68},  {0x8F, 106},
        {0x90, 4},   {0x97, 3},  {0x98, 14}, {0x9C, 6},  {0x9F, 6},   {0xA4, 9},   {0xA8, 2},
        {0xAB, 7},   {0xAD, 2},  {0xAE, 27}, {0xB0, 2},  {0xB7, 6},   {0xB8, 6},   {0xBA, 7},
        {0xBC, 3},   {0xC4, 125}, {0xC8, 3}, {0xCB, 6},  {0xCD, 15},  {0xCE, 6},   {0xCF, 2},
        {0xD0, 35},  {0xD4, 12}, {0xD5, 1},  {0xD6, 4},  {0xD7, 57},  {0xD8, 20},  {0xDA, 8},
        {0xDC, 10},  {0xDD, 4},  {0xE4, 66}, {0xE8, 27}, {0xEB, 1},   {0xEE, 6},   {0xF0, 22},
        {0xF4, 2},   {0xF5, 4},  {0xF6, 4},  {0xF7, 91}, {0xF8, 4},   {0xFA, 9},   {0xFC, 64},
        {0xFD, 16},
    };
    // An entry is a 2-byte word and X is its byte offset: $0454 to $047D is 42 bytes, hence 21
    // entries, the last one reached with X = 40.
    f.tables = {
        {0x0454, 0x047D, 21, 40, 21},
        {0x0A51, 0x0A70, 16, 30, 8},
        {0x0C30, 0x0C4F, 16, 30, 8},
    };
    f.stretches = {{0x082E, 0x0841}, {0x0DD0, 0x0DD4}};
    // Code bytes plus table bytes: 2683 + 42 + 32 + 32 = 2789. The two stretches, both ends
    // included, add 20 + 5 bytes, which fills $0300 to $0DFD exactly (2814 bytes).
    f.protected_bits = 2789;
    return f;
}

// Adds one difference: what, expected, found.
void differs(std::vector<std::string>* out, const std::string& what, const std::string& expected,
             const std::string& found) {
    out->push_back(what + ": expected " + expected + ", found " + found);
}

std::string number(uint64_t value) {
    return std::to_string(value);
}

}  // namespace

const SsmpFigures& ssmp_figures_kestrova() {
    // Built on the first call; later calls return the same object, so the reference stays valid
    // for callers that keep it.
    static const SsmpFigures figures = make_kestrova();
    return figures;
}

std::vector<SsmpTableBound> ssmp_figures_table_bounds(const SsmpFigures& figures) {
    std::vector<SsmpTableBound> bounds;
    for (const SsmpFigureTable& table : figures.tables) {
        bounds.push_back({table.first, table.entries});
    }
    return bounds;
}

// The figures are compared in the order in which the program's description
// gives them: extent, instruction counts, opcodes, tables, stretches,
// protected bytes; then that no successor leaves the program.
size_t ssmp_figures_compare(const SsmpFigures& f, const SsmpProgramFacts& p,
                            std::vector<std::string>* differences) {
    // With a null list the lines go to a local one, because the answer is taken from the list's
    // growth.
    std::vector<std::string> ignored;
    std::vector<std::string>* const difference = differences != nullptr ? differences : &ignored;
    // The caller's list may already hold lines; only those added from here on are counted.
    const size_t before = difference->size();
    // front() and back() below need at least one instruction, so an empty program ends here with a
    // single difference.
    if (p.instructions.empty()) {
        differs(difference, "instructions", number(f.instructions), "none");
        return difference->size() - before;
    }
    const SsmpInstructionFact& first = p.instructions.front();
    const SsmpInstructionFact& last = p.instructions.back();
    if (first.address != f.first_instruction) {
        differs(difference, "first instruction", hex(f.first_instruction, 4),
                hex(first.address, 4));
    }
    if (last.address != f.last_instruction) {
        differs(difference, "last instruction", hex(f.last_instruction, 4),
                hex(last.address, 4));
    }
    if (last.length != f.last_length) {
        differs(difference, "length of the last instruction", number(f.last_length),
                number(last.length));
    }
    if (p.instructions.size() != f.instructions) {
        differs(difference, "instructions", number(f.instructions),
                number(p.instructions.size()));
    }
    uint32_t by_length[3] = {};
    uint32_t sites[256] = {};
    for (const SsmpInstructionFact& fact : p.instructions) {
        // The length must be 1 to 3, or this would write outside the array.
        by_length[fact.length - 1] += 1;
        sites[fact.bytes[0]] += 1;
    }
    for (int i = 0; i < 3; ++i) {
        if (by_length[i] != f.by_length[i]) {
            differs(difference, "instructions of " + number(i + 1) + " byte(s)",
                    number(f.by_length[i]), number(by_length[i]));
        }
    }
    if (p.code_bytes != f.code_bytes) {
        differs(difference, "code bytes", number(f.code_bytes), number(p.code_bytes));
    }
    // Opcodes without a figure stay at 0, so one that turns up in the program unexpectedly is
    // reported too.
    uint32_t expected_sites[256] = {};
    for (const SsmpFigureOpcode& opcode : f.opcodes) {
        expected_sites[opcode.opcode] = opcode.sites;
    }
    for (int op = 0; op < 256; ++op) {
        if (sites[op] != expected_sites[op]) {
            differs(difference, "sites of opcode " + hex(static_cast<unsigned>(op), 2),
                    number(expected_sites[op]), number(sites[op]));
        }
    }
    if (p.tables.size() != f.tables.size()) {
        differs(difference, "jump tables", number(f.tables.size()), number(p.tables.size()));
    }
    // Tables are paired by position, not by address. When the counts differ only the common part
    // is compared, and an extra table near the front shifts all the pairs after it.
    for (size_t i = 0; i < f.tables.size() && i < p.tables.size(); ++i) {
        const SsmpFigureTable& want = f.tables[i];
        const SsmpTableFact& got = p.tables[i];
        const std::string name = "jump table " + hex(want.first, 4);
        // The address of the last entry's high byte: $0454 + 2 * 21 - 1 = $047D. It is not wrapped
        // to 16 bits for the comparison, only for printing.
        const uint32_t got_last = got.address + 2u * got.entries - 1;
        if (got.address != want.first || got_last != want.last) {
            differs(difference, name, hex(want.first, 4) + "-" + hex(want.last, 4),
                    hex(got.address, 4) + "-" + hex(got_last & 0xFFFF, 4));
        }
        if (got.entries != want.entries || 2u * (got.entries - 1) != want.bound) {
            differs(difference, name + " entries", number(want.entries),
                    number(got.entries));
        }
        // Several entries may lead to the same target, as in the tables of 16 entries with 8
        // targets; the set drops the repeats.
        const std::set<uint16_t> distinct(got.targets.begin(), got.targets.end());
        if (distinct.size() != want.distinct) {
            differs(difference, name + " distinct targets", number(want.distinct),
                    number(distinct.size()));
        }
        // Each table is expected to be read by exactly one indexed jump; this number is fixed here
        // and is not among the figures.
        if (got.jump_sites.size() != 1) {
            differs(difference, name + " readers", "1", number(got.jump_sites.size()));
        }
    }
    if (p.stretches.size() != f.stretches.size()) {
        differs(difference, "unprotected stretches", number(f.stretches.size()),
                number(p.stretches.size()));
    }
    for (size_t i = 0; i < f.stretches.size() && i < p.stretches.size(); ++i) {
        const SsmpStretch& want = f.stretches[i];
        const SsmpStretch& got = p.stretches[i];
        if (got.first != want.first || got.last != want.last) {
            differs(difference, "unprotected stretch " + number(i + 1),
                    hex(want.first, 4) + "-" + hex(want.last, 4),
                    hex(got.first, 4) + "-" + hex(got.last, 4));
        }
    }
    if (p.protected_bytes != f.protected_bits) {
        differs(difference, "protected bytes", number(f.protected_bits),
                number(p.protected_bytes));
    }
    // The map has one bit per address, lowest bit first: $0DFD is bit 5 of byte $1BF. The counter
    // is wider than 16 bits so that it can reach 65536 and end the loop.
    for (uint32_t a = 0; a < 65536; ++a) {
        const bool set = (p.byte_map[a >> 3] >> (a & 7)) & 1;
        if (set && (a < f.first_instruction || a > f.last_instruction)) {
            differs(difference, "protected byte outside the program", "none", hex(a, 4));
            // One stray byte is enough to show the fault; going on could add thousands of lines.
            break;
        }
    }
    // Sites and targets are parallel lists, so the two front elements describe the same departure;
    // only that first one is printed.
    if (!p.leaving_sites.empty()) {
        differs(difference, "successors outside the program", "none",
                hex(p.leaving_targets.front(), 4) + " from " +
                hex(p.leaving_sites.front(), 4));
    }
    return difference->size() - before;
}
