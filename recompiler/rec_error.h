// The recompiler's failure record: one line of text saying what was refused
// and where. Every recompiler function that can refuse takes a RecError
// (which may be null) and answers 0 for a refusal, nonzero for success.
#pragma once

#include <cstdint>
#include <string>

// Room for the short copy of a refusal; the whole line, however long (a deep
// checkout's paths among it), is kept beside it.
inline constexpr uint32_t REC_ERROR_CAPACITY = 256;

struct RecError {
    char text[REC_ERROR_CAPACITY];  // NUL-terminated, cut to the capacity (short messages and tests)
    std::string line;               // the same line in full: what a user is shown
};

// Fill the record from a printf-style format (nothing happens for a null
// record): the whole line, and its first REC_ERROR_CAPACITY - 1 characters
// in text. Always 0, so a refusal can be written `return rec_error_set(...)`.
int rec_error_set(RecError* error, const char* format, ...)
#if defined(__MINGW32__)
    // MinGW's C++ library formats with its own C99 printf (%zu and %llu
    // work); GCC's "printf" there means Microsoft's, which knows neither.
    __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
