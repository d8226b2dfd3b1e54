// The test sound program and what carries it: a tiny SPC700 assembler of the
// tests' own (bytes, labels, branch and word fix-ups), the program with one
// handler per shape, and a 1 MiB LoROM image that holds it the way the game
// holds its sound program (a sound interface in bank $0E whose start-up
// routine points a direct-page long pointer at the upload image).
//
// The build runs ssmp_test_image (tests/apu/ssmp_test_image.cpp) to write
// that image and the sound program generator on it; the tests that link the
// generated program build the same program here to know its labels and
// blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

struct SpcBlock {
    uint16_t address;
    std::vector<uint8_t> bytes;
};

class SpcAssembler {
public:
    void org(uint16_t address) { pc_ = address; }
    uint16_t pc() const { return pc_; }
    void label(const std::string& name) { labels_[name] = pc_; }

    void op(uint8_t opcode) { emit(opcode); }
    void op(uint8_t opcode, uint8_t b1) {
        emit(opcode);
        emit(b1);
    }
    void op(uint8_t opcode, uint8_t b1, uint8_t b2) {
        emit(opcode);
        emit(b1);
        emit(b2);
    }
    // A 3-byte instruction whose operand is the address of a label.
    void op_abs(uint8_t opcode, const std::string& target) {
        emit(opcode);
        fixups_.push_back({pc_, target, false});
        emit(0);
        emit(0);
    }
    // A 2-byte branch to a label.
    void op_rel(uint8_t opcode, const std::string& target) {
        emit(opcode);
        fixups_.push_back({pc_, target, true});
        emit(0);
    }
    // A two-byte table entry holding a label's address.
    void word(const std::string& target) {
        fixups_.push_back({pc_, target, false});
        emit(0);
        emit(0);
    }
    void data(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) {
            emit(b);
        }
    }

    // Resolves the fix-ups; false (with the label or branch) when one fails.
    bool link(std::string* error) {
        for (const Fixup& f : fixups_) {
            const auto it = labels_.find(f.label);
            if (it == labels_.end()) {
                *error = "no label " + f.label;
                return false;
            }
            if (f.relative) {
                const int offset = it->second - (f.at + 1);
                if (offset < -128 || offset > 127) {
                    *error = "branch to " + f.label + " out of reach";
                    return false;
                }
                memory_[f.at] = static_cast<uint8_t>(offset);
            } else {
                memory_[f.at] = static_cast<uint8_t>(it->second);
                memory_[f.at + 1] = static_cast<uint8_t>(it->second >> 8);
            }
        }
        return true;
    }

    uint16_t at(const std::string& name) const { return labels_.at(name); }
    uint8_t byte(uint16_t address) const { return memory_[address]; }

    // The assembled bytes as upload blocks: each run of consecutive bytes,
    // cut into blocks of at most max_block bytes.
    std::vector<SpcBlock> blocks(size_t max_block = 160) const {
        std::vector<SpcBlock> out;
        for (uint32_t a = 0; a < 65536; ++a) {
            if (!used_[a]) {
                continue;
            }
            if (out.empty() || out.back().address + out.back().bytes.size() != a ||
                out.back().bytes.size() >= max_block) {
                out.push_back({static_cast<uint16_t>(a), {}});
            }
            out.back().bytes.push_back(memory_[a]);
        }
        return out;
    }

private:
    struct Fixup {
        uint16_t at;
        std::string label;
        bool relative;
    };
    void emit(uint8_t value) {
        memory_[pc_] = value;
        used_[pc_] = true;
        pc_ = static_cast<uint16_t>(pc_ + 1);
    }

    uint16_t pc_ = 0;
    std::vector<uint8_t> memory_ = std::vector<uint8_t>(65536, 0);
    std::vector<bool> used_ = std::vector<bool>(65536, false);
    std::map<std::string, uint16_t> labels_;
    std::vector<Fixup> fixups_;
};

// SPC700 opcodes used below, by their published forms.
namespace spc {
enum : uint8_t {
    OR_A_DP = 0x04, BPL = 0x10, ASL_A = 0x1C, JMP_ABS_X = 0x1F, PUSH_A = 0x2D, BRA = 0x2F,
    BMI = 0x30, INC_X = 0x3D, CALL = 0x3F, EOR_A_IMM = 0x48, MOV_X_A = 0x5D, JMP = 0x5F,
    CLRC = 0x60, CMP_A_IMM = 0x68, RET = 0x6F, ADDW_YA_DP = 0x7A, ADC_A_IMM = 0x88,
    MOV_Y_IMM = 0x8D, MOV_DP_IMM = 0x8F, BCC = 0x90, DEC_A = 0x9C, XCN_A = 0x9F, POP_A = 0xAE,
    BCS = 0xB0, INC_A = 0xBC, MOV_DP_A = 0xC4, MOV_X_IMM = 0xCD, MUL_YA = 0xCF, BNE = 0xD0,
    MOV_ABS_X_A = 0xD5, MOV_ABS_Y_A = 0xD6, MOVW_DP_YA = 0xDA, MOV_A_DP = 0xE4, MOV_A_IMM = 0xE8,
    BEQ = 0xF0, MOV_A_ABS_X = 0xF5, ADC_A_DP = 0x84, DEC_Y = 0xDC,
};
}  // namespace spc

// Ports as the S-SMP sees them.
inline constexpr uint8_t kPort0 = 0xF4, kPort1 = 0xF5, kPort2 = 0xF6, kPort3 = 0xF7;

// The commands of the test program (port 0), each run by the handler that
// its table entry names: X = (command - 1) * 2.
enum TestCommand : uint8_t {
    CMD_ADD = 1,       // port 1 = port 2 + $11
    CMD_CALLS = 2,     // port 1 = port 2 + 3, through two nested calls
    CMD_BRANCHES = 3,  // port 1 = one bit per branch outcome on port 2 (below)
    CMD_TAMPER = 4,    // a routine that replaces its return address and returns
    CMD_PROTECTED = 5, // a write into the program's own first byte
    CMD_LEAVE = 6,     // a jump to $0E00, outside the program
    CMD_RET_ALONE = 7, // a RET with no call
    CMD_ARITH = 8,     // r = 3 x port 2 + 16: port 1 = r's low byte with its nibbles swapped, port 2 = r >> 8
    CMD_ECHO = 9,      // echo writes on at $2000 while the program stores and reads back $2000 (below)
    CMD_STRETCH = 10,  // port 2 stored in the data stretch and read back: port 1 = its complement
    CMD_ECHO_LATCH = 11, // $2000 read back after FLG turns echo writes on, before any S-DSP access (below)
};
inline constexpr uint8_t kTestCommandCount = 11;
inline constexpr uint8_t kReadySignature = 0xAB;

// The test program: ready signature $AB in port 3, then a command loop that
// waits for a nonzero command in port 0, jumps through its table to the
// command's handler and, when the handler is done, shows the command in port
// 3, waits for port 0 to become 0 and clears port 3.
//
// Branch bits of CMD_BRANCHES for v = port 2: bit 0 v < $80 (BMI not taken),
// bit 1 v >= $80 (BPL not taken), bit 2 v = 0 (BNE not taken), bit 3 v != 0
// (BEQ not taken), bit 4 v >= $40 (BCC not taken), bit 5 v < $40 (BCS not
// taken); a BRA skips to the end.
inline SpcAssembler ssmp_test_program() {
    using namespace spc;
    SpcAssembler a;
    a.org(0x0300);
    a.label("main");
    a.op(MOV_A_IMM, kReadySignature);
    a.op(MOV_DP_A, kPort3);
    a.op_abs(CALL, "clear_out");
    a.label("idle");
    a.op(MOV_A_DP, kPort0);
    a.op_rel(BEQ, "idle");
    a.op(DEC_A);
    a.op(ASL_A);
    a.op(MOV_X_A);
    a.label("dispatch");
    a.op_abs(JMP_ABS_X, "table");
    a.label("table");
    a.word("h_add");
    a.word("h_calls");
    a.word("h_branches");
    a.word("h_tamper");
    a.word("h_protected");
    a.word("h_leave");
    a.word("h_ret_alone");
    a.word("h_arith");
    a.word("h_echo");
    a.word("h_stretch");
    a.word("h_echo_latch");
    // The last entry's handler follows the table, which ends the table.
    //
    // CMD_ECHO_LATCH: $FF stored at $2000 while echo writes are off (ESA
    // $20, EDL 0), then FLG clears their disable bit and the program waits
    // about 140 cycles, touching neither ARAM nor the S-DSP, so the S-DSP's
    // steps may still wait when it reads $2000 back into port 1: 0, since the
    // latch and an echo write of $2000 fell within the wait. Echo writes end
    // off again.
    a.label("h_echo_latch");
    a.op(MOV_DP_IMM, 0x6D, 0xF2);
    a.op(MOV_DP_IMM, 0x20, 0xF3);
    a.op(MOV_DP_IMM, 0x7D, 0xF2);
    a.op(MOV_DP_IMM, 0x00, 0xF3);
    a.op(MOV_X_IMM, 0x00);
    a.op(MOV_A_IMM, 0xFF);
    a.op(MOV_ABS_X_A, 0x00, 0x20);
    a.op(MOV_DP_IMM, 0x6C, 0xF2);
    a.op(MOV_DP_IMM, 0x00, 0xF3);
    a.op(MOV_Y_IMM, 0x18);
    a.label("echo_latch_wait");
    a.op(DEC_Y);
    a.op_rel(BNE, "echo_latch_wait");
    a.op(MOV_A_ABS_X, 0x00, 0x20);
    a.op(MOV_DP_A, kPort1);
    a.op(MOV_DP_IMM, 0x6C, 0xF2);
    a.op(MOV_DP_IMM, 0x20, 0xF3);
    a.op_abs(JMP, "done");

    a.label("h_stretch");
    a.op(MOV_A_DP, kPort2);
    a.op(MOV_Y_IMM, 0x00);
    a.op_abs(MOV_ABS_Y_A, "stretch");
    a.op(MOV_X_IMM, 0x00);
    a.op_abs(MOV_A_ABS_X, "stretch");
    a.op(EOR_A_IMM, 0xFF);
    a.op(MOV_DP_A, kPort1);
    a.op_abs(JMP, "done");

    a.label("done");
    a.op(MOV_A_DP, kPort0);
    a.op(MOV_DP_A, kPort3);
    a.label("wait0");
    a.op(MOV_A_DP, kPort0);
    a.op_rel(BNE, "wait0");
    a.op(MOV_DP_A, kPort3);
    a.op_abs(JMP, "idle");

    a.label("h_add");
    a.op(MOV_A_DP, kPort2);
    a.op(CLRC);
    a.op(ADC_A_IMM, 0x11);
    a.op(MOV_DP_A, kPort1);
    a.op_abs(JMP, "done");

    a.label("h_calls");
    a.op(MOV_A_DP, kPort2);
    a.label("call_f1");
    a.op_abs(CALL, "f1");
    a.op(MOV_DP_A, kPort1);
    a.op_abs(JMP, "done");
    a.label("f1");
    a.op_abs(CALL, "f2");
    a.op(INC_A);
    a.label("f1_ret");
    a.op(RET);
    a.label("f2");
    a.op(INC_A);
    a.op(INC_A);
    a.op(RET);

    a.label("h_branches");
    a.op(MOV_DP_IMM, 0x00, 0x20);  // MOV $20,#$00
    a.op(MOV_A_DP, kPort2);
    a.op(MOV_DP_A, 0x21);
    struct Test {
        uint8_t compare;  // 0: none; else CMP A,#$40 first
        uint8_t branch;
        uint8_t bit;
    };
    const Test tests[] = {
        {0, BMI, 0x01}, {0, BPL, 0x02}, {0, BNE, 0x04},
        {0, BEQ, 0x08}, {1, BCC, 0x10}, {1, BCS, 0x20},
    };
    for (int i = 0; i < 6; ++i) {
        std::string skip = "b";
        skip += std::to_string(i);
        if (i > 0) {
            a.op(MOV_A_DP, 0x21);
        }
        if (tests[i].compare) {
            a.op(CMP_A_IMM, 0x40);
        }
        a.op_rel(tests[i].branch, skip);
        a.op(MOV_A_IMM, tests[i].bit);
        a.op(OR_A_DP, 0x20);
        a.op(MOV_DP_A, 0x20);
        a.label(skip);
    }
    a.op_rel(BRA, "branches_out");
    a.label("branches_out");
    a.op(MOV_A_DP, 0x20);
    a.op(MOV_DP_A, kPort1);
    a.op_abs(JMP, "done");

    a.label("h_tamper");
    a.op_abs(CALL, "tamper");
    a.op_abs(JMP, "done");
    a.label("tamper");
    a.op(POP_A);
    a.op(POP_A);
    a.op(MOV_A_IMM, 0x00);
    a.op(PUSH_A);
    a.op(PUSH_A);
    a.label("tamper_ret");
    a.op(RET);

    a.label("h_protected");
    a.op(MOV_A_IMM, 0x00);
    a.op(MOV_X_IMM, 0x00);
    a.label("protected_store");
    a.op_abs(MOV_ABS_X_A, "main");
    a.op_abs(JMP, "done");

    a.label("h_leave");
    a.op(JMP, 0x00, 0x0E);  // JMP $0E00

    a.label("h_ret_alone");
    a.op(RET);

    a.label("h_arith");
    a.op(MOV_A_DP, kPort2);
    a.op(MOV_Y_IMM, 0x03);
    a.op(MUL_YA);
    a.op(MOVW_DP_YA, 0x22);
    a.op(MOV_A_IMM, 0x10);
    a.op(MOV_Y_IMM, 0x00);
    a.op(ADDW_YA_DP, 0x22);
    a.op(MOVW_DP_YA, 0x22);
    a.op(MOV_A_DP, 0x22);
    a.op(XCN_A);
    a.op(MOV_DP_A, kPort1);
    a.op(MOV_A_DP, 0x23);
    a.op(MOV_DP_A, kPort2);
    a.op_abs(JMP, "done");

    // CMD_ECHO: echo writes on at $2000 (ESA $20, EDL 0, so the S-DSP
    // writes $2000-$2003 every sample) while the program 64 times stores $FF
    // at $2000, reads it back and adds it to $24: a read gives 0 when an echo
    // write fell between the store and the read, so the sum (port 1) shows
    // where the program's accesses fall between the S-DSP's writes. Echo
    // writes end off again.
    a.label("h_echo");
    a.op(MOV_DP_IMM, 0x6D, 0xF2);
    a.op(MOV_DP_IMM, 0x20, 0xF3);
    a.op(MOV_DP_IMM, 0x7D, 0xF2);
    a.op(MOV_DP_IMM, 0x00, 0xF3);
    a.op(MOV_DP_IMM, 0x6C, 0xF2);
    a.op(MOV_DP_IMM, 0x00, 0xF3);
    a.op(MOV_DP_IMM, 0x00, 0x24);
    a.op(MOV_X_IMM, 0x00);
    a.op(MOV_Y_IMM, 0x40);
    a.label("echo_loop");
    a.op(MOV_A_IMM, 0xFF);
    a.op(MOV_ABS_X_A, 0x00, 0x20);
    a.op(MOV_A_ABS_X, 0x00, 0x20);
    a.op(CLRC);
    a.op(ADC_A_DP, 0x24);
    a.op(MOV_DP_A, 0x24);
    a.op(DEC_Y);
    a.op_rel(BNE, "echo_loop");
    a.op(MOV_DP_IMM, 0x6C, 0xF2);
    a.op(MOV_DP_IMM, 0x20, 0xF3);
    a.op(MOV_A_DP, 0x24);
    a.op(MOV_DP_A, kPort1);
    a.op_abs(JMP, "done");

    // Data between code: uploaded, read and written, never protected.
    a.label("stretch");
    a.data({0x00, 0x00, 0x00, 0x00});

    a.label("clear_out");
    a.op(MOV_A_IMM, 0x00);
    a.op(MOV_DP_A, kPort1);
    a.op(RET);
    a.label("end");

    std::string error;
    if (!a.link(&error)) {
        // The program is fixed; a failure here is a fault in this file, and
        // the empty result makes the generator refuse it (nothing at $0300).
        return SpcAssembler{};
    }
    return a;
}

// The sound interface that the finder expects, in bank $0E of a 1 MiB LoROM
// image: a JMP at $0E:8000 to the start-up routine at $0E:8039, which sets
// the long pointer at direct page $10-$12 to $0E:9000 (the bank byte through
// PHK and PLA) and calls the upload routine at $0E:82A3, whose first read
// through the pointer is LDA [$10],Y with Y = 0 after a wait loop.
inline constexpr uint32_t kTestImageUploadAddress = 0x0E9000;

inline std::vector<uint8_t> ssmp_test_startup_code() {
    return {
        0x08,              // PHP
        0x78,              // SEI
        0xE2, 0x20,        // SEP #$20
        0x4B,              // PHK
        0x68,              // PLA
        0x85, 0x12,        // STA $12
        0xC2, 0x30,        // REP #$30
        0xA9, 0x00, 0x90,  // LDA #$9000
        0x85, 0x10,        // STA $10
        0x20, 0xA3, 0x82,  // JSR $82A3
        0x28,              // PLP
        0x6B,              // RTL
    };
}

inline std::vector<uint8_t> ssmp_test_upload_code() {
    return {
        0x08,                    // PHP
        0xC2, 0x30,              // REP #$30
        0xA0, 0x00, 0x00,        // LDY #$0000
        0xA9, 0xAA, 0xBB,        // LDA #$BBAA
        0xCF, 0x40, 0x21, 0x00,  // CMP $002140
        0xD0, 0xFA,              // BNE $82AC
        0xB7, 0x10,              // LDA [$10],Y
        0x28,                    // PLP
        0x60,                    // RTS
    };
}

// The upload image of a list of blocks: per block its length and ARAM
// address, then its bytes; an empty block naming the entry ends it.
inline std::vector<uint8_t> ssmp_test_upload_image(const std::vector<SpcBlock>& blocks,
                                                   uint16_t entry) {
    std::vector<uint8_t> out;
    auto word = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    for (const SpcBlock& block : blocks) {
        word(static_cast<uint16_t>(block.bytes.size()));
        word(block.address);
        out.insert(out.end(), block.bytes.begin(), block.bytes.end());
    }
    word(0);
    word(entry);
    return out;
}

// A LoROM image with the sound interface and the upload image in bank $0E;
// every other byte is $FF.
inline std::vector<uint8_t> ssmp_test_image(const std::vector<uint8_t>& upload_image,
                                            const std::vector<uint8_t>& startup = ssmp_test_startup_code(),
                                            const std::vector<uint8_t>& upload = ssmp_test_upload_code()) {
    std::vector<uint8_t> image(1048576, 0xFF);
    const uint32_t bank = 0x0E * 0x8000;
    const uint8_t jmp[] = {0x4C, 0x39, 0x80};
    std::memcpy(&image[bank], jmp, sizeof(jmp));
    std::memcpy(&image[bank + 0x0039], startup.data(), startup.size());
    std::memcpy(&image[bank + 0x02A3], upload.data(), upload.size());
    std::memcpy(&image[bank + 0x1000], upload_image.data(), upload_image.size());
    return image;
}
