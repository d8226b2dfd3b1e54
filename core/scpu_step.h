// The machine core's own side of S-CPU execution: the dispatch step with its
// trace entry, STP and WAI handling and interrupt entry, the register-domain
// check and the page dispatcher. Generated code never calls these; its
// contract is core/scpu.h.
#pragma once

#include <cstdint>

#include "core/scpu.h"

// The ScpuState at the head of the Machine. Machine is standard-layout with
// ScpuState as its first member, so both have one address.
inline ScpuState* scpu_state(Machine* machine)
{
    return reinterpret_cast<ScpuState*>(machine);
}
inline const ScpuState* scpu_state(const Machine* machine)
{
    return reinterpret_cast<const ScpuState*>(machine);
}

struct ScpuTrace;

// Add the entry of a dispatch step that begins with these registers at this
// master clock to the trace ring.
void scpu_trace_record(ScpuTrace* trace, const ScpuRegisters& registers, uint64_t master_clock);
// Move the ring on by `steps` entries left unwritten: steps passed whose
// entries later ones overwrite.
void scpu_trace_skip(ScpuTrace* trace, uint64_t steps);

// 1 when the registers lie in the admitted domain (E is 0 or 1; E = 1 needs
// P.M = P.X = 1 and S in $0100-$01FF; P.X = 1 needs the high bytes of X and Y
// to be 0), else 0 (also for a null Machine).
int scpu_state_domain_ok(const Machine* machine);

// One interrupt push: the byte at $00:S through the bus's timed write, then S
// moves as for scpu_push8. 1 on success, 0 on failure (S unchanged; the bus
// records the failure).
int scpu_push_interrupt_byte(Machine* machine, uint8_t value);

// NMI (is_nmi nonzero) or IRQ entry between two instructions: 1 when entered,
// 0 when the machine stopped (the vector target has no admitted context, or a
// bus cycle failed, recorded by the bus alone).
int scpu_enter_interrupt(Machine* machine, int is_nmi);

// Run one instruction through the page function of the live page key: 0 or 2.
int scpu_dispatch_page(Machine* machine, const ScpuOps* ops);

// One dispatch step: 0 when the machine goes on, 2 when it stopped. A caller
// that got 2 must not step the machine again.
int machine_step(Machine* machine);
