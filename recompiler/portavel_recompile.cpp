// portavel-recompile: the command-line recompiler. It reads the code bytes
// (the user's LoROM image, or a memory listing for synthetic code) and the
// context list, and writes the C++ source of the page functions and tables.
//
//   portavel-recompile --contexts LIST (--image ROM | --listing LISTING)
//                      (--output FILE | --output-dir DIR) [--namespace NAME]
//
// --output writes one translation unit; --output-dir writes one file per page
// (scpu_page_BBPP.cpp) and scpu_program.cpp with the tables. Exit status 0 on
// success, 1 with a one-line reason on the standard error otherwise.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recompiler/rec_contexts.h"
#include "recompiler/rec_emit.h"
#include "recompiler/rec_program.h"
#include "recompiler/rec_source.h"

namespace {

const char kUsage[] =
    "usage: portavel-recompile --contexts LIST (--image ROM | --listing LISTING)\n"
    "                          (--output FILE | --output-dir DIR) [--namespace NAME]\n";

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

} // namespace

int main(int argc, char** argv)
{
    const char* contexts_path = nullptr;
    const char* image_path = nullptr;
    const char* listing_path = nullptr;
    const char* output_path = nullptr;
    const char* output_dir = nullptr;
    const char* name_space = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        const char** slot = std::strcmp(option, "--contexts") == 0     ? &contexts_path
                            : std::strcmp(option, "--image") == 0      ? &image_path
                            : std::strcmp(option, "--listing") == 0    ? &listing_path
                            : std::strcmp(option, "--output") == 0     ? &output_path
                            : std::strcmp(option, "--output-dir") == 0 ? &output_dir
                            : std::strcmp(option, "--namespace") == 0  ? &name_space
                                                                       : nullptr;
        if (slot == nullptr || i + 1 >= argc || *slot != nullptr) {
            std::fputs(kUsage, stderr);
            return 1;
        }
        *slot = argv[++i];
    }
    if (contexts_path == nullptr || (image_path == nullptr) == (listing_path == nullptr) ||
        (output_path == nullptr) == (output_dir == nullptr)) {
        std::fputs(kUsage, stderr);
        return 1;
    }

    RecError error{};
    std::string contexts_text;
    if (!read_text(contexts_path, &contexts_text))
        return fail("cannot read the context list %s", contexts_path);
    RecContextList list;
    if (!rec_contexts_parse(contexts_text.c_str(), &list, &error))
        return fail("%s", error.text);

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
    if (!rec_program_build(&source, list.contexts.data(), list.contexts.size(), list.members.data(),
                           list.members.size(), &program, &error))
        return fail("%s", error.text);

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
