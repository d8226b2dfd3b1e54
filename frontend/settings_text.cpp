// The text of an INI file in memory (see settings_text.h).
#include "frontend/settings_text.h"

#include <windows.h>

#include <cwchar>
#include <utility>

namespace {

// Turns the bytes of an INI file into a list of lines and back, so that one key can be changed
// while the other lines keep their exact text and line ends. Decoding picks an encoding, converts
// to UTF-16, counts the strays and splits the lines. Lookups and edits hold no index: they parse
// the lines again on each call, tracking which section they are in. Encoding joins the lines and
// falls back to UTF-16LE when the remembered encoding loses a character. The state lives in the
// caller's SettingsText, which must be decoded first, since that sets the encoding and the counts.
bool is_stray(unsigned unit)
{
    return unit < 0x20 && unit != L'\t' && unit != L'\r' && unit != L'\n';
}

// UTF-16 without a byte-order mark shows itself by its zero bytes: nearly
// every character of an INI file is ASCII, whose high byte is zero.
bool looks_like_utf16(const unsigned char* bytes, size_t size, bool* big_endian)
{
    // A pair is one UTF-16 unit. The text "a=1" with CR LF in little-endian form has 5 pairs, 5
    // zero high bytes and no zero low ones, so 10 >= 5 and 0 < 5 hold. A block of nothing but
    // zeros fails both tests, because each asks for few zeros on the other side.
    const size_t pairs = size / 2;
    if (pairs < 2) {
        return false;
    }
    size_t zero_low = 0;
    size_t zero_high = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        zero_low += bytes[i] == 0;
        zero_high += bytes[i + 1] == 0;
    }
    if (zero_high * 2 >= pairs && zero_low * 8 < pairs) {
        *big_endian = false;
        return true;
    }
    if (zero_low * 2 >= pairs && zero_high * 8 < pairs) {
        *big_endian = true;
        return true;
    }
    return false;
}

// Whether the bytes are valid UTF-8 with at least one character past ASCII;
// plain ASCII is taken as the ANSI code page, which holds it the same.
bool looks_like_utf8(const unsigned char* bytes, size_t size)
{
    bool wide = false;
    for (size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        // The lead byte tells how many continuation bytes follow: 0xC3 gives 1, 0xE2 gives 2. The
        // 9 marks a byte that cannot start a character, such as a continuation byte (0x80 to 0xBF)
        // standing alone.
        size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 9;
        // The second test catches a sequence cut off by the end of the data, and keeps the loop
        // below from reading past it.
        if (extra == 9 || (extra > 0 && i + extra >= size)) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        wide = wide || extra > 0;
        i += extra + 1;
    }
    return wide;
}

std::wstring from_code_page(UINT code_page, const unsigned char* bytes, size_t size)
{
    std::wstring out;
    // MultiByteToWideChar treats a length of zero as an error, so empty input is answered here.
    if (size == 0) {
        return out;
    }
    const char* text = reinterpret_cast<const char*>(bytes);
    // The first call only measures and the second fills. The explicit size means that the bytes
    // need no terminating zero and that none is added to the result.
    const int length = MultiByteToWideChar(code_page, 0, text, static_cast<int>(size), nullptr, 0);
    if (length > 0) {
        out.resize(static_cast<size_t>(length));
        MultiByteToWideChar(code_page, 0, text, static_cast<int>(size), out.data(), length);
    }
    return out;
}

// The text in the code page, or false when the code page cannot hold it
// exactly (checked by reading the bytes back).
bool to_code_page(UINT code_page, const std::wstring& text, std::vector<unsigned char>* out)
{
    if (text.empty()) {
        return true;
    }
    const int length =
        WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<char*>(bytes.data()),
                        length, nullptr, nullptr);
    // The conversion may put a similar character or a question mark in place of one the code page
    // lacks and still report success. Only the comparison after reading back shows such a loss.
    if (from_code_page(code_page, bytes.data(), bytes.size()) != text) {
        return false;
    }
    // Appended, not assigned, so that a byte-order mark already in out stays in front. On failure
    // out is left as it was.
    out->insert(out->end(), bytes.begin(), bytes.end());
    return true;
}

std::wstring from_utf16(const unsigned char* bytes, size_t size, bool big_endian)
{
    std::wstring out;
    out.reserve(size / 2);
    // Stopping at i + 1 < size leaves out an odd last byte; settings_text_decode counts it as a
    // stray instead.
    for (size_t i = 0; i + 1 < size; i += 2) {
        const unsigned low = bytes[i + (big_endian ? 1 : 0)];
        const unsigned high = bytes[i + (big_endian ? 0 : 1)];
        out.push_back(static_cast<wchar_t>(low | (high << 8)));
    }
    return out;
}

// Joining each line's text and ending gives back the input exactly, which settings_text_encode
// relies on. Text that ends in a line end gets no extra empty line after it, and empty text gives
// no lines.
void split_lines(SettingsText* text, const std::wstring& all)
{
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos) {
            text->lines.push_back({all.substr(start), L""});
            return;
        }
        // CR LF counts as one ending of 2 units, a lone CR or LF as one of 1. Without the check
        // for the pair, each Windows line end would produce an additional empty line.
        const size_t ending = all[end] == L'\r' && end + 1 < all.size() && all[end + 1] == L'\n' ? 2 : 1;
        text->lines.push_back({all.substr(start, end - start), all.substr(end, ending)});
        start = end + ending;
    }
}

// Counts what no text holds: control characters, surrogates without their
// other half.
size_t count_strays(const std::wstring& all)
{
    size_t strays = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const unsigned unit = all[i];
        // A high surrogate followed by a low one is a single valid character, so both units are
        // skipped. D83D DE00 adds nothing, while D83D followed by a letter adds one.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < all.size() && all[i + 1] >= 0xDC00 && all[i + 1] < 0xE000) {
            ++i;
            continue;
        }
        strays += is_stray(unit) || (unit >= 0xD800 && unit < 0xE000);
    }
    return strays;
}

// Blanks and stray control characters around a name or value.
std::wstring trimmed(const std::wstring& text, size_t begin, size_t end)
{
    // Both loops stop where begin meets end, so text of nothing but blanks gives an empty string.
    while (begin < end && static_cast<unsigned>(text[begin]) <= 0x20) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned>(text[end - 1]) <= 0x20) {
        --end;
    }
    return text.substr(begin, end - begin);
}

enum class LineKind { other, section, key };

// What one line is: a [section] header (name into name), a key=value line
// (key into name, the value as read into value), or anything else (blank,
// a ;comment, text the program does not know).
LineKind parse_line(const std::wstring& line, std::wstring* name, std::wstring* value)
{
    const std::wstring body = trimmed(line, 0, line.size());
    if (body.empty() || body[0] == L';') {
        return LineKind::other;
    }
    if (body[0] == L'[') {
        // A header without its closing bracket is still accepted: "[Display" names the section
        // Display. Text after the bracket is ignored.
        const size_t close = body.find(L']');
        *name = trimmed(body, 1, close == std::wstring::npos ? body.size() : close);
        return LineKind::section;
    }
    // The first equals sign divides the line, so "a=b=c" is key a with value "b=c".
    const size_t equals = body.find(L'=');
    if (equals == std::wstring::npos) {
        return LineKind::other;
    }
    *name = trimmed(body, 0, equals);
    if (value) {
        std::wstring v = trimmed(body, equals + 1, body.size());
        // The size test keeps a value that is a single quote mark from being taken as its own
        // pair. Blanks inside the quotes survive, since trimming came before.
        if (v.size() >= 2 && (v[0] == L'"' || v[0] == L'\'') && v.back() == v[0]) {
            v = v.substr(1, v.size() - 2);
        }
        *value = v;
    }
    return LineKind::key;
}

bool same_name(const std::wstring& a, const wchar_t* b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

// The line of key in section, or the lines' count when there is none.
size_t find_key(const SettingsText* text, const wchar_t* section, const wchar_t* key, std::wstring* value)
{
    bool inside = false;
    std::wstring name;
    for (size_t i = 0; i < text->lines.size(); ++i) {
        // parse_line writes value for every key line it passes, not just the matching one. After a
        // miss value may therefore hold another key's text, which is why settings_text_get passes
        // a local string.
        const LineKind kind = parse_line(text->lines[i].text, &name, value);
        if (kind == LineKind::section) {
            // Every header sets this anew, so a section split into several blocks is searched in
            // all of them.
            inside = same_name(name, section);
        } else if (kind == LineKind::key && inside && same_name(name, key)) {
            return i;
        }
    }
    return text->lines.size();
}

// The line ending the file already uses, for the lines the program adds.
std::wstring file_ending(const SettingsText* text)
{
    for (const SettingsTextLine& line : text->lines) {
        if (!line.ending.empty()) {
            return line.ending;
        }
    }
    return L"\r\n";
}

}  // namespace

void settings_text_decode(SettingsText* text, const unsigned char* bytes, size_t size)
{
    if (!text) {
        return;
    }
    *text = SettingsText{{}, SettingsEncoding::ansi, 0, 0};
    // With size zero none of the branches below reads through the null pointer, and the result is
    // an empty ANSI text.
    if (!bytes) {
        size = 0;
    }
    std::wstring all;
    size_t lone_bytes = 0;
    bool big_endian = false;
    // The marks are tested before any guessing. The UTF-16 guess comes before the UTF-8 and ANSI
    // ones because ASCII text in UTF-16 would otherwise pass as 8-bit text full of zero
    // characters.
    if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        big_endian = bytes[0] == 0xFE;
        text->encoding = big_endian ? SettingsEncoding::utf16be : SettingsEncoding::utf16le;
        all = from_utf16(bytes + 2, size - 2, big_endian);
        lone_bytes = (size - 2) % 2;
    } else if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        text->encoding = SettingsEncoding::utf8_bom;
        all = from_code_page(CP_UTF8, bytes + 3, size - 3);
    } else if (looks_like_utf16(bytes, size, &big_endian)) {
        text->encoding = big_endian ? SettingsEncoding::utf16be : SettingsEncoding::utf16le;
        all = from_utf16(bytes, size, big_endian);
        lone_bytes = size % 2;
    } else if (looks_like_utf8(bytes, size)) {
        text->encoding = SettingsEncoding::utf8;
        all = from_code_page(CP_UTF8, bytes, size);
    } else {
        all = from_code_page(CP_ACP, bytes, size);
    }
    // The dropped byte is added to both counts, so that settings_text_is_text compares strays with
    // a total that includes them.
    text->units = all.size() + lone_bytes;
    text->stray_units = count_strays(all) + lone_bytes;
    split_lines(text, all);
}

// A stray character here and there is damage to a text file; more than one
// in a hundred (random bytes give about one in eight) is not text at all,
// unless it is the only one of a small file.
bool settings_text_is_text(const SettingsText* text)
{
    if (!text) {
        return false;
    }
    // Two strays need at least 200 units to pass, three need 300. Multiplying instead of dividing
    // also lets empty text through without a division by zero.
    return text->stray_units <= 1 || text->stray_units * 100 <= text->units;
}

void settings_text_drop_damaged(SettingsText* text)
{
    if (!text) {
        return;
    }
    std::vector<SettingsTextLine> kept;
    size_t units = 0;
    for (SettingsTextLine& line : text->lines) {
        if (count_strays(line.text) == 0) {
            units += line.text.size() + line.ending.size();
            kept.push_back(std::move(line));
        }
    }
    text->lines = std::move(kept);
    // The counts are brought in line with the kept lines, so settings_text_is_text accepts the
    // text afterwards.
    text->units = units;
    text->stray_units = 0;
}

bool settings_text_get(const SettingsText* text, const wchar_t* section, const wchar_t* key, std::wstring* value)
{
    if (!text || !section || !key) {
        return false;
    }
    std::wstring found;
    if (find_key(text, section, key, &found) == text->lines.size()) {
        return false;
    }
    if (value) {
        *value = found;
    }
    return true;
}

bool settings_text_has_keys(const SettingsText* text, const wchar_t* section)
{
    if (!text || !section) {
        return false;
    }
    bool inside = false;
    std::wstring name;
    for (const SettingsTextLine& line : text->lines) {
        const LineKind kind = parse_line(line.text, &name, nullptr);
        if (kind == LineKind::section) {
            inside = same_name(name, section);
        } else if (kind == LineKind::key && inside) {
            return true;
        }
    }
    return false;
}

void settings_text_set(SettingsText* text, const wchar_t* section, const wchar_t* key, const wchar_t* value)
{
    if (!text || !section || !key) {
        return;
    }
    const size_t line = find_key(text, section, key, nullptr);
    if (line < text->lines.size()) {
        if (value) {
            // The whole line is written anew, with the caller's spelling of the key and without
            // the old spacing or quotes; its line ending stays.
            text->lines[line].text = std::wstring(key) + L"=" + value;
        } else {
            text->lines.erase(text->lines.begin() + static_cast<std::ptrdiff_t>(line));
        }
        return;
    }
    if (!value) {
        return;
    }
    const std::wstring ending = file_ending(text);
    // After the last key of the section's first block, when there is one.
    size_t insert_at = text->lines.size();
    bool inside = false;
    bool found = false;
    std::wstring name;
    for (size_t i = 0; i < text->lines.size(); ++i) {
        const LineKind kind = parse_line(text->lines[i].text, &name, nullptr);
        if (kind == LineKind::section) {
            // Only the first block of the section is used. With the lines [A], x=1, ;note, [B], a
            // new key for A gets index 2, directly after x=1 and before the comment.
            if (found) {
                break;
            }
            inside = same_name(name, section);
            found = inside;
            if (inside) {
                insert_at = i + 1;
            }
        } else if (kind == LineKind::key && inside) {
            insert_at = i + 1;
        }
    }
    std::vector<SettingsTextLine> added;
    if (!found) {
        // A blank line sets the new section apart, unless the file is empty or already ends in a
        // blank line.
        if (!text->lines.empty() && !trimmed(text->lines.back().text, 0, text->lines.back().text.size()).empty()) {
            added.push_back({L"", ending});
        }
        added.push_back({L"[" + std::wstring(section) + L"]", ending});
    }
    added.push_back({std::wstring(key) + L"=" + value, ending});
    // A last line without a line end would otherwise run together with the first added line.
    if (insert_at > 0 && text->lines[insert_at - 1].ending.empty()) {
        text->lines[insert_at - 1].ending = ending;
    }
    text->lines.insert(text->lines.begin() + static_cast<std::ptrdiff_t>(insert_at), added.begin(), added.end());
}

std::vector<unsigned char> settings_text_encode(const SettingsText* text)
{
    std::vector<unsigned char> bytes;
    if (!text) {
        return bytes;
    }
    std::wstring all;
    for (const SettingsTextLine& line : text->lines) {
        all += line.text;
        all += line.ending;
    }
    if (text->encoding == SettingsEncoding::ansi && to_code_page(CP_ACP, all, &bytes)) {
        return bytes;
    }
    // Reached by ANSI text that failed the check as well as by the other encodings; ANSI then
    // drops through to UTF-16LE below.
    bytes.clear();
    if (text->encoding == SettingsEncoding::utf8_bom) {
        bytes = {0xEF, 0xBB, 0xBF};
    }
    if ((text->encoding == SettingsEncoding::utf8 || text->encoding == SettingsEncoding::utf8_bom) &&
        to_code_page(CP_UTF8, all, &bytes)) {
        return bytes;
    }
    // The assignment also discards a UTF-8 mark left from a failed attempt. UTF-8 fails on an
    // unpaired surrogate, which reads back as a different character.
    bytes = {0xFF, 0xFE};
    for (wchar_t unit : all) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>((static_cast<unsigned>(unit) >> 8) & 0xFF));
    }
    return bytes;
}
