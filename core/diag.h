// The diagnostics of a fail-closed stop: one snapshot of the whole Machine
// (the DiagnosticSummary, with FNV-1a-64 digests of the memories and of the
// published frame so that two runs compare line by line), the stop text
// built from it, and the plain-text diagnostic log in the schema
// "kestrova-machine-diagnostic-v2" with CR LF line ends. Everything here only
// reads the machine.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/machine.h"

struct StaticCore;

inline constexpr uint32_t DIAG_REASON_CAPACITY = 128;
inline constexpr uint64_t DIAG_FNV1A64_BASIS = 0xCBF29CE484222325ull;
inline constexpr uint64_t DIAG_FNV1A64_PRIME = 0x100000001B3ull;

// The snapshot, fields in the order the log knows them. The trace is oldest
// first; reason is empty when the S-CPU did not stop.
struct DiagnosticSummary {
    uint64_t master_clock;
    uint64_t frame;
    uint64_t pcm_fnv1a64;
    uint64_t scpu_completed_cycles;
    uint64_t ssmp_cycles;
    uint64_t ssmp_instructions;
    uint64_t apu_static_entry_master_clock;
    uint64_t apu_static_entry_smp_cycle;
    uint64_t scheduler_event_count;
    uint64_t scheduler_event_digest;
    uint64_t dma_transfer_bytes;
    uint64_t dma_transfer_master_clocks;
    uint64_t input_report_sequence;
    uint64_t wram_fnv1a64;
    uint64_t vram_fnv1a64;
    uint64_t cgram_fnv1a64;
    uint64_t oam_fnv1a64;
    uint64_t published_frame_fnv1a64;
    uint32_t scpu_address;
    uint32_t scpu_context;
    uint32_t scpu_failure_address;
    uint32_t scpu_failure_context;
    uint32_t bus_failure_address;
    uint16_t raster_v;
    uint16_t raster_h;
    uint16_t ssmp_pc;
    uint16_t ssmp_active_pc;
    uint16_t scpu_A;
    uint16_t scpu_X;
    uint16_t scpu_Y;
    uint16_t scpu_S;
    uint16_t scpu_D;
    uint8_t scpu_DBR;
    uint8_t scpu_PBR;
    uint8_t scpu_P;
    uint8_t scpu_E;
    uint8_t ssmp_A;
    uint8_t ssmp_X;
    uint8_t ssmp_Y;
    uint8_t ssmp_SP;
    uint8_t ssmp_PSW;
    uint8_t ssmp_active;
    uint8_t nmitimen;
    uint8_t nmi_flag;
    uint8_t nmi_pending;
    uint8_t ppu_forced_blank;
    uint8_t ppu_brightness;
    uint8_t ppu_bg_mode;
    uint8_t ppu_main_screen;
    uint8_t ppu_sub_screen;
    uint16_t ppu_vram_address;
    uint16_t ppu_oam_address;
    uint8_t ppu_cgram_address;
    uint8_t ppu_cgram_second;
    uint8_t ppu_oam_write_pending;
    uint8_t cpu_to_smp[4];
    uint8_t smp_to_cpu[4];
    uint8_t apu_phase;
    uint32_t apu_uploaded_bytes;
    uint32_t apu_epoch;
    uint16_t apu_upload_address;
    uint16_t apu_static_entry_pc;
    uint8_t scheduler_field;
    uint8_t scheduler_irq_flag;
    uint8_t scheduler_irq_line;
    uint8_t scheduler_autojoy_active;
    uint8_t scheduler_dma_pending_mask;
    uint8_t scheduler_hdma_enable_mask;
    uint8_t dma_active_channel;
    uint8_t dma_servicing;
    uint8_t dma_hdma_enable;
    uint8_t sdsp_phase;
    uint8_t sdsp_active_voice_mask;
    uint16_t sdsp_echo_pointer;
    uint16_t input_live_pad[2];
    uint16_t input_serial_shift[2];
    uint16_t input_auto_result[4];
    uint8_t input_strobes[3];
    uint32_t bus_stop;
    uint32_t ppu_stop;
    uint32_t apu_stop;
    uint32_t scheduler_stop;
    uint32_t sdsp_stop;
    uint32_t power_on_profile;
    ScpuTraceEntry trace[SCPU_TRACE_CAPACITY];
    uint32_t trace_count;
    uint8_t bus_failure_value;
    uint64_t scheduler_failure_clock;
    uint16_t scheduler_failure_raster[2];  // V, H
    char reason[DIAG_REASON_CAPACITY];
};

static_assert(std::is_standard_layout_v<DiagnosticSummary> && std::is_trivially_copyable_v<DiagnosticSummary>);

// FNV-1a 64 over size bytes, continuing from hash (start with the basis).
uint64_t diag_fnv1a64(uint64_t hash, const uint8_t* bytes, uint64_t size);

// Zero the summary and fill it from the machine. 1, or 0 when either is null.
int diag_collect_summary(const Machine* machine, DiagnosticSummary* summary);

// The stop text: the message and nine lines of the summary, joined by CR LF,
// into text (truncated, always NUL-terminated when capacity is not 0).
void diag_format_stop_text(const DiagnosticSummary* summary, const char* message, char* text,
                           uint64_t capacity);

// Write the diagnostic log of the core to a UTF-8 path, creating or
// truncating the file. 1 with the empty error text, or 0 with the reason.
int diag_write_log(StaticCore* core, const char* path, char* error, uint64_t capacity);
