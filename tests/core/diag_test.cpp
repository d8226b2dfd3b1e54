// Tests of the diagnostics: the FNV-1a digests, the summary's trace order,
// the stop text, and the diagnostic log line by line with every key and
// format, its refusals, a failing write, a path outside ASCII and the
// replacement of an older file.
#include "core/diag.h"

#include "core/static_core.h"
#include "tests/core/core_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "power_on_image.h"

namespace {

using namespace core_test;

// The three failure texts are compared word for word and tell the causes apart: this one for a
// refused argument, the next for a file that can't be opened, the last for a file that opened but
// couldn't be written out.
constexpr char kRequiredMessage[] = "A loaded Kestrova core and diagnostic path are required.";
constexpr char kOpenMessage[] = "Unable to write the diagnostic log.";
constexpr char kFinishMessage[] = "Unable to finish the diagnostic log.";

// FNV-1a 64 written out here once more, for the expected values.
uint64_t reference_fnv(const std::vector<uint8_t>& bytes)
{
    // With no bytes the loop doesn't run and this start value is the digest. Unsigned 64-bit
    // arithmetic wraps, so the products below are taken modulo 2^64 as the hash requires.
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) {
        // The xor comes before the multiply; that order is what makes this the 1a variant, and
        // swapping the two steps gives different digests for the same bytes.
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

std::string hex64(uint64_t value)
{
    // Sixteen digits and the terminating zero. Leading zeros are kept and letters are upper case,
    // so 0x0123456789ABCDEF becomes "0123456789ABCDEF", the form the log lines are compared in.
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
    return text;
}

TEST(DiagFnv, MatchesThePublishedVectors)
{
    const std::string foobar = "foobar";
    // A length of zero returns the start value unchanged, and a null pointer is accepted along
    // with it.
    EXPECT_EQ(diag_fnv1a64(DIAG_FNV1A64_BASIS, nullptr, 0), 0xCBF29CE484222325ull);
    EXPECT_EQ(diag_fnv1a64(DIAG_FNV1A64_BASIS, reinterpret_cast<const uint8_t*>("a"), 1), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(diag_fnv1a64(DIAG_FNV1A64_BASIS, reinterpret_cast<const uint8_t*>(foobar.data()), foobar.size()),
              0x85944171F73967E8ull);
}

// Shares a freshly constructed machine between the digest and trace tests. GoogleTest builds a new
// fixture object for each test, so what one test plants in the memories or the ring can't reach
// the next.
class DiagMachineTest : public ::testing::Test {
protected:
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();
    std::unique_ptr<DiagnosticSummary> summary = std::make_unique<DiagnosticSummary>();
    std::vector<uint8_t> rom = load_power_on_image();

    void SetUp() override
    {
        // Owners and hooks are value-initialised, so no callbacks are supplied. These tests only
        // read the machine's state and don't run it.
        BusOwnerTable owners{};
        SchedHooks hooks{};
        // The zero-WRAM profile matters: the first WRAM digest is compared with that of 131,072
        // zero bytes. ASSERT stops the test here if construction fails, since GoogleTest skips the
        // test body after a fatal failure in SetUp.
        ASSERT_EQ(machine_construct(machine.get(), rom.data(), rom.size(), &owners, &hooks, POWER_ON_ZERO_WRAM),
                  BUS_OK);
    }
};

TEST_F(DiagMachineTest, DigestsCoverTheMemoriesInOrder)
{
    // Either pointer being null is answered with 0; success is 1 in the calls below.
    EXPECT_EQ(diag_collect_summary(nullptr, summary.get()), 0);
    EXPECT_EQ(diag_collect_summary(machine.get(), nullptr), 0);

    // A machine that never published: the hashes of runs of zero bytes.
    ASSERT_EQ(diag_collect_summary(machine.get(), summary.get()), 1);
    EXPECT_EQ(summary->oam_fnv1a64, reference_fnv(std::vector<uint8_t>(544, 0)));
    // 122,368 bytes are 256 pixels by 239 lines at two bytes each.
    EXPECT_EQ(summary->published_frame_fnv1a64, reference_fnv(std::vector<uint8_t>(122368, 0)));
    EXPECT_EQ(summary->cgram_fnv1a64, reference_fnv(std::vector<uint8_t>(512, 0)));
    EXPECT_EQ(summary->vram_fnv1a64, reference_fnv(std::vector<uint8_t>(65536, 0)));
    EXPECT_EQ(summary->wram_fnv1a64, reference_fnv(std::vector<uint8_t>(131072, 0)));

    // Memory order, values only; published pixels low byte first, over all
    // 239 lines whatever the published height.
    machine->bus.wram[0] = 0x61;
    // Marks sit at the first or last byte of a memory, so a digest that starts late, stops early
    // or runs in another order no longer matches. The last WRAM index is 131,071.
    machine->bus.wram[131071] = 0x01;
    machine->ppu.vram[1] = 0x02;
    machine->ppu.cgram[511] = 0x7F;
    machine->ppu.oam[543] = 0x55;
    std::memset(machine->ppu.oam_known, 0xFF, sizeof machine->ppu.oam_known);  // known bits are not digested
    // The two bytes of this pixel differ, which exposes a swapped byte order: 0x0102 has to be
    // digested as 02 and then 01.
    machine->ppu.published_frame[0] = 0x0102;
    machine->ppu.published_frame[256 * 239 - 1] = 0x7C00;
    machine->ppu.published_height = 224;
    ASSERT_EQ(diag_collect_summary(machine.get(), summary.get()), 1);
    std::vector<uint8_t> wram(131072, 0), vram(65536, 0), cgram(512, 0), oam(544, 0), frame(122368, 0);
    wram[0] = 0x61;
    wram[131071] = 0x01;
    vram[1] = 0x02;
    cgram[511] = 0x7F;
    oam[543] = 0x55;
    frame[0] = 0x02;
    frame[1] = 0x01;
    frame[122366] = 0x00;
    frame[122367] = 0x7C;
    EXPECT_EQ(summary->wram_fnv1a64, reference_fnv(wram));
    EXPECT_EQ(summary->vram_fnv1a64, reference_fnv(vram));
    EXPECT_EQ(summary->cgram_fnv1a64, reference_fnv(cgram));
    EXPECT_EQ(summary->oam_fnv1a64, reference_fnv(oam));
    EXPECT_EQ(summary->published_frame_fnv1a64, reference_fnv(frame));
}

TEST_F(DiagMachineTest, TraceIsCopiedOldestFirst)
{
    // The ring of a newly constructed machine is empty, and collecting from it still succeeds.
    ASSERT_EQ(diag_collect_summary(machine.get(), summary.get()), 1);
    EXPECT_EQ(summary->trace_count, 0u);

    // Rounds 1 to 70 written into the ring as the step loop writes them.
    ScpuTrace& trace = machine->trace;
    // Seventy rounds overrun the 64 entries by six. Round r lands at index (r - 1) % 64, so rounds
    // 65 to 70 replace 1 to 6 and write_index ends at 6, where round 7, now the oldest, is stored.
    for (uint32_t round = 1; round <= 70; ++round) {
        trace.entries[trace.write_index].master_clock = round;
        trace.write_index = (trace.write_index + 1) % 64;
        if (trace.count < 64)
            trace.count++;
    }
    ASSERT_EQ(diag_collect_summary(machine.get(), summary.get()), 1);
    // The count stays at the ring's capacity after the overrun. It is asserted before the loop
    // below reads that many entries, which have to run from clock 7 to clock 70.
    ASSERT_EQ(summary->trace_count, 64u);
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(summary->trace[i].master_clock, 7u + i) << i;

    // A ring not yet full starts at entry 0.
    trace = ScpuTrace{};
    // Five writes can't reach the end of the ring, so no modulo is needed here. write_index and
    // count both end at 5 and the oldest entry is at index 0, not at write_index as in the full
    // ring.
    for (uint32_t round = 1; round <= 5; ++round) {
        trace.entries[trace.write_index].master_clock = 100 + round;
        trace.write_index++;
        trace.count++;
    }
    ASSERT_EQ(diag_collect_summary(machine.get(), summary.get()), 1);
    ASSERT_EQ(summary->trace_count, 5u);
    EXPECT_EQ(summary->trace[0].master_clock, 101u);
    EXPECT_EQ(summary->trace[4].master_clock, 105u);
    // The summary object is reused, and the previous collection left clock 12 in this slot.
    // Reading 0 shows that entries past the count are cleared and not carried over.
    EXPECT_EQ(summary->trace[5].master_clock, 0u);
}

// --------------------------------------------------------------- stop text

TEST(DiagStopText, NamesNoneForAnEmptyReasonAndFallsBackToTheMessage)
{
    CorePtr core = create_power_on_core();
    ASSERT_NE(core, nullptr);
    core_set_stop_text(core.get(), "Stopped here.");
    // The sound CPU's program counter is read from the live machine, so the expected text doesn't
    // fix its power-on value. Four digits and the terminating zero fit in the eight bytes.
    char ssmp_pc[8];
    std::snprintf(ssmp_pc, sizeof ssmp_pc, "%04X", static_cast<unsigned>(core->machine->apu.ssmp_pc));
    // No frame has been run, so there is no S-CPU stop and the reason reads "none". The whole text
    // is compared, including the CR LF between lines and the absence of one after the last.
    EXPECT_EQ(std::string(core_last_error(core.get())),
              std::string("Stopped here.\r\n"
                          "S-CPU: $008123 context $0004091F\r\n"
                          "S-SMP PC: $") + ssmp_pc + "\r\n"
                          "Frame: 0\r\n"
                          "Master clock: 186\r\n"
                          "Raster: 0:186\r\n"
                          "S-CPU stop: none\r\n"
                          "Bus/PPU/APU/scheduler/DSP stops: 0/0/0/0/0\r\n"
                          "Bus failure address: $000000\r\n"
                          "Power-on profile: 1");

    // A message taken from the core's own text survives.
    const std::string before = core_last_error(core.get());
    // The argument points into the buffer the call writes its result to. The old text has to be
    // used before it is overwritten, or the new message would be damaged. The previous report then
    // stands in front of a second block of machine lines.
    core_set_stop_text(core.get(), core->text);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this string.
    EXPECT_EQ(std::string(core_last_error(core.get())).rfind(before + "\r\nS-CPU: $008123", 0), 0u);

    // Truncated at 4,095 characters.
    const std::string longer(5000, 'x');
    // The message alone exceeds the limit, so the cut falls inside it and none of the machine
    // lines remain.
    core_set_stop_text(core.get(), longer.c_str());
    EXPECT_EQ(std::string(core_last_error(core.get())), std::string(4095, 'x'));

    // Without a Machine: the message alone.
    auto bare = std::make_unique<StaticCore>();
    // The old content shows that the call replaces the text and doesn't append to it.
    std::strcpy(bare->text, "old");
    core_set_stop_text(bare.get(), "Only this.");
    EXPECT_STREQ(bare->text, "Only this.");
}

// --------------------------------------------------------------------- log

// The expected log lines for the planted machine, from "frame" to the end.
std::vector<std::string> planted_lines(const std::string& wram_digest, const std::string& zero_vram,
                                       const std::string& zero_cgram, const std::string& zero_oam,
                                       const std::string& zero_frame)
{
    // The title comes first here; the four header lines before it are checked separately. The
    // order is part of the expectation, and so is each format: masks and addresses are hexadecimal
    // with fixed width, counters and clocks are decimal. Only the five memory digests are passed
    // in, since they are computed from the planted memories.
    return {
        "Kestrova static-core diagnostic",
        "frame=7",
        "master_clock=1234567890123",
        "scpu_address=0CABCD",
        "scpu_context=00655E6B",
        "ssmp_pc=0300",
        "scpu_A=1234",
        "scpu_X=0056",
        "scpu_Y=0078",
        "scpu_S=1FF0",
        "scpu_D=2100",
        "scpu_DBR=7E",
        "scpu_PBR=0C",
        "scpu_P=30",
        "scpu_E=0",
        "raster=311:1362",
        "nmitimen=81",
        "nmi_flag=1",
        "nmi_pending=0",
        "ppu_forced_blank=0",
        "ppu_brightness=15",
        "ppu_bg_mode=3",
        "ppu_main_screen=13",
        "ppu_sub_screen=02",
        "cpu_to_smp=AA,BB,CC,01",
        "smp_to_cpu=11,22,33,44",
        "wram_fnv1a64=" + wram_digest,
        "vram_fnv1a64=" + zero_vram,
        "cgram_fnv1a64=" + zero_cgram,
        "oam_fnv1a64=" + zero_oam,
        "published_frame_fnv1a64=" + zero_frame,
        "pcm_fnv1a64=0123456789ABCDEF",
        "scpu_completed_cycles=99",
        "ssmp_cycles=12345",
        "bus_stop=11",
        "ppu_stop=6",
        "apu_stop=7",
        "scheduler_stop=4",
        "sdsp_stop=2",
        "bus_failure_address=7E1234",
        "scpu_failure_address=008123",
        "scpu_failure_context=0004091F",
        "reason=UNKNOWN_SCPU_CONTEXT",
        "bus_stop_name=CODE_GUARD",
        "ppu_stop_name=PPU_UNAVAILABLE",
        "apu_stop_name=APUIO_UNAVAILABLE",
        "scheduler_stop_name=DOMAIN_CALLBACK",
        "bus_failure_value=A5",
        "scheduler_failure_clock=4242",
        "scheduler_failure_raster=100:200",
        "ssmp_A=01",
        "ssmp_X=02",
        "ssmp_Y=03",
        "ssmp_SP=EF",
        "ssmp_PSW=02",
        "ssmp_active=1",
        "ssmp_active_pc=FFC9",
        "ssmp_instructions=777",
        "apu_phase=2",
        "apu_uploaded_bytes=4096",
        "apu_epoch=3",
        "apu_upload_address=1234",
        "apu_static_entry_pc=0300",
        "apu_static_entry_master_clock=555",
        "apu_static_entry_smp_cycle=66",
        "scheduler_field=1",
        "scheduler_irq_flag=1",
        "scheduler_irq_line=0",
        "scheduler_autojoy_active=1",
        "scheduler_dma_pending_mask=81",
        "scheduler_hdma_enable_mask=0F",
        "scheduler_event_count=31",
        "scheduler_event_digest=FEDCBA9876543210",
        "dma_active_channel=255",
        "dma_servicing=0",
        "dma_hdma_enable=0F",
        "dma_transfer_bytes=4096",
        "dma_transfer_master_clocks=32800",
        "ppu_vram_address=7FFF",
        "ppu_cgram_address=FF",
        "ppu_cgram_second=1",
        "ppu_oam_address=021F",
        "ppu_oam_write_pending=1",
        "input_live_pad=8000,0010",
        "input_serial_shift=FFFF,0001",
        "input_auto_result=0001,0002,0003,0004",
        "input_strobes=1,0,1",
        "input_report_sequence=9",
        "sdsp_phase=31",
        "sdsp_active_voice_mask=81",
        "sdsp_echo_pointer=BEEF",
        "recent_scpu_trace_count=1",
        "trace[00]=clock:186 address:008123 context:0004091F A:0000 X:0000 Y:0000 S:01FF D:0000 DBR:00 P:34 E:1",
    };
}

// Every reported field gets a value of its own, after a real stop at the
// reset vector (which leaves the S-CPU stop record and the trace entry).
void plant(Machine& m)
{
    // The values are stored straight into the machine after it stopped, so no step runs that could
    // change them again. The S-CPU failure fields and the trace are left alone, which is why the
    // log still shows 008123 for both while scpu_address has moved on.
    m.scheduler.frame = 7;
    m.scheduler.master_clock = 1234567890123ull;
    // Bank and PC form the address 0CABCD. The expected context is that address shifted left by
    // three plus 3: 0x655E68 + 3 = 0x655E6B. At the reset vector, with E set, the low bits are 7
    // instead: 0x008123 gives 0x40918 + 7 = 0x4091F.
    m.scpu.regs.PBR = 0x0C;
    m.scpu.regs.PC = 0xABCD;
    m.scpu.regs.E = 0;
    m.scpu.regs.P = 0x30;
    m.scpu.regs.A = 0x1234;
    m.scpu.regs.X = 0x0056;
    m.scpu.regs.Y = 0x0078;
    m.scpu.regs.S = 0x1FF0;
    m.scpu.regs.D = 0x2100;
    m.scpu.regs.DBR = 0x7E;
    m.apu.ssmp_pc = 0x0300;
    m.scheduler.v = 311;
    m.scheduler.h = 1362;
    m.bus.nmitimen = 0x81;
    m.scheduler.nmi_flag = 1;
    m.scheduler.nmi_pending = 0;
    m.ppu.ppu_forced_blank = 0;
    m.ppu.ppu_brightness = 15;
    // The mode is logged from the low three bits of this register: 0x0B is binary 1011, the upper
    // set bit is dropped and ppu_bg_mode reads 3.
    m.ppu.regs[0x05] = 0x0B;
    m.ppu.regs[0x2C] = 0x13;
    m.ppu.regs[0x2D] = 0x02;
    const uint8_t to_smp[4] = {0xAA, 0xBB, 0xCC, 0x01};
    const uint8_t to_cpu[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(m.apu.cpu_to_smp, to_smp, 4);
    std::memcpy(m.apu.smp_to_cpu, to_cpu, 4);
    // One changed byte gives the WRAM digest a value other than that of all zeros. The other
    // digested memories stay untouched, so their expected digests are those of zero bytes.
    m.bus.wram[0] = 0x61;
    m.apu.sdsp.pcm_fnv1a64 = 0x0123456789ABCDEFull;
    m.scpu.scpu_completed_cycles = 99;
    m.apu.ssmp_cycles = 12345;
    // The stop codes of the bus, PPU, APU and scheduler appear twice in the log, as a number and
    // as a name. This one gives bus_stop=11 and bus_stop_name=CODE_GUARD, so a change to the
    // numbering or the name table breaks a line.
    m.bus.bus_stop = BUS_CODE_GUARD;
    m.ppu.ppu_stop = 6;
    m.apu.apu_stop = 7;
    m.scheduler.scheduler_stop = 4;
    m.apu.sdsp.sdsp_stop = 2;
    m.bus.bus_failure_address = 0x7E1234;
    m.bus.bus_failure_value = 0xA5;
    m.scheduler.scheduler_failure_clock = 4242;
    // The first member is the line and the second the position in it, logged as 100:200 in the
    // same form as the current raster.
    m.scheduler.scheduler_failure_raster = SchedRaster{100, 200};
    m.apu.ssmp_A = 1;
    m.apu.ssmp_X = 2;
    m.apu.ssmp_Y = 3;
    m.apu.ssmp_SP = 0xEF;
    m.apu.ssmp_PSW = 0x02;
    m.apu.ssmp_active = 1;
    m.apu.ssmp_active_pc = 0xFFC9;
    m.apu.ssmp_instructions = 777;
    m.apu.apu_phase = 2;
    m.apu.apu_uploaded_bytes = 4096;
    m.apu.apu_epoch = 3;
    m.apu.apu_upload_address = 0x1234;
    m.apu.apu_static_entry_pc = 0x0300;
    m.apu.apu_static_entry_master_clock = 555;
    m.apu.apu_static_entry_smp_cycle = 66;
    m.scheduler.scheduler_field = 1;
    m.scheduler.scheduler_irq_flag = 1;
    m.scheduler.scheduler_irq_line = 0;
    m.scheduler.scheduler_autojoy_active = 1;
    m.scheduler.scheduler_dma_pending_mask = 0x81;
    m.scheduler.scheduler_hdma_enable_mask = 0x0F;
    m.scheduler.scheduler_event_count = 31;
    m.scheduler.scheduler_event_digest = 0xFEDCBA9876543210ull;
    // Logged in decimal as 255, unlike the masks planted around it.
    m.dma.dma_active_channel = 0xFF;
    m.dma.dma_servicing = 0;
    m.dma.dma_hdma_enable = 0x0F;
    m.dma.dma_transfer_bytes = 4096;
    m.dma.dma_transfer_master_clocks = 32800;
    m.ppu.ppu_vram_address = 0x7FFF;
    m.ppu.ppu_cgram_address = 0xFF;
    m.ppu.ppu_cgram_second = 1;
    m.ppu.ppu_oam_address = 0x021F;
    m.ppu.ppu_oam_write_pending = 1;
    m.joy.input_live_pad[0] = 0x8000;
    m.joy.input_live_pad[1] = 0x0010;
    m.joy.input_serial_shift[0] = 0xFFFF;
    m.joy.input_serial_shift[1] = 0x0001;
    // Four different values, 1 to 4, so that swapped ports show up in the log.
    for (int i = 0; i < 4; ++i)
        m.joy.input_auto_result[i] = static_cast<uint16_t>(i + 1);
    m.joy.input_strobes[0] = 1;
    m.joy.input_strobes[1] = 0;
    m.joy.input_strobes[2] = 1;
    m.joy.input_report_sequence = 9;
    m.apu.sdsp.sdsp_phase = 31;
    // All voices are cleared first so that the mask depends only on the two set below. Voice n
    // supplies bit n: voices 0 and 7 give 0x01 + 0x80 = 0x81.
    for (SdspVoice& voice : m.apu.sdsp.voices)
        voice.keyed = 0;
    m.apu.sdsp.voices[0].keyed = 1;
    m.apu.sdsp.voices[7].keyed = 1;
    m.apu.sdsp.sdsp_echo_pointer = 0xBEEF;
}

TEST(DiagLog, PrintsEveryKeyInOrderWithCrLfLines)
{
    CorePtr core = create_power_on_core();
    ASSERT_NE(core, nullptr);
    // Has to come before plant: the run ends at the reset vector and leaves the stop record and
    // the single trace entry that the expected lines contain. Run afterwards, it would start from
    // the planted registers.
    ASSERT_EQ(core_run_frame(core.get(), 0, 1, nullptr, nullptr, nullptr), 0);
    plant(*core->machine);

    ScratchFolder folder("log");
    const std::string path = folder.utf8("Static-Core-Failure-20240102-030405-006.txt");
    // The filler makes the later comparison with an empty string meaningful: a successful write
    // has to clear the buffer, not just leave it alone.
    char error[192] = "untouched";
    // The clock is read on both sides of the write, because the timestamp in the log can't be
    // known exactly but must lie between the two readings.
    const long long before = static_cast<long long>(std::time(nullptr));
    ASSERT_EQ(core_write_diagnostics(core.get(), path.c_str(), error, sizeof error), 1) << error;
    const long long after = static_cast<long long>(std::time(nullptr));
    EXPECT_STREQ(error, "");

    // Both flags start with the value that fails the test, so a split that didn't set them
    // couldn't pass unnoticed.
    bool bare_line_feed = true;
    bool ends_with_crlf = false;
    const std::vector<std::string> lines = split_crlf(
        read_file(folder.path() / "Static-Core-Failure-20240102-030405-006.txt"), &bare_line_feed, &ends_with_crlf);
    EXPECT_FALSE(bare_line_feed);
    EXPECT_TRUE(ends_with_crlf);

    // Header.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "diagnostic_schema=kestrova-machine-diagnostic-v2");
    ASSERT_EQ(lines[1].rfind("timestamp_unix=", 0), 0u);
    // The prefix "timestamp_unix=" is 15 characters long; the digits follow it.
    const long long timestamp = std::stoll(lines[1].substr(15));
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);
    std::string digest;
    // Each byte becomes two upper-case digits, leading zero included, so the 32 bytes of a SHA-256
    // give 64 characters.
    for (uint8_t byte : power_on_image_sha256) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        digest += pair;
    }
    EXPECT_EQ(lines[2], "rom_sha256=" + digest);
    EXPECT_EQ(lines[3], "machine_profile=PAL_21281370HZ_312LINES_50.006979FPS_SMP_1025280HZ_ZERO_WRAM_V2");

    // Machine block, unit block and trace.
    std::vector<uint8_t> wram(131072, 0);
    // Repeats the one byte that plant stores in WRAM; the two must be changed together or the
    // expected digest is wrong.
    wram[0] = 0x61;
    const std::vector<std::string> expected =
        planted_lines(hex64(reference_fnv(wram)), hex64(reference_fnv(std::vector<uint8_t>(65536, 0))),
                      hex64(reference_fnv(std::vector<uint8_t>(512, 0))),
                      hex64(reference_fnv(std::vector<uint8_t>(544, 0))),
                      hex64(reference_fnv(std::vector<uint8_t>(122368, 0))));
    // Skips the four header lines. The ASSERT on at least four lines above keeps this iterator
    // within the vector.
    const std::vector<std::string> rest(lines.begin() + 4, lines.end());
    // A missing or added line ends the test here, before the loop indexes both vectors by the same
    // position. The number printed on a mismatch is i + 5: four header lines, counted from one.
    ASSERT_EQ(rest.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rest[i], expected[i]) << "line " << i + 5;

    // Every line past the title is one key=value pair, each key once.
    const auto pairs = key_values(lines);
    std::vector<std::string> keys;
    for (const auto& [key, value] : pairs) {
        // The title has no equals sign and so no value; it is left out of the checks for empty
        // values and repeated keys.
        if (key == "Kestrova static-core diagnostic")
            continue;
        EXPECT_FALSE(value.empty()) << key;
        for (const std::string& seen : keys)
            EXPECT_NE(seen, key);
        keys.push_back(key);
    }
}

TEST(DiagLog, NamesTheFirstStopAtTheResetVector)
{
    CorePtr core = create_power_on_core();
    ASSERT_NE(core, nullptr);
    ScratchFolder folder("log");
    const std::string path = folder.utf8("first.txt");
    char error[192];

    // Before the first dispatch: no trace and no S-CPU stop.
    ASSERT_EQ(core_write_diagnostics(core.get(), path.c_str(), error, sizeof error), 1);
    // Not const, because the second log is read into the same variable further down.
    std::vector<std::string> lines = split_crlf(read_file(folder.path() / "first.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "recent_scpu_trace_count=0");
    // Captures lines by reference, so the same helper looks into whichever log was read last. It
    // returns the first match, and a marker text for an absent key, which then shows in the
    // failure message.
    auto value_of = [&lines](const std::string& key) {
        for (const auto& [k, v] : key_values(lines)) {
            if (k == key)
                return v;
        }
        return std::string("<missing>");
    };
    EXPECT_EQ(value_of("reason"), "none");

    // The first dispatch already stops, and the second log goes to the same path, replacing the
    // first. The values below are therefore the state at the reset vector: clock 186, one trace
    // entry, and the current address equal to the failure address.
    ASSERT_EQ(core_run_frame(core.get(), 0, 1, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(core_write_diagnostics(core.get(), path.c_str(), error, sizeof error), 1);
    lines = split_crlf(read_file(folder.path() / "first.txt"));
    EXPECT_EQ(value_of("reason"), "UNKNOWN_SCPU_CONTEXT");
    EXPECT_EQ(value_of("scpu_address"), "008123");
    EXPECT_EQ(value_of("scpu_context"), "0004091F");
    EXPECT_EQ(value_of("scpu_failure_address"), "008123");
    EXPECT_EQ(value_of("scpu_failure_context"), "0004091F");
    EXPECT_EQ(value_of("scpu_E"), "1");
    EXPECT_EQ(value_of("scpu_P"), "34");
    EXPECT_EQ(value_of("scpu_S"), "01FF");
    EXPECT_EQ(value_of("master_clock"), "186");
    EXPECT_EQ(value_of("raster"), "0:186");
    EXPECT_EQ(value_of("frame"), "0");
    // The S-CPU's stop is its own; bus and scheduler still report OK in the same log.
    EXPECT_EQ(value_of("bus_stop_name"), "OK");
    EXPECT_EQ(value_of("scheduler_stop_name"), "OK");
    EXPECT_EQ(value_of("ppu_forced_blank"), "1");
    EXPECT_EQ(value_of("recent_scpu_trace_count"), "1");
    EXPECT_EQ(lines.back(),
              "trace[00]=clock:186 address:008123 context:0004091F A:0000 X:0000 Y:0000 S:01FF D:0000 DBR:00 P:34 E:1");
}

TEST(DiagLog, RefusesWithoutCoreMachineOrPath)
{
    CorePtr core = create_power_on_core();
    ASSERT_NE(core, nullptr);
    auto bare = std::make_unique<StaticCore>();  // no Machine
    ScratchFolder folder("refused");
    const std::string path = folder.utf8("log.txt");
    struct Case {
        const char* name;
        StaticCore* core;
        const char* path;
    };
    // Each case has one thing wrong and is otherwise complete, so a refusal can be put down to
    // that one argument. The first two carry a usable path, which makes the empty folder checked
    // afterwards a real test that no file was created.
    const Case cases[] = {
        {"null core", nullptr, path.c_str()},
        {"no machine", bare.get(), path.c_str()},
        {"null path", core.get(), nullptr},
        {"empty path", core.get(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char error[192] = "untouched";
        EXPECT_EQ(core_write_diagnostics(c.core, c.path, error, sizeof error), 0);
        EXPECT_STREQ(error, kRequiredMessage);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    // A folder that does not exist: nothing is created.
    char error[192] = "untouched";
    // Only the parent folder is absent; core and path are acceptable, so the call gets as far as
    // opening the file and reports the open message instead of the refusal.
    const std::string missing = folder.utf8(std::filesystem::path("missing") / "log.txt");
    EXPECT_EQ(core_write_diagnostics(core.get(), missing.c_str(), error, sizeof error), 0);
    EXPECT_STREQ(error, kOpenMessage);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    // The message is cut to the buffer.
    char small[7];
    EXPECT_EQ(core_write_diagnostics(core.get(), "", small, sizeof small), 0);
    EXPECT_STREQ(small, "A load");
}

TEST(DiagLog, AFailedWriteIsReported)
{
    CorePtr core = create_power_on_core();
    ASSERT_NE(core, nullptr);
    // The device that accepts the open and refuses every write (the Windows
    // build runs under Wine, which shows the host's root as Z:).
#ifdef _WIN32
    const char* full_device = "Z:\\dev\\full";
#else
    const char* full_device = "/dev/full";
#endif
    // Tries the device first. Where it can't be opened the test is skipped, because the log would
    // then fail with the open message and say nothing about writing.
    FILE* probe = std::fopen(full_device, "wb");
    if (probe == nullptr)
        GTEST_SKIP() << "no device that refuses every write";
    std::fclose(probe);
    char error[192] = "untouched";
    // Output to a buffered stream can appear to succeed until the buffer is flushed or the file
    // closed. The call must still return 0 here, and with the finish message, since the open
    // itself worked.
    EXPECT_EQ(core_write_diagnostics(core.get(), full_device, error, sizeof error), 0);
    EXPECT_STREQ(error, kFinishMessage);
}

TEST(DiagLog, WritesToAPathOutsideAsciiAndReplacesTheOldFile)
{
    CorePtr core = create_power_on_core();
    ASSERT_NE(core, nullptr);
    ScratchFolder folder("root");
    // "Journaux-été-日本語-Ω" and a file name with an umlaut, as UTF-8.
    const std::u8string folder_name = u8"Journaux-\u00E9t\u00E9-\u65E5\u672C\u8A9E-\u03A9";
    const std::u8string file_name = u8"Static-Core-Failure-\u00FC.txt";
    const std::filesystem::path logs = folder.path() / std::filesystem::path(folder_name);
    ASSERT_TRUE(std::filesystem::create_directory(logs));
    const std::filesystem::path file = logs / std::filesystem::path(file_name);
    {
        // The old file is far longer than a log. If it were overwritten in place without being
        // cut, '#' characters would remain after the last line. The block closes the stream before
        // the log is written.
        std::ofstream old(file, std::ios::binary);
        old << std::string(100000, '#');
    }
    const std::u8string utf8 = file.u8string();
    // The core takes its path as plain char, so the UTF-8 bytes are copied one by one without
    // conversion.
    const std::string path(utf8.begin(), utf8.end());
    char error[192] = "untouched";
    ASSERT_EQ(core_write_diagnostics(core.get(), path.c_str(), error, sizeof error), 1) << error;
    EXPECT_STREQ(error, "");
    const std::string text = read_file(file);
    EXPECT_EQ(text.rfind("diagnostic_schema=kestrova-machine-diagnostic-v2\r\n", 0), 0u);
    EXPECT_EQ(text.find('#'), std::string::npos);
    // The last line has 25 characters and CR LF adds two, which makes 27. Together with the search
    // for '#', this shows that the new log ends where the file ends.
    EXPECT_EQ(text.substr(text.size() - 27), "recent_scpu_trace_count=0\r\n");
    // Only the one file, under its own name.
    int entries = 0;
    // Counting the entries catches a file left under a second name, such as one made by reading
    // the UTF-8 path in another encoding.
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        EXPECT_TRUE(entry.path().filename().u8string() == file_name);
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

} // namespace
