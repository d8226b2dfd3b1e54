// Small helpers shared by the S-DSP's source files (not part of its interface).
// They trust their arguments: the public operations have validated the Sdsp.
#pragma once

#include <cstdint>

#include "apu/sdsp.h"

// 1 when ARAM byte a is known, else 0.
static inline uint8_t sdsp_aram_known_bit(const Sdsp* dsp, uint16_t a)
{
    return static_cast<uint8_t>((dsp->aram_known[a >> 3] >> (a & 7)) & 1);
}

// ARAM byte a, or 0 when it is unknown; *known gets its known bit.
static inline uint8_t sdsp_aram_read(const Sdsp* dsp, uint16_t a, uint8_t* known)
{
    uint8_t k = sdsp_aram_known_bit(dsp, a);
    *known = k;
    return static_cast<uint8_t>(dsp->aram[a] & (0u - k));
}

// Sets or clears the known bit of ARAM byte a.
static inline void sdsp_aram_set_known(Sdsp* dsp, uint16_t a, uint8_t known)
{
    uint8_t bit = static_cast<uint8_t>(1u << (a & 7));
    uint8_t& byte = dsp->aram_known[a >> 3];
    byte = static_cast<uint8_t>((byte & ~bit) | (known ? bit : 0));
}

static inline uint8_t sdsp_reg_known_bit(const Sdsp* dsp, uint32_t r)
{
    return static_cast<uint8_t>((dsp->reg_known[r >> 3] >> (r & 7)) & 1);
}

static inline void sdsp_set_reg_known(Sdsp* dsp, uint32_t r, uint8_t known)
{
    uint8_t bit = static_cast<uint8_t>(1u << (r & 7));
    uint8_t& byte = dsp->reg_known[r >> 3];
    byte = static_cast<uint8_t>((byte & ~bit) | (known ? bit : 0));
}

// Voice register n of voice v.
static inline uint8_t sdsp_vreg(const Sdsp* dsp, uint32_t v, uint8_t n)
{
    return dsp->regs[v * 16 + n];
}

// A register read as a signed byte (volumes, EFB, FIR coefficients).
static inline int32_t sdsp_sreg(const Sdsp* dsp, uint32_t r)
{
    return static_cast<int8_t>(dsp->regs[r]);
}

static inline int32_t sdsp_clamp16(int32_t x)
{
    return x < -32768 ? -32768 : (x > 32767 ? 32767 : x);
}

// The low 16 bits of x as a signed value (the wrapping the hardware does).
static inline int32_t sdsp_wrap16(int32_t x)
{
    return static_cast<int16_t>(static_cast<uint16_t>(x));
}
