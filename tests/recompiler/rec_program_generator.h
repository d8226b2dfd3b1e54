// Small 65816 test programs made from a seed, as ca65 source for a 1 MiB
// LoROM image (tests/images/lorom.cfg), that the recompiler's analysis
// admits with no facts: every instruction in one mode after the start-up,
// static control flow only, data accesses with DBR 0 and NMITIMEN written
// from an immediate loaded just before. What they do is chosen to stop time
// where the fast paths let it pass: waits on WRAM the NMI handler writes, on
// $4210 and $4212, on the H and V counters; handshakes with the sound
// program on the APU ports; general DMA both ways, HDMA both ways; the
// multiply and divide units read at every delay after the write; PPU
// registers written in the middle of a line. Every program, whatever its
// seed, also reads the units back right after reads of ROM and WRAM,
// latches the H counter after long runs of cycles inside a line, and waits
// twice for a flag the handler sets in a loop of reads alone with no
// internal cycle, entered after a slow, a fast, an I/O or a serial-port
// store, with HDMA and general DMA after it. The same seed and index give the same text
// on every platform.
#pragma once

#include <cstdint>
#include <string>

// The program number `index` of the seed, as ca65 source that includes
// "sound_interface.inc" (tests/images).
std::string rec_generated_program(uint64_t seed, uint32_t index);
