// The recompiler's failure record.
#include "recompiler/rec_error.h"

#include <cstdarg>
#include <cstdio>

int rec_error_set(RecError* error, const char* format, ...)
{
    if (error == nullptr)
        return 0;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error->text, sizeof error->text, format, arguments);
    va_end(arguments);
    error->text[sizeof error->text - 1] = '\0';
    return 0;
}
