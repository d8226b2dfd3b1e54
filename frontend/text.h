// Copies wide text into a caller's buffer, cut to fit and always terminated;
// a null buffer or a capacity of 0 gets nothing, a null text the empty text.
#pragma once

#include <cstdint>
#include <cwchar>

inline void text_copy(wchar_t* out, uint32_t capacity, const wchar_t* text)
{
    if (out == nullptr || capacity == 0)
        return;
    size_t length = text != nullptr ? std::wcslen(text) : 0;
    if (length > capacity - 1)
        length = capacity - 1;
    if (length > 0)
        std::wmemcpy(out, text, length);
    out[length] = L'\0';
}
