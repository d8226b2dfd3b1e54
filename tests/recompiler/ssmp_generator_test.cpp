// The sound program generator: finding the upload image through the game's
// start-up routine, reading its blocks, the analysis of the program that
// lands at $0300, the published figures and their check, and the emitted
// source.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recompiler/ssmp_analysis.h"
#include "recompiler/ssmp_emit.h"
#include "recompiler/ssmp_figures.h"
#include "recompiler/ssmp_opcodes.h"
#include "recompiler/ssmp_upload.h"
#include "tests/apu/ssmp_test_program.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(SsmpUpload, FindsTheUploadImageOfTheTestImage) {
    const SpcAssembler program = ssmp_test_program();
    const std::vector<SpcBlock> blocks = program.blocks();
    const std::vector<uint8_t> image = ssmp_test_image(ssmp_test_upload_image(blocks, 0x0300));
    SsmpUpload upload;
    std::string error;
    ASSERT_TRUE(ssmp_upload_find(image.data(), image.size(), &upload, &error)) << error;
    EXPECT_EQ(upload.startup_routine, 0x0E8039u);
    EXPECT_EQ(upload.upload_routine, 0x0E82A3u);
    EXPECT_EQ(upload.pointer_offset, 0x10);
    EXPECT_EQ(upload.image_address, kTestImageUploadAddress);
    EXPECT_EQ(upload.first_y, 0);
    EXPECT_EQ(upload.entry, 0x0300);
    ASSERT_EQ(upload.blocks.size(), blocks.size());
    uint32_t offset = 0x0E * 0x8000 + 0x1000;
    for (size_t i = 0; i < blocks.size(); ++i) {
        offset += 4;
        EXPECT_EQ(upload.blocks[i].aram_address, blocks[i].address);
        EXPECT_EQ(upload.blocks[i].length, blocks[i].bytes.size());
        EXPECT_EQ(upload.blocks[i].image_offset, offset);
        offset += static_cast<uint32_t>(blocks[i].bytes.size());
    }
    auto aram = std::make_unique<SsmpAram>();
    ssmp_upload_to_aram(image.data(), upload, aram.get());
    EXPECT_EQ(aram->known[0x0300], 1);
    EXPECT_EQ(aram->bytes[0x0300], 0xE8);
    EXPECT_EQ(aram->known[0x02FF], 0);
}

// Other ways a start-up routine may set the pointer, and what the finder
// refuses. The upload routine reads through the pointer at $30 here.
TEST(SsmpUpload, StartUpRoutineVariants) {
    const std::vector<uint8_t> upload_image = ssmp_test_upload_image({{0x0300, {0x6F}}}, 0x0300);
    std::vector<uint8_t> upload_code = ssmp_test_upload_code();
    upload_code[16] = 0x30;  // LDA [$30],Y
    struct Case {
        const char* what;
        std::vector<uint8_t> startup;
        std::vector<uint8_t> upload;
        const char* error;  // null: found at $0E:9000 with first_y
        uint16_t first_y;
    };
    std::vector<uint8_t> no_y = upload_code;
    no_y.erase(no_y.begin() + 3, no_y.begin() + 6);  // no LDY
    no_y[10] = 0xFA;                                 // the BNE still loops on the CMP
    std::vector<uint8_t> no_read = upload_code;
    no_read[15] = 0xA5;  // LDA $30 instead of LDA [$30],Y, then PLP, RTS
    std::vector<uint8_t> y_four = upload_code;
    y_four[4] = 0x04;  // LDY #$0004
    const Case cases[] = {
        {"8-bit stores, bank first",
         {0x4B, 0x68, 0x85, 0x32, 0xA9, 0x00, 0x85, 0x30, 0xA9, 0x90, 0x85, 0x31, 0x20, 0xA3, 0x82},
         upload_code, nullptr, 0},
        {"STX of a 16-bit X after REP #$10, bank through PHK/PLA/STA",
         {0xC2, 0x10, 0xA2, 0x00, 0x90, 0x86, 0x30, 0x4B, 0x68, 0x85, 0x32, 0x20, 0xA3, 0x82},
         upload_code, nullptr, 0},
        {"PEA and PLX",
         {0xC2, 0x10, 0xF4, 0x00, 0x90, 0xFA, 0x86, 0x30, 0x4B, 0x68, 0x85, 0x32, 0x20, 0xA3, 0x82},
         upload_code, nullptr, 0},
        {"Y = 4 at the first read",
         {0xE2, 0x20, 0x4B, 0x68, 0x85, 0x32, 0xC2, 0x30, 0xA9, 0x00, 0x90, 0x85, 0x30, 0x20, 0xA3, 0x82},
         y_four, nullptr, 4},
        {"a branch before the call",
         {0x4B, 0x68, 0x85, 0x32, 0xD0, 0x00, 0x20, 0xA3, 0x82}, upload_code, "straight line", 0},
        {"the bank byte never stored",
         {0xC2, 0x30, 0xA9, 0x00, 0x90, 0x85, 0x30, 0x20, 0xA3, 0x82}, upload_code,
         "byte 2 of the long pointer", 0},
        {"the pointer overwritten through an unknown index",
         {0x4B, 0x68, 0x85, 0x32, 0xC2, 0x30, 0xA9, 0x00, 0x90, 0x85, 0x30, 0xAE, 0x00, 0x10,
          0x95, 0x00, 0x20, 0xA3, 0x82},
         upload_code, "byte 0 of the long pointer", 0},
        {"Y unknown at the read",
         {0x4B, 0x68, 0x85, 0x32, 0xC2, 0x30, 0xA9, 0x00, 0x90, 0x85, 0x30, 0x20, 0xA3, 0x82}, no_y,
         "Y is not known", 0},
        {"no read through a pointer",
         {0x4B, 0x68, 0x85, 0x32, 0xC2, 0x30, 0xA9, 0x00, 0x90, 0x85, 0x30, 0x20, 0xA3, 0x82},
         no_read, "reads nothing through a direct-page long pointer", 0},
    };
    for (const Case& c : cases) {
        // Four bytes that Y = 4 skips.
        std::vector<uint8_t> prefix = {0xAA, 0xBB, 0xCC, 0xDD};
        std::vector<uint8_t> data = upload_image;
        if (c.first_y == 4) {
            data.insert(data.begin(), prefix.begin(), prefix.end());
        }
        std::vector<uint8_t> image = ssmp_test_image(data, c.startup, c.upload);
        SsmpUpload upload;
        std::string error;
        const bool found = ssmp_upload_find(image.data(), image.size(), &upload, &error);
        if (c.error == nullptr) {
            ASSERT_TRUE(found) << c.what << ": " << error;
            EXPECT_EQ(upload.pointer_offset, 0x30) << c.what;
            EXPECT_EQ(upload.image_address, 0x0E9000u) << c.what;
            EXPECT_EQ(upload.first_y, c.first_y) << c.what;
            ASSERT_EQ(upload.blocks.size(), 1u) << c.what;
            EXPECT_EQ(upload.entry, 0x0300) << c.what;
        } else {
            EXPECT_FALSE(found) << c.what;
            EXPECT_TRUE(contains(error, c.error)) << c.what << ": " << error;
        }
    }
}

TEST(SsmpUpload, RefusesImagesItCannotRead) {
    std::vector<uint8_t> image = ssmp_test_image(ssmp_test_upload_image({{0x0300, {0x6F}}}, 0x0300));
    SsmpUpload upload;
    std::string error;
    image[0x0E * 0x8000] = 0x5C;  // JML instead of JMP
    EXPECT_FALSE(ssmp_upload_find(image.data(), image.size(), &upload, &error));
    EXPECT_TRUE(contains(error, "does not begin with a JMP")) << error;

    // A block that runs past $0E:FFFF.
    std::vector<uint8_t> tail(0x7000 - 2, 0x00);
    const std::vector<uint8_t> long_image = ssmp_test_upload_image({{0x0300, tail}}, 0x0300);
    image = ssmp_test_image(long_image);
    EXPECT_FALSE(ssmp_upload_find(image.data(), image.size(), &upload, &error));
    EXPECT_TRUE(contains(error, "is not in the ROM")) << error;

    uint32_t offset = 0;
    EXPECT_TRUE(ssmp_upload_rom_offset(0x8E8000, 1048576, &offset));
    EXPECT_EQ(offset, 0x70000u);
    EXPECT_FALSE(ssmp_upload_rom_offset(0x0E7FFF, 1048576, &offset));
    EXPECT_FALSE(ssmp_upload_rom_offset(0x7E8000, 1048576, &offset));
    EXPECT_FALSE(ssmp_upload_rom_offset(0x208000, 1048576, &offset));
}

// ARAM with the given bytes stored from $0300.
std::unique_ptr<SsmpAram> aram_with(const std::vector<uint8_t>& bytes, uint16_t at = 0x0300) {
    auto aram = std::make_unique<SsmpAram>();
    std::memset(aram.get(), 0, sizeof(SsmpAram));
    for (size_t i = 0; i < bytes.size(); ++i) {
        aram->bytes[at + i] = bytes[i];
        aram->known[at + i] = 1;
    }
    return aram;
}

TEST(SsmpAnalysis, RefusesWhatCannotBeMadeIntoCases) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint16_t entry;
        const char* error;
    };
    const Case cases[] = {
        {"entry not $0300", {0x6F}, 0x0400, "the APU starts only at $0300"},
        {"$0300 not stored", {}, 0x0300, "does not store $0300"},
        {"NOP", {0xE8, 0x01, 0x00}, 0x0300, "opcode $00 at $0302"},
        {"operand not uploaded", {0xE8}, 0x0300, "byte $0301"},
        {"branch into an operand", {0xE8, 0x01, 0xD0, 0xFD, 0x6F}, 0x0300,
         "inside the instruction at $0300"},
        {"table outside the range", {0x1F, 0x00, 0x02}, 0x0300, "lies outside $0300-$0DFD"},
        {"table with no entry", {0x1F, 0x03, 0x03, 0x6F}, 0x0300, "has no entry"},
    };
    for (const Case& c : cases) {
        auto aram = aram_with(c.bytes);
        SsmpProgramFacts facts;
        std::string error;
        EXPECT_FALSE(ssmp_analysis_run(*aram, c.entry, {}, &facts, &error)) << c.what;
        EXPECT_TRUE(contains(error, c.error)) << c.what << ": " << error;
    }
}

// A small program by hand: a call, a branch, a jump out of the program, a
// table of three entries (the code after it is the last entry's), a data
// stretch. Every figure of the facts is counted here from the listing.
//   $0300 3F 0B 03  CALL $030B
//   $0303 D0 03     BNE $0308
//   $0305 5F 00 0E  JMP $0E00
//   $0308 1F 0F 03  JMP [$030F+X]
//   $030B 6F        RET
//   $030C 00 00 00  (data)
//   $030F 0B 03 05 03 15 03   table: $030B, $0305, $0315
//   $0315 2F F1     BRA $0308
TEST(SsmpAnalysis, FactsOfAHandWrittenProgram) {
    auto aram = aram_with({0x3F, 0x0B, 0x03, 0xD0, 0x03, 0x5F, 0x00, 0x0E, 0x1F, 0x0F, 0x03, 0x6F,
                           0x00, 0x00, 0x00, 0x0B, 0x03, 0x05, 0x03, 0x15, 0x03, 0x2F, 0xF1});
    SsmpProgramFacts facts;
    std::string error;
    ASSERT_TRUE(ssmp_analysis_run(*aram, 0x0300, {}, &facts, &error)) << error;
    std::vector<uint16_t> starts;
    for (const SsmpInstructionFact& f : facts.instructions) {
        starts.push_back(f.address);
    }
    EXPECT_EQ(starts, (std::vector<uint16_t>{0x0300, 0x0303, 0x0305, 0x0308, 0x030B, 0x0315}));
    EXPECT_EQ(facts.code_bytes, 3u + 2 + 3 + 3 + 1 + 2);
    ASSERT_EQ(facts.tables.size(), 1u);
    EXPECT_EQ(facts.tables[0].address, 0x030F);
    EXPECT_EQ(facts.tables[0].entries, 3);
    EXPECT_EQ(facts.tables[0].targets, (std::vector<uint16_t>{0x030B, 0x0305, 0x0315}));
    EXPECT_EQ(facts.tables[0].jump_sites, (std::vector<uint16_t>{0x0308}));
    EXPECT_EQ(facts.instructions[3].table, 0);
    EXPECT_EQ(facts.protected_bytes, 14u + 6);
    ASSERT_EQ(facts.stretches.size(), 1u);
    EXPECT_EQ(facts.stretches[0].first, 0x030C);
    EXPECT_EQ(facts.stretches[0].last, 0x030E);
    EXPECT_EQ(facts.leaving_sites, (std::vector<uint16_t>{0x0305}));
    EXPECT_EQ(facts.leaving_targets, (std::vector<uint16_t>{0x0E00}));
    EXPECT_EQ(facts.instructions[1].source_offset, 3u);
    EXPECT_EQ(facts.byte_map[0x0300 >> 3], 0xFF);       // $0300-$0307
    EXPECT_EQ(facts.byte_map[0x0308 >> 3], 0x8F);       // $0308-$030B and $030F, not $030C-$030E
    EXPECT_EQ(facts.byte_map[0x0310 >> 3], 0x7F);       // $0310-$0316 (BRA ends at $0316)

    // The same table given as a fact of two entries: the third is left out
    // (and so is its code); given as four, the fourth entry is code.
    SsmpProgramFacts two;
    ASSERT_TRUE(ssmp_analysis_run(*aram, 0x0300, {{0x030F, 2}}, &two, &error)) << error;
    EXPECT_EQ(two.tables[0].entries, 2);
    EXPECT_EQ(two.instructions.size(), 5u);
    SsmpProgramFacts four;
    EXPECT_FALSE(ssmp_analysis_run(*aram, 0x0300, {{0x030F, 4}}, &four, &error));
    EXPECT_TRUE(contains(error, "entry 3 of the jump table $030F is not free")) << error;
    EXPECT_FALSE(ssmp_analysis_run(*aram, 0x0300, {{0x0400, 2}}, &four, &error));
    EXPECT_TRUE(contains(error, "no JMP [!abs+X] of the program reads the jump table $0400")) << error;
}

// The published figures agree with themselves and with the opcode table:
// the opcode sites give the instructions by length and the code bytes, the
// tables and stretches fill the rest of $0300-$0DFD.
TEST(SsmpFigures, KestrovaFiguresAreConsistent) {
    const SsmpFigures& f = ssmp_figures_kestrova();
    EXPECT_EQ(f.opcodes.size(), 78u);
    uint32_t by_length[3] = {};
    uint32_t code = 0;
    for (const SsmpFigureOpcode& op : f.opcodes) {
        const SsmpOpcodeInfo* info = ssmp_opcode_info(op.opcode);
        ASSERT_NE(info, nullptr) << int(op.opcode);
        by_length[info->length - 1] += op.sites;
        code += op.sites * info->length;
    }
    EXPECT_EQ(by_length[0], f.by_length[0]);
    EXPECT_EQ(by_length[1], f.by_length[1]);
    EXPECT_EQ(by_length[2], f.by_length[2]);
    EXPECT_EQ(by_length[0] + by_length[1] + by_length[2], f.instructions);
    EXPECT_EQ(code, f.code_bytes);
    uint32_t table_bytes = 0;
    for (const SsmpFigureTable& t : f.tables) {
        EXPECT_EQ(t.last - t.first + 1u, 2u * t.entries);
        EXPECT_EQ(t.bound, 2 * (t.entries - 1));
        table_bytes += 2u * t.entries;
    }
    EXPECT_EQ(table_bytes, 106u);
    EXPECT_EQ(f.code_bytes + table_bytes, f.protected_bits);
    uint32_t stretch_bytes = 0;
    for (const SsmpStretch& s : f.stretches) {
        stretch_bytes += s.last - s.first + 1u;
    }
    EXPECT_EQ(f.protected_bits + stretch_bytes, 0x0DFDu - 0x0300u + 1u);
    const std::vector<SsmpTableBound> bounds = ssmp_figures_table_bounds(f);
    ASSERT_EQ(bounds.size(), 3u);
    EXPECT_EQ(bounds[1].address, 0x0A51);
    EXPECT_EQ(bounds[1].entries, 16);
}

// The check names the first figure that differs. Figures that describe the
// test program pass; each change of one figure is reported by name.
TEST(SsmpFigures, CheckNamesTheFirstDifference) {
    const SpcAssembler program = ssmp_test_program();
    auto aram = std::make_unique<SsmpAram>();
    std::memset(aram.get(), 0, sizeof(SsmpAram));
    for (const SpcBlock& block : program.blocks()) {
        for (size_t i = 0; i < block.bytes.size(); ++i) {
            aram->bytes[block.address + i] = block.bytes[i];
            aram->known[block.address + i] = 1;
        }
    }
    // The test program without its jump out of the program.
    aram->bytes[program.at("h_leave") + 2] = 0x03;  // JMP $0300
    SsmpProgramFacts facts;
    std::string error;
    ASSERT_TRUE(ssmp_analysis_run(*aram, 0x0300, {}, &facts, &error)) << error;

    SsmpFigures f{};
    f.first_instruction = 0x0300;
    f.last_instruction = facts.instructions.back().address;
    f.last_length = facts.instructions.back().length;
    f.instructions = static_cast<uint32_t>(facts.instructions.size());
    uint32_t sites[256] = {};
    for (const SsmpInstructionFact& fact : facts.instructions) {
        f.by_length[fact.length - 1] += 1;
        sites[fact.bytes[0]] += 1;
    }
    for (int op = 0; op < 256; ++op) {
        if (sites[op] != 0) {
            f.opcodes.push_back({static_cast<uint8_t>(op), static_cast<uint16_t>(sites[op])});
        }
    }
    f.code_bytes = facts.code_bytes;
    const uint16_t table = program.at("table");
    f.tables = {{table, static_cast<uint16_t>(table + 2 * kTestCommandCount - 1), kTestCommandCount,
                 2 * (kTestCommandCount - 1), kTestCommandCount}};
    f.stretches = {{program.at("stretch"), static_cast<uint16_t>(program.at("stretch") + 3)}};
    f.protected_bits = facts.protected_bytes;
    std::vector<std::string> differences;
    ASSERT_EQ(ssmp_figures_compare(f, facts, &differences), 0u) << differences.front();

    struct Change {
        void (*apply)(SsmpFigures*);
        const char* named;
    };
    const Change changes[] = {
        {[](SsmpFigures* g) { g->last_instruction += 1; }, "last instruction"},
        {[](SsmpFigures* g) { g->instructions += 1; }, "instructions"},
        {[](SsmpFigures* g) { g->by_length[1] += 1; }, "instructions of 2 byte(s)"},
        {[](SsmpFigures* g) { g->opcodes[0].sites += 1; }, "sites of opcode"},
        {[](SsmpFigures* g) { g->tables[0].distinct -= 1; }, "distinct targets"},
        {[](SsmpFigures* g) { g->tables[0].last += 2; }, "jump table"},
        {[](SsmpFigures* g) { g->stretches[0].first -= 1; }, "unprotected stretch 1"},
        {[](SsmpFigures* g) { g->protected_bits -= 1; }, "protected bytes"},
    };
    // Each change is the one difference named; all of them together are each
    // named, none hiding the ones after it.
    SsmpFigures all = f;
    for (const Change& change : changes) {
        SsmpFigures g = f;
        change.apply(&g);
        change.apply(&all);
        differences.clear();
        EXPECT_EQ(ssmp_figures_compare(g, facts, &differences), 1u) << change.named;
        EXPECT_TRUE(!differences.empty() && contains(differences.front(), change.named)) << change.named;
    }
    differences.clear();
    EXPECT_EQ(ssmp_figures_compare(all, facts, &differences), std::size(changes));
    // With the jump out of the program back in place, the comparison names it.
    aram->bytes[program.at("h_leave") + 2] = 0x0E;
    ASSERT_TRUE(ssmp_analysis_run(*aram, 0x0300, {}, &facts, &error)) << error;
    differences.clear();
    EXPECT_GT(ssmp_figures_compare(f, facts, &differences), 0u);
    EXPECT_TRUE(!differences.empty() &&
                contains(differences.back(), "successors outside the program: expected none, found $0E00"));
    // Against the supported game's figures, the test program differs at once.
    differences.clear();
    EXPECT_GT(ssmp_figures_compare(ssmp_figures_kestrova(), facts, &differences), 0u);
    EXPECT_TRUE(!differences.empty() && contains(differences.front(), "last instruction"));
}

TEST(SsmpEmit, OneCaseOfEachStagePerInstruction) {
    auto aram = aram_with({0x3F, 0x0B, 0x03, 0xD0, 0x03, 0x5F, 0x00, 0x0E, 0x1F, 0x0F, 0x03, 0x6F,
                           0x00, 0x00, 0x00, 0x0B, 0x03, 0x05, 0x03, 0x15, 0x03, 0x2F, 0xF1});
    SsmpProgramFacts facts;
    std::string error;
    ASSERT_TRUE(ssmp_analysis_run(*aram, 0x0300, {}, &facts, &error)) << error;
    const std::string source = ssmp_emit_program(facts, "a test");
    EXPECT_EQ(source, ssmp_emit_program(facts, "a test"));
    size_t cases = 0;
    for (size_t p = source.find("    case 0x"); p != std::string::npos; p = source.find("    case 0x", p + 1)) {
        ++cases;
    }
    EXPECT_EQ(cases, 2 * facts.instructions.size());
    EXPECT_TRUE(contains(source, "// $0303  D0 03     BNE $0308"));
    EXPECT_TRUE(contains(source,
        "return ssmp_static_begin_branch(apu, 0x0303, kSourceBytes + 3, (apu->ssmp_PSW & SSMP_PSW_Z) == 0);"));
    EXPECT_TRUE(contains(source, "return ssmp_static_begin_case(apu, 0x0300, kSourceBytes + 0, 3, 8);"));
    EXPECT_TRUE(contains(source, "return ssmp_rule_1F(apu, 0x0308, 0x0F, 0x03, kProved030F, 4);"));
    EXPECT_TRUE(contains(source, "constexpr uint16_t kProved030F[3] = {\n    0x030B, 0x0305, 0x0315,"));
    EXPECT_TRUE(contains(source, "return ssmp_rule_2F(apu, 0x0315, 0xF1, 0x00);"));
    EXPECT_TRUE(contains(source, "extern const uint32_t ssmp_program_instruction_count = 6;"));
    const std::string report = ssmp_emit_report(facts);
    EXPECT_TRUE(contains(report, "leaves the program: $0305 -> $0E00")) << report;
    EXPECT_TRUE(contains(report, "jump table $030F-$0314: 3 entries, 3 distinct targets")) << report;
}

// The branch conditions of the six conditional branches, as the begin cases
// decide them.
TEST(SsmpOpcodes, BranchConditionsAndForms) {
    struct Case {
        uint8_t opcode;
        uint8_t mask;
        uint8_t value;
    };
    for (const Case c : {Case{0x10, 0x80, 0x00}, Case{0x30, 0x80, 0x80}, Case{0x90, 0x01, 0x00},
                         Case{0xB0, 0x01, 0x01}, Case{0xD0, 0x02, 0x00}, Case{0xF0, 0x02, 0x02}}) {
        const SsmpOpcodeInfo* info = ssmp_opcode_info(c.opcode);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->flow, SSMP_FLOW_BRANCH);
        EXPECT_EQ(info->branch_mask, c.mask);
        EXPECT_EQ(info->branch_value, c.value);
    }
    EXPECT_EQ(ssmp_opcode_info(0x2F)->flow, SSMP_FLOW_BRA);
    EXPECT_EQ(ssmp_opcode_info(0x00), nullptr);
    EXPECT_EQ(ssmp_opcode_info(0xFE), nullptr);  // DBNZ Y: not in the program
    EXPECT_EQ(ssmp_opcode_format(*ssmp_opcode_info(0x8F), 0, 0x12, 0x34), "MOV $34,#$12");
    EXPECT_EQ(ssmp_opcode_format(*ssmp_opcode_info(0xFA), 0, 0x12, 0x34), "MOV $34,$12");
    EXPECT_EQ(ssmp_opcode_format(*ssmp_opcode_info(0xF0), 0x0400, 0x80, 0), "BEQ $0382");
    EXPECT_EQ(ssmp_opcode_format(*ssmp_opcode_info(0x1F), 0, 0x54, 0x04), "JMP [!$0454+X]");
}

}  // namespace
