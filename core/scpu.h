// The S-CPU's registers and state, the table of bus owners through which its
// execution services reach memory, and the services themselves.
//
// A pointer to the Machine, to its ScpuState and to its ScpuRegisters is one
// and the same address: ScpuState is the Machine's first member and
// ScpuRegisters is ScpuState's first member. Generated page functions rely on
// this and touch only the registers directly.
//
// This is the contract between the machine core and the generated program:
// every page function includes this header and nothing else of the core. It
// holds the records a page function receives, the dispatch key, the page
// function's signature and results, the program's link-time tables (with the
// admitted-context table of core/admitted_context.h), the fourteen services a
// case may call and the stop reasons a case raises itself.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/admitted_context.h"

struct Machine;

// The 65816 registers. With P.X = 1 the high bytes of X and Y are 0; with
// E = 1 S lies in $0100-$01FF. With P.M = 1 only the low byte of A takes part
// in operations and the high byte keeps its value.
struct ScpuRegisters {
    uint16_t A;
    uint16_t X;
    uint16_t Y;
    uint16_t S;
    uint16_t D;
    uint16_t PC;
    uint8_t DBR;
    uint8_t PBR;
    uint8_t P;  // bit 7 N, 6 V, 5 M, 4 X, 3 D, 2 I, 1 Z, 0 C
    uint8_t E;  // 0 native, 1 emulation
};

// Bits of P.
inline constexpr uint8_t SCPU_P_C = 0x01;
inline constexpr uint8_t SCPU_P_Z = 0x02;
inline constexpr uint8_t SCPU_P_I = 0x04;
inline constexpr uint8_t SCPU_P_D = 0x08;
inline constexpr uint8_t SCPU_P_X = 0x10;
inline constexpr uint8_t SCPU_P_M = 0x20;
inline constexpr uint8_t SCPU_P_V = 0x40;
inline constexpr uint8_t SCPU_P_N = 0x80;

inline constexpr uint32_t SCPU_REASON_CAPACITY = 128;

// The S-CPU state: the registers, the WAI and STP marks, the cycle total and
// the stop record. The stop record (stop_flag, scpu_failure_context,
// scpu_failure_address, reason) is filled once the S-CPU refuses to go on and
// is cleared only by a new power-on.
struct ScpuState {
    ScpuRegisters regs;
    uint8_t wai_waiting;             // 1 while waiting after WAI
    uint8_t stp_stopped;             // 1 after STP; every later step stops
    uint64_t scpu_completed_cycles;  // cycles of confirmed instructions and interrupt entries
    uint8_t stop_flag;               // 1 once the stop record is filled
    uint32_t scpu_failure_context;   // the scpu_context live at the stop
    uint32_t scpu_failure_address;   // 24-bit address named by the stop
    char reason[SCPU_REASON_CAPACITY];  // upper-case reason, NUL-terminated, at most 127 characters
};

// The owners behind ScpuOps. Each is called with the ScpuOps user pointer (the
// machine's Bus) and the Machine, and answers nonzero for success, 0 for
// failure (the owner's own failure code stays in the bus's stop record).
//
// code guard: checks and fetches the instruction at `address` (24 bits) whose
//             compiled bytes are `bytes[0..length)`, and opens the instruction.
// read8:      one data read of the open instruction; the byte goes to *out.
// write8:     one data write of the open instruction.
// timing:     closes the instruction; *cycles is in: the caller's count (never
//             read), out: the planned cycles.
using ScpuGuardOwner = int (*)(void* user, Machine* machine, uint32_t address,
                               const uint8_t* bytes, uint64_t length);
using ScpuRead8Owner = int (*)(void* user, Machine* machine, uint32_t address, uint8_t* out);
using ScpuWrite8Owner = int (*)(void* user, Machine* machine, uint32_t address, uint8_t value);
using ScpuTimingOwner = int (*)(void* user, Machine* machine, uint32_t* cycles);

// Five machine words: the user pointer and the four owners. Built anew for
// every dispatch step (bus_make_scpu_ops); never stored in the Machine.
struct ScpuOps {
    void* user;
    ScpuGuardOwner guard;
    ScpuRead8Owner read8;
    ScpuWrite8Owner write8;
    ScpuTimingOwner timing;
};

static_assert(std::is_standard_layout_v<ScpuRegisters> && std::is_trivially_copyable_v<ScpuRegisters>);
static_assert(std::is_standard_layout_v<ScpuState> && std::is_trivially_copyable_v<ScpuState>);
static_assert(std::is_standard_layout_v<ScpuOps> && sizeof(ScpuOps) == 5 * sizeof(void*));

// ---------------------------------------------------------------- dispatch key
//
// scpu_context = ((PBR << 16 | PC) << 3) | E << 2 | M << 1 | X, with M = P bit 5
// and X = P bit 4. The address part (key >> 3) selects the page function, the
// whole key the case; the admitted-context table is sorted by it.

// The mode part (low three bits) of a key, named by the register widths.
inline constexpr uint32_t SCPU_MODE_M16_X16 = 0;  // E = 0, M = 0, X = 0
inline constexpr uint32_t SCPU_MODE_M16_X8 = 1;   // E = 0, M = 0, X = 1
inline constexpr uint32_t SCPU_MODE_M8_X16 = 2;   // E = 0, M = 1, X = 0
inline constexpr uint32_t SCPU_MODE_M8_X8 = 3;    // E = 0, M = 1, X = 1
inline constexpr uint32_t SCPU_MODE_E = 7;        // E = M = X = 1

// The key of the instruction at a 24-bit address in a mode (SCPU_MODE_*).
constexpr uint32_t scpu_make_context(uint32_t address, uint32_t mode)
{
    return ((address & 0xFFFFFF) << 3) | (mode & 7);
}

// -------------------------------------------------------------- page functions
//
// A page function scpu_page_BBPP executes the one instruction at the live
// key, which must be one of its cases. It changes ScpuRegisters directly and
// does everything else through the services below. Results:
inline constexpr int SCPU_RESULT_CONTINUE = 0;  // the instruction ran (services: it may go on)
inline constexpr int SCPU_RESULT_NOT_MINE = 1;  // the live key is not one of the page's cases; nothing done
inline constexpr int SCPU_RESULT_STOPPED = 2;   // the machine stopped; the stop record is filled

using ScpuPageFunction = int (*)(Machine* machine, const ScpuOps* ops);

// The registers a page function changes directly: the head of the Machine.
inline ScpuRegisters* scpu_registers(Machine* machine)
{
    return reinterpret_cast<ScpuRegisters*>(machine);
}

// The generated program's table from page to page function: entry k is the
// page function of page key k (= (PBR << 16 | PC) >> 8), or null for a page
// without code. It has scpu_page_function_count entries; page keys at or
// above the count have no page function. The program defines both, e.g.
//   extern const ScpuPageFunction* const scpu_page_functions = pages;
// The empty program has none (null, 0).
extern const ScpuPageFunction* const scpu_page_functions;
extern const uint32_t scpu_page_function_count;

// ------------------------------------------------------------------- services
//
// Every service takes the Machine first. Results: 0 the instruction goes on;
// 2 the machine stopped and the stop record (live key, 24-bit address, reason)
// is filled. A null Machine gives 2 with nothing recorded. A caller that gets
// 2 returns 2 at once. Addresses are 24-bit bus addresses (masked by the
// services); out-values are written only on success.

// PBR << 16 | PC of the live registers (0 for a null Machine). Inline: every
// case asks for the key at least once, and a call would cost more than it.
inline uint32_t scpu_context_address(const Machine* machine)
{
    if (machine == nullptr)
        return 0;
    const ScpuRegisters* r = reinterpret_cast<const ScpuRegisters*>(machine);
    return (uint32_t(r->PBR) << 16) | r->PC;
}
// The scpu_context of the live registers (0 for a null Machine).
inline uint32_t scpu_context_key(const Machine* machine)
{
    if (machine == nullptr)
        return 0;
    const ScpuRegisters* r = reinterpret_cast<const ScpuRegisters*>(machine);
    // P bits 5 (M) and 4 (X) are next to each other: one shift gives both.
    return (scpu_context_address(machine) << 3) | (uint32_t(r->E & 1) << 2) | (uint32_t(r->P >> 4) & 3);
}
// Record a stop at an address with a reason (null: empty reason, cut to 127
// characters). Always 2.
int scpu_stop(Machine* machine, uint32_t address, const char* reason);
// The code guard; the first service a case calls. bytes are the case's
// source-byte copy (length 1 to 4) of the instruction at address.
int scpu_guard_source(Machine* machine, const ScpuOps* ops, uint32_t address,
                      const uint8_t* bytes, uint64_t length);
int scpu_read8(Machine* machine, const ScpuOps* ops, uint32_t address, uint8_t* out);
int scpu_write8(Machine* machine, const ScpuOps* ops, uint32_t address, uint8_t value);
// Little endian: low byte at address, high byte at (address + 1) & $FFFFFF.
int scpu_read16(Machine* machine, const ScpuOps* ops, uint32_t address, uint16_t* out);
int scpu_write16(Machine* machine, const ScpuOps* ops, uint32_t address, uint16_t value);
// Write at $00:S, then S - 1 (S moves only after a successful write).
int scpu_push8(Machine* machine, const ScpuOps* ops, uint8_t value);
// S + 1, then read at $00:S (S stays moved when the read fails).
// With E = 1 S moves only in its low byte and keeps $01 as its high byte.
int scpu_pull8(Machine* machine, const ScpuOps* ops, uint8_t* out);
// ADC / SBC of an operand into A at width 8 or 16, binary or packed BCD by
// P.D; they read and write A and P only and change nothing when they refuse.
int scpu_adc(Machine* machine, uint16_t operand, uint32_t width);
int scpu_sbc(Machine* machine, uint16_t operand, uint32_t width);
// The live key after the instruction must equal its proven successor (a
// stop "UNPROVED_SUCCESSOR_CONTEXT" at the live address otherwise). Out of
// line: nearly every case ends with it, and inline in each of the program's
// cases it costs about a quarter of the pages' compile time for well under
// 1 % of the instructions a frame.
int scpu_check_successor(Machine* machine, uint32_t successor);
// The last service a case calls. count is informational only: the planned
// cycles of the instruction's admitted-context row are what is charged.
int scpu_charge_timing(Machine* machine, const ScpuOps* ops, uint32_t count);

// ----------------------------------------------------- reasons raised by cases
//
// A case that finds a proven fact false calls scpu_stop with one of these
// (a proof check at its own address, a continuation check at the address it
// returned to).
inline constexpr char SCPU_REASON_DBR_ZERO_PROOF_VIOLATION[] = "DBR_ZERO_PROOF_VIOLATION";
inline constexpr char SCPU_REASON_PROVED_XCE_CARRY_VIOLATION[] = "PROVED_XCE_CARRY_VIOLATION";
inline constexpr char SCPU_REASON_PROVED_BRANCH_STATUS_VIOLATION[] = "PROVED_BRANCH_STATUS_VIOLATION";
inline constexpr char SCPU_REASON_UNPROVED_RTS_CONTINUATION[] = "UNPROVED_RTS_CONTINUATION";
inline constexpr char SCPU_REASON_UNPROVED_RTL_CONTINUATION[] = "UNPROVED_RTL_CONTINUATION";
inline constexpr char SCPU_REASON_UNPROVED_NMI_RTI_CONTINUATION[] = "UNPROVED_NMI_RTI_CONTINUATION";
inline constexpr char SCPU_REASON_UNPROVED_SUCCESSOR_CONTEXT[] = "UNPROVED_SUCCESSOR_CONTEXT";
