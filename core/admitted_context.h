// One row of the admitted-context table and the timing-plan flags.
//
// The table is constant data provided by the generated program: every
// admitted execution context (instruction address and proven mode), sorted by
// key in ascending unsigned order, keys unique, one row per case of the page
// functions. The empty program provides no row.
#pragma once

#include <cstdint>
#include <type_traits>

struct AdmittedContext {
    uint32_t key;           // the scpu_context of the context
    uint32_t address;       // 24-bit instruction address, always key >> 3
    uint32_t operand;       // bytes after the opcode, little endian; bits 24-31 always 0
    uint32_t timing_flags;  // PLAN_ flags
    uint8_t opcode;         // the instruction's first byte
    uint8_t length;         // 1 to 4 bytes
    uint8_t pointer_reads;  // 3 for [dp] and [dp],Y operands, else 0
    uint8_t base_cycles;    // planned cycles before the conditional additions, 2 to 8
};

static_assert(std::is_standard_layout_v<AdmittedContext> && std::is_trivially_copyable_v<AdmittedContext>);

// Timing-plan flags: the internal cycles an instruction makes besides its
// fetches and data accesses, and the conditional additions to its plan.
inline constexpr uint32_t PLAN_DIRECT_PAGE = 0x0001;            // +1 cycle before the first access when D's low byte is not 0
inline constexpr uint32_t PLAN_INDEX_PAGE_CROSS = 0x0002;       // +1 cycle before the first data access when the index crosses a page
inline constexpr uint32_t PLAN_BRANCH = 0x0004;                 // +1 cycle at the end when taken
inline constexpr uint32_t PLAN_BRANCH_EMULATION_PAGE = 0x0008;  // +1 more when taken with E = 1 into another page
inline constexpr uint32_t PLAN_LONG_CALL = 0x0010;              // JSL: internal cycle and bank-byte fetch after the first write
inline constexpr uint32_t PLAN_IO_BEFORE_WRITE = 0x0020;        // one internal cycle before the first write
inline constexpr uint32_t PLAN_IO2_BEFORE_READ = 0x0040;        // two internal cycles before the first read
inline constexpr uint32_t PLAN_IO_AT_END = 0x0080;              // one internal cycle at the end
inline constexpr uint32_t PLAN_IO_AFTER_FETCH = 0x0100;         // one internal cycle after the fetch
inline constexpr uint32_t PLAN_IO2_AFTER_FETCH = 0x0200;        // a second one after the fetch (XBA)
inline constexpr uint32_t PLAN_STATUS_IO = 0x0400;              // REP/SEP: one internal cycle after the fetch
inline constexpr uint32_t PLAN_BRANCH_ALWAYS = 0x0800;          // BRA: one internal cycle at the end
inline constexpr uint32_t PLAN_LONG_BRANCH = 0x1000;            // BRL: one internal cycle after the fetch
inline constexpr uint32_t PLAN_RMW_IO = 0x2000;                 // read-modify-write: one internal cycle before the first write
inline constexpr uint32_t PLAN_INDEX_IO = 0x4000;               // one internal cycle before the first data access

// The generated program's table: scpu_admitted_context_count rows at
// scpu_admitted_context_table (null when there are none). A program defines
// both with external linkage, e.g.
//   extern const AdmittedContext* const scpu_admitted_context_table = rows;
// The program's page functions and the table from page to page function are
// declared in core/scpu.h; the source-byte copies stay inside the page
// functions' own files (each case hands its copy to the code guard).
extern const AdmittedContext* const scpu_admitted_context_table;
extern const uint32_t scpu_admitted_context_count;

// The row of the program's table with this key, or null (also for a key that
// lies between rows). A lower-bound search on the unsigned key.
const AdmittedContext* scpu_find_admitted_context(uint32_t key);
