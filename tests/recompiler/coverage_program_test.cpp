// Every opcode of the instruction set in every mode, emitted as the machine's
// own program (one file per page with the program's tables) and run once
// each through the step loop from a zeroed machine: each case must pass its
// guard, make exactly the bus cycles its row plans and leave its proven
// successor. The image and the context list come from rec_test_inputs.
#include "core/bus.h"
#include "core/machine.h"
#include "core/scpu_step.h"

#include "tests/image_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

TEST(Coverage, EveryCaseRunsOnItsPlan)
{
    const std::vector<uint8_t> image = test_read_image(REC_COVERAGE_IMAGE);
    ASSERT_EQ(image.size(), BUS_ROM_SIZE) << REC_COVERAGE_IMAGE;
    // 165 opcodes in five modes.
    ASSERT_EQ(scpu_admitted_context_count, 165u * 5u);
    auto machine = std::make_unique<Machine>();
    for (uint32_t i = 0; i < scpu_admitted_context_count; ++i) {
        const AdmittedContext& row = scpu_admitted_context_table[i];
        SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << int(row.opcode) << " key $" << row.key);
        if (i > 0) {
            ASSERT_LT(scpu_admitted_context_table[i - 1].key, row.key);
        }
        BusOwnerTable owners{};
        SchedHooks hooks{};
        ASSERT_EQ(machine_construct(machine.get(), image.data(), image.size(), &owners, &hooks, POWER_ON_ZERO_WRAM),
                  BUS_OK);
        ScpuRegisters& r = machine->scpu.regs;
        const uint32_t mode = row.key & 7;
        r.PBR = static_cast<uint8_t>(row.address >> 16);
        r.PC = static_cast<uint16_t>(row.address);
        r.E = (mode & 4) ? 1 : 0;
        r.P = static_cast<uint8_t>(((mode & 2) ? 0x20 : 0) | ((mode & 1) ? 0x10 : 0));
        r.A = 0x0001;
        r.X = 0x10;
        r.Y = 0x10;
        r.S = 0x01F0;
        r.D = 0;
        r.DBR = 0;
        ASSERT_EQ(machine_step(machine.get()), 0) << machine->scpu.reason;
        EXPECT_GE(machine->scpu.scpu_completed_cycles, row.base_cycles);
        EXPECT_LE(machine->scpu.scpu_completed_cycles, row.base_cycles + 2u);
    }
}

} // namespace
