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
// cannot finish, is another program and is refused with one line, then the
// report's path (the report of a refusal holds its line); any other figure
// that differs is reported (a summary on the standard error) and the
// program is built from the image's own analysis. --strict-figures refuses
// on any difference. Every file named is judged before it is read
// (named_file): what is not a regular file is refused at once, a file larger
// than its use from its size.
//
// --output writes one translation unit; --output-dir writes one file per page
// (scpu_page_BBPP.cpp) and scpu_program.cpp with the tables. Exit status 0 on
// success, 1 with a one-line reason on the standard error otherwise; a run
// that fails leaves none of an earlier run's files where it would write.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "recompiler/rec_analysis.h"
#include "recompiler/rec_contexts.h"
#include "recompiler/rec_emit.h"
#include "recompiler/rec_figures.h"
#include "recompiler/rec_measure.h"
#include "recompiler/rec_program.h"
#include "recompiler/named_file.h"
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

// A copier's header: 512 bytes before the image, a common form of dump.
constexpr uint64_t kCopierHeaderSize = 512;

// The most a text file of the program's data may hold: the supported
// program's whole data is under 2 MiB.
constexpr uint64_t kTextLimit = uint64_t(64) << 20;

int fail(const char* format, const char* detail)
{
    std::fprintf(stderr, "portavel-recompile: ");
    std::fprintf(stderr, format, detail);
    std::fprintf(stderr, "\n");
    return 1;
}

// Digits in groups of three, as the messages write sizes.
std::string grouped(uint64_t n)
{
    const std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

// Reads the named file whole, its kind and size judged first (named_file):
// a directory, a device, a pipe or a socket is refused at once, a file
// larger than limit having read no more than limit bytes and one. On
// refusal why is the reason, after "WHAT PATH: ".
bool read_named(const char* path, uint64_t limit, std::vector<uint8_t>* bytes, NamedFile* file, std::string* why)
{
    bytes->clear();
    if (named_file_open(file, path, limit)) {
        bytes->resize(size_t(file->size));
        uint64_t got = 0;
        bool whole = named_file_read(file, bytes->data(), file->size, &got);
        // A file that grew since its size was taken is read on, to the limit.
        if (!whole && file->result == NAMED_FILE_TOO_LARGE && file->size < limit) {
            file->result = NAMED_FILE_OPEN;
            bytes->resize(size_t(limit));
            uint64_t more = 0;
            whole = named_file_read(file, bytes->data() + got, limit - got, &more);
            got += more;
        }
        named_file_close(file);
        bytes->resize(size_t(got));
        if (whole)
            return true;
    }
    switch (file->result) {
    case NAMED_FILE_MISSING:
        *why = "there is no such file";
        break;
    case NAMED_FILE_NOT_A_FILE:
        *why = std::string("it is ") + named_file_kind_text(file->kind) + ", not a file";
        break;
    case NAMED_FILE_TOO_LARGE:
        *why = "it holds more than " + grouped(limit) + " bytes";
        break;
    default:
        *why = std::strerror(file->error);
        break;
    }
    return false;
}

// A byte of text files is printable ASCII, a tab, a line end, or part of a
// well-formed UTF-8 character. The first byte that is not, as "line N
// (byte offset K): byte 0xXX", or empty for text.
std::string binary_byte(const std::vector<uint8_t>& bytes)
{
    size_t line = 1;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t b = bytes[i];
        size_t follow = 0;
        if (b == '\n') {
            ++line;
            continue;
        }
        if (b == '\t' || b == '\r' || (b >= 0x20 && b < 0x7F))
            continue;
        if (b >= 0xC2 && b <= 0xDF)
            follow = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            follow = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            follow = 3;
        bool well_formed = follow > 0 && i + follow < bytes.size();
        for (size_t k = 1; well_formed && k <= follow; ++k)
            well_formed = (bytes[i + k] & 0xC0) == 0x80;
        if (well_formed) {
            i += follow;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", unsigned(b));
        return "line " + std::to_string(line) + " (byte offset " + std::to_string(i) + "): byte " + hex;
    }
    return std::string();
}

// Reads a text file the user names (a context list, a listing, the facts
// and figures): refused as above, or when it holds a byte that is not text.
bool read_text(const char* path, std::string* text, std::string* why)
{
    std::vector<uint8_t> bytes;
    NamedFile file{};
    if (!read_named(path, kTextLimit, &bytes, &file, why))
        return false;
    const std::string fault = binary_byte(bytes);
    if (!fault.empty()) {
        *why = fault + " is not text";
        return false;
    }
    text->assign(bytes.begin(), bytes.end());
    return true;
}

bool write_file(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

// The one line of an image refused by its file alone, when the figures
// judge it (they name the program's pages, so its size is 1,048,576): what
// was found and what to do.
std::string image_file_refusal(const char* path, const NamedFile* file, uint64_t got)
{
    const std::string image = path;
    const std::string give = "; give the path of your ROM image, a file of " + grouped(kImageSize) +
                             " bytes, and build again";
    switch (file->result) {
    case NAMED_FILE_MISSING:
        return "there is no image " + image + give;
    case NAMED_FILE_NOT_A_FILE:
        return "the image " + image + " is " + named_file_kind_text(file->kind) + ", not a file" + give;
    case NAMED_FILE_UNREADABLE:
        return "cannot read the image " + image + ": " + std::strerror(file->error) + "; make it readable and build again";
    default:
        break;
    }
    bool more = false;
    const uint64_t size = named_file_found_size(file, got, kImageSize, &more);
    if (size == kImageSize + kCopierHeaderSize)
        return "the image " + image + " holds " + grouped(size) + " bytes: a " + grouped(kImageSize) +
               "-byte image behind a " + grouped(kCopierHeaderSize) +
               "-byte copier header, which the program does not take; make a plain dump without the header, or "
               "drop its first 512 bytes (tail -c +513 " + image + " > plain.sfc), and build again with the "
               "plain image";
    const std::string holds = more ? "more than " + grouped(kImageSize) : grouped(size);
    return "the image is not the program of these figures: " + image + " holds " + holds + " bytes, not " +
           grouped(kImageSize) + "; make a fresh, unmodified dump of the supported release and build again";
}

// What a run writes. A run that fails removes every one of them it did not
// write itself, so that nothing of an earlier run is left as if it were
// this one's; a refused image's report is this run's own.
struct RunOutputs {
    const char* output_path;
    const char* output_dir;
    const char* contexts_out;
    std::string report;  // empty without the figures
    bool report_written;
};

void remove_outputs(const RunOutputs* outputs)
{
    std::error_code ignored;
    for (const char* path : {outputs->output_path, outputs->contexts_out})
        if (path != nullptr)
            std::filesystem::remove(path, ignored);
    if (!outputs->report.empty() && !outputs->report_written)
        std::filesystem::remove(outputs->report, ignored);
    if (outputs->output_dir == nullptr)
        return;
    std::vector<std::filesystem::path> written;
    for (std::filesystem::directory_iterator it(outputs->output_dir, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
        const std::string name = it->path().filename().string();
        if (name == "scpu_program.cpp" || (name.rfind("scpu_page_", 0) == 0 && name.size() == 18 &&
                                           name.compare(14, 4, ".cpp") == 0))
            written.push_back(it->path());
    }
    for (const std::filesystem::path& path : written)
        std::filesystem::remove(path, ignored);
}

// Refuses the image with its one line and, with the figures, writes the
// report of the refusal in place of any earlier one and names it. Always 1.
int refuse_image(RunOutputs* outputs, const std::string& line)
{
    fail("%s", line.c_str());
    if (!outputs->report.empty() &&
        write_file(outputs->report, "# The image is refused; nothing was built from it.\n" + line + "\n")) {
        outputs->report_written = true;
        std::fprintf(stderr, "portavel-recompile: the report of this refusal is %s\n", outputs->report.c_str());
    }
    return 1;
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
                   RunOutputs* outputs, bool strict)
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
    const std::string& report_path = outputs->report;
    if (!write_file(report_path, report)) {
        fail("cannot write the figures report %s", report_path.c_str());
        return false;
    }
    outputs->report_written = true;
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

// The run; main removes what a failed one leaves.
int run(int argc, char** argv, RunOutputs* outputs)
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

    outputs->output_path = output_path;
    outputs->output_dir = output_dir;
    outputs->contexts_out = contexts_out;
    if (facts_given)
        outputs->report = report_path != nullptr ? std::string(report_path)
                          : output_path != nullptr ? std::string(output_path) + ".report"
                                                   : std::string(output_dir) + "/figures.report";

    RecError error{};
    RecContextList list;
    std::string why;
    if (contexts_path != nullptr) {
        std::string contexts_text;
        if (!read_text(contexts_path, &contexts_text, &why))
            return fail("cannot read the context list %s", (std::string(contexts_path) + ": " + why).c_str());
        if (!rec_contexts_parse(contexts_text.c_str(), &list, &error))
            return fail("%s", error.line.c_str());
    }

    // The program's data comes before the image: whether the figures judge
    // the image decides the size it must have, before a byte of it is read.
    RecProgramFacts facts;
    RecFigures figures;
    for (const char* path : data_paths) {
        std::string text;
        if (!read_text(path, &text, &why))
            return fail("cannot read the program data %s", (std::string(path) + ": " + why).c_str());
        if (!rec_figures_add(path, text.c_str(), &figures, &facts, &error))
            return fail("%s", error.line.c_str());
    }
    // With figures the image is meant to be one program: one of another
    // size, or one the analysis cannot even finish, is some other one.
    const bool judged = facts_given && rec_figures_any(&figures);
    if (!judged)
        outputs->report.clear();
    const bool sized = judged && !figures.pages.empty();

    std::vector<uint8_t> image_bytes;
    RecLoromImage image{};
    RecMemoryListing listing;
    RecCodeSource source{};
    if (image_path != nullptr) {
        NamedFile file{};
        if (!read_named(image_path, kImageSize, &image_bytes, &file, &why) || (sized && image_bytes.size() != kImageSize)) {
            if (sized)
                return refuse_image(outputs, image_file_refusal(image_path, &file, image_bytes.size()));
            return fail("cannot read the image %s", (std::string(image_path) + ": " + why).c_str());
        }
        image = RecLoromImage{image_bytes.data(), image_bytes.size()};
        source = rec_source_lorom(&image);
    } else {
        std::string listing_text;
        if (!read_text(listing_path, &listing_text, &why))
            return fail("cannot read the listing %s", (std::string(listing_path) + ": " + why).c_str());
        if (!rec_source_parse_listing(listing_text.c_str(), &listing, &error))
            return fail("%s", error.line.c_str());
        source = rec_source_listing(&listing);
    }

    RecProgram program;
    std::vector<uint32_t> listed_pages;  // the figures' pages, whose files the build expects
    if (facts_given) {
        RecAnalysis analysis;
        if (!rec_analysis_run(&source, &facts, &analysis, &error)) {
            if (judged)
                return refuse_image(outputs, "the image is not the program of these figures (another release, or a "
                                             "modified or damaged dump): its analysis cannot finish: " +
                                                 error.line +
                                                 "; make a fresh, unmodified dump of the supported release and "
                                                 "build again");
            return fail("%s", error.line.c_str());
        }
        std::fputs(rec_analysis_report(&analysis).c_str(), stdout);
        list = analysis.list;
        if (!rec_program_build(&source, list.contexts.data(), list.contexts.size(), list.members.data(),
                               list.members.size(), &program, &error))
            return fail("%s", error.line.c_str());
        if (judged) {
            if (!check_figures(&figures, &analysis, &program, outputs, strict))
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

int main(int argc, char** argv)
{
    RunOutputs outputs{};
    const int status = run(argc, argv, &outputs);
    if (status != 0)
        remove_outputs(&outputs);
    return status;
}
