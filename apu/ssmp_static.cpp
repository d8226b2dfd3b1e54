// Stand-in for the static sound program until its generated cases exist.
//
// With no generated case, no address begins an instruction: the begin step
// (and, should one ever be reached, the finish step) stops the APU, which is
// what the hand-over to $0300 does when no program is present. The protected
// bytes marked here are only those the program is known to hold without its
// generated data: its three proved jump tables at $0454-$047D, $0A51-$0A70 and
// $0C30-$0C4F. The generated program replaces this file with its full map.
#include "apu/ssmp_static.h"

#include <array>

#include "apu/ssmp_ops.h"

namespace {

struct ProtectedRange {
    uint16_t first;
    uint16_t last;
};

constexpr ProtectedRange kJumpTables[] = {
    {0x0454, 0x047D},
    {0x0A51, 0x0A70},
    {0x0C30, 0x0C4F},
};

constexpr std::array<uint8_t, 8192> build_map() {
    std::array<uint8_t, 8192> map{};
    for (const ProtectedRange& range : kJumpTables) {
        for (uint32_t a = range.first; a <= range.last; ++a) {
            map[a >> 3] = static_cast<uint8_t>(map[a >> 3] | (1u << (a & 7)));
        }
    }
    return map;
}

// One bit per ARAM address: bit (a & 7) of byte (a >> 3).
constexpr std::array<uint8_t, 8192> ssmp_program_byte_map = build_map();

}  // namespace

int ssmp_static_begin(Apu* apu) {
    return ssmp_stop(apu);
}

int ssmp_static_finish(Apu* apu) {
    return ssmp_stop(apu);
}

int ssmp_is_program_byte(uint16_t address) {
    return (ssmp_program_byte_map[address >> 3] >> (address & 7)) & 1;
}
