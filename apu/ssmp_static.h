// The static sound program's entry points as the APU's cycle loop calls them:
// the begin step at the start of an instruction's first S-SMP cycle, the
// finish step in its last, and the protected-byte test of the S-SMP bus.
#pragma once

#include <cstdint>

struct Apu;

// 1 when the instruction at ssmp_pc has begun, 0 when the APU has stopped.
int ssmp_static_begin(Apu* apu);

// 1 when the instruction in flight has finished, 0 when the APU has stopped.
int ssmp_static_finish(Apu* apu);

// 1 when address is a protected byte of the static program (its bit is set in
// the program's byte map), else 0. ssmp_bus_write refuses to overwrite these
// bytes while the program runs.
int ssmp_is_program_byte(uint16_t address);
