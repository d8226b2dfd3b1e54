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
// The key of a step, and any key of a claim, may have the mode `*`
// (04:F00C/*): the one mode the context list admits at that address. None
// admitted, or several, fails the case with the address and the modes found.
//
// In a step, the address of set mem, expect mem, set fail-read|fail-write and
// expect writes may be taken from the step's instruction (its bytes in the
// image), as the instruction computes it from the registers as set:
//   @operand   abs: $00:operand; abs,X / abs,Y: $00:operand + X / Y (an
//              unsigned sum that may cross into bank $01); long: operand;
//              long,X: operand + X; dp, [dp], [dp],Y: $00:(D + dp) & FFFF
//              (for the indirect forms the pointer's first byte). The
//              absolute forms name bank $00 whatever DBR is set: the compiled
//              code proves DBR = 0 before their access, so a refusal there
//              catches an access made before that check. In a step of one
//              instruction (no set steps, no NMI) of those forms, a
//              fail-read or fail-write byte outside its data bytes from
//              @operand on fails the case: it could never be met
//   @target    [dp] and [dp],Y only: the pointer's value as memory holds it
//              after the set lines, plus Y for [dp],Y, within 24 bits; a set
//              mem line cannot name it
// Either may take +N (decimal, N bytes further; for @operand of a direct-page
// form within bank $00, wrapping at 16 bits). An instruction of any other
// form has neither, and the case fails.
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
//   step "name" any MNEMONIC FORM MODE|WIDTH|* in BB:AAAA-BB:AAAA
//                          the key chosen by instruction kind: the lowest
//                          admitted context in the inclusive range (by
//                          address, then mode) whose instruction has that
//                          mnemonic (the decoder's names; the long JMP is
//                          JMP) and form (the figures' form names), in that
//                          mode, in any mode of a width (M8 M16 X8 X16: M
//                          or X set or clear; E has both set, as the
//                          figures' widths count it) or in any (*). None
//                          fails the case naming the kind and the range.
//                          The step then runs as for its key: @operand and
//                          @target are its instruction's
//     set A=1234 X=0000 Y=0000 S=01F0 D=0000 DBR=00 P=30
//                          PBR, PC and E come from KEY; P's M and X bits must
//                          agree with it (P defaults to them; S to 01FF, the
//                          others to 0); a register given twice is refused
//     set D=@FFFF X=@0000 Y=@01F0
//                          D, X or Y worked out from the step's instruction
//                          (its bytes in the image) so that the sum of its
//                          effective address reaches $HHHH in its low 16 bits:
//                          D = (HHHH - dp) & FFFF for dp, [dp] and [dp],Y;
//                          X = (HHHH - operand) & FFFF for abs,X and long,X
//                          (the operand's low 16 bits), Y likewise for abs,Y.
//                          The sum carries into the next bank exactly when
//                          HHHH is below the operand's low 16 bits (X=@0000
//                          at $FFF0,X is X = $0010 and reaches the next
//                          bank's $0000). Worked out before the addresses
//                          below, which see the register as chosen. The case
//                          fails for another form, a register the form does
//                          not add, or an 8-bit index the value does not fit
//     set X=@next-page     X (or Y) the smallest index that carries abs,X's
//                          (abs,Y's) operand into the next page: the sum
//                          reaches the start of the page after the
//                          operand's, so an 8-bit index crosses a page
//     set mem 7E:0010 12 34   bytes written before the run through the bus
//                          (WRAM, or any address the bus lets a write reach;
//                          a write the bus refuses fails the case)
//     set nmi pending [after N]   an NMI becomes pending before the first step,
//                          or after the N-th (as one raised while that
//                          instruction ran, which a store to $4200 cannot
//                          withdraw); the next step takes it
//     set nmi enabled|disabled   NMITIMEN bit 7 as the scheduler holds it
//     set nmi flag         the vertical-blank flag (RDNMI bit 7) as the
//                          scheduler holds it: a store to $4200 that turns
//                          NMI on then makes an NMI pending at once
//     set joypad busy      before anything else is set, $4200 = $01 and the
//                          machine's time moved on from power-on to the first
//                          cycle of an automatic joypad read, so $4212 bit 0
//                          reads 1 (and the vertical blank has begun, its
//                          flag set) for the read's 33 steps of 128 clocks
//     set steps N          N dispatch steps instead of one (stopping at a stop)
//     set steps through BB:AAAA [max N]
//                          dispatch steps until the one that ran the
//                          instruction at that address has finished
//     set steps until BB:AAAA [max N]
//                          dispatch steps until the next one would run the
//                          instruction at that address (at least one step);
//                          both end early at a stop, and after N steps
//                          (default 100000) the case fails: never reached
//     set port-answers N VV [VV ...]
//                          the S-CPU's reads of APU port N (0-3) give these
//                          bytes in turn, the last one again once they are
//                          used up; with any such line its port writes are
//                          kept from the APU, which goes on as it was
//     set flags N=1 Z=0    these flags of P (N V D I Z C) set or cleared over
//                          the default P, whose M and X come from the key's
//                          mode (a `*` key's mode is not known before it is
//                          settled); not with P= in the same step
//     set rom 01:8000 EA EA   the machine of this case sees these bytes in
//                          the ROM (its own copy of the image); the code guard
//                          compares the instructions it runs against them
//     set rom 01:8000 ~    ... the complement of the image's own byte there:
//                          a byte that differs from it whatever the image holds
//     set fail-write ADDR  a data write of the instruction to that byte is
//     set fail-read ADDR   refused by its owner (read: a data read), so the
//                          stop on it and what came before can be checked
//     set fail-timing      the timing charge of the instruction is refused
//                          by its owner
//     expect result 0|2    the result of the last step
//     expect stop REASON [at BB:AAAA] [context KEY]
//     expect A=.. X=.. Y=.. S=.. D=.. DBR=.. P=.. E=0|1 PC=BB:AAAA
//                          only the registers named are compared
//     expect next          PC = PBR:(the instruction's address + its
//                          length), within its bank: the successor of an
//                          instruction that does not transfer (not with PC=)
//     expect flags N=1 Z=0 these flags of P (N V D I Z C, each once), the
//                          others not compared: for a mode a kind leaves open
//     expect key KEY       the live key after the run
//     expect mem 7E:0010 56 78   bytes after the run (WRAM as it lies, anything
//                          else read through the bus)
//     expect cycles N      S-CPU cycles charged by the run
//     expect nmi pending|clear
//     expect writes ADDR=XX ADDR=XX ...   every data write of the
//                          instructions run, in order, compared exactly;
//                          nothing after `writes`: they write nothing
//     expect read|write ADDR cycle N [after read|write ADDR2]
//                          the first data read (write) of ADDR falls in the
//                          N-th cycle of the run (its first cycle is 1), or
//                          the N-th cycle after the first data access of ADDR2
//     expect port-writes [N=VV ...]   every write of the S-CPU to the APU
//     expect port-reads [N=VV ...]    ports (every read), in order, as port
//                          and byte; VV * takes any byte (one the image
//                          holds); nothing after the word: none was made
//     note TEXT            free text, kept in the report
//   end
// A step without `expect stop` or `expect result 2` must not stop. The data
// writes and reads seen (expect writes, expect read|write, fail-read,
// fail-write) and the timing charges refused (fail-timing) are those of the
// instructions; a step that enters an interrupt or waits with one of those
// lines fails, as its pushes are not the instruction's.
//
// Whole-program runs, a block: power-on through the static core API, then
// N frames, one core_run_frame call each:
//   run "name" frames N
//     pad FRAME WORD [FRAME WORD ...]   the pad word from that frame (1-based)
//                          on; 0000 before the first; several lines may be given
//     nmi at KEY [pass N]  the first (N-th) time a dispatch step is about to
//                          run the instruction at KEY, an NMI becomes pending
//                          (as one raised just then): that step takes it in
//                          the program's own state; a run that never gets
//                          there fails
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

#include "recompiler/rec_decode.h"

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

// The mode of a key that stands for the one mode admitted at its address
// (`*`); no context has it.
inline constexpr uint32_t REC_CASE_MODE_ANY = 4;

// Where a step's memory address comes from.
enum RecCaseAddressBase : uint8_t {
    REC_ADDRESS_PLAIN = 0,  // address is the 24-bit address itself
    REC_ADDRESS_OPERAND,    // address is N of @operand+N
    REC_ADDRESS_TARGET,     // address is N of @target+N
};

// One address of a case: a plain address, or one worked out at run time.
struct RecCaseAddress {
    RecCaseAddressBase base;
    uint32_t address;
};

// Bytes at consecutive 24-bit addresses (wrapping within 24 bits). base is
// REC_ADDRESS_PLAIN everywhere but in a step's set mem and expect mem.
struct RecCaseBytes {
    uint32_t address;
    std::vector<uint8_t> bytes;
    RecCaseAddressBase base;
};

// One bus write of expect writes.
struct RecCaseWrite {
    RecCaseAddress where;
    uint8_t value;
};

// expect read|write ADDR cycle N [after read|write ADDR2]: the first data
// access of that kind to ADDR falls in cycle N of the run (the run's first
// cycle is 1), or N cycles after the first access of the other kind named.
// One S-CPU access of an APU port: the port (0-3) and the byte, any byte
// when any is 1.
struct RecCasePortAccess {
    uint8_t port;
    uint8_t value;
    uint8_t any;
};

// How a step's dispatch steps end.
enum RecStepsEnd : uint8_t {
    REC_STEPS_COUNT = 0,  // after `steps` steps
    REC_STEPS_THROUGH,    // after the step that ran the instruction at steps_address
    REC_STEPS_UNTIL,      // before the step that would run it
};

// The cap of a run through or until an address when the case gives none.
inline constexpr uint32_t REC_CASE_STEPS_MAX_DEFAULT = 100000;

struct RecCaseAccessCycle {
    uint8_t write;  // 1: a data write, 0: a data read
    RecCaseAddress where;
    uint32_t cycle;
    uint8_t has_after;
    uint8_t after_write;
    RecCaseAddress after;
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

// The widths a step chosen by kind may name instead of a mode: every mode
// with M (X) = 1 (emulation mode among them) or 0.
inline constexpr uint32_t REC_CASE_WIDTH_M8 = 8;
inline constexpr uint32_t REC_CASE_WIDTH_M16 = 9;
inline constexpr uint32_t REC_CASE_WIDTH_X8 = 10;
inline constexpr uint32_t REC_CASE_WIDTH_X16 = 11;

// A step's key chosen by instruction kind (given 1): the mnemonic, the form,
// the mode (a mode, REC_CASE_MODE_ANY for any, or a REC_CASE_WIDTH_) and the
// inclusive range.
struct RecStepKind {
    uint8_t given;
    RecMnemonic mnemonic;
    RecForm form;
    uint32_t mode;
    uint32_t first;
    uint32_t last;
};

// "expect" values left out are -1. A key of mode REC_CASE_MODE_ANY leaves P
// as given (or its M and X bits unset): the runner settles it with the mode.
struct RecStep {
    uint32_t key;        // chosen by kind: the range's first address in the kind's mode (or `*`)
    RecStepKind by_kind;
    RecCaseRegisters set;  // P and S already defaulted when not given (see the format)
    // Of set's D, X and Y, those given as @HHHH: the value held is then the
    // sum HHHH, and the runner works the register out from the instruction.
    uint32_t set_reaching;
    uint32_t set_next_page;  // of those, X or Y given as @next-page
    std::vector<RecCaseBytes> set_memory;
    int32_t nmi_pending_after;  // -1: none; else the steps run before the NMI becomes pending
    int8_t nmi_enabled;    // -1 as at power-on, else NMITIMEN bit 7
    uint32_t steps;        // dispatch steps, 1 or more; the cap for through and until
    RecStepsEnd steps_end;
    uint32_t steps_address;  // through and until: the instruction's 24-bit address
    int8_t steps_given;
    uint8_t flags_given;   // the P bits `set flags` names
    uint8_t flags_value;   // ... and their values
    int32_t expect_result;
    RecCaseStop stop;
    RecCaseRegisters expect;
    int8_t has_expect_key;
    uint32_t expect_key;
    int8_t expect_next;    // 1: PC is expected at the instruction's successor in memory
    uint8_t expect_flags_given;  // the P bits `expect flags` names
    uint8_t expect_flags_value;  // ... and their values
    std::vector<RecCaseBytes> expect_memory;
    int64_t expect_cycles;
    int8_t expect_nmi_pending;
    std::vector<RecCaseBytes> set_rom;        // plain addresses
    std::vector<uint32_t> complement_rom;     // ROM bytes turned into their complement
    std::vector<RecCaseAddress> fail_writes;  // data writes refused
    std::vector<RecCaseAddress> fail_reads;   // data reads refused
    int8_t has_expect_writes;
    std::vector<RecCaseWrite> expect_writes;  // in order
    int8_t nmi_flag;       // 1: RDNMI bit 7 set before the first step
    int8_t joypad_busy;    // 1: the time moved on into an automatic joypad read
    int8_t fail_timing;    // 1: the timing charge of an instruction is refused
    std::vector<RecCaseAccessCycle> expect_access_cycles;
    std::vector<uint8_t> port_answers[4];  // empty: the port reads the APU
    int8_t has_expect_port_writes;
    std::vector<RecCasePortAccess> expect_port_writes;  // in order
    int8_t has_expect_port_reads;
    std::vector<RecCasePortAccess> expect_port_reads;   // in order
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
    int8_t has_nmi_at;                 // 1: an NMI is raised at nmi_at_key
    uint32_t nmi_at_key;               // may have the mode REC_CASE_MODE_ANY
    uint32_t nmi_at_pass;              // the pass at that key that takes it, 1 or more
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

// The value of a register a step gives as @HHHH (reg: REC_REG_D, REC_REG_X
// or REC_REG_Y) for the instruction in: the one that makes the sum of its
// effective address reach `sum` in its low 16 bits (see the format), into
// *value. index8: X and Y hold 8 bits. 0 and *why (naming the register, the
// sum and the instruction) when the form does not add that register, or the
// value needs more bits than the index holds; a null in answers 0.
int rec_cases_reach_register(const RecInstruction* in, uint32_t reg, uint16_t sum, int index8, uint16_t* value,
                             std::string* why);

// The name of a REC_CASE_WIDTH_ ("M8"), null for another value.
const char* rec_cases_width_name(uint32_t width);
// 1 when a context's mode is one a kind's mode (a mode, `*` or a width) takes.
int rec_cases_kind_mode_matches(uint32_t kind_mode, uint32_t mode);

// A step's kind as text: "LDA absolute M8X8 in 04:C700-04:DFFF".
std::string rec_cases_kind_text(const RecStepKind& kind);

// P's M and X bits of a key's mode (both set in emulation mode; none for `*`).
uint8_t rec_cases_width_bits(uint32_t key);

// The names of the counters a run may expect, for a refusal's text.
const char* rec_cases_counter_names();
// 1 when name is one of them.
int rec_cases_counter_known(const std::string& name);

// The named flags of P as a case writes them: "N=1 Z=0".
std::string rec_cases_flags_text(uint8_t given, uint8_t value);

// A key as text ("00:8123/M8X8", "00:8123/*"), an address ("00:8123"), a page ("00:81").
std::string rec_cases_key_text(uint32_t key);
std::string rec_cases_address_text(uint32_t address);
std::string rec_cases_page_text(uint32_t page);
