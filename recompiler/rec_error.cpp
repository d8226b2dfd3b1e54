// The recompiler's failure record.
#include "recompiler/rec_error.h"

#include <cstdarg>
#include <cstdio>

// Measures the message, formats it into a string of that size, then cuts the short copy from it.
int rec_error_set(RecError* error, const char* format, ...)
{
    if (error == nullptr)
        return 0;
    va_list arguments;
    va_start(arguments, format);
    // The measuring pass uses up arguments, so the writing pass needs this copy.
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    error->line.assign(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(error->line.data(), size_t(length) + 1, format, again);
    va_end(again);
    std::snprintf(error->text, sizeof error->text, "%s", error->line.c_str());
    return 0;
}
