// The case runner: the program's edge cases, read from case files
// (recompiler/rec_cases.h), run on the recompiled program this executable is
// linked with. One source serves every program (the synthetic game, a shape,
// the supported program built from the user's image): recompiler/tests.cmake
// links it with the program's page functions, tables, sound program and
// expected digest (portavel_case_runner).
//
//   case_runner --image ROM --contexts LIST [--figures DATA...] [--expect-failures] FILE.cases...
//   case_runner --skip REASON [--figures DATA...] [FILE.cases...]
//
// With --figures (the program's data files, facts and figures, read as the
// tool reads them) every step chosen by instruction kind must have its kind
// stated present by a figure (rec_case_kinds), with or without an image; one
// that is not is refused by its line.
//
// Claims are checked against the tool's context list and the image; a step
// runs on a fresh Machine from power-on with the registers and memory it
// sets (its own copy of the image when it changes ROM bytes), its
// instructions' data reads and writes and timing charges seen through owners
// wrapped around the bus's (to refuse one, to keep the writes in order, to
// note the cycle of each access), and its S-CPU's accesses of the APU ports
// through an owner put in front of the APU's (to keep them in order, to answer
// in place of the sound program); a run powers a fresh core on and runs its
// frames through core_run_frame (a run that raises an NMI at a chosen key
// steps its frames here, the way core_run_frame does, up to the end of that
// NMI's frame). Every case is reported on one line with its file and line;
// the exit status is 0 when every case passed (with --expect-failures: when
// every case failed), 1 otherwise, and 77 for --skip when the files are well
// formed, which the test harness counts as skipped.
#include "core/bus.h"
#include "core/machine.h"
#include "core/scpu_step.h"
#include "core/static_core.h"
#include "recompiler/rec_case_claims.h"
#include "recompiler/rec_case_keys.h"
#include "recompiler/rec_case_kinds.h"
#include "recompiler/rec_cases.h"
#include "recompiler/rec_decode.h"
#include "recompiler/rec_figures.h"
#include "recompiler/rec_row.h"
#include "recompiler/rec_source.h"
#include "tests/image_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kExitSkipped = 77;

// What one case gave: passed, or the expectations that did not hold.
struct Outcome {
    bool passed = true;
    std::string expected;
    std::string found;

    void compare(bool holds, const std::string& wanted, const std::string& have)
    {
        if (holds)
            return;
        passed = false;
        expected += expected.empty() ? wanted : ", " + wanted;
        found += found.empty() ? have : ", " + have;
    }
    void fail(const std::string& wanted, const std::string& have) { compare(false, wanted, have); }
};

std::string hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, unsigned(value));
    return text;
}

std::string bytes_text(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += hex(b, 2);
    }
    return text;
}

// ------------------------------------------------------------ memory and stops

// A byte as the S-CPU would find it: WRAM straight from the array (a read
// through the bus would record a failure for a byte never written), anything
// else through the bus.
int read_byte(Machine* machine, uint32_t address, uint8_t* out)
{
    const BusTarget target = bus_decode(address & 0xFFFFFF);
    if (target.valid && target.kind == BUS_KIND_WRAM) {
        *out = machine->bus.wram[target.offset];
        return 1;
    }
    return bus_read(&machine->bus, address & 0xFFFFFF, out) == BUS_OK;
}

void compare_bytes(Machine* machine, const RecCaseBytes& want, const char* what, Outcome* outcome)
{
    std::vector<uint8_t> have;
    for (size_t i = 0; i < want.bytes.size(); ++i) {
        uint8_t b = 0;
        const uint32_t address = (want.address + static_cast<uint32_t>(i)) & 0xFFFFFF;
        if (!read_byte(machine, address, &b)) {
            outcome->fail(std::string(what) + " " + rec_cases_address_text(address),
                          "no byte readable at " + rec_cases_address_text(address));
            return;
        }
        have.push_back(b);
    }
    const std::string where = std::string(what) + " " + rec_cases_address_text(want.address) + " ";
    outcome->compare(have == want.bytes, where + bytes_text(want.bytes), where + bytes_text(have));
}

// The stop record as text.
std::string stop_text(const ScpuState& state)
{
    return "stop " + std::string(state.reason) + " at " + rec_cases_address_text(state.scpu_failure_address) +
           " context " + rec_cases_key_text(state.scpu_failure_context);
}

// An expected stop against the machine's stop record (reason given when the
// core stopped without one of the S-CPU's own).
void compare_stop(const RecCaseStop& want, const ScpuState& state, const std::string& reason, uint32_t stop_frame,
                  Outcome* outcome)
{
    const bool stopped = !reason.empty();
    if (!want.given) {
        outcome->compare(!stopped, "no stop",
                         stopped ? (state.stop_flag ? stop_text(state) : "stop " + reason) +
                                       (stop_frame ? " in frame " + std::to_string(stop_frame) : "")
                                 : "");
        return;
    }
    if (!stopped) {
        outcome->fail("stop " + want.reason, "no stop");
        return;
    }
    outcome->compare(reason == want.reason, "stop " + want.reason, "stop " + reason);
    if (want.has_address)
        outcome->compare(state.scpu_failure_address == want.address, "at " + rec_cases_address_text(want.address),
                         "at " + rec_cases_address_text(state.scpu_failure_address));
    if (want.has_context)
        outcome->compare(state.scpu_failure_context == want.context, "context " + rec_cases_key_text(want.context),
                         "context " + rec_cases_key_text(state.scpu_failure_context));
    if (want.has_frame)
        outcome->compare(stop_frame == want.frame, "in frame " + std::to_string(want.frame),
                         "in frame " + std::to_string(stop_frame));
}

// ------------------------------------------------------------ steps

void compare_registers(const RecCaseRegisters& want, const ScpuRegisters& r, Outcome* outcome)
{
    struct Field {
        uint32_t bit;
        const char* name;
        uint32_t expected, found;
        int digits;
    };
    const uint32_t pc = static_cast<uint32_t>(r.PBR) << 16 | r.PC;
    const Field fields[] = {
        {REC_REG_A, "A", want.A, r.A, 4},       {REC_REG_X, "X", want.X, r.X, 4},
        {REC_REG_Y, "Y", want.Y, r.Y, 4},       {REC_REG_S, "S", want.S, r.S, 4},
        {REC_REG_D, "D", want.D, r.D, 4},       {REC_REG_DBR, "DBR", want.DBR, r.DBR, 2},
        {REC_REG_P, "P", want.P, r.P, 2},       {REC_REG_E, "E", want.E, r.E, 1},
        {REC_REG_PC, "PC", want.pc, pc, 0},
    };
    for (const Field& f : fields) {
        if ((want.given & f.bit) == 0)
            continue;
        const std::string name = std::string(f.name) + "=";
        if (f.digits == 0)
            outcome->compare(f.expected == f.found, name + rec_cases_address_text(f.expected),
                             name + rec_cases_address_text(f.found));
        else
            outcome->compare(f.expected == f.found, name + hex(f.expected, f.digits), name + hex(f.found, f.digits));
    }
}

// ------------------------------------------------------------ addresses from the instruction

// What a step's @operand and @target stand for, worked out once the
// registers and memory are set.
struct StepAddresses {
    bool has_operand = false;
    bool operand_in_bank0 = false;  // a direct-page form: +N wraps at 16 bits
    bool through_pointer = false;   // [dp] or [dp],Y: @operand is the pointer's first byte
    bool adds_y = false;            // [dp],Y
    uint32_t operand = 0;
    bool has_target = false;
    uint32_t target = 0;
    uint32_t reach_bytes = 0;  // an absolute form: its data bytes, from @operand on
    std::string form;  // the instruction, for a failure that names it
};

// @operand of the instruction at the step's key, from the image's bytes and
// the registers as set. A form that names no data address, or bytes that
// decode to no instruction, leave it unset. The absolute forms whose DBR the
// compiled code proves 0 reach bank $00 whatever DBR is set, so a refusal
// at @operand lies where an access made before that check would go.
StepAddresses operand_address(const RecCodeSource* source, uint32_t key, const ScpuRegisters& r)
{
    StepAddresses at;
    RecInstruction in{};
    RecError error{};
    if (!rec_decode_instruction(source, key >> 3, key & 7, &in, &error)) {
        at.form = std::string("the bytes at ") + rec_cases_key_text(key) + " (" + error.text + ")";
        return at;
    }
    char text[64];
    rec_decode_disassemble(&in, text, sizeof text);
    at.form = text;
    const uint32_t data_bank = rec_row_is_absolute_data(&in) ? 0 : static_cast<uint32_t>(r.DBR) << 16;
    at.has_operand = true;
    switch (in.form) {
    case REC_FORM_ABSOLUTE: at.operand = data_bank | in.operand; break;
    case REC_FORM_ABSOLUTE_X: at.operand = ((data_bank | in.operand) + r.X) & 0xFFFFFF; break;
    case REC_FORM_ABSOLUTE_Y: at.operand = ((data_bank | in.operand) + r.Y) & 0xFFFFFF; break;
    case REC_FORM_LONG: at.operand = in.operand; break;
    case REC_FORM_LONG_X: at.operand = (in.operand + r.X) & 0xFFFFFF; break;
    case REC_FORM_DIRECT:
    case REC_FORM_DIRECT_INDIRECT_LONG:
    case REC_FORM_DIRECT_INDIRECT_LONG_Y:
        at.operand = (r.D + in.operand) & 0xFFFF;
        at.operand_in_bank0 = true;
        at.through_pointer = in.form != REC_FORM_DIRECT;
        at.adds_y = in.form == REC_FORM_DIRECT_INDIRECT_LONG_Y;
        break;
    default: at.has_operand = false; break;
    }
    if (rec_row_is_absolute_data(&in))
        at.reach_bytes = rec_decode_data_width(&in) / 8;
    return at;
}

// A step of one instruction at an absolute form reaches only its data bytes
// from @operand on: a refusal elsewhere could never be met, and the step
// would pass whatever the compiled code did. 0 and *why for such a refusal.
int refusals_reached(const RecStep& step, const StepAddresses& at, const std::vector<uint32_t>& addresses,
                     const char* line, std::string* why)
{
    const bool one_instruction = step.steps == 1 && step.steps_end == REC_STEPS_COUNT && step.nmi_pending_after < 0;
    if (!one_instruction || at.reach_bytes == 0)
        return 1;
    for (uint32_t address : addresses) {
        if (((address - at.operand) & 0xFFFFFF) < at.reach_bytes)
            continue;
        *why = std::string(line) + " " + rec_cases_address_text(address) + " lies outside " +
               rec_cases_address_text(at.operand) + "-" +
               rec_cases_address_text((at.operand + at.reach_bytes - 1) & 0xFFFFFF) + ", the bytes " + at.form +
               " reaches";
        return 0;
    }
    return 1;
}

// The registers a step gives as @HHHH, worked out from the instruction at
// key (its bytes in the image) as rec_cases_reach_register does, with the
// index width of the registers as set. 0 and *why when the bytes decode to
// no instruction or a register cannot be worked out.
int reach_registers(const RecCodeSource* source, uint32_t key, const RecStep& step, ScpuRegisters* r,
                    std::string* why)
{
    if (step.set_reaching == 0)
        return 1;
    RecInstruction in{};
    RecError error{};
    if (!rec_decode_instruction(source, key >> 3, key & 7, &in, &error)) {
        *why = std::string("the bytes at ") + rec_cases_key_text(key) + " decode to no instruction (" + error.text +
               ")";
        return 0;
    }
    const int index8 = r->E != 0 || (r->P & SCPU_P_X) != 0;
    const struct {
        uint32_t bit;
        uint16_t sum;
        uint16_t* value;
    } registers[] = {{REC_REG_D, step.set.D, &r->D}, {REC_REG_X, step.set.X, &r->X}, {REC_REG_Y, step.set.Y, &r->Y}};
    for (const auto& reg : registers) {
        if ((step.set_reaching & reg.bit) == 0)
            continue;
        // The start of the page after the operand's.
        const uint16_t sum = (step.set_next_page & reg.bit) != 0
                                 ? static_cast<uint16_t>(((in.operand & 0xFF00) + 0x100) & 0xFFFF)
                                 : reg.sum;
        if (!rec_cases_reach_register(&in, reg.bit, sum, index8, reg.value, why))
            return 0;
    }
    return 1;
}

// @target: the long pointer at @operand as memory holds it now (plus Y for
// [dp],Y). Set only for the two indirect forms and a pointer that can be
// read; otherwise the form says why.
void target_address(Machine* machine, StepAddresses* at)
{
    if (!at->through_pointer)
        return;
    uint32_t pointer = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t address = (at->operand + i) & 0xFFFF;
        uint8_t b = 0;
        if (!read_byte(machine, address, &b)) {
            at->form += " (no pointer byte readable at " + rec_cases_address_text(address) + ")";
            return;
        }
        pointer |= static_cast<uint32_t>(b) << (8 * i);
    }
    at->has_target = true;
    at->target = (pointer + (at->adds_y ? machine->scpu.regs.Y : 0)) & 0xFFFFFF;
}

// A case's address as a 24-bit address; 0 and *why when it names what the
// instruction does not have.
int resolve(const RecCaseAddress& where, const StepAddresses& at, uint32_t* address, std::string* why)
{
    const uint32_t n = where.address;
    switch (where.base) {
    case REC_ADDRESS_PLAIN: *address = n & 0xFFFFFF; return 1;
    case REC_ADDRESS_OPERAND:
        if (!at.has_operand)
            break;
        *address = at.operand_in_bank0 ? (at.operand + n) & 0xFFFF : (at.operand + n) & 0xFFFFFF;
        return 1;
    case REC_ADDRESS_TARGET:
        if (!at.has_target)
            break;
        *address = (at.target + n) & 0xFFFFFF;
        return 1;
    }
    *why = std::string(where.base == REC_ADDRESS_OPERAND ? "@operand" : "@target") + " names nothing for " +
           (at.form.empty() ? std::string("the instruction") : at.form);
    return 0;
}

// ------------------------------------------------------------ watched accesses

// One data access made, with the cycle of the run it fell in.
struct WatchedAccess {
    bool write;
    uint32_t address;
    uint64_t cycle;
};

// The instruction's data accesses as the case sees them: the bus's own
// owners behind, the refused addresses (and timing charges) in front, every
// write made kept in order, every access with its cycle.
struct AccessWatch {
    ScpuOps bus_ops;
    std::vector<uint32_t> fail_reads;
    std::vector<uint32_t> fail_writes;
    bool fail_timing = false;
    std::vector<std::pair<uint32_t, uint8_t>> writes;
    std::vector<WatchedAccess> accesses;
    uint64_t cycles_before_run = 0;  // the S-CPU's cycle total when the run began
};

// The cycle of the run that the access just made fell in: the cycles of the
// instructions before it and those the bus counted for this one so far
// (the access's own included).
uint64_t run_cycle(const AccessWatch* watch, const Machine* machine)
{
    return machine->scpu.scpu_completed_cycles - watch->cycles_before_run +
           static_cast<uint64_t>(machine->bus.timing.counted_cycles);
}

bool listed(const std::vector<uint32_t>& addresses, uint32_t address)
{
    return std::find(addresses.begin(), addresses.end(), address & 0xFFFFFF) != addresses.end();
}

int watched_guard(void* user, Machine* machine, uint32_t address, const uint8_t* bytes, uint64_t length)
{
    const AccessWatch* watch = static_cast<const AccessWatch*>(user);
    return watch->bus_ops.guard(watch->bus_ops.user, machine, address, bytes, length);
}

int watched_read8(void* user, Machine* machine, uint32_t address, uint8_t* out)
{
    AccessWatch* watch = static_cast<AccessWatch*>(user);
    if (listed(watch->fail_reads, address))
        return 0;
    const int made = watch->bus_ops.read8(watch->bus_ops.user, machine, address, out);
    if (made)
        watch->accesses.push_back({false, address & 0xFFFFFF, run_cycle(watch, machine)});
    return made;
}

int watched_write8(void* user, Machine* machine, uint32_t address, uint8_t value)
{
    AccessWatch* watch = static_cast<AccessWatch*>(user);
    if (listed(watch->fail_writes, address))
        return 0;
    const int made = watch->bus_ops.write8(watch->bus_ops.user, machine, address, value);
    if (made) {
        watch->writes.emplace_back(address & 0xFFFFFF, value);
        watch->accesses.push_back({true, address & 0xFFFFFF, run_cycle(watch, machine)});
    }
    return made;
}

int watched_timing(void* user, Machine* machine, uint32_t* cycles)
{
    const AccessWatch* watch = static_cast<const AccessWatch*>(user);
    if (watch->fail_timing)
        return 0;
    return watch->bus_ops.timing(watch->bus_ops.user, machine, cycles);
}

// 1 when the next dispatch step runs the instruction at the live key: the
// machine neither stopped at STP nor waits, and has no interrupt to enter
// in its place.
bool step_runs_instruction(const Machine* machine)
{
    const ScpuState& state = machine->scpu;
    const Scheduler& scheduler = machine->scheduler;
    return !(state.stp_stopped || state.wai_waiting || scheduler.nmi_pending ||
             (sched_irq_line(&scheduler) && (state.regs.P & SCPU_P_I) == 0));
}

// One dispatch step with the instruction's accesses watched: the page
// dispatch of machine_step without its trace entry. A step that waits,
// stops at STP or enters an interrupt is the machine's own machine_step,
// unwatched (its pushes are no instruction's): *unwatched is then set.
int watched_step(Machine* machine, AccessWatch* watch, bool* unwatched)
{
    if (!step_runs_instruction(machine)) {
        *unwatched = true;
        return machine_step(machine);
    }
    bus_make_scpu_ops(&watch->bus_ops, &machine->bus);
    const ScpuOps ops{watch, watched_guard, watched_read8, watched_write8, watched_timing};
    return scpu_dispatch_page(machine, &ops);
}

// ------------------------------------------------------------ the APU ports

// The S-CPU's side of the APU ports as a step sees it: the APU's own owner
// behind, every read and write made kept in order, and the bytes a case
// answers in place of the sound program. With answers given the writes stay
// here, so that the APU runs on as if the S-CPU had not spoken to it.
struct PortWatch {
    BusOwner apu{};
    std::vector<uint8_t> answers[4];
    size_t answered[4] = {};
    bool scripted = false;
    std::vector<std::pair<uint8_t, uint8_t>> reads;   // port, byte
    std::vector<std::pair<uint8_t, uint8_t>> writes;
};

BusStatus watched_port_read(void* user, uint16_t address, uint8_t* out)
{
    PortWatch* watch = static_cast<PortWatch*>(user);
    const uint8_t port = static_cast<uint8_t>(address & 3);
    const std::vector<uint8_t>& answers = watch->answers[port];
    if (!answers.empty()) {
        *out = answers[std::min(watch->answered[port]++, answers.size() - 1)];
    } else {
        const BusStatus status = watch->apu.read(watch->apu.user, address, out);
        if (status != BUS_OK)
            return status;
    }
    watch->reads.emplace_back(port, *out);
    return BUS_OK;
}

BusStatus watched_port_write(void* user, uint16_t address, uint8_t value)
{
    PortWatch* watch = static_cast<PortWatch*>(user);
    if (!watch->scripted) {
        const BusStatus status = watch->apu.write(watch->apu.user, address, value);
        if (status != BUS_OK)
            return status;
    }
    watch->writes.emplace_back(static_cast<uint8_t>(address & 3), value);
    return BUS_OK;
}

std::string port_accesses_text(const std::vector<std::pair<uint8_t, uint8_t>>& accesses)
{
    std::string text;
    for (const auto& a : accesses) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(a.first);
        text += '=';
        text += hex(a.second, 2);
    }
    return text.empty() ? std::string("none") : text;
}

// expect port-writes|port-reads against the accesses made.
void compare_port_accesses(const char* what, const std::vector<RecCasePortAccess>& want,
                           const std::vector<std::pair<uint8_t, uint8_t>>& made, Outcome* outcome)
{
    bool holds = want.size() == made.size();
    std::string wanted;
    for (size_t i = 0; i < want.size(); ++i) {
        if (i > 0)
            wanted += ' ';
        wanted += std::to_string(want[i].port);
        wanted += '=';
        wanted += want[i].any ? std::string("*") : hex(want[i].value, 2);
        holds = holds && made[i].first == want[i].port && (want[i].any || made[i].second == want[i].value);
    }
    const std::string name = std::string(what) + " ";
    outcome->compare(holds, name + (wanted.empty() ? std::string("none") : wanted),
                     name + port_accesses_text(made));
}

// The S-DSP's output, taken away as the core takes it while it runs frames:
// left in its ring, it would fill it within a quarter of a second of machine
// time and stop the APU, and with it a long step.
void drain_audio(Machine* machine)
{
    if (machine_audio_available(machine) < SDSP_RING_FRAMES / 2)
        return;
    SdspFrame frames[512];
    uint8_t known[512];
    while (machine_audio_read(machine, frames, known, 512) != 0) {
    }
}

std::string writes_text(const std::vector<std::pair<uint32_t, uint8_t>>& writes)
{
    std::string text;
    for (const auto& w : writes) {
        if (!text.empty())
            text += ' ';
        text += rec_cases_address_text(w.first);
        text += '=';
        text += hex(w.second, 2);
    }
    return text.empty() ? std::string("none") : text;
}

// The first data access of a kind to an address, or null.
const WatchedAccess* first_access(const std::vector<WatchedAccess>& accesses, bool write, uint32_t address)
{
    for (const WatchedAccess& access : accesses)
        if (access.write == write && access.address == address)
            return &access;
    return nullptr;
}

std::string access_text(bool write, uint32_t address)
{
    return std::string(write ? "write " : "read ") + rec_cases_address_text(address);
}

// expect read|write ... cycle N [after ...] against the accesses made.
void compare_access_cycle(const RecCaseAccessCycle& want, const std::vector<WatchedAccess>& accesses,
                          Outcome* outcome)
{
    const std::string what = access_text(want.write, want.where.address);
    const std::string after = want.has_after ? " after " + access_text(want.after_write, want.after.address) : "";
    const std::string wanted = what + " in cycle " + std::to_string(want.cycle) + after;
    const WatchedAccess* made = first_access(accesses, want.write, want.where.address);
    const WatchedAccess* before =
        want.has_after ? first_access(accesses, want.after_write, want.after.address) : nullptr;
    if (made == nullptr || (want.has_after && before == nullptr)) {
        outcome->fail(wanted, "no " + (made == nullptr ? what : access_text(want.after_write, want.after.address)));
        return;
    }
    const int64_t cycle = static_cast<int64_t>(made->cycle) - (before ? static_cast<int64_t>(before->cycle) : 0);
    outcome->compare(cycle == static_cast<int64_t>(want.cycle), wanted,
                     what + " in cycle " + std::to_string(cycle) + after);
}

// ------------------------------------------------------------ steps

// The machine's time moved on from power-on, with the automatic joypad read
// switched on ($4200 = $01, NMI off), up to the first cycle in which the
// read is busy, at most two frames. 0 with the outcome failed when the
// scheduler refuses or the read never starts.
int start_joypad_read(Machine* machine, Outcome* outcome)
{
    const BusStatus enabled = bus_write(&machine->bus, 0x004200, 0x01);
    if (enabled != BUS_OK) {
        outcome->fail("$4200 = $01", std::string("the bus refused the write: ") + bus_status_name(enabled));
        return 0;
    }
    Scheduler& scheduler = machine->scheduler;
    const uint64_t limit = scheduler.master_clock + 2ull * 313 * 1368;
    while (!scheduler.scheduler_autojoy_active && scheduler.master_clock < limit) {
        const SchedStatus moved = sched_advance(&scheduler, 2);
        if (moved != SCHED_OK) {
            outcome->fail("the time up to an automatic joypad read",
                          std::string("the scheduler stopped: ") + sched_status_name(moved));
            return 0;
        }
    }
    if (!scheduler.scheduler_autojoy_active) {
        outcome->fail("an automatic joypad read in progress", "no read began within two frames");
        return 0;
    }
    return 1;
}

// The step's key with a `*` mode settled, and P defaulted or checked
// against the mode found. 0 with the outcome failed otherwise.
int settle_step(const RecClaimProgram* program, const RecStep& step, uint32_t* key, uint8_t* p, Outcome* outcome)
{
    std::string expected, found;
    const bool settled = step.by_kind.given ? rec_case_claims_find_kind(program, &step.by_kind, key, &expected, &found)
                                            : rec_case_claims_settle_key(program, step.key, key, &expected, &found);
    if (!settled) {
        outcome->fail(expected, found);
        return 0;
    }
    const uint8_t widths = rec_cases_width_bits(*key);
    *p = step.set.P;
    if ((step.key & 7) == REC_CASE_MODE_ANY) {
        if ((step.set.given & REC_REG_P) == 0) {
            *p = widths;
        } else if ((*p & (SCPU_P_M | SCPU_P_X)) != widths) {
            outcome->fail("P=" + hex(*p, 2) + " in the mode of " + rec_cases_key_text(*key),
                          "its M and X bits disagree with " + rec_cases_key_text(*key));
            return 0;
        }
    }
    *p = static_cast<uint8_t>((*p & ~step.flags_given) | step.flags_value);
    return 1;
}

// The image this step's machine sees: the image itself, or a copy with the
// step's ROM bytes. 0 with the outcome failed for an address outside ROM.
int step_image(const std::vector<uint8_t>& image, const RecStep& step, std::vector<uint8_t>* copy, Outcome* outcome)
{
    if (step.set_rom.empty() && step.complement_rom.empty())
        return 1;
    *copy = image;
    auto rom_byte = [&](uint32_t address) -> uint8_t* {
        const BusTarget target = bus_decode(address & 0xFFFFFF);
        if (!target.valid || target.kind != BUS_KIND_ROM || target.offset >= copy->size()) {
            outcome->fail("set rom " + rec_cases_address_text(address & 0xFFFFFF), "no ROM byte at that address");
            return nullptr;
        }
        return &(*copy)[target.offset];
    };
    for (const RecCaseBytes& bytes : step.set_rom) {
        for (size_t i = 0; i < bytes.bytes.size(); ++i) {
            uint8_t* byte = rom_byte(bytes.address + static_cast<uint32_t>(i));
            if (byte == nullptr)
                return 0;
            *byte = bytes.bytes[i];
        }
    }
    for (uint32_t address : step.complement_rom) {
        uint8_t* byte = rom_byte(address);
        if (byte == nullptr)
            return 0;
        *byte = static_cast<uint8_t>(~*byte);
    }
    return 1;
}

Outcome run_step(const std::vector<uint8_t>& image, const RecCodeSource* source, const RecClaimProgram* program,
                 const RecStep& step)
{
    Outcome outcome;
    uint32_t key = 0;
    uint8_t p = 0;
    std::vector<uint8_t> patched;
    if (!settle_step(program, step, &key, &p, &outcome) || !step_image(image, step, &patched, &outcome))
        return outcome;
    const std::vector<uint8_t>& rom = patched.empty() ? image : patched;
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();
    BusOwnerTable owners{};
    SchedHooks hooks{};
    const BusStatus built = machine_construct(machine.get(), rom.data(), rom.size(), &owners, &hooks,
                                              POWER_ON_ZERO_WRAM);
    if (built != BUS_OK) {
        outcome.fail("a machine at power-on", std::string("power-on failed: ") + bus_status_name(built));
        return outcome;
    }
    if (step.joypad_busy && !start_joypad_read(machine.get(), &outcome))
        return outcome;
    ScpuRegisters& r = machine->scpu.regs;
    r.A = step.set.A;
    r.X = step.set.X;
    r.Y = step.set.Y;
    r.S = step.set.S;
    r.D = step.set.D;
    r.DBR = step.set.DBR;
    r.P = p;
    r.E = (key & 7) == SCPU_MODE_E ? 1 : 0;
    r.PBR = static_cast<uint8_t>(key >> 19);
    r.PC = static_cast<uint16_t>(key >> 3);

    std::string why;
    if (!reach_registers(source, key, step, &r, &why)) {
        outcome.fail("a register the instruction's address is worked out for", why);
        return outcome;
    }
    StepAddresses at = operand_address(source, key, r);
    uint32_t address = 0;
    for (const RecCaseBytes& bytes : step.set_memory) {
        if (!resolve({bytes.base, bytes.address}, at, &address, &why)) {
            outcome.fail("an address the instruction names", why);
            return outcome;
        }
        for (size_t i = 0; i < bytes.bytes.size(); ++i) {
            const uint32_t byte_address = (address + static_cast<uint32_t>(i)) & 0xFFFFFF;
            const BusStatus status = bus_write(&machine->bus, byte_address, bytes.bytes[i]);
            if (status != BUS_OK) {
                outcome.fail("set mem " + rec_cases_address_text(byte_address),
                             std::string("the bus refused the write: ") + bus_status_name(status));
                return outcome;
            }
        }
    }
    // Every address is settled before the run: @target as memory now holds it.
    target_address(machine.get(), &at);
    AccessWatch watch{};
    for (const RecCaseAddress& where : step.fail_reads)
        if (why.empty() && resolve(where, at, &address, &why))
            watch.fail_reads.push_back(address);
    for (const RecCaseAddress& where : step.fail_writes)
        if (why.empty() && resolve(where, at, &address, &why))
            watch.fail_writes.push_back(address);
    if (why.empty() && (!refusals_reached(step, at, watch.fail_reads, "set fail-read", &why) ||
                        !refusals_reached(step, at, watch.fail_writes, "set fail-write", &why))) {
        outcome.fail("refusals the instruction can meet", why);
        return outcome;
    }
    std::vector<std::pair<uint32_t, uint8_t>> expected_writes;
    for (const RecCaseWrite& write : step.expect_writes)
        if (why.empty() && resolve(write.where, at, &address, &why))
            expected_writes.emplace_back(address, write.value);
    std::vector<RecCaseBytes> expected_memory = step.expect_memory;
    for (RecCaseBytes& bytes : expected_memory)
        if (why.empty() && resolve({bytes.base, bytes.address}, at, &bytes.address, &why))
            bytes.base = REC_ADDRESS_PLAIN;
    std::vector<RecCaseAccessCycle> expected_cycles = step.expect_access_cycles;
    for (RecCaseAccessCycle& access : expected_cycles) {
        if (why.empty() && resolve(access.where, at, &access.where.address, &why))
            access.where.base = REC_ADDRESS_PLAIN;
        if (why.empty() && access.has_after && resolve(access.after, at, &access.after.address, &why))
            access.after.base = REC_ADDRESS_PLAIN;
    }
    if (!why.empty()) {
        outcome.fail("an address the instruction names", why);
        return outcome;
    }
    if (step.nmi_enabled != -1)
        machine->scheduler.nmitimen = static_cast<uint8_t>((machine->scheduler.nmitimen & 0x7F) |
                                                           (step.nmi_enabled ? 0x80 : 0));
    if (step.nmi_flag)
        machine->scheduler.nmi_flag = 1;
    watch.fail_timing = step.fail_timing != 0;

    PortWatch ports{};
    bool watches_ports = step.has_expect_port_writes || step.has_expect_port_reads;
    for (uint32_t port = 0; port < 4; ++port) {
        ports.answers[port] = step.port_answers[port];
        ports.scripted = ports.scripted || !step.port_answers[port].empty();
    }
    if (watches_ports || ports.scripted) {
        ports.apu = machine->bus.owners.apuio;
        machine->bus.owners.apuio = BusOwner{&ports, watched_port_read, watched_port_write};
    }

    const bool watches = step.has_expect_writes || !step.fail_reads.empty() || !step.fail_writes.empty() ||
                         step.fail_timing || !expected_cycles.empty();
    const uint64_t cycles_before = machine->scpu.scpu_completed_cycles;
    watch.cycles_before_run = cycles_before;
    int result = 0;
    uint32_t unwatched_step = 0;
    // Through or until an address, the run ends once it is reached; steps is then the cap.
    const bool to_address = step.steps_end != REC_STEPS_COUNT;
    auto about_to_run = [&](const Machine* m) {
        return step_runs_instruction(m) && scpu_context_address(m) == step.steps_address;
    };
    bool reached = false;
    for (uint32_t i = 0; i < step.steps && result == 0 && !reached; ++i) {
        if (step.nmi_pending_after == static_cast<int32_t>(i))
            machine->scheduler.nmi_pending = 1;
        const bool runs_it = step.steps_end == REC_STEPS_THROUGH && about_to_run(machine.get());
        bool unwatched = false;
        result = watches ? watched_step(machine.get(), &watch, &unwatched) : machine_step(machine.get());
        drain_audio(machine.get());
        if (unwatched && unwatched_step == 0)
            unwatched_step = i + 1;
        reached = runs_it || (step.steps_end == REC_STEPS_UNTIL && result == 0 && about_to_run(machine.get()));
    }
    if (to_address && !reached && result == 0) {
        const std::string at = rec_cases_address_text(step.steps_address);
        outcome.fail(std::string(step.steps_end == REC_STEPS_THROUGH ? "steps through " : "steps until ") + at,
                     "never reached " + at + " in " + std::to_string(step.steps) + " steps");
    }
    if (watches && unwatched_step != 0)
        outcome.fail("the instruction's own accesses in every step",
                     "step " + std::to_string(unwatched_step) + " entered an interrupt or waited");

    const ScpuState& state = machine->scpu;
    // `expect result 2` alone takes any stop.
    if (step.stop.given || step.expect_result != 2)
        compare_stop(step.stop, state, state.stop_flag ? std::string(state.reason) : std::string(), 0, &outcome);
    if (step.expect_result != -1)
        outcome.compare(result == step.expect_result, "result " + std::to_string(step.expect_result),
                        "result " + std::to_string(result));
    RecCaseRegisters expected_registers = step.expect;
    if (step.expect_next) {
        // The successor in memory, PC wrapping inside the bank as it fetches.
        RecInstruction in{};
        RecError error{};
        if (!rec_decode_instruction(source, key >> 3, key & 7, &in, &error)) {
            outcome.fail("the successor of the instruction at " + rec_cases_key_text(key),
                         std::string("its bytes decode to no instruction (") + error.text + ")");
            return outcome;
        }
        expected_registers.given |= REC_REG_PC;
        expected_registers.pc = (in.address & 0xFF0000) | ((in.address + in.length) & 0xFFFF);
    }
    compare_registers(expected_registers, r, &outcome);
    if (step.expect_flags_given) {
        const uint8_t found = static_cast<uint8_t>(r.P & step.expect_flags_given);
        outcome.compare(found == step.expect_flags_value,
                        "flags " + rec_cases_flags_text(step.expect_flags_given, step.expect_flags_value),
                        "flags " + rec_cases_flags_text(step.expect_flags_given, found));
    }
    const uint32_t live_key = scpu_context_key(machine.get());
    if (step.has_expect_key)
        outcome.compare(live_key == step.expect_key, "key " + rec_cases_key_text(step.expect_key),
                        "key " + rec_cases_key_text(live_key));
    for (const RecCaseBytes& bytes : expected_memory)
        compare_bytes(machine.get(), bytes, "mem", &outcome);
    if (step.has_expect_writes)
        outcome.compare(watch.writes == expected_writes, "writes " + writes_text(expected_writes),
                        "writes " + writes_text(watch.writes));
    for (const RecCaseAccessCycle& access : expected_cycles)
        compare_access_cycle(access, watch.accesses, &outcome);
    if (step.has_expect_port_writes)
        compare_port_accesses("port-writes", step.expect_port_writes, ports.writes, &outcome);
    if (step.has_expect_port_reads)
        compare_port_accesses("port-reads", step.expect_port_reads, ports.reads, &outcome);
    const uint64_t cycles = state.scpu_completed_cycles - cycles_before;
    if (step.expect_cycles != -1)
        outcome.compare(cycles == static_cast<uint64_t>(step.expect_cycles),
                        std::to_string(step.expect_cycles) + " cycles", std::to_string(cycles) + " cycles");
    if (step.expect_nmi_pending != -1)
        outcome.compare((machine->scheduler.nmi_pending != 0) == (step.expect_nmi_pending != 0),
                        step.expect_nmi_pending ? "NMI pending" : "no NMI pending",
                        machine->scheduler.nmi_pending ? "NMI pending" : "no NMI pending");
    if (step.by_kind.given && !outcome.passed)
        outcome.expected = "at " + rec_cases_key_text(key) + ", the first " + rec_cases_kind_text(step.by_kind) +
                           ": " + outcome.expected;
    return outcome;
}

// ------------------------------------------------------------ runs

struct CoreDeleter {
    void operator()(StaticCore* core) const { core_destroy(core); }
};

// The NMI a run raises itself: the key it waits for, the passes there
// counted so far, and the frame it was raised in (0 until then).
struct ForcedNmi {
    uint32_t key = 0;
    uint32_t pass = 0;
    uint32_t seen = 0;
    uint32_t raised_in = 0;
};

// The core's own stop, as its run makes it: stopped, then the stop text.
int stop_core(StaticCore* core, const char* message)
{
    core->stopped = 1;
    core_set_stop_text(core, message);
    return 0;
}

// One frame stepped here the way core_run_frame runs it (core/core.cpp):
// the pad word; dispatch steps until the PPU publishes, the audio drained
// on the way and the frame's step limit kept; the last drain; the published
// frame's checks and its number. The presentation picture is not converted,
// as no case looks at it. Before each step that would run the instruction at
// the chosen key its pass is counted, and at the chosen pass the NMI becomes
// pending, so that this step takes it in the program's own state. 1 while the
// run goes on, 0 after a stop (the core stopped, with its text).
int run_frame_forcing_nmi(StaticCore* core, uint16_t pad, uint32_t frame, ForcedNmi* nmi)
{
    Machine* machine = core->machine;
    machine_set_pad(machine, 0, pad);
    const uint64_t start_counter = machine->ppu.published_counter;
    uint64_t steps = 0;
    const char* stop = nullptr;
    bool drain_failed = false;
    for (;;) {
        if (nmi->raised_in == 0 && step_runs_instruction(machine) && scpu_context_key(machine) == nmi->key &&
            ++nmi->seen == nmi->pass) {
            machine->scheduler.nmi_pending = 1;
            nmi->raised_in = frame;
        }
        if (machine_step(machine) != 0) {
            stop = "the run stopped before the next frame";
            break;
        }
        ++steps;
        if (machine->ppu.published_counter != start_counter)
            break;
        if (steps % CORE_AUDIO_POLL_STEPS == 0 && machine_audio_available(machine) >= CORE_AUDIO_POLL_MINIMUM &&
            !core_drain_audio(core)) {
            drain_failed = true;
            break;
        }
        if (steps >= CORE_FRAME_STEP_LIMIT) {
            stop = "the frame's dispatch limit was passed";
            break;
        }
    }
    core->dispatch_total += steps;
    if (drain_failed)
        return 0;
    if (stop != nullptr)
        return stop_core(core, stop);
    if (!core_drain_audio(core))
        return 0;
    const uint8_t* known = nullptr;
    int16_t width = 0;
    uint16_t height = 0;
    uint64_t counter = 0;
    if (machine_published_frame(machine, &known, &width, &height, &counter) == nullptr ||
        width != static_cast<int16_t>(CORE_FRAME_WIDTH) || height < CORE_FRAME_HEIGHT)
        return stop_core(core, "no complete frame was published");
    for (uint32_t i = 0; i < CORE_FRAME_HEIGHT * (CORE_FRAME_WIDTH / 8); ++i) {
        if (known[i] != 0xFF)
            return stop_core(core, "an unknown visible pixel was published");
    }
    core->frame_number = counter > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(counter);
    core->frame_valid = 1;
    return 1;
}

Outcome run_frames(const std::vector<uint8_t>& image, const RecClaimProgram* program, const RecRun& run)
{
    Outcome outcome;
    ForcedNmi nmi;
    if (run.has_nmi_at) {
        std::string expected, found;
        if (!rec_case_claims_settle_key(program, run.nmi_at_key, &nmi.key, &expected, &found)) {
            outcome.fail(expected, found);
            return outcome;
        }
        nmi.pass = run.nmi_at_pass;
    }
    StaticCore* created = nullptr;
    std::vector<char> error(CORE_TEXT_CAPACITY);
    if (core_create(&created, image.data(), image.size(), error.data(), error.size()) != 1) {
        outcome.fail("a core at power-on", std::string("the core refused the image: ") + error.data());
        return outcome;
    }
    const std::unique_ptr<StaticCore, CoreDeleter> core(created);
    uint32_t stop_frame = 0;
    size_t next_pad = 0;
    uint16_t pad = 0;
    for (uint32_t frame = 1; frame <= run.frames; ++frame) {
        while (next_pad < run.pads.size() && run.pads[next_pad].frame <= frame)
            pad = run.pads[next_pad++].word;
        // Up to the frame that raises the NMI the frames are stepped here;
        // from the next on the core runs them.
        const bool forcing = run.has_nmi_at && nmi.raised_in == 0;
        if ((forcing ? run_frame_forcing_nmi(core.get(), pad, frame, &nmi)
                     : core_run_frame(core.get(), pad, 1, nullptr, nullptr, nullptr)) != 1) {
            stop_frame = frame;
            break;
        }
        core_clear_audio_queue(core.get());
    }
    Machine* machine = core->machine;
    const ScpuState& state = machine->scpu;
    // A stop of the core that the S-CPU did not record (the step limit, a
    // frame never published) has the core's text for its reason's detail.
    std::string reason;
    if (stop_frame != 0)
        reason = state.stop_flag ? std::string(state.reason) : std::string("CORE_STOPPED");
    compare_stop(run.stop, state, reason, stop_frame, &outcome);
    if (stop_frame != 0 && !state.stop_flag && !outcome.passed)
        outcome.found += " (" + std::string(core_last_error(core.get())) + ")";
    if (run.has_nmi_at && nmi.raised_in == 0) {
        const std::string at = rec_cases_key_text(nmi.key);
        outcome.fail("an NMI at " + at + (nmi.pass > 1 ? " pass " + std::to_string(nmi.pass) : ""),
                     nmi.seen == 0   ? "never reached " + at
                     : nmi.seen == 1 ? "reached " + at + " once"
                                     : "reached " + at + " " + std::to_string(nmi.seen) + " times");
    }
    for (const RecCaseBytes& bytes : run.expect_wram)
        compare_bytes(machine, bytes, "wram", &outcome);
    for (const RecPortValue& port : run.expect_ports) {
        uint8_t value = 0;
        apu_port_read(&machine->apu, static_cast<uint16_t>(0x2140 + port.port), &value);
        const std::string name = "port " + std::to_string(port.port) + " ";
        outcome.compare(value == port.value, name + hex(port.value, 2), name + hex(value, 2));
    }
    for (const RecCounterValue& counter : run.expect_counters) {
        const uint64_t value = counter.name == "frames"       ? core_frame_number(core.get())
                               : counter.name == "dispatches" ? core->dispatch_total
                                                              : state.scpu_completed_cycles;
        outcome.compare(value == counter.value, counter.name + " " + std::to_string(counter.value),
                        counter.name + " " + std::to_string(value));
    }
    return outcome;
}

// ------------------------------------------------------------ the report

struct Totals {
    uint32_t passed = 0, failed = 0, refused = 0, files = 0;
};

void report(const RecCase& c, const Outcome& outcome, Totals* totals)
{
    const std::string where = c.file + " line " + std::to_string(c.line) + ": \"" + c.name + "\"";
    if (outcome.passed) {
        std::printf("%s: passed\n", where.c_str());
        ++totals->passed;
    } else {
        std::printf("%s: FAILED: expected %s; found %s\n", where.c_str(), outcome.expected.c_str(),
                    outcome.found.c_str());
        ++totals->failed;
    }
    for (const std::string& note : c.notes)
        std::printf("  note: %s\n", note.c_str());
}

void refuse(const std::string& text, Totals* totals)
{
    std::printf("REFUSED %s\n", text.c_str());
    ++totals->refused;
}

int usage()
{
    std::fprintf(stderr, "usage: case_runner --image ROM --contexts LIST [--figures DATA...] [--expect-failures] "
                         "FILE.cases...\n"
                         "       case_runner --skip REASON [--figures DATA...] [FILE.cases...]\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* image_path = nullptr;
    const char* contexts_path = nullptr;
    const char* skip_reason = nullptr;
    bool expect_failures = false;
    std::vector<std::string> files;
    std::vector<std::string> data_files;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool has_value = i + 1 < argc;
        if (option == "--image" && has_value)
            image_path = argv[++i];
        else if (option == "--contexts" && has_value)
            contexts_path = argv[++i];
        else if (option == "--skip" && has_value)
            skip_reason = argv[++i];
        else if (option == "--figures" && has_value)
            data_files.push_back(argv[++i]);
        else if (option == "--expect-failures")
            expect_failures = true;
        else if (option.rfind("--", 0) == 0)
            return usage();
        else
            files.push_back(option);
    }
    if (skip_reason == nullptr && (files.empty() || image_path == nullptr || contexts_path == nullptr))
        return usage();

    RecFigures figures;
    RecProgramFacts facts;
    for (const std::string& data : data_files) {
        RecError error{};
        const std::string text = test_read_text(data);
        if (text.empty() || !rec_figures_add(data.c_str(), text.c_str(), &figures, &facts, &error)) {
            std::fprintf(stderr, "case_runner: the figures %s: %s\n", data.c_str(),
                         text.empty() ? "cannot be read" : error.line.c_str());
            return 1;
        }
    }

    Totals totals;
    std::vector<RecCaseFile> read(files.size());
    for (size_t f = 0; f < files.size(); ++f) {
        std::FILE* probe = std::fopen(files[f].c_str(), "rb");
        if (probe == nullptr) {
            refuse("cannot read " + files[f], &totals);
            continue;
        }
        std::fclose(probe);
        rec_cases_parse(test_read_text(files[f]), files[f], &read[f]);
        if (read[f].cases.empty() && read[f].refusals.empty())
            read[f].refusals.push_back(files[f] + ": the file holds no case");
        if (!data_files.empty()) {
            rec_case_kinds_hold(&read[f], &figures);
            rec_case_keys_hold(&read[f], &figures, &facts);
        }
        ++totals.files;
    }
    if (skip_reason != nullptr) {
        uint32_t cases = 0;
        for (const RecCaseFile& file : read) {
            cases += static_cast<uint32_t>(file.cases.size());
            for (const std::string& refusal : file.refusals)
                refuse(refusal, &totals);
        }
        if (totals.refused != 0) {
            std::printf("not skipped: refused lines in the case files: %u\n", totals.refused);
            return 1;
        }
        std::printf("skipped: %s (%u cases read in %u files)\n", skip_reason, cases, totals.files);
        return kExitSkipped;
    }

    const std::vector<uint8_t> image = test_read_image(image_path);
    if (image.size() != BUS_ROM_SIZE) {
        std::fprintf(stderr, "case_runner: %s is not a %u-byte image\n", image_path, unsigned(BUS_ROM_SIZE));
        return 1;
    }
    const RecLoromImage lorom{image.data(), image.size()};
    const RecCodeSource source = rec_source_lorom(&lorom);
    RecClaimProgram program;
    std::string why;
    if (!rec_case_claims_load(&source, test_read_text(contexts_path), &program, &why)) {
        std::fprintf(stderr, "case_runner: the context list %s: %s\n", contexts_path, why.c_str());
        return 1;
    }

    for (const RecCaseFile& file : read) {
        for (const std::string& refusal : file.refusals)
            refuse(refusal, &totals);
        for (const RecCase& c : file.cases) {
            Outcome outcome;
            if (c.kind == REC_CASE_CLAIM)
                outcome.passed = rec_case_claims_check(&program, &c.claim, &outcome.expected, &outcome.found) != 0;
            else if (c.kind == REC_CASE_STEP)
                outcome = run_step(image, &source, &program, c.step);
            else
                outcome = run_frames(image, &program, c.run);
            report(c, outcome, &totals);
        }
    }
    std::printf("%u cases in %u files: %u passed, %u failed, %u refused\n", totals.passed + totals.failed,
                totals.files, totals.passed, totals.failed, totals.refused);
    if (expect_failures) {
        const bool all_failed = totals.failed > 0 && totals.passed == 0 && totals.refused == 0;
        if (!all_failed)
            std::printf("these cases are wrong on purpose: every one must fail, and none be refused\n");
        return all_failed ? 0 : 1;
    }
    return totals.failed == 0 && totals.refused == 0 ? 0 : 1;
}
