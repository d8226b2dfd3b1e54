// An APU driven directly through its clock-domain callback, with a scheduler
// record that only supplies what the APU reads of it (the domain's tick total
// and the master clock), and a small model of the game's side of the boot
// ROM's upload protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "apu/apu.h"
#include "core/sched.h"

struct ApuRig {
    std::unique_ptr<Scheduler> scheduler = std::make_unique<Scheduler>();
    std::unique_ptr<Apu> apu = std::make_unique<Apu>();

    ApuRig() { apu_init(apu.get(), scheduler.get()); }

    uint64_t& total() { return scheduler->domains[SCHED_DOMAIN_APU].tick_total; }

    // Gives the domain a new tick total and calls the APU as the scheduler does.
    uint32_t tick_to(uint64_t new_total) {
        const uint64_t old_total = total();
        total() = new_total;
        return apu_clock_tick(apu.get(), new_total, old_total);
    }

    // Runs exactly n S-SMP cycles and leaves the APU caught up.
    uint32_t run_cycles(uint64_t n) { return tick_to(apu->apu_ticks + 2 * n); }

    // Runs single cycles until the APU has run `cycle` cycles in all.
    uint32_t run_to_cycle(uint64_t cycle) {
        return cycle > apu->ssmp_cycles ? run_cycles(cycle - apu->ssmp_cycles) : 0;
    }

    // The S-SMP's own access to its bus.
    uint8_t smp_read(uint16_t address) {
        uint8_t value = 0xA5;
        EXPECT_EQ(ssmp_bus_read(apu.get(), address, &value), BUS_OK) << std::hex << address;
        return value;
    }
    void smp_write(uint16_t address, uint8_t value) {
        EXPECT_EQ(ssmp_bus_write(apu.get(), address, value), BUS_OK) << std::hex << address;
    }
};

// One block of an upload: its ARAM address and bytes.
struct UploadBlock {
    uint16_t address;
    std::vector<uint8_t> bytes;
};

// The game's side of the boot ROM's protocol, as the sound interface's
// upload routine plays it: wait for $AA/$BB, then per block the address in
// ports 2/3, 1 in port 1 and a kick in port 0, the bytes as counter/byte pairs
// in ports 0/1, each acknowledged by the echo of its counter; finally the
// entry in ports 2/3, 0 in port 1 and a last kick, without waiting for an
// answer. Every port access first lets one APU tick pass, so the APU is
// alternately caught up and one tick behind when the S-CPU writes.
struct GameSide {
    ApuRig& rig;
    uint64_t accesses = 0;
    // Set once the APU's clock domain failed: the scheduler would end the run.
    bool machine_stopped = false;
    // Called after every tick with the rig, e.g. to log finished steps.
    void (*observer)(ApuRig&, void*) = nullptr;
    void* observer_user = nullptr;

    static constexpr uint64_t kWaitLimit = 200000;
    static constexpr uint8_t kFirstKick = 0xCC;
    static constexpr uint8_t kKickStep = 2;

    explicit GameSide(ApuRig& r) : rig(r) {}

    // One S-CPU port access: one APU tick passes first.
    bool pass() {
        if (rig.tick_to(rig.total() + 1) != 0) {
            machine_stopped = true;
        }
        accesses += 1;
        if (observer != nullptr) {
            observer(rig, observer_user);
        }
        return !machine_stopped;
    }
    bool read(int port, uint8_t* value) {
        return pass() &&
               apu_port_read(rig.apu.get(), static_cast<uint16_t>(0x2140 + port), value) == BUS_OK;
    }
    bool write(int port, uint8_t value) {
        return pass() &&
               apu_port_write(rig.apu.get(), static_cast<uint16_t>(0x2140 + port), value) == BUS_OK;
    }
    bool wait_port0(uint8_t expected) {
        for (uint64_t i = 0; i < kWaitLimit; ++i) {
            uint8_t value = 0;
            if (!read(0, &value)) {
                return false;
            }
            if (value == expected) {
                return true;
            }
        }
        return false;
    }
    bool wait_signature() {
        for (uint64_t i = 0; i < kWaitLimit; ++i) {
            uint8_t low = 0;
            uint8_t high = 0;
            if (!read(0, &low) || !read(1, &high)) {
                return false;
            }
            if (low == 0xAA && high == 0xBB) {
                return true;
            }
        }
        return false;
    }
    bool write_header(uint16_t address, uint8_t command, uint8_t kick) {
        return write(2, static_cast<uint8_t>(address & 0xFF)) &&
               write(3, static_cast<uint8_t>(address >> 8)) && write(1, command) && write(0, kick);
    }

    // Plays the whole exchange; false when an answer never came or the
    // machine stopped on the way.
    bool upload(const std::vector<UploadBlock>& blocks, uint16_t entry) {
        if (!wait_signature()) {
            return false;
        }
        uint8_t kick = kFirstKick;
        for (const UploadBlock& block : blocks) {
            if (!write_header(block.address, 1, kick) || !wait_port0(kick)) {
                return false;
            }
            uint8_t counter = 0;
            for (size_t i = 0; i < block.bytes.size(); ++i) {
                counter = static_cast<uint8_t>(i);
                if (!write(0, counter) || !write(1, block.bytes[i]) || !wait_port0(counter)) {
                    return false;
                }
            }
            kick = static_cast<uint8_t>(counter + kKickStep);
            if (kick == 0) {
                kick = static_cast<uint8_t>(kick + kKickStep);
            }
        }
        return write_header(entry, 0, kick);
    }
};
