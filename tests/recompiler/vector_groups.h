// The programs emitted for the processor test vectors: one group per vector
// file, each a namespace of its own with its rows and page functions. The
// list is generated at build time (vectors_index.cpp) beside the groups.
#pragma once

#include <cstdint>

#include "core/scpu.h"

struct VectorGroup {
    const char* file;                          // the vector file, e.g. "a9.e.json"
    const AdmittedContext* rows;               // sorted by key
    uint32_t row_count;
    const uint32_t* page_keys;                 // ascending
    const ScpuPageFunction* page_functions;    // one per page key
    uint32_t page_count;
    const char* const* left_out;               // names of vectors given no case (see rec_test_inputs)
    uint32_t left_out_count;
};

extern const VectorGroup vector_groups[];
extern const uint32_t vector_group_count;
