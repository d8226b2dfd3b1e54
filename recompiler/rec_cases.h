// Case files: the program's edge cases as data, read here and run by the
// case runner (tests/recompiler/case_runner.cpp) on any recompiled program.
//
// A case file is plain text, one fact a line. `#` starts a comment to the end
// of the line (outside a case's quoted name); blank lines are ignored; words
// are separated by spaces or tabs. A key is BB:AAAA/MODE (E, M16X16, M16X8,
// M8X16, M8X8), an address BB:AAAA, a page BB:PP; hex digits in either case,
// exactly two or four of them. Counts, frames and cycles are decimal; register
// values, bytes and pad words are hex of their width (A X Y S D: four digits,
// DBR P: two, a byte: two, a pad word: four).
//
// Each case has a name, a "quoted" text that holds no quote and is unique in
// its file, and one outcome: passed, failed (expected and found) or refused
// (malformed; the refusal names the file and line). A refused case does not
// stop the reading: the rest of the file is read on.
//
// Static claims, one line each, checked against the tool's context list:
//   claim "name" case KEY                   KEY is an admitted context
//   claim "name" no-case KEY                KEY is not admitted
//   claim "name" no-case BB:AAAA            no mode is admitted at the address
//   claim "name" no-case BB:AAAA-BB:AAAA    no instruction starts in the range (inclusive)
//   claim "name" successor KEY KEY2 [KEY3]  the proven successors: one, or a branch's two
//                                           (taken, then not taken); a proven branch has one
//   claim "name" continues KEY = KEY...     the continuation set is exactly these members
//   claim "name" continues KEY has KEY...   the set holds these members
//   claim "name" continues KEY count N      the set has N members
//   claim "name" nmi-member KEY             KEY is in the NMI return set (the RTI's set)
//   claim "name" nmi-outside KEY            ... it is not
//   claim "name" owner BB:AAAA BB:PP        the instruction at the address is a case of the page
//   claim "name" proven KEY taken|not-taken the branch at KEY is compiled for that one outcome
//
// Single-instruction runs, a block: the machine at power-on, the registers
// and memory set, then one dispatch step of the step loop at KEY (which takes
// a pending NMI before the instruction, as the machine does):
//   step "name" KEY
//     set A=1234 X=0000 Y=0000 S=01F0 D=0000 DBR=00 P=30
//                          PBR, PC and E come from KEY; P's M and X bits must
//                          agree with it (P defaults to them; S to 01FF, the
//                          others to 0); a register given twice is refused
//     set mem 7E:0010 12 34   bytes written before the run through the bus
//                          (WRAM, or any address the bus lets a write reach;
//                          a write the bus refuses fails the case)
//     set nmi pending      an NMI waits to be taken
//     set nmi enabled|disabled   NMITIMEN bit 7 as the scheduler holds it
//     set steps N          N dispatch steps instead of one (stopping at a stop)
//     expect result 0|2    the result of the last step
//     expect stop REASON [at BB:AAAA] [context KEY]
//     expect A=.. X=.. Y=.. S=.. D=.. DBR=.. P=.. E=0|1 PC=BB:AAAA
//                          only the registers named are compared
//     expect key KEY       the live key after the run
//     expect mem 7E:0010 56 78   bytes after the run (WRAM as it lies, anything
//                          else read through the bus)
//     expect cycles N      S-CPU cycles charged by the run
//     expect nmi pending|clear
//     note TEXT            free text, kept in the report
//   end
// A step without `expect stop` or `expect result 2` must not stop.
//
// Whole-program runs, a block: power-on through the static core API, then
// N frames, one core_run_frame call each:
//   run "name" frames N
//     pad FRAME WORD [FRAME WORD ...]   the pad word from that frame (1-based)
//                          on; 0000 before the first; several lines may be given
//     expect no-stop       (the default)
//     expect stop REASON [at BB:AAAA] [context KEY] [frame N]
//                          the run stops, in frame N when given; a stop of
//                          the core without an S-CPU reason is CORE_STOPPED
//     expect wram 7E:0040 12 34   WRAM bytes after the last frame run
//     expect port N VV     APU port N (0-3) as the S-CPU reads it
//     expect counter NAME VALUE   frames, dispatches or cycles (decimal)
//     note TEXT
//   end
// An expectation given twice (the same register, the same stop) is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum RecCaseKind : uint8_t {
    REC_CASE_CLAIM = 0,
    REC_CASE_STEP,
    REC_CASE_RUN,
};

enum RecClaimKind : uint8_t {
    REC_CLAIM_CASE = 0,
    REC_CLAIM_NO_CASE_KEY,
    REC_CLAIM_NO_CASE_ADDRESS,
    REC_CLAIM_NO_CASE_RANGE,
    REC_CLAIM_SUCCESSOR,
    REC_CLAIM_CONTINUES_EXACTLY,
    REC_CLAIM_CONTINUES_HAS,
    REC_CLAIM_CONTINUES_COUNT,
    REC_CLAIM_NMI_MEMBER,
    REC_CLAIM_NMI_OUTSIDE,
    REC_CLAIM_OWNER,
    REC_CLAIM_PROVEN,
};

// One static claim. Which fields mean something depends on the kind: key
// (every kind but the address forms), first and last (the address forms:
// first alone for no-case BB:AAAA and owner, both for a range), keys (the
// successors or members), count (continues ... count), page (owner: the
// page key BB << 8 | PP), taken (proven: 1 taken, 0 not taken).
struct RecClaim {
    RecClaimKind kind;
    uint32_t key;
    uint32_t first;
    uint32_t last;
    std::vector<uint32_t> keys;
    uint32_t count;
    uint32_t page;
    uint8_t taken;
};

// Bytes at consecutive 24-bit addresses (wrapping within 24 bits).
struct RecCaseBytes {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// Register bits of RecCaseRegisters::given.
inline constexpr uint32_t REC_REG_A = 0x001;
inline constexpr uint32_t REC_REG_X = 0x002;
inline constexpr uint32_t REC_REG_Y = 0x004;
inline constexpr uint32_t REC_REG_S = 0x008;
inline constexpr uint32_t REC_REG_D = 0x010;
inline constexpr uint32_t REC_REG_DBR = 0x020;
inline constexpr uint32_t REC_REG_P = 0x040;
inline constexpr uint32_t REC_REG_E = 0x080;
inline constexpr uint32_t REC_REG_PC = 0x100;  // PBR:PC, 24 bits

// Register values, each meaningful only when its bit is in given.
struct RecCaseRegisters {
    uint32_t given;
    uint16_t A, X, Y, S, D;
    uint8_t DBR, P, E;
    uint32_t pc;  // PBR << 16 | PC
};

// An expected stop: the reason always, the rest when its has_ flag is set.
struct RecCaseStop {
    uint8_t given;  // 1 when the case expects a stop
    std::string reason;
    uint8_t has_address, has_context, has_frame;
    uint32_t address;
    uint32_t context;
    uint32_t frame;
};

// "expect" values left out are -1.
struct RecStep {
    uint32_t key;
    RecCaseRegisters set;  // P and S already defaulted when not given (see the format)
    std::vector<RecCaseBytes> set_memory;
    uint8_t nmi_pending;   // 1: an NMI waits before the first step
    int8_t nmi_enabled;    // -1 as at power-on, else NMITIMEN bit 7
    uint32_t steps;        // dispatch steps, 1 or more
    int32_t expect_result;
    RecCaseStop stop;
    RecCaseRegisters expect;
    int8_t has_expect_key;
    uint32_t expect_key;
    std::vector<RecCaseBytes> expect_memory;
    int64_t expect_cycles;
    int8_t expect_nmi_pending;
};

struct RecPadChange {
    uint32_t frame;  // 1-based run call from which the word holds
    uint16_t word;
};

struct RecPortValue {
    uint32_t port;  // 0-3
    uint8_t value;
};

struct RecCounterValue {
    std::string name;  // frames, dispatches, cycles
    uint64_t value;
};

struct RecRun {
    uint32_t frames;                   // 1 or more
    std::vector<RecPadChange> pads;    // ascending by frame, frames unique
    RecCaseStop stop;                  // given 0: no stop expected
    std::vector<RecCaseBytes> expect_wram;
    std::vector<RecPortValue> expect_ports;
    std::vector<RecCounterValue> expect_counters;
};

// One case as read. Only the member of its kind is meaningful.
struct RecCase {
    RecCaseKind kind;
    std::string name;
    std::string file;
    uint32_t line;                   // the line of its first word (claim, step, run)
    std::vector<std::string> notes;
    RecClaim claim;
    RecStep step;
    RecRun run;
};

// A whole file as read: the cases that are well formed, and one line per
// refusal ("FILE line N: what was refused"), in the order of the file.
struct RecCaseFile {
    std::vector<RecCase> cases;
    std::vector<std::string> refusals;
};

// Read the text of one case file, named file_name in the refusals, adding to
// *out. Linear in the text. Returns the number of refusals it added (0 when
// every case is well formed); a null out reads nothing and answers 1.
uint32_t rec_cases_parse(const std::string& text, const std::string& file_name, RecCaseFile* out);

// The names of the counters a run may expect, for a refusal's text.
const char* rec_cases_counter_names();
// 1 when name is one of them.
int rec_cases_counter_known(const std::string& name);

// A key as text ("00:8123/M8X8"), an address ("00:8123"), a page ("00:81").
std::string rec_cases_key_text(uint32_t key);
std::string rec_cases_address_text(uint32_t address);
std::string rec_cases_page_text(uint32_t page);
