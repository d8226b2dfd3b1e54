// The supported program's committed facts and expected figures
// (generated/kestrova/, one file per part of the program and one of the
// totals), read together as the tool reads them and held against each
// other, so that an editing fault in one of them shows before an image is
// ever refused for it: the pages against the totals, and every figure
// against the pages and figures it must add up with (rec_figure_sums).
#include "core/admitted_context.h"
#include "recompiler/rec_case_keys.h"
#include "recompiler/rec_case_kinds.h"
#include "recompiler/rec_cases.h"
#include "recompiler/rec_decode.h"
#include "recompiler/rec_figure_sums.h"
#include "recompiler/rec_figures.h"
#include "tests/image_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A part of the program: its file and the page ranges it covers
// (bank << 8 | high byte, first and last).
struct Part {
    const char* file;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

const Part kParts[] = {
    {"00_8000-82FF.txt", {{0x0080, 0x0082}, {0x0084, 0x00AE}}},
    {"00_8300-83FF.txt", {{0x0083, 0x0083}}},
    {"00_AF00-CCFF.txt", {{0x00AF, 0x00CC}}},
    {"00_CD00-E8FF.txt", {{0x00CD, 0x00E8}}},
    {"00_E900-FFFF.txt", {{0x00E9, 0x00FF}}},
    {"01_DA00-F7FF.txt", {{0x01DA, 0x01F7}}},
    {"04_8000-94FF.txt", {{0x0480, 0x0494}}},
    {"04_9500-AEFF.txt", {{0x0495, 0x04AE}}},
    {"04_AF00-C6FF.txt", {{0x04AF, 0x04C6}}},
    {"04_C700-DFFF.txt", {{0x04C7, 0x04DF}}},
    {"04_E000-FEFF.txt", {{0x04E0, 0x04FE}}},
    {"05_8000-88FF.txt", {{0x0580, 0x0588}, {0x05FD, 0x05FE}}},
    {"06_8000-A1FF.txt", {{0x0680, 0x06A1}}},
    {"06_A200-BFFF.txt", {{0x06A2, 0x06BF}}},
    {"06_C000-DCFF.txt", {{0x06C0, 0x06DC}}},
    {"06_DD00-FCFF.txt", {{0x06DD, 0x06FC}}},
    {"07_8000-99FF.txt", {{0x0780, 0x0799}}},
    {"07_9A00-B3FF.txt", {{0x079A, 0x07B3}}},
    {"07_B400-CDFF.txt", {{0x07B4, 0x07CD}}},
    {"07_CE00-E7FF.txt", {{0x07CE, 0x07E7}}},
    {"07_E800-FFFF.txt", {{0x07E8, 0x07FF}}},
    {"0B_8000-80FF.txt", {{0x0B80, 0x0B80}, {0x0C80, 0x0C97}}},
    {"0C_9800-B4FF.txt", {{0x0C98, 0x0CB4}}},
    {"0C_B500-CDFF.txt", {{0x0CB5, 0x0CCD}}},
    {"0C_CE00-E7FF.txt", {{0x0CCE, 0x0CE7}}},
    {"0C_E800-FEFF.txt", {{0x0CE8, 0x0CFE}, {0x0D80, 0x0D81}, {0x0E80, 0x0E83}, {0x0EF4, 0x0EF5}}},
};
const char kTotalsFile[] = "program.txt";

std::string path_of(const char* file)
{
    return std::string(PORTAVEL_KESTROVA_DATA_DIR) + "/" + file;
}

std::string page_text(uint32_t page)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%02X", unsigned((page >> 8) & 0xFF), unsigned(page & 0xFF));
    return text;
}

uint32_t figure(const RecFigures& figures, uint8_t kind, uint8_t mode = 0)
{
    for (const RecFigure& f : figures.figures)
        if (f.scope == 0 && f.kind == kind && (kind != REC_FIGURE_MODE || f.subject.value == mode))
            return f.value[0];
    ADD_FAILURE() << "no figure of kind " << int(kind) << " mode " << int(mode);
    return 0;
}

TEST(KestrovaDataTest, TheDirectoryHoldsExactlyThePartsAndTheTotals)
{
    std::set<std::string> expected{kTotalsFile};
    for (const Part& part : kParts)
        expected.insert(part.file);
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(PORTAVEL_KESTROVA_DATA_DIR))
        if (entry.path().extension() == ".txt")
            found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected);
}

// Each part's pages and proven branches lie in its own ranges, each page
// has its modes, and they add up to its contexts.
TEST(KestrovaDataTest, EachPartHoldsOnlyItsOwnPages)
{
    for (const Part& part : kParts) {
        SCOPED_TRACE(part.file);
        RecFigures figures;
        RecProgramFacts facts;
        RecError error{};
        const std::string text = test_read_text(path_of(part.file));
        ASSERT_FALSE(text.empty());
        ASSERT_TRUE(rec_figures_add(part.file, text.c_str(), &figures, &facts, &error)) << error.text;
        for (const RecFigure& f : figures.figures)
            EXPECT_NE(f.scope, 0u) << f.where << ": the program's totals belong in " << kTotalsFile;
        ASSERT_FALSE(figures.pages.empty());
        ASSERT_EQ(figures.page_modes.size(), figures.pages.size());
        std::map<uint32_t, const RecPageModesFigure*> modes;
        for (const RecPageModesFigure& m : figures.page_modes)
            modes[m.page] = &m;
        for (const RecPageFigure& p : figures.pages) {
            bool inside = false;
            for (const auto& [first, last] : part.ranges)
                inside = inside || (p.page >= first && p.page <= last);
            EXPECT_TRUE(inside) << "page " << page_text(p.page) << " lies outside the part";
            EXPECT_GT(p.contexts, 0u) << page_text(p.page);
            auto m = modes.find(p.page);
            ASSERT_NE(m, modes.end()) << "no modes for page " << page_text(p.page);
            uint32_t sum = 0;
            for (uint32_t count : m->second->by_mode)
                sum += count;
            EXPECT_EQ(sum, p.contexts) << "the modes of page " << page_text(p.page);
        }
        for (const RecProvenBranch& b : facts.branches) {
            const uint32_t page = b.key >> 11;
            auto m = modes.find(page);
            ASSERT_NE(m, modes.end()) << "a proven branch on page " << page_text(page) << ", which is not listed";
            EXPECT_GT(m->second->by_mode[b.key & 7], 0u)
                << "a proven branch in mode " << rec_decode_mode_name(uint8_t(b.key & 7)) << " on page "
                << page_text(page) << ", which has no context in that mode";
        }
    }
}

// Every case file of the data, each as its reader leaves it; a file that
// holds no case is a fault of its own.
std::vector<RecCaseFile> read_case_files()
{
    std::vector<RecCaseFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(PORTAVEL_KESTROVA_DATA_DIR) / "cases")) {
        if (entry.path().extension() != ".cases")
            continue;
        RecCaseFile& file = files.emplace_back();
        rec_cases_parse(test_read_text(entry.path().string()), entry.path().filename().string(), &file);
        EXPECT_FALSE(file.cases.empty()) << entry.path().filename().string() << " holds no case";
    }
    return files;
}

// Every file, read together as the tool reads them.
void read_all(RecFigures* figures, RecProgramFacts* facts)
{
    RecError error{};
    std::vector<const char*> files{kTotalsFile};
    for (const Part& part : kParts)
        files.push_back(part.file);
    for (const char* file : files) {
        const std::string text = test_read_text(path_of(file));
        ASSERT_FALSE(text.empty()) << file;
        ASSERT_TRUE(rec_figures_add(file, text.c_str(), figures, facts, &error)) << error.text;
    }
}

// All files together: 670 pages with 71,986 contexts, and the modes of the
// pages add up to the totals by mode.
TEST(KestrovaDataTest, ThePartsAddUpToTheProgramsTotals)
{
    RecFigures figures;
    RecProgramFacts facts;
    ASSERT_NO_FATAL_FAILURE(read_all(&figures, &facts));
    EXPECT_EQ(figures.pages.size(), 670u);
    EXPECT_EQ(figure(figures, REC_FIGURE_PAGES), figures.pages.size());
    uint32_t contexts = 0;
    for (const RecPageFigure& p : figures.pages)
        contexts += p.contexts;
    EXPECT_EQ(contexts, 71986u);
    EXPECT_EQ(figure(figures, REC_FIGURE_CONTEXTS), contexts);
    uint32_t by_mode[8] = {};
    for (const RecPageModesFigure& m : figures.page_modes)
        for (uint8_t mode = 0; mode < 8; ++mode)
            by_mode[mode] += m.by_mode[mode];
    uint32_t modes_total = 0;
    for (uint8_t mode : {0, 1, 2, 3, 7}) {
        EXPECT_EQ(figure(figures, REC_FIGURE_MODE, mode), by_mode[mode]) << rec_decode_mode_name(mode);
        modes_total += figure(figures, REC_FIGURE_MODE, mode);
    }
    EXPECT_EQ(modes_total, contexts);
    // The program's proven branches: 26 conditional branches compiled for
    // one outcome.
    EXPECT_EQ(facts.branches.size(), 26u);
    // No emulation-mode key is in the NMI return set.
    EXPECT_LE(figure(figures, REC_FIGURE_NMI_RULE_SET), contexts - by_mode[7]);
}

// Every figure of every scope against the pages inside it and the other
// figures of its scope: a transcription fault names its file and line.
TEST(KestrovaDataTest, EveryScopesFiguresAddUp)
{
    RecFigures figures;
    RecProgramFacts facts;
    ASSERT_NO_FATAL_FAILURE(read_all(&figures, &facts));
    std::vector<std::string> faults;
    rec_figure_sums_check(&figures, &faults);
    std::string text;
    for (const std::string& fault : faults)
        text += fault + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << text;
}

// Every case file reads without a refused line, each step chosen by
// instruction kind has its kind stated present by a figure, and every key a
// step names is decided by one: without them, a range that holds no such
// instruction, or a key in a mode the program does not admit there, would
// fail the acceptance suite on the good image.
TEST(KestrovaDataTest, EveryCaseFileReadsAndItsKindsAndKeysAreStated)
{
    RecFigures figures;
    RecProgramFacts facts;
    ASSERT_NO_FATAL_FAILURE(read_all(&figures, &facts));
    uint32_t files = 0, by_kind = 0;
    std::string refused;
    for (RecCaseFile& file : read_case_files()) {
        for (const RecCase& c : file.cases)
            by_kind += c.kind == REC_CASE_STEP && c.step.by_kind.given;
        rec_case_kinds_hold(&file, &figures);
        rec_case_keys_hold(&file, &figures, &facts);
        for (const std::string& refusal : file.refusals)
            refused += refusal + "\n";
        ++files;
    }
    EXPECT_EQ(files, std::size(kParts));
    EXPECT_GT(by_kind, 0u);
    EXPECT_TRUE(refused.empty()) << refused;
}

// A step whose name promises that its instruction reads or writes nothing
// checks it: a refused read at its operand (the runner refuses one the
// instruction cannot reach), and every write compared, with none. Without
// them the step would pass whatever the compiled code touched first.
TEST(KestrovaDataTest, EveryStepThatPromisesNoAccessChecksIt)
{
    const char* const reads[] = {"reads nothing", "before any read", "before it reads", "before any access",
                                 "before any data access"};
    const char* const writes[] = {"writes nothing", "before any write", "before it writes", "before any push",
                                  "before any access", "before any data access", "or writes"};
    const auto promises = [](const std::string& name, const auto& words) {
        for (const char* word : words)
            if (name.find(word) != std::string::npos)
                return true;
        return false;
    };
    uint32_t promising = 0;
    std::string unchecked;
    for (RecCaseFile& file : read_case_files()) {
        for (const RecCase& c : file.cases) {
            if (c.kind != REC_CASE_STEP)
                continue;
            const RecStep& step = c.step;
            bool reads_at_operand = false;
            for (const RecCaseAddress& at : step.fail_reads)
                reads_at_operand = reads_at_operand || (at.base == REC_ADDRESS_OPERAND && at.address == 0);
            const bool no_write = step.has_expect_writes && step.expect_writes.empty();
            const bool read_promise = promises(c.name, reads), write_promise = promises(c.name, writes);
            promising += read_promise || write_promise;
            if (read_promise && !reads_at_operand)
                unchecked += c.file + " line " + std::to_string(c.line) + ": \"" + c.name + "\" refuses no read at @operand\n";
            if (write_promise && !no_write)
                unchecked += c.file + " line " + std::to_string(c.line) + ": \"" + c.name + "\" has no empty expect writes\n";
        }
    }
    EXPECT_GT(promising, 0u);
    EXPECT_TRUE(unchecked.empty()) << unchecked;
}

// The second internal cycle after the fetch is XBA's alone, so a compared
// count of its rows is the scope's XBA count wherever the figures give both,
// and 0 where they say the scope holds no XBA. A source that counts other rows
// under that flag is written as stated.
TEST(KestrovaDataTest, TheSecondFetchCycleFlagIsCountedOnXbaAlone)
{
    RecFigures figures;
    RecProgramFacts facts;
    ASSERT_NO_FATAL_FAILURE(read_all(&figures, &facts));
    const auto names = [](const RecFigure& f, uint32_t m) {
        return ((m < 64 ? f.subject.mnemonics[0] >> m : f.subject.mnemonics[1] >> (m - 64)) & 1) != 0;
    };
    const auto only = [&](const RecFigure& f, uint32_t m) {
        for (uint32_t other = 0; other < 128; ++other)
            if (other != m && names(f, other))
                return false;
        return names(f, m);
    };
    std::map<uint32_t, const RecFigure*> flag_by_scope;
    for (const RecFigure& f : figures.figures)
        if (f.kind == REC_FIGURE_FLAG && f.subject.value == PLAN_IO2_AFTER_FETCH && !f.stated)
            flag_by_scope[f.scope] = &f;
    ASSERT_FALSE(flag_by_scope.empty());
    uint32_t held = 0;
    for (const RecFigure& f : figures.figures) {
        if (f.kind != REC_FIGURE_CLASS || f.stated || !names(f, REC_XBA) || !(f.subject.forms >> REC_FORM_IMPLIED & 1))
            continue;
        const auto flag = flag_by_scope.find(f.scope);
        if (flag == flag_by_scope.end())
            continue;
        if (only(f, REC_XBA)) {
            EXPECT_EQ(flag->second->value, f.value) << flag->second->where << " against " << f.where;
            ++held;
        } else if (f.value[0] == 0) {
            EXPECT_EQ(flag->second->value[0], 0u) << flag->second->where << " against " << f.where;
            ++held;
        }
    }
    EXPECT_GT(held, 0u);
}

// Every instruction the figures name as running past its page end has a step
// that changes its first byte in the next page and expects its code guard to
// stop it there: the guard's fetch across the page end is run, not assumed.
TEST(KestrovaDataTest, EveryStraddlerIsGuardedOverThePageEnd)
{
    RecFigures figures;
    RecProgramFacts facts;
    ASSERT_NO_FATAL_FAILURE(read_all(&figures, &facts));
    std::map<uint32_t, std::string> straddlers;  // address -> the line that names it
    for (const RecFigure& figure : figures.figures)
        if (figure.kind == REC_FIGURE_STRADDLE)
            straddlers.emplace(figure.subject.value, figure.where);
    ASSERT_FALSE(straddlers.empty());

    std::map<uint32_t, uint32_t> guarded;  // address -> steps that run its guard in the next page
    for (RecCaseFile& file : read_case_files()) {
        for (const RecCase& c : file.cases) {
            if (c.kind != REC_CASE_STEP || c.step.by_kind.given || !c.step.stop.given ||
                c.step.stop.reason != "SOURCE_BYTE_GUARD_MISMATCH")
                continue;
            const uint32_t address = c.step.key >> 3;
            const uint32_t next_page = (address | 0xFF) + 1;
            bool across = false;
            for (uint32_t changed : c.step.complement_rom)
                across = across || (changed >= next_page && changed < next_page + 3);
            for (const RecCaseBytes& bytes : c.step.set_rom)
                across = across || (bytes.address + bytes.bytes.size() > next_page && bytes.address < next_page + 3);
            guarded[address] += across;
        }
    }
    std::string missing;
    for (const auto& [address, where] : straddlers)
        if (guarded[address] == 0)
            missing += rec_cases_address_text(address) + " (" + where + ")\n";
    EXPECT_TRUE(missing.empty()) << "straddlers with no step that changes a byte past their page end:\n" << missing;
}

} // namespace
