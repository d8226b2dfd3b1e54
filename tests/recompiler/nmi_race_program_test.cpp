// The NMI shape (shapes/nmi_stores.s) analysed and recompiled by the tool as
// the machine's own program, run through the step loop. An NMI that becomes
// pending during a store that turns NMI off is still taken right after the
// store, so the handler's RTI must accept the instruction after it; one
// instruction later, in the stretch with NMI off, it must not.
#include "core/machine.h"
#include "core/scpu_step.h"

#include "recompiler_shape_nmi_stores_image.h"

#include "tests/image_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kM8X8 = 3;

class NmiRace : public ::testing::Test {
protected:
    std::vector<uint8_t> image = test_read_image(recompiler_shape_nmi_stores_image_path);
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();

    // Native, 8-bit registers, at $00:address with NMI enabled.
    void start_at(uint32_t address)
    {
        ASSERT_EQ(image.size(), BUS_ROM_SIZE) << recompiler_shape_nmi_stores_image_path;
        BusOwnerTable owners{};
        SchedHooks hooks{};
        ASSERT_EQ(machine_construct(machine.get(), image.data(), image.size(), &owners, &hooks, POWER_ON_ZERO_WRAM),
                  BUS_OK);
        ScpuRegisters& r = machine->scpu.regs;
        r.E = 0;
        r.P = 0x30;
        r.PBR = 0;
        r.PC = static_cast<uint16_t>(address);
        r.S = 0x01F0;
        r.A = 0;
        r.X = 0;
        r.Y = 0;
        r.D = 0;
        r.DBR = 0;
        machine->scheduler.nmitimen = 0x80;
    }
    void step_ok()
    {
        ASSERT_EQ(machine_step(machine.get()), 0) << machine->scpu.reason;
    }
};

TEST_F(NmiRace, TheInstructionAfterADisablingStoreTakesTheNmi)
{
    start_at(0x8020);  // STZ $4200 with NMI on
    step_ok();
    EXPECT_EQ(machine->scheduler.nmitimen, 0x00);
    EXPECT_EQ(machine->scpu.regs.PC, 0x8023);
    // The NMI became pending while the store ran: it is taken now.
    machine->scheduler.nmi_pending = 1;
    step_ok();  // interrupt entry
    EXPECT_EQ(machine->scpu.regs.PC, 0x8015);
    step_ok();  // the handler's RTI back to $8023 in M8X8, a member by the mend
    EXPECT_EQ(scpu_context_key(machine.get()), scpu_make_context(0x8023, kM8X8));
    step_ok();  // INX
    EXPECT_EQ(machine->scpu.regs.PC, 0x8024);
    EXPECT_EQ(machine->scpu.regs.X, 1);
}

TEST_F(NmiRace, AnNmiInTheStretchWithNmiOffStopsAtTheReturn)
{
    start_at(0x8020);
    step_ok();  // STZ $4200
    step_ok();  // INX
    machine->scheduler.nmi_pending = 1;
    step_ok();  // interrupt entry in front of $8024
    EXPECT_EQ(machine_step(machine.get()), 2);
    EXPECT_STREQ(machine->scpu.reason, "UNPROVED_NMI_RTI_CONTINUATION");
    EXPECT_EQ(machine->scpu.scpu_failure_address, 0x8024u);
}

// Occurrences of a text in a text.
size_t count_of(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The handler's RTI is reached in the four native modes; its four cases
// search the one NMI return set (13 keys), defined once beside the tables.
TEST(NmiRaceText, TheFourRtiCasesShareOneSet)
{
    const std::string page = test_read_text(std::string(REC_RACE_DIR) + "/scpu_page_0080.cpp");
    const std::string tables = test_read_text(std::string(REC_RACE_DIR) + "/scpu_program.cpp");
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(tables.empty());
    EXPECT_EQ(count_of(tables, "const uint32_t scpu_continuation_set_"), 1u);
    EXPECT_EQ(count_of(tables, "extern const uint32_t scpu_continuation_set_0[13] = {"), 1u);
    EXPECT_EQ(count_of(page, "extern const uint32_t scpu_continuation_set_0[13];"), 1u);
    EXPECT_EQ(count_of(page, "const uint32_t scpu_continuation_set_"), 1u);  // the declaration only
    EXPECT_EQ(count_of(page, "scpu_continuation_set_0[low] != live"), 4u);
    EXPECT_EQ(count_of(page, "static const uint32_t set["), 0u);  // no copy in any case
}

} // namespace
