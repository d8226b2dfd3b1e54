// The S-SMP operation routines shared by the boot-ROM steps and the static
// sound program: memory access through the S-SMP bus, the stack, the
// direct-page address, the arithmetic and shift rules with their flags, and
// the stop.
//
// The routines that return int give 1 when done and 0 when the APU has
// stopped (or when no Apu was given, in which case nothing changes). The
// arithmetic routines return their result and change only the PSW bits they
// name; with no Apu they return 0 and change nothing.
#pragma once

#include <cstdint>

struct Apu;

// Stops the APU fail-closed: apu_phase = APU_PHASE_STOPPED, apu_stop =
// BUS_APUIO_UNAVAILABLE. Always returns 0; a null Apu changes nothing.
int ssmp_stop(Apu* apu);

// One byte through the S-SMP bus; a refused access stops the APU.
int ssmp_read8(Apu* apu, uint16_t address, uint8_t* out);
int ssmp_write8(Apu* apu, uint16_t address, uint8_t value);

// The word at a direct-page offset: the low byte at the offset's direct-page
// address, then the high byte at that of (offset + 1) & $FF, so the word
// never leaves the page. A missing out or a refused read stops the APU.
int ssmp_read_direct16(Apu* apu, uint8_t offset, uint16_t* out);

// Push writes $0100 + SP, then SP - 1 (SP unchanged when refused). Pop first
// makes SP + 1, then reads $0100 + SP (SP stays advanced when refused).
int ssmp_push(Apu* apu, uint8_t value);
int ssmp_pop(Apu* apu, uint8_t* out);

// $0100 + offset while PSW.P is set, else $0000 + offset ($0000 + offset for
// a null Apu).
uint16_t ssmp_direct_address(const Apu* apu, uint8_t offset);

// N, Z and C of a - b; V and H keep their values.
void ssmp_cmp(Apu* apu, uint8_t a, uint8_t b);

// N and Z from an 8-bit value (bit 7) or a 16-bit value (bit 15).
void ssmp_set_nz8(Apu* apu, uint8_t value);
void ssmp_set_nz16(Apu* apu, uint16_t value);

// a + b + C. Sets N V H Z C (H: carry out of bit 3; V: signed overflow).
uint8_t ssmp_adc(Apu* apu, uint8_t a, uint8_t b);

// a - b - (1 - C). Sets N V H Z C (C and H: no borrow out of bit 7 and bit 3).
uint8_t ssmp_sbc(Apu* apu, uint8_t a, uint8_t b);

// a + b in 16 bits with no carry in. Sets N V H Z C from the word (H: carry
// out of bit 11).
uint16_t ssmp_addw(Apu* apu, uint16_t a, uint16_t b);

// The 8-bit shifts and rotates; each sets N Z C (C: the bit shifted out).
uint8_t ssmp_asl(Apu* apu, uint8_t value);
uint8_t ssmp_lsr(Apu* apu, uint8_t value);
uint8_t ssmp_rol(Apu* apu, uint8_t value);
uint8_t ssmp_ror(Apu* apu, uint8_t value);

// PSW = PSW & ~mask.
void ssmp_clear_psw(Apu* apu, uint8_t mask);
