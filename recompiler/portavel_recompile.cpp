// portavel-recompile: the command-line recompiler. It reads the code bytes
// (the user's LoROM image, or a memory listing for synthetic code) and the
// context list, and writes the C++ source of the page functions and tables.
//
//   portavel-recompile --contexts LIST (--image ROM | --listing LISTING)
//                      (--output FILE | --output-dir DIR) [--namespace NAME]
//   portavel-recompile --facts FACTS... --image ROM [--contexts-out LIST]
//                      [--figures FIGURES...] [--report FILE]
//                      (--output FILE | --output-dir DIR) [--namespace NAME]
//
// With --facts the contexts come from the whole-program analysis of the image
// (its short report goes to the standard output; --contexts-out keeps the
// context list it found). --figures names the program's expected figures;
// both may be given several times: every file named by either is read, in
// the order given, as one text of the program's data (facts and figures
// lines may share a file, as a program part's file holds both). With
// figures, every figure is computed and compared; the report of every
// difference and every stated figure goes to --report (by default FILE.report
// beside --output, or figures.report in --output-dir). When any differs the
// image is refused before anything else is written: the first difference,
// the report's path, the count and the first few lines go to the standard
// error.
//
// --output writes one translation unit; --output-dir writes one file per page
// (scpu_page_BBPP.cpp) and scpu_program.cpp with the tables. Exit status 0 on
// success, 1 with a one-line reason on the standard error otherwise.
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
    "                          [--figures FIGURES...] [--report FILE]\n"
    "                          (--output FILE | --output-dir DIR) [--namespace NAME]\n";

// Report lines repeated on the standard error.
constexpr size_t kReportLinesShown = 8;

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

// Compare the figures with the measured program and write the report. 1
// when nothing differs; otherwise 0, with the first difference, the
// report's path, the count and the first lines on the standard error.
bool check_figures(const RecFigures* figures, const RecAnalysis* analysis, const RecProgram* program,
                   const std::string& report_path)
{
    RecMeasure measure;
    RecError error{};
    if (!rec_measure_build(analysis, program, &measure, &error)) {
        fail("%s", error.text);
        return false;
    }
    std::vector<RecFigureDifference> differences;
    const uint32_t count = rec_figures_compare(figures, &measure, &differences);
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
    for (const RecFigureDifference& d : differences)
        if (!d.stated) {
            fail("%s", rec_figures_refusal(&d).c_str());
            break;
        }
    std::fprintf(stderr, "portavel-recompile: %u figure%s; the report is %s\n", unsigned(count),
                 count == 1 ? " differs" : "s differ", report_path.c_str());
    for (size_t i = 0; i < lines.size() && i < kReportLinesShown; ++i)
        std::fprintf(stderr, "  %s\n", lines[i].c_str());
    if (lines.size() > kReportLinesShown)
        std::fprintf(stderr, "  ... and %u more in the report\n", unsigned(lines.size() - kReportLinesShown));
    return false;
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
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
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
        (report_path != nullptr && !facts_given)) {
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
            return fail("%s", error.text);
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
            return fail("%s", error.text);
        source = rec_source_listing(&listing);
    }

    RecProgram program;
    if (facts_given) {
        RecProgramFacts facts;
        RecFigures figures;
        for (const char* path : data_paths) {
            std::string text;
            if (!read_text(path, &text))
                return fail("cannot read the program data %s", path);
            if (!rec_figures_add(path, text.c_str(), &figures, &facts, &error))
                return fail("%s", error.text);
        }
        RecAnalysis analysis;
        // With figures the image is meant to be one program; an image the
        // analysis cannot even finish is said to be some other one.
        if (!rec_analysis_run(&source, &facts, &analysis, &error))
            return fail(rec_figures_any(&figures) ? "the image is not the program of these figures: %s" : "%s",
                        error.text);
        std::fputs(rec_analysis_report(&analysis).c_str(), stdout);
        list = analysis.list;
        if (!rec_program_build(&source, list.contexts.data(), list.contexts.size(), list.members.data(),
                               list.members.size(), &program, &error))
            return fail("%s", error.text);
        if (rec_figures_any(&figures)) {
            const std::string report =
                report_path != nullptr ? std::string(report_path)
                : output_path != nullptr ? std::string(output_path) + ".report"
                                         : std::string(output_dir) + "/figures.report";
            if (!check_figures(&figures, &analysis, &program, report))
                return 1;
        }
        if (contexts_out != nullptr && !write_file(contexts_out, rec_analysis_contexts_text(&analysis)))
            return fail("cannot write %s", contexts_out);
    } else if (!rec_program_build(&source, list.contexts.data(), list.contexts.size(), list.members.data(),
                                  list.members.size(), &program, &error)) {
        return fail("%s", error.text);
    }

    const RecEmitOptions options{name_space};
    if (output_path != nullptr) {
        std::string text;
        rec_emit_program(&program, &options, &text);
        if (!write_file(output_path, text))
            return fail("cannot write %s", output_path);
        return 0;
    }
    const std::string dir = std::string(output_dir) + "/";
    for (uint32_t page : rec_program_pages(&program)) {
        std::string text;
        rec_emit_preamble(&text);
        rec_emit_page(&program, page, &options, &text);
        const std::string path = dir + rec_emit_page_file_name(page);
        if (!write_file(path, text))
            return fail("cannot write %s", path.c_str());
    }
    std::string tables;
    rec_emit_preamble(&tables);
    rec_emit_tables(&program, &options, &tables);
    if (!write_file(dir + "scpu_program.cpp", tables))
        return fail("cannot write %s", (dir + "scpu_program.cpp").c_str());
    return 0;
}
