#include "recompiler/ssmp_upload.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

std::string format(const char* pattern, unsigned a, unsigned b = 0, unsigned c = 0) {
    char text[256];
    std::snprintf(text, sizeof(text), pattern, a, b, c);
    return text;
}

// Operand bytes of a 65816 opcode: -1 and -2 stand for the immediates whose
// size follows M and X.
int operand_bytes(uint8_t opcode) {
    const int row = opcode >> 4;
    switch (opcode & 0x0F) {
    case 0x0:
        if (opcode == 0x20) {
            return 2;
        }
        if (opcode == 0x40 || opcode == 0x60) {
            return 0;
        }
        if (opcode == 0xA0 || opcode == 0xC0 || opcode == 0xE0) {
            return -2;
        }
        return 1;
    case 0x2:
        if (opcode == 0x22) {
            return 3;
        }
        if (opcode == 0x62 || opcode == 0x82) {
            return 2;
        }
        if (opcode == 0xA2) {
            return -2;
        }
        return 1;
    case 0x4:
        return (opcode == 0x44 || opcode == 0x54 || opcode == 0xF4) ? 2 : 1;
    case 0x8:
    case 0xA:
    case 0xB:
        return 0;
    case 0x9:
        return (row & 1) == 0 ? -1 : 2;
    case 0xC:
        return opcode == 0x5C ? 3 : 2;
    case 0xD:
    case 0xE:
        return 2;
    case 0xF:
        return 3;
    default:  // columns 1, 3, 5, 6, 7
        return 1;
    }
}

struct Byte {
    uint8_t value = 0;
    bool known = false;
};

// What the evaluator knows of the S-CPU while it follows a straight line.
struct Cpu {
    Byte a[2], x[2], y[2];  // low, high
    bool m8 = true;
    bool x8 = true;
    uint8_t bank = 0;                  // PBR
    std::vector<Byte> stack;           // what this line pushed, top last
    std::map<uint32_t, uint8_t> dp;    // known bytes by offset from D
};

enum Outcome { STEP_OK, STEP_CALL, STEP_POINTER_READ, STEP_REFUSED };

struct Instruction {
    uint32_t address;  // 24-bit
    uint8_t opcode;
    uint8_t operand[3];
    int length;
};

bool fetch(const uint8_t* image, size_t size, const Cpu& cpu, uint32_t address, Instruction* out,
           std::string* error) {
    uint32_t offset = 0;
    if (!ssmp_upload_rom_offset(address, size, &offset)) {
        *error = format("the sound interface's code at $%02X:%04X is not in the ROM", address >> 16,
                        address & 0xFFFF);
        return false;
    }
    out->address = address;
    out->opcode = image[offset];
    int operands = operand_bytes(out->opcode);
    if (operands == -1) {
        operands = cpu.m8 ? 1 : 2;
    } else if (operands == -2) {
        operands = cpu.x8 ? 1 : 2;
    }
    out->length = 1 + operands;
    for (int i = 0; i < operands; ++i) {
        uint32_t byte_offset = 0;
        const uint32_t byte_address =
            (address & 0xFF0000) | ((address + 1 + static_cast<uint32_t>(i)) & 0xFFFF);
        if (!ssmp_upload_rom_offset(byte_address, size, &byte_offset)) {
            *error = format("the instruction at $%02X:%04X runs out of the ROM", address >> 16,
                            address & 0xFFFF);
            return false;
        }
        out->operand[i] = image[byte_offset];
    }
    return true;
}

void forget(Byte* reg, bool wide) {
    reg[0].known = false;
    if (wide) {
        reg[1].known = false;
    }
}

void set_value(Byte* reg, uint16_t value, bool wide) {
    reg[0] = {static_cast<uint8_t>(value), true};
    if (wide) {
        reg[1] = {static_cast<uint8_t>(value >> 8), true};
    }
}

// An index register keeps a zero high byte while X is 8 bits wide.
void narrow_index(Cpu* cpu) {
    if (cpu->x8) {
        cpu->x[1] = {0, true};
        cpu->y[1] = {0, true};
    }
}

// Copies a register into another of the given width (the high byte of an
// 8-bit index becomes 0, that of an 8-bit A stays).
void transfer(const Byte* from, Byte* to, bool wide, bool index) {
    to[0] = from[0];
    if (wide) {
        to[1] = from[1];
    } else if (index) {
        to[1] = {0, true};
    }
}

void push(Cpu* cpu, Byte byte) {
    cpu->stack.push_back(byte);
}

// Pushes a register, high byte first.
void push_reg(Cpu* cpu, const Byte* reg, bool wide) {
    if (wide) {
        push(cpu, reg[1]);
    }
    push(cpu, reg[0]);
}

Byte pull(Cpu* cpu) {
    if (cpu->stack.empty()) {
        return Byte{};  // pushed before the line began: unknown
    }
    const Byte byte = cpu->stack.back();
    cpu->stack.pop_back();
    return byte;
}

void pull_reg(Cpu* cpu, Byte* reg, bool wide, bool index) {
    reg[0] = pull(cpu);
    if (wide) {
        reg[1] = pull(cpu);
    } else if (index) {
        reg[1] = {0, true};
    }
}

// A store of a register to the direct-page offset (16-bit, from D).
void store_dp(Cpu* cpu, uint32_t offset, const Byte* reg, bool wide) {
    for (int i = 0; i < (wide ? 2 : 1); ++i) {
        const uint32_t at = (offset + static_cast<uint32_t>(i)) & 0xFFFF;
        if (reg[i].known) {
            cpu->dp[at] = reg[i].value;
        } else {
            cpu->dp.erase(at);
        }
    }
}

void forget_dp(Cpu* cpu, uint32_t offset, bool wide) {
    cpu->dp.erase(offset & 0xFFFF);
    if (wide) {
        cpu->dp.erase((offset + 1) & 0xFFFF);
    }
}

// A store or change at dp + index: exact when the index is known, otherwise
// any direct-page byte may have changed.
void store_dp_indexed(Cpu* cpu, uint8_t dp, const Byte* index, const Byte* reg, bool wide) {
    if (!index[0].known || !index[1].known) {
        cpu->dp.clear();
        return;
    }
    const uint32_t offset = dp + static_cast<uint32_t>(index[0].value | (index[1].value << 8));
    if (reg != nullptr) {
        store_dp(cpu, offset, reg, wide);
    } else {
        forget_dp(cpu, offset, wide);
    }
}

void step_index(Byte* reg, bool x8, int delta) {
    if (!reg[0].known || (!x8 && !reg[1].known)) {
        forget(reg, true);
        return;
    }
    uint16_t value = static_cast<uint16_t>(reg[0].value | (reg[1].value << 8));
    value = static_cast<uint16_t>(value + delta);
    if (x8) {
        value &= 0xFF;
    }
    set_value(reg, value, true);
}

// The effect of one instruction on what the evaluator knows. Transfers of
// control end the line: a JSR is the call looked for, an LDA [dp],Y the read
// through the pointer; any other refuses, except conditional branches when
// fall_through_branches is set (a wait loop that is left by falling through).
Outcome apply(Cpu* cpu, const Instruction& in, bool fall_through_branches, std::string* error) {
    const uint8_t op = in.opcode;
    const uint8_t d = in.operand[0];
    const uint16_t imm = static_cast<uint16_t>(in.operand[0] | (in.length > 2 ? in.operand[1] << 8 : 0));
    const bool wide_a = !cpu->m8;
    const bool wide_i = !cpu->x8;
    const int column = op & 0x0F;
    const int row = op >> 4;

    switch (op) {
    case 0x20:
        return STEP_CALL;
    case 0xB7:
        return STEP_POINTER_READ;
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0:
        if (fall_through_branches) {
            return STEP_OK;
        }
        break;
    case 0x18: case 0x38: case 0x58: case 0x78: case 0xB8: case 0xD8: case 0xF8: case 0xEA:
    case 0x42:
        return STEP_OK;
    case 0xC2:  // REP
        if (d & 0x20) cpu->m8 = false;
        if (d & 0x10) cpu->x8 = false;
        return STEP_OK;
    case 0xE2:  // SEP
        if (d & 0x20) cpu->m8 = true;
        if (d & 0x10) cpu->x8 = true;
        narrow_index(cpu);
        return STEP_OK;
    case 0x08:  // PHP: only the width bits are remembered
        push(cpu, {static_cast<uint8_t>((cpu->m8 ? 0x20 : 0) | (cpu->x8 ? 0x10 : 0)), true});
        return STEP_OK;
    case 0x28: {  // PLP
        const Byte p = pull(cpu);
        if (!p.known) {
            *error = format("PLP at $%02X:%04X restores a mode that is not known", in.address >> 16,
                            in.address & 0xFFFF);
            return STEP_REFUSED;
        }
        cpu->m8 = (p.value & 0x20) != 0;
        cpu->x8 = (p.value & 0x10) != 0;
        narrow_index(cpu);
        return STEP_OK;
    }
    case 0x4B: push(cpu, {cpu->bank, true}); return STEP_OK;    // PHK
    case 0x8B: push(cpu, Byte{}); return STEP_OK;               // PHB
    case 0x0B: case 0x62: case 0xD4:                            // PHD, PER, PEI
        push(cpu, Byte{});
        push(cpu, Byte{});
        return STEP_OK;
    case 0xF4:  // PEA
        push(cpu, {in.operand[1], true});
        push(cpu, {in.operand[0], true});
        return STEP_OK;
    case 0x48: push_reg(cpu, cpu->a, wide_a); return STEP_OK;
    case 0xDA: push_reg(cpu, cpu->x, wide_i); return STEP_OK;
    case 0x5A: push_reg(cpu, cpu->y, wide_i); return STEP_OK;
    case 0x68: pull_reg(cpu, cpu->a, wide_a, false); return STEP_OK;
    case 0xFA: pull_reg(cpu, cpu->x, wide_i, true); return STEP_OK;
    case 0x7A: pull_reg(cpu, cpu->y, wide_i, true); return STEP_OK;
    case 0xAB: pull(cpu); return STEP_OK;  // PLB
    case 0x2B:                             // PLD: the direct page moves
        pull(cpu);
        pull(cpu);
        cpu->dp.clear();
        return STEP_OK;
    case 0x5B: cpu->dp.clear(); return STEP_OK;  // TCD
    case 0x1B: case 0x9A: cpu->stack.clear(); return STEP_OK;  // TCS, TXS
    case 0x3B: case 0x7B: forget(cpu->a, true); return STEP_OK;  // TSC, TDC
    case 0xBA: forget(cpu->x, true); narrow_index(cpu); return STEP_OK;  // TSX
    case 0xA9: set_value(cpu->a, imm, wide_a); return STEP_OK;
    case 0xA2: set_value(cpu->x, imm, true); narrow_index(cpu); return STEP_OK;
    case 0xA0: set_value(cpu->y, imm, true); narrow_index(cpu); return STEP_OK;
    case 0xAA: transfer(cpu->a, cpu->x, wide_i, true); return STEP_OK;
    case 0xA8: transfer(cpu->a, cpu->y, wide_i, true); return STEP_OK;
    case 0x8A: transfer(cpu->x, cpu->a, wide_a, false); return STEP_OK;
    case 0x98: transfer(cpu->y, cpu->a, wide_a, false); return STEP_OK;
    case 0x9B: transfer(cpu->x, cpu->y, wide_i, true); return STEP_OK;
    case 0xBB: transfer(cpu->y, cpu->x, wide_i, true); return STEP_OK;
    case 0xEB: {  // XBA
        const Byte low = cpu->a[0];
        cpu->a[0] = cpu->a[1];
        cpu->a[1] = low;
        return STEP_OK;
    }
    case 0xE8: step_index(cpu->x, cpu->x8, 1); return STEP_OK;
    case 0xC8: step_index(cpu->y, cpu->x8, 1); return STEP_OK;
    case 0xCA: step_index(cpu->x, cpu->x8, -1); return STEP_OK;
    case 0x88: step_index(cpu->y, cpu->x8, -1); return STEP_OK;
    case 0x85: store_dp(cpu, d, cpu->a, wide_a); return STEP_OK;
    case 0x86: store_dp(cpu, d, cpu->x, wide_i); return STEP_OK;
    case 0x84: store_dp(cpu, d, cpu->y, wide_i); return STEP_OK;
    case 0x64: {
        const Byte zero[2] = {{0, true}, {0, true}};
        store_dp(cpu, d, zero, wide_a);
        return STEP_OK;
    }
    case 0x95: store_dp_indexed(cpu, d, cpu->x, cpu->a, wide_a); return STEP_OK;
    case 0x94: store_dp_indexed(cpu, d, cpu->x, cpu->y, wide_i); return STEP_OK;
    case 0x96: store_dp_indexed(cpu, d, cpu->y, cpu->x, wide_i); return STEP_OK;
    case 0x74: {
        const Byte zero[2] = {{0, true}, {0, true}};
        store_dp_indexed(cpu, d, cpu->x, zero, wide_a);
        return STEP_OK;
    }
    // Stores through a pointer or the stack may hit any direct-page byte.
    case 0x81: case 0x83: case 0x87: case 0x91: case 0x92: case 0x93: case 0x97:
        cpu->dp.clear();
        return STEP_OK;
    // Absolute and long stores go to hardware or other memory.
    case 0x8D: case 0x8F: case 0x99: case 0x9D: case 0x9F: case 0x8E: case 0x8C: case 0x9C:
    case 0x9E:
        return STEP_OK;
    // Read-modify-write of memory.
    case 0x06: case 0x26: case 0x46: case 0x66: case 0xC6: case 0xE6: case 0x04: case 0x14:
        forget_dp(cpu, d, wide_a);
        return STEP_OK;
    case 0x16: case 0x36: case 0x56: case 0x76: case 0xD6: case 0xF6:
        store_dp_indexed(cpu, d, cpu->x, nullptr, wide_a);
        return STEP_OK;
    case 0x0E: case 0x2E: case 0x4E: case 0x6E: case 0xCE: case 0xEE: case 0x0C: case 0x1C:
    case 0x1E: case 0x3E: case 0x5E: case 0x7E: case 0xDE: case 0xFE:
        return STEP_OK;
    // Accumulator shifts, increments and decrements.
    case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x1A: case 0x3A:
        forget(cpu->a, wide_a);
        return STEP_OK;
    // Loads of X and Y from memory.
    case 0xA6: case 0xB6: case 0xAE: case 0xBE:
        forget(cpu->x, true);
        narrow_index(cpu);
        return STEP_OK;
    case 0xA4: case 0xB4: case 0xAC: case 0xBC:
        forget(cpu->y, true);
        narrow_index(cpu);
        return STEP_OK;
    // Compares and BIT change only flags.
    case 0xE0: case 0xE4: case 0xEC: case 0xC0: case 0xC4: case 0xCC: case 0x24: case 0x2C:
    case 0x34: case 0x3C: case 0x89:
        return STEP_OK;
    default:
        break;
    }

    // The accumulator group: ORA AND EOR ADC (rows 0-7), STA (8, 9), LDA
    // (A, B), CMP (C, D), SBC (E, F) in columns 1, 3, 5, 7, 9, D, F and in
    // column 2 of the odd rows.
    const bool group = column == 0x1 || column == 0x3 || column == 0x5 || column == 0x7 ||
                       column == 0x9 || column == 0xD || column == 0xF ||
                       (column == 0x2 && (row & 1) != 0);
    if (group && row != 0x8 && row != 0x9) {
        if (row != 0xC && row != 0xD) {
            forget(cpu->a, wide_a);
        }
        return STEP_OK;
    }

    *error = format("instruction $%02X at $%02X:%04X", op, in.address >> 16, in.address & 0xFFFF);
    return STEP_REFUSED;
}

constexpr int kLineLimit = 512;

}  // namespace

bool ssmp_upload_rom_offset(uint32_t address, size_t image_size, uint32_t* offset) {
    const uint32_t bank = (address >> 16) & 0x7F;
    const uint32_t within = address & 0xFFFF;
    if (within < 0x8000 || bank >= 0x7E) {
        return false;
    }
    const uint32_t result = bank * 0x8000 + (within - 0x8000);
    if (result >= image_size) {
        return false;
    }
    *offset = result;
    return true;
}

// The start-up routine is followed from its first instruction, in the mode
// in which the game enters it (M8/X8), up to its first JSR; the upload
// routine from there up to its first LDA [dp],Y, letting its wait loops fall
// through. Both lines must be straight: any other transfer of control is
// refused, since what the pointer holds then depends on a path.
bool ssmp_upload_find(const uint8_t* image, size_t size, SsmpUpload* out, std::string* error) {
    std::string scratch;
    if (error == nullptr) {
        error = &scratch;
    }
    if (image == nullptr || out == nullptr) {
        *error = "no image";
        return false;
    }
    *out = SsmpUpload{};
    const uint32_t interface_entry = 0x0E8000;
    Cpu cpu;
    cpu.bank = 0x0E;
    Instruction in{};
    if (!fetch(image, size, cpu, interface_entry, &in, error)) {
        return false;
    }
    if (in.opcode != 0x4C) {
        *error = format("the sound interface at $0E:8000 does not begin with a JMP (it holds $%02X)",
                        in.opcode);
        return false;
    }
    out->startup_routine = 0x0E0000 | in.operand[0] | (in.operand[1] << 8);

    uint32_t pc = out->startup_routine;
    bool called = false;
    for (int i = 0; i < kLineLimit && !called; ++i) {
        if (!fetch(image, size, cpu, pc, &in, error)) {
            return false;
        }
        std::string why;
        switch (apply(&cpu, in, false, &why)) {
        case STEP_CALL:
            called = true;
            break;
        case STEP_OK:
            pc = 0x0E0000 | ((pc + static_cast<uint32_t>(in.length)) & 0xFFFF);
            break;
        default:
            *error = "the start-up routine at $0E:" +
                     format("%04X", out->startup_routine & 0xFFFF) +
                     " does not reach its upload call in a straight line: " +
                     (why.empty() ? format("instruction $%02X at $%02X:%04X", in.opcode,
                                           in.address >> 16, in.address & 0xFFFF)
                                  : why);
            return false;
        }
    }
    if (!called) {
        *error = "the start-up routine makes no call";
        return false;
    }
    out->upload_routine = 0x0E0000 | in.operand[0] | (in.operand[1] << 8);
    push(&cpu, Byte{});  // the return address
    push(&cpu, Byte{});

    pc = out->upload_routine;
    bool found = false;
    for (int i = 0; i < kLineLimit && !found; ++i) {
        if (!fetch(image, size, cpu, pc, &in, error)) {
            return false;
        }
        std::string why;
        switch (apply(&cpu, in, true, &why)) {
        case STEP_POINTER_READ:
            found = true;
            break;
        case STEP_OK:
            pc = 0x0E0000 | ((pc + static_cast<uint32_t>(in.length)) & 0xFFFF);
            break;
        default:
            *error = format("the routine at $0E:%04X called first by the start-up routine reads "
                            "nothing through a direct-page long pointer before ",
                            out->upload_routine & 0xFFFF) +
                     (why.empty() ? format("instruction $%02X at $%02X:%04X", in.opcode,
                                           in.address >> 16, in.address & 0xFFFF)
                                  : why);
            return false;
        }
    }
    if (!found) {
        *error = "the upload routine reads nothing through a direct-page long pointer";
        return false;
    }
    out->pointer_offset = in.operand[0];
    uint8_t pointer[3];
    for (uint32_t i = 0; i < 3; ++i) {
        const auto it = cpu.dp.find((out->pointer_offset + i) & 0xFFFF);
        if (it == cpu.dp.end()) {
            *error = format("byte %u of the long pointer at direct page $%02X is not set by the "
                            "start-up routine",
                            i, out->pointer_offset);
            return false;
        }
        pointer[i] = it->second;
    }
    if (!cpu.y[0].known || (!cpu.x8 && !cpu.y[1].known)) {
        *error = format("Y is not known at the first read through the pointer ($0E:%04X)",
                        in.address & 0xFFFF);
        return false;
    }
    out->image_address = static_cast<uint32_t>(pointer[0] | (pointer[1] << 8) | (pointer[2] << 16));
    out->first_y = static_cast<uint16_t>(cpu.y[0].value | (cpu.x8 ? 0 : cpu.y[1].value << 8));
    const uint32_t startup = out->startup_routine;
    const uint32_t upload = out->upload_routine;
    const uint8_t offset = out->pointer_offset;
    if (!ssmp_upload_read_blocks(image, size, out->image_address, out->first_y, out, error)) {
        return false;
    }
    out->startup_routine = startup;
    out->upload_routine = upload;
    out->pointer_offset = offset;
    return true;
}

// Y is the upload routine's 16-bit index: the blocks must end before it
// would pass $FFFF, and every byte must be a ROM byte (the pointer plus Y may
// not leave the bank's ROM half).
bool ssmp_upload_read_blocks(const uint8_t* image, size_t size, uint32_t image_address,
                             uint16_t first_y, SsmpUpload* out, std::string* error) {
    std::string scratch;
    if (error == nullptr) {
        error = &scratch;
    }
    if (image == nullptr || out == nullptr) {
        *error = "no image";
        return false;
    }
    out->image_address = image_address;
    out->first_y = first_y;
    out->blocks.clear();
    uint32_t y = first_y;
    auto offset_of = [&](uint32_t index, uint32_t* offset) {
        const uint32_t address = (image_address + index) & 0xFFFFFF;
        if (index > 0xFFFF || !ssmp_upload_rom_offset(address, size, offset)) {
            *error = format("the upload image's byte at $%02X:%04X (Y = $%X) is not in the ROM",
                            address >> 16, address & 0xFFFF, index);
            return false;
        }
        return true;
    };
    auto word_at = [&](uint32_t index, uint16_t* value) {
        uint32_t low = 0;
        uint32_t high = 0;
        if (!offset_of(index, &low) || !offset_of(index + 1, &high)) {
            return false;
        }
        *value = static_cast<uint16_t>(image[low] | (image[high] << 8));
        return true;
    };
    for (;;) {
        uint16_t length = 0;
        uint16_t address = 0;
        if (!word_at(y, &length) || !word_at(y + 2, &address)) {
            return false;
        }
        y += 4;
        if (length == 0) {
            out->entry = address;
            return true;
        }
        uint32_t first = 0;
        uint32_t last = 0;
        if (!offset_of(y, &first) || !offset_of(y + length - 1, &last)) {
            return false;
        }
        if (last - first != static_cast<uint32_t>(length) - 1) {
            *error = format("the block for ARAM $%04X leaves its bank", address);
            return false;
        }
        out->blocks.push_back({address, length, first});
        y += length;
    }
}

void ssmp_upload_to_aram(const uint8_t* image, const SsmpUpload& upload, SsmpAram* aram) {
    if (aram == nullptr) {
        return;
    }
    std::memset(aram, 0, sizeof(*aram));
    if (image == nullptr) {
        return;
    }
    for (const SsmpUploadBlock& block : upload.blocks) {
        for (uint32_t i = 0; i < block.length; ++i) {
            const uint16_t at = static_cast<uint16_t>(block.aram_address + i);
            aram->bytes[at] = image[block.image_offset + i];
            aram->known[at] = 1;
        }
    }
}
