// portavel-recompile: the command-line recompiler. It reads the code bytes
// (the user's LoROM image, or a memory listing for synthetic code) and the
// context list, and writes the C++ source of the page functions and tables.
//
//   portavel-recompile --contexts LIST (--image ROM | --listing LISTING)
//                      (--output FILE | --output-dir DIR) [--namespace NAME]
//   portavel-recompile --facts FACTS... --image ROM [--contexts-out LIST]
//                      [--figures FIGURES...] [--report FILE] [--strict-figures]
//                      (--output FILE | --output-dir DIR) [--namespace NAME]
//
// With --facts the contexts come from the whole-program analysis of the image
// (its short report goes to the standard output; --contexts-out keeps the
// context list it found). --figures names the program's expected figures;
// both may be given several times: every file named by either is read, in
// the order given, as one text of the program's data (facts and figures
// lines may share a file, as a program part's file holds both). With
// figures, every figure is computed and compared, and the report of every
// difference and every stated figure goes to --report (by default
// FILE.report beside --output, or figures.report in --output-dir). The image
// is judged once, before anything is written: one whose pages of code differ
// beyond a slip (rec_figures_identity), of another size, or that the analysis
// cannot finish, is another program and is refused with one line; any other
// figure that differs is reported (a summary on the standard error) and the
// program is built from the image's own analysis. --strict-figures refuses
// on any difference.
//
// --output writes one translation unit; --output-dir writes one file per page
// (scpu_page_BBPP.cpp) and scpu_program.cpp with the tables. Exit status 0 on
// success, 1 with a one-line reason on the standard error otherwise.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recompiler/rec_analysis.h"
#include "recompiler/rec_contexts.h"
#include "recompiler/rec_emit.h"
#include "recompiler/rec_figures.h"
#include "recompiler/rec_measure.h"
#include "recompiler/rec_program.h"
#include "recompiler/rec_source.h"

namespace {

const char kUsage[] =
    "usage: portavel-recompile --contexts LIST (--image ROM | --listing LISTING)\n"
    "                          (--output FILE | --output-dir DIR) [--namespace NAME]\n"
    "       portavel-recompile --facts FACTS... --image ROM [--contexts-out LIST]\n"
    "                          [--figures FIGURES...] [--report FILE] [--strict-figures]\n"
    "                          (--output FILE | --output-dir DIR) [--namespace NAME]\n";

// Report lines repeated on the standard error.
constexpr size_t kReportLinesShown = 8;

// The size of every image the console's core takes: a program with figures of
// its pages is one of them.
constexpr size_t kImageSize = 1048576;

int fail(const char* format, const char* detail)
{
    std::fprintf(stderr, "portavel-recompile: ");
    std::fprintf(stderr, format, detail);
    std::fprintf(stderr, "\n");
    return 1;
}

bool read_file(const char* path, std::vector<uint8_t>* bytes)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    bytes->clear();
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

bool read_text(const char* path, std::string* text)
{
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes))
        return false;
    text->assign(bytes.begin(), bytes.end());
    return text->find('\0') == std::string::npos;
}

bool write_file(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

// The figures that are compared: every page line, page-modes line and figure
// not marked stated.
size_t compared_figures(const RecFigures* figures)
{
    size_t n = figures->pages.size() + figures->page_modes.size();
    for (const RecFigure& f : figures->figures)
        n += !f.stated;
    return n;
}

// Compare the figures with the measured program and write the report, then
// judge the image. An image whose pages of code differ beyond the slips the
// figures allow is another program: refused with one line. Every other
// figure that differs is our reading against the image, not a danger (the
// program is built from the image's own analysis and stops fail-closed
// wherever the game leaves what was proven): it is reported and the image is
// built, unless the figures are strict. 1 when the image is built.
bool check_figures(const RecFigures* figures, const RecAnalysis* analysis, const RecProgram* program,
                   const std::string& report_path, bool strict)
{
    RecMeasure measure;
    RecError error{};
    if (!rec_measure_build(analysis, program, &measure, &error)) {
        fail("%s", error.line.c_str());
        return false;
    }
    std::vector<RecFigureDifference> differences;
    uint32_t count = rec_figures_compare(figures, &measure, &differences);
    // A fact about nothing reached is the data's slip, reported like a figure.
    for (const std::string& fact : analysis->unreached_facts) {
        differences.push_back(RecFigureDifference{"program", "fact", "a fact about what the analysis reaches", fact,
                                                  "the program's facts", false, std::string(), REC_FIGURE_NO_PAGE});
        ++count;
    }
    // The differences first, then the stated figures.
    std::string report = "# The program's figures against the image's: " + std::to_string(count) +
                         (count == 1 ? " difference" : " differences") + ", then the figures stated but not compared.\n";
    std::vector<std::string> lines;
    for (const RecFigureDifference& d : differences)
        if (!d.stated)
            lines.push_back(rec_figures_report_line(&d));
    for (const std::string& line : lines)
        report += line + "\n";
    for (const RecFigureDifference& d : differences)
        if (d.stated)
            report += rec_figures_report_line(&d) + "\n";
    if (!write_file(report_path, report)) {
        fail("cannot write the figures report %s", report_path.c_str());
        return false;
    }
    if (count == 0)
        return true;
    RecFigureIdentity identity;
    if (!rec_figures_identity(figures, differences, &identity)) {
        fail("%s", rec_figures_identity_refusal(&identity).c_str());
        std::fprintf(stderr, "portavel-recompile: every figure that differs is in %s\n", report_path.c_str());
        return false;
    }
    if (strict) {
        for (const RecFigureDifference& d : differences)
            if (!d.stated) {
                fail("%s", rec_figures_refusal(&d).c_str());
                break;
            }
        std::fprintf(stderr, "portavel-recompile: %u figure%s; the report is %s\n", unsigned(count),
                     count == 1 ? " differs" : "s differ", report_path.c_str());
        for (const std::string& line : lines)
            std::fprintf(stderr, "  %s\n", line.c_str());
        return false;
    }
    std::fprintf(stderr,
                 "portavel-recompile: built from the image's own analysis; %u of the program's %u figures %s "
                 "from it (the report is %s):\n",
                 unsigned(count), unsigned(compared_figures(figures)), count == 1 ? "differs" : "differ",
                 report_path.c_str());
    for (size_t i = 0; i < lines.size() && i < kReportLinesShown; ++i)
        std::fprintf(stderr, "  %s\n", lines[i].c_str());
    if (lines.size() > kReportLinesShown)
        std::fprintf(stderr, "  ... and %u more in the report\n", unsigned(lines.size() - kReportLinesShown));
    std::fprintf(stderr,
                 "portavel-recompile: the program runs what the analysis proved and stops fail-closed, with a "
                 "diagnostic log, wherever the game leaves it\n");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* contexts_path = nullptr;
    const char* image_path = nullptr;
    const char* listing_path = nullptr;
    const char* output_path = nullptr;
    const char* output_dir = nullptr;
    const char* name_space = nullptr;
    const char* contexts_out = nullptr;
    const char* report_path = nullptr;
    std::vector<const char*> data_paths;  // --facts and --figures, in order
    bool facts_given = false;
    bool figures_given = false;
    bool strict = false;
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        if (std::strcmp(option, "--strict-figures") == 0) {
            strict = true;
            continue;
        }
        const bool facts = std::strcmp(option, "--facts") == 0;
        if ((facts || std::strcmp(option, "--figures") == 0) && i + 1 < argc) {
            (facts ? facts_given : figures_given) = true;
            data_paths.push_back(argv[++i]);
            continue;
        }
        const char** slot = std::strcmp(option, "--contexts") == 0     ? &contexts_path
                            : std::strcmp(option, "--image") == 0      ? &image_path
                            : std::strcmp(option, "--listing") == 0    ? &listing_path
                            : std::strcmp(option, "--output") == 0     ? &output_path
                            : std::strcmp(option, "--output-dir") == 0 ? &output_dir
                            : std::strcmp(option, "--namespace") == 0  ? &name_space
                            : std::strcmp(option, "--contexts-out") == 0 ? &contexts_out
                            : std::strcmp(option, "--report") == 0     ? &report_path
                                                                         : nullptr;
        if (slot == nullptr || i + 1 >= argc || *slot != nullptr) {
            std::fputs(kUsage, stderr);
            return 1;
        }
        *slot = argv[++i];
    }
    if ((contexts_path == nullptr) == !facts_given || (image_path == nullptr) == (listing_path == nullptr) ||
        (output_path == nullptr) == (output_dir == nullptr) || (facts_given && image_path == nullptr) ||
        (contexts_out != nullptr && !facts_given) || (figures_given && !facts_given) ||
        (report_path != nullptr && !facts_given) || (strict && !facts_given)) {
        std::fputs(kUsage, stderr);
        return 1;
    }

    RecError error{};
    RecContextList list;
    if (contexts_path != nullptr) {
        std::string contexts_text;
        if (!read_text(contexts_path, &contexts_text))
            return fail("cannot read the context list %s", contexts_path);
        if (!rec_contexts_parse(contexts_text.c_str(), &list, &error))
            return fail("%s", error.line.c_str());
    }

    std::vector<uint8_t> image_bytes;
    RecLoromImage image{};
    RecMemoryListing listing;
    RecCodeSource source{};
    if (image_path != nullptr) {
        if (!read_file(image_path, &image_bytes))
            return fail("cannot read the image %s", image_path);
        image = RecLoromImage{image_bytes.data(), image_bytes.size()};
        source = rec_source_lorom(&image);
    } else {
        std::string listing_text;
        if (!read_text(listing_path, &listing_text))
            return fail("cannot read the listing %s", listing_path);
        if (!rec_source_parse_listing(listing_text.c_str(), &listing, &error))
            return fail("%s", error.line.c_str());
        source = rec_source_listing(&listing);
    }

    RecProgram program;
    std::vector<uint32_t> listed_pages;  // the figures' pages, whose files the build expects
    if (facts_given) {
        RecProgramFacts facts;
        RecFigures figures;
        for (const char* path : data_paths) {
            std::string text;
            if (!read_text(path, &text))
                return fail("cannot read the program data %s", path);
            if (!rec_figures_add(path, text.c_str(), &figures, &facts, &error))
                return fail("%s", error.line.c_str());
        }
        // With figures the image is meant to be one program: one of another
        // size, or one the analysis cannot even finish, is some other one.
        const bool judged = rec_figures_any(&figures);
        if (judged && !figures.pages.empty() && image_bytes.size() != kImageSize)
            return fail("%s", ("the image is not the program of these figures: it holds " +
                               std::to_string(image_bytes.size()) + " bytes, not " + std::to_string(kImageSize) +
                               "; make a fresh, unmodified dump of the supported release and build again")
                                  .c_str());
        RecAnalysis analysis;
        if (!rec_analysis_run(&source, &facts, &analysis, &error))
            return fail(judged ? "the image is not the program of these figures (another release, or a modified or "
                                 "damaged dump): %s; make a fresh, unmodified dump of the supported release and "
                                 "build again"
                               : "%s",
                        error.line.c_str());
        std::fputs(rec_analysis_report(&analysis).c_str(), stdout);
        list = analysis.list;
        if (!rec_program_build(&source, list.contexts.data(), list.contexts.size(), list.members.data(),
                               list.members.size(), &program, &error))
            return fail("%s", error.line.c_str());
        if (rec_figures_any(&figures)) {
            const std::string report =
                report_path != nullptr ? std::string(report_path)
                : output_path != nullptr ? std::string(output_path) + ".report"
                                         : std::string(output_dir) + "/figures.report";
            if (!check_figures(&figures, &analysis, &program, report, strict))
                return 1;
            for (const RecPageFigure& p : figures.pages)
                listed_pages.push_back(p.page);
        }
        if (contexts_out != nullptr && !write_file(contexts_out, rec_analysis_contexts_text(&analysis)))
            return fail("cannot write %s", contexts_out);
    } else if (!rec_program_build(&source, list.contexts.data(), list.contexts.size(), list.members.data(),
                                  list.members.size(), &program, &error)) {
        return fail("%s", error.line.c_str());
    }

    const RecEmitOptions options{name_space};
    if (output_path != nullptr) {
        std::string text;
        rec_emit_program(&program, &options, &text);
        if (!write_file(output_path, text))
            return fail("cannot write %s", output_path);
        return 0;
    }
    // One file per page. When the figures name the pages, the build compiles
    // exactly their files: a listed page the image lacks gets a file with no
    // function, and a page found but not listed goes beside the tables.
    const std::string dir = std::string(output_dir) + "/";
    const std::vector<uint32_t> found = rec_program_pages(&program);
    std::sort(listed_pages.begin(), listed_pages.end());
    std::vector<uint32_t> files = listed_pages.empty() ? found : listed_pages;
    std::string tables;
    rec_emit_preamble(&tables);
    for (uint32_t page : found)
        if (!std::binary_search(files.begin(), files.end(), page))
            rec_emit_page(&program, page, &options, &tables);
    for (uint32_t page : files) {
        std::string text;
        rec_emit_preamble(&text);
        rec_emit_page(&program, page, &options, &text);
        const std::string path = dir + rec_emit_page_file_name(page);
        if (!write_file(path, text))
            return fail("cannot write %s", path.c_str());
    }
    rec_emit_tables(&program, &options, &tables);
    if (!write_file(dir + "scpu_program.cpp", tables))
        return fail("cannot write %s", (dir + "scpu_program.cpp").c_str());
    return 0;
}
