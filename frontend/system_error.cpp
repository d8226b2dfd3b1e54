// The system's own words for an error code.
#include "frontend/system_error.h"

// Fetches the system's message for an error code into the caller's buffer, then trims trailing
// line breaks and spaces so it fits inside a sentence.
uint32_t app_system_error_text(DWORD error, wchar_t* out, uint32_t capacity)
{
    if (!out || capacity == 0) {
        return 0;
    }
    out[0] = L'\0';
    if (error == 0) {
        return 0;
    }
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, out,
                                  capacity, nullptr);
    if (length >= capacity) {
        length = capacity - 1;
    }
    // A failed lookup gives length 0, which leaves the empty text.
    out[length] = L'\0';
    while (length > 0 && (out[length - 1] == L'\r' || out[length - 1] == L'\n' || out[length - 1] == L' ')) {
        out[--length] = L'\0';
    }
    return length;
}
