// The case runner: the program's edge cases, read from case files
// (recompiler/rec_cases.h), run on the recompiled program this executable is
// linked with. One source serves every program (the synthetic game, a shape,
// the supported program built from the user's image): recompiler/tests.cmake
// links it with the program's page functions, tables, sound program and
// expected digest (portavel_case_runner).
//
//   case_runner --image ROM --contexts LIST [--expect-failures] FILE.cases...
//   case_runner --skip REASON [FILE.cases...]
//
// Claims are checked against the tool's context list and the image; a step
// runs on a fresh Machine from power-on with the registers and memory it
// sets; a run powers a fresh core on and runs its frames through
// core_run_frame. Every case is reported on one line with its file and line;
// the exit status is 0 when every case passed (with --expect-failures: when
// every case failed), 1 otherwise, and 77 for --skip when the files are well
// formed, which the test harness counts as skipped.
#include "core/bus.h"
#include "core/machine.h"
#include "core/scpu_step.h"
#include "core/static_core.h"
#include "recompiler/rec_case_claims.h"
#include "recompiler/rec_cases.h"
#include "recompiler/rec_source.h"
#include "tests/image_file.h"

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

Outcome run_step(const std::vector<uint8_t>& image, const RecStep& step)
{
    Outcome outcome;
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();
    BusOwnerTable owners{};
    SchedHooks hooks{};
    const BusStatus built = machine_construct(machine.get(), image.data(), image.size(), &owners, &hooks,
                                              POWER_ON_ZERO_WRAM);
    if (built != BUS_OK) {
        outcome.fail("a machine at power-on", std::string("power-on failed: ") + bus_status_name(built));
        return outcome;
    }
    ScpuRegisters& r = machine->scpu.regs;
    r.A = step.set.A;
    r.X = step.set.X;
    r.Y = step.set.Y;
    r.S = step.set.S;
    r.D = step.set.D;
    r.DBR = step.set.DBR;
    r.P = step.set.P;
    r.E = (step.key & 7) == SCPU_MODE_E ? 1 : 0;
    r.PBR = static_cast<uint8_t>(step.key >> 19);
    r.PC = static_cast<uint16_t>(step.key >> 3);
    for (const RecCaseBytes& bytes : step.set_memory) {
        for (size_t i = 0; i < bytes.bytes.size(); ++i) {
            const uint32_t address = (bytes.address + static_cast<uint32_t>(i)) & 0xFFFFFF;
            const BusStatus status = bus_write(&machine->bus, address, bytes.bytes[i]);
            if (status != BUS_OK) {
                outcome.fail("set mem " + rec_cases_address_text(address),
                             std::string("the bus refused the write: ") + bus_status_name(status));
                return outcome;
            }
        }
    }
    if (step.nmi_enabled != -1)
        machine->scheduler.nmitimen = static_cast<uint8_t>((machine->scheduler.nmitimen & 0x7F) |
                                                           (step.nmi_enabled ? 0x80 : 0));
    if (step.nmi_pending)
        machine->scheduler.nmi_pending = 1;

    const uint64_t cycles_before = machine->scpu.scpu_completed_cycles;
    int result = 0;
    for (uint32_t i = 0; i < step.steps && result == 0; ++i)
        result = machine_step(machine.get());

    const ScpuState& state = machine->scpu;
    // `expect result 2` alone takes any stop.
    if (step.stop.given || step.expect_result != 2)
        compare_stop(step.stop, state, state.stop_flag ? std::string(state.reason) : std::string(), 0, &outcome);
    if (step.expect_result != -1)
        outcome.compare(result == step.expect_result, "result " + std::to_string(step.expect_result),
                        "result " + std::to_string(result));
    compare_registers(step.expect, r, &outcome);
    if (step.has_expect_key)
        outcome.compare(scpu_context_key(machine.get()) == step.expect_key, "key " + rec_cases_key_text(step.expect_key),
                        "key " + rec_cases_key_text(scpu_context_key(machine.get())));
    for (const RecCaseBytes& bytes : step.expect_memory)
        compare_bytes(machine.get(), bytes, "mem", &outcome);
    const uint64_t cycles = state.scpu_completed_cycles - cycles_before;
    if (step.expect_cycles != -1)
        outcome.compare(cycles == static_cast<uint64_t>(step.expect_cycles),
                        std::to_string(step.expect_cycles) + " cycles", std::to_string(cycles) + " cycles");
    if (step.expect_nmi_pending != -1)
        outcome.compare((machine->scheduler.nmi_pending != 0) == (step.expect_nmi_pending != 0),
                        step.expect_nmi_pending ? "NMI pending" : "no NMI pending",
                        machine->scheduler.nmi_pending ? "NMI pending" : "no NMI pending");
    return outcome;
}

// ------------------------------------------------------------ runs

struct CoreDeleter {
    void operator()(StaticCore* core) const { core_destroy(core); }
};

Outcome run_frames(const std::vector<uint8_t>& image, const RecRun& run)
{
    Outcome outcome;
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
        if (core_run_frame(core.get(), pad, 1, nullptr, nullptr, nullptr) != 1) {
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
    std::fprintf(stderr, "usage: case_runner --image ROM --contexts LIST [--expect-failures] FILE.cases...\n"
                         "       case_runner --skip REASON [FILE.cases...]\n");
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
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool has_value = i + 1 < argc;
        if (option == "--image" && has_value)
            image_path = argv[++i];
        else if (option == "--contexts" && has_value)
            contexts_path = argv[++i];
        else if (option == "--skip" && has_value)
            skip_reason = argv[++i];
        else if (option == "--expect-failures")
            expect_failures = true;
        else if (option.rfind("--", 0) == 0)
            return usage();
        else
            files.push_back(option);
    }
    if (skip_reason == nullptr && (files.empty() || image_path == nullptr || contexts_path == nullptr))
        return usage();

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
                outcome = run_step(image, c.step);
            else
                outcome = run_frames(image, c.run);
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
