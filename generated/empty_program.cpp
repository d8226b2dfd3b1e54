// The empty program: no page function and an admitted-context table with no
// row. The core built with it powers on and stops at its first dispatch with
// "UNKNOWN_SCPU_CONTEXT" at the reset vector. The program built from the
// user's image takes its place at link time.
#include "core/scpu.h"

extern const AdmittedContext* const scpu_admitted_context_table = nullptr;
extern const uint32_t scpu_admitted_context_count = 0;

extern const ScpuPageFunction* const scpu_page_functions = nullptr;
extern const uint32_t scpu_page_function_count = 0;
