// The system's own words for an error code, for the sentences that say why
// something failed.
#pragma once

#include <windows.h>

#include <cstdint>

// The words for error, without the line break the system ends them with,
// cut to fit and terminated; the empty text, and 0, for error 0 or words the
// system does not have. Answers the length written.
uint32_t app_system_error_text(DWORD error, wchar_t* out, uint32_t capacity);
