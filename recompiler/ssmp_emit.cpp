#include "recompiler/ssmp_emit.h"

#include <cstdio>
#include <set>

namespace {

std::string hex(unsigned value, int digits) {
    char text[12];
    std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}

std::string dollar(unsigned value, int digits) {
    char text[12];
    std::snprintf(text, sizeof(text), "$%0*X", digits, value);
    return text;
}

// The bytes of an instruction as a listing shows them, padded to 3 bytes.
std::string listing_bytes(const SsmpInstructionFact& fact) {
    std::string text;
    for (int i = 0; i < 3; ++i) {
        char byte[4];
        if (i < fact.length) {
            std::snprintf(byte, sizeof(byte), "%02X ", fact.bytes[i]);
        } else {
            std::snprintf(byte, sizeof(byte), "   ");
        }
        text += byte;
    }
    return text;
}

std::string disassembly(const SsmpInstructionFact& fact) {
    return ssmp_opcode_format(*fact.info, fact.address, fact.bytes[1], fact.bytes[2]);
}

std::string comment(const SsmpInstructionFact& fact) {
    return "// " + dollar(fact.address, 4) + "  " + listing_bytes(fact) + " " + disassembly(fact);
}

const char* flag_name(uint8_t mask) {
    switch (mask) {
    case 0x80:
        return "SSMP_PSW_N";
    case 0x02:
        return "SSMP_PSW_Z";
    case 0x01:
        return "SSMP_PSW_C";
    default:
        return nullptr;
    }
}

// The branch condition as C++ over the PSW, e.g. (apu->ssmp_PSW & SSMP_PSW_Z) == 0.
std::string condition(const SsmpOpcodeInfo& info) {
    const char* name = flag_name(info.branch_mask);
    const std::string mask = name != nullptr ? name : hex(info.branch_mask, 2);
    return "(apu->ssmp_PSW & " + mask + ") " + (info.branch_value != 0 ? "!= 0" : "== 0");
}

std::string table_name(const SsmpTableFact& table) {
    char text[24];
    std::snprintf(text, sizeof(text), "kProved%04X", table.address);
    return text;
}

void emit_copies(const SsmpProgramFacts& p, std::string* out) {
    *out += "// The instructions' copies, one slice per instruction in address order.\n";
    *out += "constexpr uint8_t kSourceBytes[] = {\n";
    for (const SsmpInstructionFact& fact : p.instructions) {
        std::string line = "    ";
        for (int i = 0; i < fact.length; ++i) {
            line += hex(fact.bytes[i], 2) + ", ";
        }
        line.resize(std::max<size_t>(line.size(), 24), ' ');
        *out += line + comment(fact) + "\n";
    }
    if (p.instructions.empty()) {
        *out += "    0x00,\n";
    }
    *out += "};\n\n";
}

void emit_tables(const SsmpProgramFacts& p, std::string* out) {
    for (const SsmpTableFact& table : p.tables) {
        const unsigned last = table.address + 2u * table.entries - 1;
        *out += "// The targets proved for the jump table " + dollar(table.address, 4) + "-" +
                dollar(last, 4) + ", by X / 2 (X even, 0 to " +
                std::to_string(2 * (table.entries - 1)) + ").\n";
        *out += "constexpr uint16_t " + table_name(table) + "[" + std::to_string(table.entries) +
                "] = {";
        for (size_t i = 0; i < table.targets.size(); ++i) {
            *out += (i % 8 == 0 ? "\n    " : " ") + hex(table.targets[i], 4) + ",";
        }
        *out += "\n};\n\n";
    }
}

void emit_map(const SsmpProgramFacts& p, std::string* out) {
    *out += "// One bit per ARAM address: the code bytes and the proved-jump-table bytes.\n";
    *out += "extern const std::array<uint8_t, 8192> ssmp_program_byte_map = {{\n";
    for (uint32_t row = 0; row < 8192; row += 16) {
        bool any = false;
        for (uint32_t i = 0; i < 16; ++i) {
            any = any || p.byte_map[row + i] != 0;
        }
        if (!any) {
            *out += "    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\n";
            continue;
        }
        std::string line = "   ";
        for (uint32_t i = 0; i < 16; ++i) {
            line += ' ';
            line += hex(p.byte_map[row + i], 2);
            line += ',';
        }
        *out += line + "  // " + dollar(row * 8, 4) + "\n";
    }
    *out += "}};\n\n";
}

void emit_begin(const SsmpProgramFacts& p, std::string* out) {
    *out +=
        "// The begin case of each instruction: its guard, its successor, its branch\n"
        "// decision and its cycle count.\n"
        "int ssmp_program_begin(Apu* apu, uint16_t pc) {\n"
        "    switch (pc) {\n";
    for (const SsmpInstructionFact& fact : p.instructions) {
        const std::string copy = "kSourceBytes + " + std::to_string(fact.source_offset);
        *out += "    case " + hex(fact.address, 4) + ":  " + comment(fact) + "\n";
        if (fact.info->flow == SSMP_FLOW_BRANCH) {
            *out += "        return ssmp_static_begin_branch(apu, " + hex(fact.address, 4) + ", " +
                    copy + ", " + condition(*fact.info) + ");\n";
        } else {
            *out += "        return ssmp_static_begin_case(apu, " + hex(fact.address, 4) + ", " +
                    copy + ", " + std::to_string(fact.length) + ", " +
                    std::to_string(fact.info->cycles) + ");\n";
        }
    }
    *out +=
        "    default:\n"
        "        return ssmp_stop(apu);\n"
        "    }\n"
        "}\n\n";
}

void emit_finish(const SsmpProgramFacts& p, std::string* out) {
    *out +=
        "// The finish case of each instruction: its opcode's rule with its operands.\n"
        "int ssmp_program_finish(Apu* apu, uint16_t pc) {\n"
        "    switch (pc) {\n";
    for (const SsmpInstructionFact& fact : p.instructions) {
        char rule[16];
        std::snprintf(rule, sizeof(rule), "ssmp_rule_%02X", fact.bytes[0]);
        const std::string args = "apu, " + hex(fact.address, 4) + ", " + hex(fact.bytes[1], 2) +
                                 ", " + hex(fact.bytes[2], 2);
        *out += "    case " + hex(fact.address, 4) + ":  " + comment(fact) + "\n";
        if (fact.info->flow == SSMP_FLOW_JMP_INDEXED) {
            const SsmpTableFact& table = p.tables[static_cast<size_t>(fact.table)];
            *out += "        return " + std::string(rule) + "(" + args + ", " + table_name(table) +
                    ", " + std::to_string(2 * (table.entries - 1)) + ");\n";
        } else {
            *out += "        return " + std::string(rule) + "(" + args + ");\n";
        }
    }
    *out +=
        "    default:\n"
        "        return ssmp_stop(apu);\n"
        "    }\n"
        "}\n";
}

}  // namespace

std::string ssmp_emit_program(const SsmpProgramFacts& p, const std::string& origin) {
    std::string out;
    out += "// The static sound program generated from " + origin + ".\n";
    out += "// Generated by portavel_ssmp; do not edit, do not commit.\n";
    out += "// " + std::to_string(p.instructions.size()) + " instructions, " +
           std::to_string(p.code_bytes) + " code bytes, " + std::to_string(p.tables.size()) +
           " proved jump tables, " + std::to_string(p.protected_bytes) + " protected bytes.\n";
    out +=
        "#include <array>\n"
        "#include <cstdint>\n"
        "\n"
        "#include \"apu/apu.h\"\n"
        "#include \"apu/ssmp_ops.h\"\n"
        "#include \"apu/ssmp_program.h\"\n"
        "#include \"apu/ssmp_rule.h\"\n"
        "#include \"apu/ssmp_static.h\"\n"
        "\n"
        "namespace {\n\n";
    emit_copies(p, &out);
    emit_tables(p, &out);
    out += "}  // namespace\n\n";
    emit_map(p, &out);
    out += "extern const uint8_t* const ssmp_source_bytes = kSourceBytes;\n";
    out += "extern const uint32_t ssmp_source_byte_count = " + std::to_string(p.code_bytes) + ";\n";
    out += "extern const uint32_t ssmp_program_instruction_count = " +
           std::to_string(p.instructions.size()) + ";\n\n";
    emit_begin(p, &out);
    emit_finish(p, &out);
    return out;
}

std::string ssmp_emit_report(const SsmpProgramFacts& p) {
    uint32_t by_length[3] = {};
    std::set<uint8_t> opcodes;
    for (const SsmpInstructionFact& fact : p.instructions) {
        by_length[fact.length - 1] += 1;
        opcodes.insert(fact.bytes[0]);
    }
    std::string out;
    if (!p.instructions.empty()) {
        out += "sound program: " + dollar(p.instructions.front().address, 4) + "-" +
               dollar(p.instructions.back().address, 4) + ", ";
    }
    out += std::to_string(p.instructions.size()) + " instructions (" +
           std::to_string(by_length[0]) + " of 1 byte, " + std::to_string(by_length[1]) +
           " of 2, " + std::to_string(by_length[2]) + " of 3), " + std::to_string(p.code_bytes) +
           " code bytes, " + std::to_string(opcodes.size()) + " opcodes\n";
    for (const SsmpTableFact& table : p.tables) {
        std::set<uint16_t> distinct(table.targets.begin(), table.targets.end());
        out += "jump table " + dollar(table.address, 4) + "-" +
               dollar(table.address + 2u * table.entries - 1, 4) + ": " +
               std::to_string(table.entries) + " entries, " + std::to_string(distinct.size()) +
               " distinct targets\n";
    }
    for (const SsmpStretch& stretch : p.stretches) {
        out += "unprotected " + dollar(stretch.first, 4) + "-" + dollar(stretch.last, 4) + " (" +
               std::to_string(stretch.last - stretch.first + 1) + " bytes)\n";
    }
    out += std::to_string(p.protected_bytes) + " protected bytes\n";
    for (size_t i = 0; i < p.leaving_sites.size(); ++i) {
        out += "leaves the program: " + dollar(p.leaving_sites[i], 4) + " -> " +
               dollar(p.leaving_targets[i], 4) + "\n";
    }
    return out;
}
