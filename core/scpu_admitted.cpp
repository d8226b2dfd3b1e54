// Lookup in the generated program's admitted-context table.
#include "core/admitted_context.h"

#include <cstdint>

// A lower-bound binary search over the rows, which are sorted by key as
// unsigned 32-bit numbers; the row found counts only when its key is the one
// sought. An empty or absent table has no row.
const AdmittedContext* scpu_find_admitted_context(uint32_t key)
{
    const AdmittedContext* rows = scpu_admitted_context_table;
    if (rows == nullptr)
        return nullptr;
    uint32_t first = 0;
    uint32_t count = scpu_admitted_context_count;
    while (count > 0) {
        const uint32_t half = count / 2;
        if (rows[first + half].key < key) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    if (first < scpu_admitted_context_count && rows[first].key == key)
        return &rows[first];
    return nullptr;
}
