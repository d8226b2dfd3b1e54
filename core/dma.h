// DMA controller: the S-CPU's eight DMA channels, general-purpose DMA started by
// $420B and HDMA (table initialisation once a frame, one line transfer per visible
// line). It owns $4300-$437F as the bus's DMA owner, hears $420B/$420C through the
// bus, and is the scheduler's DMA hook. Bytes move with the untimed bus_read and
// bus_write; every master clock is charged through sched_advance_dma while the
// S-CPU is held inside one of its timed accesses.
#pragma once

#include <cstdint>

#include "core/bus.h"

struct Scheduler;

// One channel: the registers $43x0-$43xB and the controller's own flags.
struct DmaChannel {
    uint8_t dmap;        // $43x0: bit 7 B->A, bit 6 HDMA indirect, bit 4 decrement, bit 3 fixed, bits 0-2 mode
    uint8_t bbad;        // $43x1: B-bus address $2100 + bbad
    uint16_t a1t;        // $43x2/3: general DMA A-bus address; HDMA table start
    uint8_t a1b;         // $43x4: bank of a1t and of the HDMA table
    uint16_t das;        // $43x5/6: general DMA byte count (0 = 65,536); HDMA indirect address
    uint8_t dasb;        // $43x7: bank of the indirect HDMA address
    uint16_t a2a;        // $43x8/9: current HDMA table address
    uint8_t nltr;        // $43xA: HDMA line counter, bit 7 repeat
    uint8_t spare;       // $43xB/$43xF: read back, no other effect
    uint8_t request;     // general DMA requested by $420B
    uint8_t terminated;  // HDMA table ended for this frame
    uint8_t do_transfer; // transfers on the next HDMA line
};

// The controller. dma_active_channel is 0xFF when idle, the channel during its general
// DMA and 0x80 | channel during its HDMA line transfer; dma_servicing is set only while
// dma_request runs, so a request is never entered twice.
struct DmaController {
    Bus* bus;                            // borrowed
    Scheduler* scheduler;                // borrowed
    DmaChannel channels[8];
    uint64_t dma_transfer_bytes;         // transfer units completed since initialisation
    uint64_t dma_transfer_master_clocks; // clocks charged by the request in service (or the last one)
    uint8_t dma_hdma_enable;             // last $420C value, reported only
    uint8_t dma_active_channel;
    uint8_t dma_servicing;
};

// Zeroes the controller, stores the links and sets every channel register to 0xFF.
// A null controller is ignored.
void dma_init(DmaController* dma, Bus* bus, Scheduler* scheduler);

// The DMA owner's read and write (user is the DmaController).
BusStatus dma_reg_read(void* user, uint16_t address, uint8_t* out);
BusStatus dma_reg_write(void* user, uint16_t address, uint8_t value);

// The scheduler's DMA hook (user is the DmaController): kind SCHED_DMA_GENERAL (1) runs
// general DMA of the channel mask, SCHED_DMA_HDMA_INIT (2) the HDMA initialisation,
// SCHED_DMA_HDMA_LINE (3) one HDMA line. Returns 0, or SCHED_DMA_UNAVAILABLE (5): the
// hook's code lands in the scheduler's failure record, whose result space it belongs to.
uint32_t dma_request(void* user, uint32_t kind, uint8_t channels);

// The services behind dma_request; nested is nonzero when HDMA runs inside general DMA.
// Each returns a BusStatus (0 on success).
BusStatus dma_run_general(DmaController* dma, uint8_t channels);
BusStatus dma_hdma_init(DmaController* dma, uint8_t channels, uint8_t nested);
BusStatus dma_hdma_run_line(DmaController* dma, uint8_t channels, uint8_t nested);
BusStatus dma_hdma_preempt(DmaController* dma);

// Alignment charges at the start and end of a request.
BusStatus dma_align_start(DmaController* dma);
BusStatus dma_align_end(DmaController* dma);

// One transfer unit (8 master clocks) between an A-bus address and a B-bus address
// ($2100-$21FF) in the given direction (0 A->B, 1 B->A), and one A-bus read (4 master
// clocks).
BusStatus dma_transfer_unit(DmaController* dma, uint32_t a_address, uint16_t b_address, uint8_t direction);
BusStatus dma_abus_read(DmaController* dma, uint32_t a_address, uint8_t* out);
