// The text of an INI file held in memory, so that the settings store reads
// and rewrites settings.ini itself rather than through the private-profile
// functions: every line the program does not own stays as it was, in order,
// and a save can be checked byte for byte before it replaces the file.
//
// Reading is tolerant. The bytes are taken as UTF-16 of either byte order
// (with or without a byte-order mark, an odd last byte dropped), as UTF-8,
// or as the ANSI code page, whichever they are; a stray control character
// costs only the line it is on, never the file. Section and key names match
// without regard to case, the first key of a name wins, and values lose the
// spaces around them and one pair of quotes, as the profile functions do.
//
// Writing changes only the lines of the keys written or deleted. The file
// keeps its encoding while that holds every character; text the ANSI code
// page cannot hold turns the whole file into UTF-16LE with a byte-order mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class SettingsEncoding {
    ansi,        // 8-bit text in the ANSI code page (also plain ASCII)
    utf8,        // UTF-8 without a byte-order mark
    utf8_bom,    // UTF-8 after its byte-order mark
    utf16le,     // UTF-16LE; written with its byte-order mark
    utf16be,     // UTF-16BE; rewritten as UTF-16LE
};

struct SettingsTextLine {
    std::wstring text;    // without its line end
    std::wstring ending;  // "\r\n", "\n", "\r", or empty for a last line without one
};

// lines: the file's lines in order. stray_units: the characters that no text
// holds (control characters other than tab and the line ends, a lone last
// byte, UTF-16 surrogates that pair with nothing); units: all of them.
struct SettingsText {
    std::vector<SettingsTextLine> lines;
    SettingsEncoding encoding;
    size_t units;
    size_t stray_units;
};

// The text of bytes, however they are encoded. Null is ignored.
void settings_text_decode(SettingsText* text, const unsigned char* bytes, size_t size);
// Whether the text is mostly characters: a few strays pass, noise does not.
bool settings_text_is_text(const SettingsText* text);
// Drops every line that holds a stray character, keeping the others in
// order, so that damage in a file costs the lines it hit and no more. Null
// is ignored.
void settings_text_drop_damaged(SettingsText* text);
// The value of key in section into value; false (value untouched) when the
// key is missing.
bool settings_text_get(const SettingsText* text, const wchar_t* section, const wchar_t* key, std::wstring* value);
// Whether section exists and holds at least one key.
bool settings_text_has_keys(const SettingsText* text, const wchar_t* section);
// key=value in section: the key's own line when it has one, else after the
// section's last key, else in a new section at the end. A null value deletes
// the key's line.
void settings_text_set(SettingsText* text, const wchar_t* section, const wchar_t* key, const wchar_t* value);
// The bytes of the text in its encoding, or UTF-16LE with its byte-order mark
// when that encoding cannot hold every character.
std::vector<unsigned char> settings_text_encode(const SettingsText* text);
