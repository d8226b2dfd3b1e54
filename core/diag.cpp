// The diagnostics: the machine snapshot, the stop text and the diagnostic
// log. The snapshot copies each unit's reported fields and digests the
// memories with FNV-1a 64 (values only, not the known bitmaps), so that two
// runs can be compared line by line; the log prints it in a fixed order.
#include "core/diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/expected_digest.h"
#include "core/static_core.h"

#ifdef _WIN32
#include <windows.h>
#endif

#if defined(__MINGW32__)
// MinGW's plain printf archetype can follow the Microsoft runtime's format rules, which may reject
// %llu; gnu_printf checks the calls by the GNU rules, under which %llu and %lld are valid.
#define DIAG_PRINTF_FORMAT(format_index, first) __attribute__((format(gnu_printf, format_index, first)))
#elif defined(__GNUC__)
#define DIAG_PRINTF_FORMAT(format_index, first) __attribute__((format(printf, format_index, first)))
#else
// Other compilers get an empty expansion, so the declaration still builds but its arguments go
// unchecked.
#define DIAG_PRINTF_FORMAT(format_index, first)
#endif

namespace {

constexpr char kRequiredMessage[] = "A loaded Kestrova core and diagnostic path are required.";
// Reported when no stream was obtained, whereas kFinishMessage means a file was opened and may be
// left on disk incomplete.
constexpr char kOpenMessage[] = "Unable to write the diagnostic log.";
constexpr char kFinishMessage[] = "Unable to finish the diagnostic log.";
// A fixed text that goes into every log as it stands; nothing here derives it from the running
// machine, so a change to the machine's timing does not show up in it by itself.
constexpr char kMachineProfile[] = "PAL_21281370HZ_312LINES_50.006979FPS_SMP_1025280HZ_ZERO_WRAM_V2";

using ull = unsigned long long;

// The published-frame buffer digested as 16-bit pixels, low byte first,
// whatever the host's byte order.
uint64_t frame_digest(const uint16_t* pixels, uint32_t count)
{
    // Starting from the basis makes the digest depend on this buffer alone.
    uint64_t hash = DIAG_FNV1A64_BASIS;
    for (uint32_t i = 0; i < count; ++i) {
        // Splitting by shift and mask fixes the byte order: pixel 0x1234 is hashed as 0x34, then
        // 0x12.
        const uint8_t bytes[2] = {static_cast<uint8_t>(pixels[i] & 0xFF), static_cast<uint8_t>(pixels[i] >> 8)};
        // The running hash is passed back in for each pixel, so the result equals one FNV-1a pass
        // over 2 * count bytes.
        hash = diag_fnv1a64(hash, bytes, 2);
    }
    return hash;
}

// One line of the log: the formatted text and CR LF. The writes are not
// checked one by one; the stream's error state is checked at the end.
DIAG_PRINTF_FORMAT(2, 3) void put_line(FILE* file, const char* format, ...)
{
    // The attribute numbers the parameters from 1: the format is the second and its values begin
    // at the third. Variadic arguments are not converted to the type the format names, which is
    // why callers cast each value to unsigned, ull or long long to match %u, %X, %llu or %lld.
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    // The CR is written out because the stream is binary and nothing translates line ends; in
    // Windows text mode the same string would come out as CR CR LF.
    std::fputs("\r\n", file);
}

// The text is empty unless diag_collect_summary found the S-CPU's stop flag set. The result may
// point into the caller's summary, so it must not outlive it.
const char* reason_or_none(const char* reason)
{
    return reason[0] != '\0' ? reason : "none";
}

// Open the log for writing in binary mode. The path is UTF-8: on Windows it
// is converted to UTF-16 and opened with the wide function, so that folders
// with characters outside the ANSI code page work.
FILE* open_log(const char* path)
{
#ifdef _WIN32
    // The wide buffer is filled with UTF-16 code units, so wchar_t has to be exactly two bytes
    // wide here.
    static_assert(sizeof(wchar_t) == 2);
    // 32,768 units of two bytes take 64 KiB of the calling thread's stack for as long as the file
    // is being opened.
    wchar_t wide[32768];
    // The length of -1 marks the path as null-terminated and has the terminator converted too, so
    // the result can be passed on directly. MB_ERR_INVALID_CHARS makes malformed UTF-8 fail
    // instead of opening a file under a substituted name.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide,
                                           static_cast<int>(sizeof wide / sizeof wide[0]));
    // Zero means failure, which covers both malformed input and a path too long for the buffer;
    // the caller sees the same null as for a failed open.
    if (length <= 0)
        return nullptr;
    // Mode wb empties an existing file at once, so an earlier log under this path is lost even if
    // the writes that follow fail.
    return _wfopen(wide, L"wb");
#else
    return std::fopen(path, "wb");
#endif
}

// These lines do not come from the summary. The timestamp changes from run to run, so two logs of
// identical runs can still differ here.
void write_header(FILE* file)
{
    put_line(file, "diagnostic_schema=kestrova-machine-diagnostic-v2");
    // The width of time_t varies by platform, so it is widened to long long to match %lld.
    put_line(file, "timestamp_unix=%lld", static_cast<long long>(std::time(nullptr)));
    // Two digits for each digest byte and one place for the final terminator.
    char hex[2 * EXPECTED_DIGEST_SIZE + 1];
    // Each call writes two digits and a terminator, which is the reason for the size of 3; the
    // next call overwrites that terminator. Byte 0x0A at index 1 puts "0A" at positions 2 and 3,
    // and the last terminator lands in the array's final element.
    for (uint32_t i = 0; i < EXPECTED_DIGEST_SIZE; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", static_cast<unsigned>(expected_digest_sha256[i]));
    // This is the build's expected digest, not a hash taken here; core_create accepts only an
    // image whose SHA-256 equals it.
    put_line(file, "rom_sha256=%s", hex);
    put_line(file, "machine_profile=%s", kMachineProfile);
}

// Prints from the summary alone, so all lines describe the one moment at which it was collected.
// Names, order and number formats form the log's layout: changing one makes new logs differ from
// old ones even where the machine state agrees.
void write_machine_block(FILE* file, const DiagnosticSummary& s)
{
    put_line(file, "Kestrova static-core diagnostic");
    put_line(file, "frame=%llu", static_cast<ull>(s.frame));
    put_line(file, "master_clock=%llu", static_cast<ull>(s.master_clock));
    // Six digits hold a 24-bit address, bank first: bank $80, address $1234 prints as 801234.
    put_line(file, "scpu_address=%06X", static_cast<unsigned>(s.scpu_address));
    put_line(file, "scpu_context=%08X", static_cast<unsigned>(s.scpu_context));
    put_line(file, "ssmp_pc=%04X", static_cast<unsigned>(s.ssmp_pc));
    put_line(file, "scpu_A=%04X", static_cast<unsigned>(s.scpu_A));
    put_line(file, "scpu_X=%04X", static_cast<unsigned>(s.scpu_X));
    put_line(file, "scpu_Y=%04X", static_cast<unsigned>(s.scpu_Y));
    put_line(file, "scpu_S=%04X", static_cast<unsigned>(s.scpu_S));
    put_line(file, "scpu_D=%04X", static_cast<unsigned>(s.scpu_D));
    put_line(file, "scpu_DBR=%02X", static_cast<unsigned>(s.scpu_DBR));
    put_line(file, "scpu_PBR=%02X", static_cast<unsigned>(s.scpu_PBR));
    put_line(file, "scpu_P=%02X", static_cast<unsigned>(s.scpu_P));
    put_line(file, "scpu_E=%u", static_cast<unsigned>(s.scpu_E));
    // The vertical position comes first: v = 225 and h = 10 print as 225:10.
    put_line(file, "raster=%u:%u", static_cast<unsigned>(s.raster_v), static_cast<unsigned>(s.raster_h));
    put_line(file, "nmitimen=%02X", static_cast<unsigned>(s.nmitimen));
    put_line(file, "nmi_flag=%u", static_cast<unsigned>(s.nmi_flag));
    put_line(file, "nmi_pending=%u", static_cast<unsigned>(s.nmi_pending));
    put_line(file, "ppu_forced_blank=%u", static_cast<unsigned>(s.ppu_forced_blank));
    put_line(file, "ppu_brightness=%u", static_cast<unsigned>(s.ppu_brightness));
    put_line(file, "ppu_bg_mode=%u", static_cast<unsigned>(s.ppu_bg_mode));
    put_line(file, "ppu_main_screen=%02X", static_cast<unsigned>(s.ppu_main_screen));
    put_line(file, "ppu_sub_screen=%02X", static_cast<unsigned>(s.ppu_sub_screen));
    // The four port bytes are printed in array order, index 0 first, and smp_to_cpu below uses the
    // same order.
    put_line(file, "cpu_to_smp=%02X,%02X,%02X,%02X", static_cast<unsigned>(s.cpu_to_smp[0]),
             static_cast<unsigned>(s.cpu_to_smp[1]), static_cast<unsigned>(s.cpu_to_smp[2]),
             static_cast<unsigned>(s.cpu_to_smp[3]));
    put_line(file, "smp_to_cpu=%02X,%02X,%02X,%02X", static_cast<unsigned>(s.smp_to_cpu[0]),
             static_cast<unsigned>(s.smp_to_cpu[1]), static_cast<unsigned>(s.smp_to_cpu[2]),
             static_cast<unsigned>(s.smp_to_cpu[3]));
    // Padding to 16 digits keeps leading zeros, so digests have the same width and can be compared
    // as text.
    put_line(file, "wram_fnv1a64=%016llX", static_cast<ull>(s.wram_fnv1a64));
    put_line(file, "vram_fnv1a64=%016llX", static_cast<ull>(s.vram_fnv1a64));
    put_line(file, "cgram_fnv1a64=%016llX", static_cast<ull>(s.cgram_fnv1a64));
    put_line(file, "oam_fnv1a64=%016llX", static_cast<ull>(s.oam_fnv1a64));
    put_line(file, "published_frame_fnv1a64=%016llX", static_cast<ull>(s.published_frame_fnv1a64));
    put_line(file, "pcm_fnv1a64=%016llX", static_cast<ull>(s.pcm_fnv1a64));
    put_line(file, "scpu_completed_cycles=%llu", static_cast<ull>(s.scpu_completed_cycles));
    put_line(file, "ssmp_cycles=%llu", static_cast<ull>(s.ssmp_cycles));
    // The stops are printed here as raw numbers; write_unit_block adds names for four of them,
    // while sdsp_stop appears only as a number.
    put_line(file, "bus_stop=%u", static_cast<unsigned>(s.bus_stop));
    put_line(file, "ppu_stop=%u", static_cast<unsigned>(s.ppu_stop));
    put_line(file, "apu_stop=%u", static_cast<unsigned>(s.apu_stop));
    put_line(file, "scheduler_stop=%u", static_cast<unsigned>(s.scheduler_stop));
    put_line(file, "sdsp_stop=%u", static_cast<unsigned>(s.sdsp_stop));
    put_line(file, "bus_failure_address=%06X", static_cast<unsigned>(s.bus_failure_address));
    put_line(file, "scpu_failure_address=%06X", static_cast<unsigned>(s.scpu_failure_address));
    put_line(file, "scpu_failure_context=%08X", static_cast<unsigned>(s.scpu_failure_context));
    // The reason belongs to the S-CPU. When only another unit has stopped, this reads "none" and
    // the stop numbers above tell which unit it was.
    put_line(file, "reason=%s", reason_or_none(s.reason));
}

// Continues the log from the same summary with the finer state of each unit. As in the block
// before, arrays are spelled out element by element, so a longer array in the summary needs its
// format and argument list extended here.
void write_unit_block(FILE* file, const DiagnosticSummary& s)
{
    // The bus, PPU and APU stops go through the same name function, so they share one set of
    // status values; the scheduler's stop has its own function and must not be passed to this one.
    put_line(file, "bus_stop_name=%s", bus_status_name(s.bus_stop));
    put_line(file, "ppu_stop_name=%s", bus_status_name(s.ppu_stop));
    put_line(file, "apu_stop_name=%s", bus_status_name(s.apu_stop));
    put_line(file, "scheduler_stop_name=%s", sched_status_name(s.scheduler_stop));
    put_line(file, "bus_failure_value=%02X", static_cast<unsigned>(s.bus_failure_value));
    put_line(file, "scheduler_failure_clock=%llu", static_cast<ull>(s.scheduler_failure_clock));
    // Element 0 is the vertical and element 1 the horizontal position, as diag_collect_summary
    // stores them, which gives the same v:h form as the raster line.
    put_line(file, "scheduler_failure_raster=%u:%u", static_cast<unsigned>(s.scheduler_failure_raster[0]),
             static_cast<unsigned>(s.scheduler_failure_raster[1]));
    put_line(file, "ssmp_A=%02X", static_cast<unsigned>(s.ssmp_A));
    put_line(file, "ssmp_X=%02X", static_cast<unsigned>(s.ssmp_X));
    put_line(file, "ssmp_Y=%02X", static_cast<unsigned>(s.ssmp_Y));
    put_line(file, "ssmp_SP=%02X", static_cast<unsigned>(s.ssmp_SP));
    put_line(file, "ssmp_PSW=%02X", static_cast<unsigned>(s.ssmp_PSW));
    put_line(file, "ssmp_active=%u", static_cast<unsigned>(s.ssmp_active));
    put_line(file, "ssmp_active_pc=%04X", static_cast<unsigned>(s.ssmp_active_pc));
    put_line(file, "ssmp_instructions=%llu", static_cast<ull>(s.ssmp_instructions));
    put_line(file, "apu_phase=%u", static_cast<unsigned>(s.apu_phase));
    put_line(file, "apu_uploaded_bytes=%u", static_cast<unsigned>(s.apu_uploaded_bytes));
    put_line(file, "apu_epoch=%u", static_cast<unsigned>(s.apu_epoch));
    put_line(file, "apu_upload_address=%04X", static_cast<unsigned>(s.apu_upload_address));
    put_line(file, "apu_static_entry_pc=%04X", static_cast<unsigned>(s.apu_static_entry_pc));
    put_line(file, "apu_static_entry_master_clock=%llu", static_cast<ull>(s.apu_static_entry_master_clock));
    put_line(file, "apu_static_entry_smp_cycle=%llu", static_cast<ull>(s.apu_static_entry_smp_cycle));
    put_line(file, "scheduler_field=%u", static_cast<unsigned>(s.scheduler_field));
    put_line(file, "scheduler_irq_flag=%u", static_cast<unsigned>(s.scheduler_irq_flag));
    put_line(file, "scheduler_irq_line=%u", static_cast<unsigned>(s.scheduler_irq_line));
    put_line(file, "scheduler_autojoy_active=%u", static_cast<unsigned>(s.scheduler_autojoy_active));
    // The scheduler's masks and dma_hdma_enable below are copied from different units and printed
    // separately, so the log shows both views even when they differ.
    put_line(file, "scheduler_dma_pending_mask=%02X", static_cast<unsigned>(s.scheduler_dma_pending_mask));
    put_line(file, "scheduler_hdma_enable_mask=%02X", static_cast<unsigned>(s.scheduler_hdma_enable_mask));
    put_line(file, "scheduler_event_count=%llu", static_cast<ull>(s.scheduler_event_count));
    put_line(file, "scheduler_event_digest=%016llX", static_cast<ull>(s.scheduler_event_digest));
    put_line(file, "dma_active_channel=%u", static_cast<unsigned>(s.dma_active_channel));
    put_line(file, "dma_servicing=%u", static_cast<unsigned>(s.dma_servicing));
    put_line(file, "dma_hdma_enable=%02X", static_cast<unsigned>(s.dma_hdma_enable));
    put_line(file, "dma_transfer_bytes=%llu", static_cast<ull>(s.dma_transfer_bytes));
    put_line(file, "dma_transfer_master_clocks=%llu", static_cast<ull>(s.dma_transfer_master_clocks));
    put_line(file, "ppu_vram_address=%04X", static_cast<unsigned>(s.ppu_vram_address));
    put_line(file, "ppu_cgram_address=%02X", static_cast<unsigned>(s.ppu_cgram_address));
    put_line(file, "ppu_cgram_second=%u", static_cast<unsigned>(s.ppu_cgram_second));
    put_line(file, "ppu_oam_address=%04X", static_cast<unsigned>(s.ppu_oam_address));
    put_line(file, "ppu_oam_write_pending=%u", static_cast<unsigned>(s.ppu_oam_write_pending));
    put_line(file, "input_live_pad=%04X,%04X", static_cast<unsigned>(s.input_live_pad[0]),
             static_cast<unsigned>(s.input_live_pad[1]));
    put_line(file, "input_serial_shift=%04X,%04X", static_cast<unsigned>(s.input_serial_shift[0]),
             static_cast<unsigned>(s.input_serial_shift[1]));
    put_line(file, "input_auto_result=%04X,%04X,%04X,%04X", static_cast<unsigned>(s.input_auto_result[0]),
             static_cast<unsigned>(s.input_auto_result[1]), static_cast<unsigned>(s.input_auto_result[2]),
             static_cast<unsigned>(s.input_auto_result[3]));
    put_line(file, "input_strobes=%u,%u,%u", static_cast<unsigned>(s.input_strobes[0]),
             static_cast<unsigned>(s.input_strobes[1]), static_cast<unsigned>(s.input_strobes[2]));
    put_line(file, "input_report_sequence=%llu", static_cast<ull>(s.input_report_sequence));
    put_line(file, "sdsp_phase=%u", static_cast<unsigned>(s.sdsp_phase));
    put_line(file, "sdsp_active_voice_mask=%02X", static_cast<unsigned>(s.sdsp_active_voice_mask));
    put_line(file, "sdsp_echo_pointer=%04X", static_cast<unsigned>(s.sdsp_echo_pointer));
}

// An empty trace yields only the count line, with a count of 0.
void write_trace(FILE* file, const DiagnosticSummary& s)
{
    put_line(file, "recent_scpu_trace_count=%u", static_cast<unsigned>(s.trace_count));
    // diag_collect_summary already limits the count; the second condition keeps the index inside
    // the array for a summary filled in any other way.
    for (uint32_t i = 0; i < s.trace_count && i < SCPU_TRACE_CAPACITY; ++i) {
        const ScpuTraceEntry& e = s.trace[i];
        // Index 00 is the oldest entry and the highest index the newest, because the summary holds
        // the ring already unrolled.
        put_line(file,
                 "trace[%02u]=clock:%llu address:%06X context:%08X A:%04X X:%04X Y:%04X S:%04X D:%04X "
                 "DBR:%02X P:%02X E:%u",
                 static_cast<unsigned>(i), static_cast<ull>(e.master_clock), static_cast<unsigned>(e.scpu_address),
                 static_cast<unsigned>(e.scpu_context), static_cast<unsigned>(e.A), static_cast<unsigned>(e.X),
                 static_cast<unsigned>(e.Y), static_cast<unsigned>(e.S), static_cast<unsigned>(e.D),
                 static_cast<unsigned>(e.DBR), static_cast<unsigned>(e.P), static_cast<unsigned>(e.E));
    }
}

} // namespace

// Takes the hash so far and returns the updated one, so data in several pieces can be digested by
// chaining calls; a new digest starts with DIAG_FNV1A64_BASIS.
uint64_t diag_fnv1a64(uint64_t hash, const uint8_t* bytes, uint64_t size)
{
    // Null bytes leave the hash as it was, just as a size of 0 does, so a missing buffer cannot be
    // told from an empty one by its digest.
    if (bytes == nullptr)
        return hash;
    // The XOR comes before the multiplication, which is what makes this FNV-1a rather than FNV-1.
    // From hash 0, byte 1 gives 1 * prime. The product wraps modulo 2^64, as unsigned arithmetic
    // defines.
    for (uint64_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * DIAG_FNV1A64_PRIME;
    return hash;
}

// Copy every reported field from its unit. The live address and key come
// from the registers as the step loop forms them; the trace ring is copied
// oldest first.
int diag_collect_summary(const Machine* machine, DiagnosticSummary* summary)
{
    // On failure the summary is left untouched, so the caller must not read it after a 0.
    if (machine == nullptr || summary == nullptr)
        return 0;
    // Clearing first gives the fields set only under a condition a defined value: the reason stays
    // empty while the S-CPU runs, and trace entries beyond the count stay zero.
    std::memset(summary, 0, sizeof *summary);
    DiagnosticSummary& s = *summary;
    const ScpuState& cpu = machine->scpu;
    const ScpuRegisters& r = cpu.regs;
    const Bus& bus = machine->bus;
    const Scheduler& sched = machine->scheduler;
    const DmaController& dma = machine->dma;
    const Ppu& ppu = machine->ppu;
    const Apu& apu = machine->apu;
    // The S-DSP's state lies inside the APU's, so its fields are reached through apu.
    const Sdsp& dsp = apu.sdsp;
    const JoyPorts& joy = machine->joy;

    s.master_clock = sched.master_clock;
    s.frame = sched.frame;
    // The PCM digest is a value the S-DSP carries and is only copied; the memory digests below are
    // computed on the spot.
    s.pcm_fnv1a64 = dsp.pcm_fnv1a64;
    s.scpu_completed_cycles = cpu.scpu_completed_cycles;
    s.ssmp_cycles = apu.ssmp_cycles;
    s.ssmp_instructions = apu.ssmp_instructions;
    s.apu_static_entry_master_clock = apu.apu_static_entry_master_clock;
    s.apu_static_entry_smp_cycle = apu.apu_static_entry_smp_cycle;
    s.scheduler_event_count = sched.scheduler_event_count;
    s.scheduler_event_digest = sched.scheduler_event_digest;
    s.dma_transfer_bytes = dma.dma_transfer_bytes;
    s.dma_transfer_master_clocks = dma.dma_transfer_master_clocks;
    s.input_report_sequence = joy.input_report_sequence;
    // Each memory is digested in full and from the basis, so a difference in one changes only its
    // own line. This work is done on every collection, including the one core_set_stop_text makes
    // for a stop text.
    s.wram_fnv1a64 = diag_fnv1a64(DIAG_FNV1A64_BASIS, bus.wram, BUS_WRAM_SIZE);
    s.vram_fnv1a64 = diag_fnv1a64(DIAG_FNV1A64_BASIS, ppu.vram, PPU_VRAM_SIZE);
    s.cgram_fnv1a64 = diag_fnv1a64(DIAG_FNV1A64_BASIS, ppu.cgram, PPU_CGRAM_SIZE);
    s.oam_fnv1a64 = diag_fnv1a64(DIAG_FNV1A64_BASIS, ppu.oam, PPU_OAM_SIZE);
    // The buffer is digested as it stands, without looking at whether its pixels are known;
    // present_frame makes that check separately.
    s.published_frame_fnv1a64 = frame_digest(ppu.published_frame, PPU_FRAME_PIXELS);

    // The live position, computed from the machine now. The failure address and context below are
    // values the S-CPU recorded, so the two pairs can differ.
    s.scpu_address = scpu_context_address(machine);
    s.scpu_context = scpu_context_key(machine);
    s.scpu_failure_address = cpu.scpu_failure_address;
    s.scpu_failure_context = cpu.scpu_failure_context;
    s.bus_failure_address = bus.bus_failure_address;
    s.raster_v = sched.v;
    s.raster_h = sched.h;
    s.ssmp_pc = apu.ssmp_pc;
    s.ssmp_active_pc = apu.ssmp_active_pc;
    s.scpu_A = r.A;
    s.scpu_X = r.X;
    s.scpu_Y = r.Y;
    s.scpu_S = r.S;
    s.scpu_D = r.D;
    s.scpu_DBR = r.DBR;
    s.scpu_PBR = r.PBR;
    s.scpu_P = r.P;
    s.scpu_E = r.E;
    s.ssmp_A = apu.ssmp_A;
    s.ssmp_X = apu.ssmp_X;
    s.ssmp_Y = apu.ssmp_Y;
    s.ssmp_SP = apu.ssmp_SP;
    s.ssmp_PSW = apu.ssmp_PSW;
    s.ssmp_active = apu.ssmp_active;
    s.nmitimen = bus.nmitimen;
    s.nmi_flag = sched.nmi_flag;
    s.nmi_pending = sched.nmi_pending;
    s.ppu_forced_blank = ppu.ppu_forced_blank;
    s.ppu_brightness = ppu.ppu_brightness;
    // Only the low three bits select the mode; the others hold BG3 priority and tile sizes. A
    // register value of 0x09 gives mode 1.
    s.ppu_bg_mode = static_cast<uint8_t>(ppu.regs[0x05] & 7);  // BGMODE
    s.ppu_main_screen = ppu.regs[0x2C];                          // TM
    s.ppu_sub_screen = ppu.regs[0x2D];                           // TS
    s.ppu_vram_address = ppu.ppu_vram_address;
    s.ppu_oam_address = ppu.ppu_oam_address;
    s.ppu_cgram_address = ppu.ppu_cgram_address;
    s.ppu_cgram_second = ppu.ppu_cgram_second;
    s.ppu_oam_write_pending = ppu.ppu_oam_write_pending;
    // The size is taken from the destination here and in the copies below, so each source array
    // must be at least as large as its field in the summary.
    std::memcpy(s.cpu_to_smp, apu.cpu_to_smp, sizeof s.cpu_to_smp);
    std::memcpy(s.smp_to_cpu, apu.smp_to_cpu, sizeof s.smp_to_cpu);
    s.apu_phase = apu.apu_phase;
    s.apu_uploaded_bytes = apu.apu_uploaded_bytes;
    s.apu_epoch = apu.apu_epoch;
    s.apu_upload_address = apu.apu_upload_address;
    s.apu_static_entry_pc = apu.apu_static_entry_pc;
    s.scheduler_field = sched.scheduler_field;
    s.scheduler_irq_flag = sched.scheduler_irq_flag;
    s.scheduler_irq_line = sched.scheduler_irq_line;
    s.scheduler_autojoy_active = sched.scheduler_autojoy_active;
    s.scheduler_dma_pending_mask = sched.scheduler_dma_pending_mask;
    s.scheduler_hdma_enable_mask = sched.scheduler_hdma_enable_mask;
    s.dma_active_channel = dma.dma_active_channel;
    s.dma_servicing = dma.dma_servicing;
    s.dma_hdma_enable = dma.dma_hdma_enable;
    s.sdsp_phase = dsp.sdsp_phase;
    // The mask is worked out by a call, not read from a stored field.
    s.sdsp_active_voice_mask = sdsp_active_voice_mask(&dsp);
    s.sdsp_echo_pointer = dsp.sdsp_echo_pointer;
    std::memcpy(s.input_live_pad, joy.input_live_pad, sizeof s.input_live_pad);
    std::memcpy(s.input_serial_shift, joy.input_serial_shift, sizeof s.input_serial_shift);
    std::memcpy(s.input_auto_result, joy.input_auto_result, sizeof s.input_auto_result);
    std::memcpy(s.input_strobes, joy.input_strobes, sizeof s.input_strobes);
    s.bus_stop = bus.bus_stop;
    s.ppu_stop = ppu.ppu_stop;
    s.apu_stop = apu.apu_stop;
    s.scheduler_stop = sched.scheduler_stop;
    s.sdsp_stop = dsp.sdsp_stop;
    // This field reaches the stop text only; the log has no line for it.
    s.power_on_profile = bus.profile;

    const ScpuTrace& trace = machine->trace;
    // Limits the number of entries to the ring's size, so the loop copies no slot twice.
    const uint32_t count = trace.count < SCPU_TRACE_CAPACITY ? trace.count : SCPU_TRACE_CAPACITY;
    // The oldest entry lies count places behind write_index, the slot to be written next. With a
    // capacity of 8, a full ring and write_index 3, i = 0 gives 3 - 8, which wraps as unsigned and
    // leaves slot 3, the oldest. With three entries and write_index 3 it gives slot 0. The wrapped
    // difference has the right remainder only if the capacity is a power of two.
    for (uint32_t i = 0; i < count; ++i)
        s.trace[i] = trace.entries[(i + trace.write_index - count) % SCPU_TRACE_CAPACITY];
    s.trace_count = count;

    s.bus_failure_value = bus.bus_failure_value;
    s.scheduler_failure_clock = sched.scheduler_failure_clock;
    s.scheduler_failure_raster[0] = sched.scheduler_failure_raster.v;
    s.scheduler_failure_raster[1] = sched.scheduler_failure_raster.h;
    // A reason is taken over only while the stop flag is set; otherwise the cleared text stays and
    // prints as "none".
    if (cpu.stop_flag) {
        // Copies the whole field whatever its text length, so the forced terminator after it
        // bounds the string; a reason that filled the field would lose its last character.
        std::memcpy(s.reason, cpu.reason, sizeof s.reason);
        s.reason[sizeof s.reason - 1] = '\0';
    }
    return 1;
}

// Formats the message followed by the machine's position and stops, or the message alone without a
// summary. The message must not lie in the output buffer, since snprintf does not allow overlap;
// core_set_stop_text therefore formats into a local array.
void diag_format_stop_text(const DiagnosticSummary* summary, const char* message, char* text,
                           uint64_t capacity)
{
    // With a capacity of 0 there is no room even for a terminator, and capacity - 1 below would
    // wrap to a huge index.
    if (text == nullptr || capacity == 0)
        return;
    // Passing null for %s is undefined, so a missing message becomes an empty first line.
    if (message == nullptr)
        message = "";
    if (summary == nullptr) {
        std::snprintf(text, capacity, "%s", message);
        text[capacity - 1] = '\0';
        return;
    }
    const DiagnosticSummary& s = *summary;
    // The message stands first because snprintf cuts at the end: in a buffer too short for
    // everything, the tail of the report is lost before the message. The five stop numbers follow
    // the order named in their label, so labels and arguments must be changed together.
    std::snprintf(text, capacity,
                  "%s\r\n"
                  "S-CPU: $%06X context $%08X\r\n"
                  "S-SMP PC: $%04X\r\n"
                  "Frame: %llu\r\n"
                  "Master clock: %llu\r\n"
                  "Raster: %u:%u\r\n"
                  "S-CPU stop: %s\r\n"
                  "Bus/PPU/APU/scheduler/DSP stops: %u/%u/%u/%u/%u\r\n"
                  "Bus failure address: $%06X\r\n"
                  "Power-on profile: %u",
                  message, static_cast<unsigned>(s.scpu_address), static_cast<unsigned>(s.scpu_context),
                  static_cast<unsigned>(s.ssmp_pc), static_cast<ull>(s.frame), static_cast<ull>(s.master_clock),
                  static_cast<unsigned>(s.raster_v), static_cast<unsigned>(s.raster_h), reason_or_none(s.reason),
                  static_cast<unsigned>(s.bus_stop), static_cast<unsigned>(s.ppu_stop),
                  static_cast<unsigned>(s.apu_stop), static_cast<unsigned>(s.scheduler_stop),
                  static_cast<unsigned>(s.sdsp_stop), static_cast<unsigned>(s.bus_failure_address),
                  static_cast<unsigned>(s.power_on_profile));
    text[capacity - 1] = '\0';
}

// Write the whole log. The individual writes are not checked; the stream's
// error state after the final flush is, and so is the close, so a log that
// could not be written completely is never reported as written. A file that
// could not be opened is not created.
int diag_write_log(StaticCore* core, const char* path, char* error, uint64_t capacity)
{
    DiagnosticSummary summary;
    // The tests run left to right, so core is known to be non-null before its machine is read, and
    // the costly collection runs only for a usable path. All of this precedes the open, so a
    // refused call leaves an existing log as it was.
    if (core == nullptr || core->machine == nullptr || path == nullptr || path[0] == '\0' ||
        !diag_collect_summary(core->machine, &summary)) {
        core_write_error(error, capacity, kRequiredMessage);
        return 0;
    }
    FILE* file = open_log(path);
    if (file == nullptr) {
        core_write_error(error, capacity, kOpenMessage);
        return 0;
    }
    // The header and the three blocks follow one another in a fixed order, all but the header from
    // the summary taken above.
    write_header(file);
    write_machine_block(file, summary);
    write_unit_block(file, summary);
    write_trace(file, summary);
    // The flush pushes buffered text out, so that errors such as a full disk appear before the
    // result is judged; the error flag also keeps failures from earlier writes.
    const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    // Closing is a statement of its own so that it happens even when the flush or a write failed;
    // joined to the test above by &&, it would be skipped and the stream would leak.
    const bool closed = std::fclose(file) == 0;
    // The incomplete file is not removed, so after this message a partial log may remain at the
    // path.
    if (!written || !closed) {
        core_write_error(error, capacity, kFinishMessage);
        return 0;
    }
    // Success empties the caller's error text, so a message from an earlier call does not linger.
    core_write_error(error, capacity, "");
    return 1;
}
