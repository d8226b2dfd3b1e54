// A small fixed generator of test inputs (xorshift), so that what a seed
// makes is the same on every platform and compiler.
#pragma once

#include <cstdint>

struct Random {
    uint64_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};
