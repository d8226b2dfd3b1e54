// The empty sound program: no instruction and no copy. The APU built with it
// hands over to $0300 as usual and stops at the first begin there, since no
// address has a case. The program generated from the user's image takes its
// place at link time.
//
// Its byte map marks only the three proved jump tables of the supported
// program ($0454-$047D, $0A51-$0A70, $0C30-$0C4F), which lie at fixed places
// whatever the image; nothing else is protected.
#include "apu/ssmp_ops.h"
#include "apu/ssmp_program.h"

namespace {

constexpr std::array<uint8_t, 8192> jump_table_map() {
    struct Range {
        uint16_t first;
        uint16_t last;
    };
    constexpr Range tables[] = {{0x0454, 0x047D}, {0x0A51, 0x0A70}, {0x0C30, 0x0C4F}};
    std::array<uint8_t, 8192> map{};
    for (const Range& range : tables) {
        for (uint32_t a = range.first; a <= range.last; ++a) {
            map[a >> 3] = static_cast<uint8_t>(map[a >> 3] | (1u << (a & 7)));
        }
    }
    return map;
}

}  // namespace

int ssmp_program_begin(Apu* apu, uint16_t pc) {
    (void)pc;
    return ssmp_stop(apu);
}

int ssmp_program_finish(Apu* apu, uint16_t pc) {
    (void)pc;
    return ssmp_stop(apu);
}

extern const std::array<uint8_t, 8192> ssmp_program_byte_map = jump_table_map();
extern const uint8_t* const ssmp_source_bytes = nullptr;
extern const uint32_t ssmp_source_byte_count = 0;
extern const uint32_t ssmp_program_instruction_count = 0;
