// The S-CPU's instruction owners' own helpers (the owners themselves,
// bus_guard_instruction, bus_instruction_read8, bus_instruction_write8 and
// bus_confirm_timing, are declared in core/bus.h). They work on the bus's
// per-instruction timing state, which the code guard opened.
#pragma once

#include <cstdint>

#include "core/bus.h"

// Make the internal cycles due before a data access of the open instruction
// (write nonzero for a write): the direct-page cycle, the stack cycles, the
// index cycle and the read-modify-write cycle, each at most once. 1 on
// success, 0 when a cycle failed.
int bus_charge_internal_cycles(Bus* bus, int write);

// 1 when the row's absolute,X or absolute,Y operand plus the index (from the
// state at the guard) lies in another page than the operand, else 0.
int bus_page_cross(const Bus* bus, const AdmittedContext* row);
