// The whole-program analysis over (address, mode).
#include "recompiler/rec_analysis.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "core/scpu.h"
#include "recompiler/rec_decode.h"
#include "recompiler/rec_facts.h"
#include "recompiler/rec_row.h"

namespace {

constexpr uint8_t kNmiOn = 1;
constexpr uint8_t kNmiOff = 2;

enum RoutineKind : uint8_t { ROUTINE_RESET, ROUTINE_NMI, ROUTINE_JSR, ROUTINE_JSL };

uint32_t key_of(uint32_t address, uint32_t mode)
{
    return scpu_make_context(address, mode);
}

uint32_t in_bank(uint32_t address, uint32_t pc)
{
    return (address & 0xFF0000) | (pc & 0xFFFF);
}

// The entry key of a JSR or JSL: its target, in the caller's mode.
uint32_t call_entry(const RecInstruction& in)
{
    return key_of(in.mnemonic == REC_JSL ? in.operand : in_bank(in.address, in.operand), in.mode);
}

std::string key_text(uint32_t key)
{
    char text[32];
    rec_facts_key_text(key, text, sizeof text);
    return text;
}

// The first proven branch whose key is not below KEY (the list is sorted).
std::vector<RecProvenBranch>::const_iterator branch_at(const std::vector<RecProvenBranch>& branches, uint32_t key)
{
    return std::lower_bound(branches.begin(), branches.end(), key,
                            [](const RecProvenBranch& b, uint32_t k) { return b.key < k; });
}

// The proven outcome of the branch at a key, or REC_BRANCH_BOTH.
uint8_t proven_outcome(const RecProgramFacts* facts, uint32_t key)
{
    const auto at = branch_at(facts->branches, key);
    return at != facts->branches.end() && at->key == key ? at->proof : uint8_t(REC_BRANCH_BOTH);
}

// Whether the facts prove that the XCE at a key runs with C = 0.
bool carry_proven_clear(const RecProgramFacts* facts, uint32_t key)
{
    return std::binary_search(facts->xce_carry_clear.begin(), facts->xce_carry_clear.end(), key);
}

// A call into a routine: where it returns to, in which routine and with
// which PHP stack the caller goes on.
struct Caller {
    uint32_t return_address;
    uint32_t routine;
    uint32_t php;
    bool operator<(const Caller& o) const
    {
        return std::tie(return_address, routine, php) < std::tie(o.return_address, o.routine, o.php);
    }
};

// A routine is entered at one key by one kind of call; its returns are the
// RTS or RTL contexts its edges reach (nested calls through their return
// points).
struct Routine {
    uint32_t entry;
    RoutineKind kind;
    std::set<uint32_t> returns;
    std::set<Caller> callers;
};

// One admitted context as the analysis found it.
struct Node {
    RecInstruction instruction;
    std::set<uint32_t> predecessors;  // contexts with an edge to this one
    std::set<uint32_t> plp_modes;     // a PLP: the modes it restores
    std::set<uint32_t> routines;      // a return: the routines it returns from
    uint8_t nmi = 0;                  // kNmiOn / kNmiOff facts
};

struct State {
    uint32_t key;
    uint32_t routine;
    uint32_t php;  // node of the PHP stack (0 empty)
};

struct Analyser {
    const RecCodeSource* source;
    const RecProgramFacts* facts;
    RecError* error;
    std::map<uint32_t, Node> nodes;
    std::vector<Routine> routines;
    std::map<std::pair<uint32_t, int>, uint32_t> routine_ids;
    // The PHP stacks, interned: node i is (parent, saved mode); 0 is empty.
    std::vector<std::pair<uint32_t, uint32_t>> php_nodes;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> php_ids;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> seen;
    std::deque<State> work;

    uint32_t php_push(uint32_t php, uint32_t mode)
    {
        auto found = php_ids.find({php, mode});
        if (found != php_ids.end())
            return found->second;
        const uint32_t id = uint32_t(php_nodes.size());
        php_nodes.push_back({php, mode});
        php_ids[{php, mode}] = id;
        return id;
    }

    uint32_t routine_of(uint32_t entry, RoutineKind kind)
    {
        auto found = routine_ids.find({entry, int(kind)});
        if (found != routine_ids.end())
            return found->second;
        const uint32_t id = uint32_t(routines.size());
        routines.push_back(Routine{entry, kind, {}, {}});
        routine_ids[{entry, int(kind)}] = id;
        return id;
    }

    void visit(uint32_t from, uint32_t key, uint32_t routine, uint32_t php)
    {
        if (from != 0xFFFFFFFFu)
            nodes[key].predecessors.insert(from);
        if (seen.insert({key, routine, php}).second)
            work.push_back(State{key, routine, php});
    }

    int refuse(uint32_t key, const char* mnemonic, const char* why)
    {
        return rec_error_set(error, "%s %s: %s", key_text(key).c_str(), mnemonic, why);
    }

    int step(const State& s);
    int run();
};

// Follow one state: decode its instruction and pass every edge on.
int Analyser::step(const State& s)
{
    const uint32_t address = s.key >> 3;
    const uint32_t mode = s.key & 7;
    RecInstruction in{};
    if (!rec_decode_instruction(source, address, mode, &in, error))
        return 0;
    Node& node = nodes[s.key];
    node.instruction = in;
    const char* name = rec_decode_mnemonic_name(in.mnemonic);
    const uint32_t next = rec_decode_next_address(&in);
    const uint32_t here = s.key;
    auto relative8 = [&] { return in_bank(address, next + uint32_t(int32_t(int8_t(in.operand & 0xFF)))); };

    if (rec_row_is_conditional_branch(in.mnemonic)) {
        const uint8_t proof = proven_outcome(facts, here);
        if (proof != REC_BRANCH_ONLY_NOT_TAKEN)
            visit(here, key_of(relative8(), mode), s.routine, s.php);
        if (proof != REC_BRANCH_ONLY_TAKEN)
            visit(here, key_of(next, mode), s.routine, s.php);
        return 1;
    }
    switch (in.mnemonic) {
    case REC_BRA:
        visit(here, key_of(relative8(), mode), s.routine, s.php);
        return 1;
    case REC_BRL:
        visit(here, key_of(in_bank(address, next + uint32_t(int32_t(int16_t(in.operand & 0xFFFF)))), mode),
              s.routine, s.php);
        return 1;
    case REC_JMP:
        visit(here, key_of(in.form == REC_FORM_LONG ? in.operand : in_bank(address, in.operand), mode), s.routine,
              s.php);
        return 1;
    case REC_JSR:
    case REC_JSL: {
        const uint32_t entry = call_entry(in);
        const uint32_t callee = routine_of(entry, in.mnemonic == REC_JSL ? ROUTINE_JSL : ROUTINE_JSR);
        if (routines[callee].callers.insert(Caller{next, s.routine, s.php}).second) {
            for (uint32_t ret : routines[callee].returns)
                visit(ret, key_of(next, ret & 7), s.routine, s.php);
        }
        visit(here, entry, callee, 0);
        return 1;
    }
    case REC_RTS:
    case REC_RTL: {
        Routine& routine = routines[s.routine];
        const RoutineKind wanted = in.mnemonic == REC_RTS ? ROUTINE_JSR : ROUTINE_JSL;
        if (routine.kind == ROUTINE_RESET || routine.kind == ROUTINE_NMI)
            return refuse(here, name, "a return that no call reaches");
        if (routine.kind != wanted)
            return refuse(here, name, in.mnemonic == REC_RTS ? "an RTS returns from a JSL call"
                                                             : "an RTL returns from a JSR call");
        if (s.php != 0)
            return refuse(here, name, "returns with a PHP that no PLP paired");
        node.routines.insert(s.routine);
        if (routine.returns.insert(here).second) {
            const std::set<Caller> callers = routine.callers;
            for (const Caller& c : callers)
                visit(here, key_of(c.return_address, mode), c.routine, c.php);
        }
        return 1;
    }
    case REC_RTI:
        if (routines[s.routine].kind != ROUTINE_NMI)
            return refuse(here, name, "an RTI outside the NMI handler");
        if (s.php != 0)
            return refuse(here, name, "returns with a PHP that no PLP paired");
        return 1;
    case REC_PHP:
        visit(here, key_of(next, mode), s.routine, php_push(s.php, mode));
        return 1;
    case REC_PLP: {
        if (s.php == 0)
            return refuse(here, name, "a PLP without a pairing PHP");
        const auto [parent, saved] = php_nodes[s.php];
        const uint32_t restored = rec_mode_e(mode) ? mode : (saved & 3);
        node.plp_modes.insert(restored);
        visit(here, key_of(next, restored), s.routine, parent);
        return 1;
    }
    default:
        break;
    }
    uint32_t after = mode;
    const uint32_t bits = (in.operand & 0xFF) >> 4;  // X in bit 0, M in bit 1
    if (in.mnemonic == REC_XCE)
        after = mode & 3;
    else if (in.mnemonic == REC_REP && !rec_mode_e(mode))
        after = mode & ~bits & 3;
    else if (in.mnemonic == REC_SEP && !rec_mode_e(mode))
        after = (mode | bits) & 3;
    visit(here, key_of(next, after), s.routine, s.php);
    return 1;
}

// Which byte of a store, not indexed, lands on NMITIMEN ($4200 in any bank
// that maps the registers; absolute operands are in bank $00): 0 the low
// byte, 1 the high byte of a 16-bit store to $41FF; -1 none.
int nmitimen_byte(const RecInstruction& in)
{
    if (in.mnemonic != REC_STA && in.mnemonic != REC_STX && in.mnemonic != REC_STY && in.mnemonic != REC_STZ)
        return -1;
    uint32_t address = in.operand;
    if (in.form == REC_FORM_ABSOLUTE)
        address &= 0xFFFF;
    else if (in.form != REC_FORM_LONG)
        return -1;
    const uint32_t bank = address >> 16;
    if (!(bank < 0x40 || (bank >= 0x80 && bank < 0xC0)))
        return -1;
    if ((address & 0xFFFF) == 0x4200)
        return 0;
    return (address & 0xFFFF) == 0x41FF && rec_decode_data_width(&in) == 16 ? 1 : -1;
}

int Analyser::run()
{
    auto vector_at = [&](uint32_t address, uint32_t* out) {
        uint8_t low = 0;
        uint8_t high = 0;
        if (!source->read(source->user, address, &low) || !source->read(source->user, address + 1, &high))
            return rec_error_set(error, "the vector at $00:%04X is not in the image", unsigned(address));
        *out = uint32_t(high) << 8 | low;
        return 1;
    };
    php_nodes.assign(1, {0, 0});
    uint32_t reset = 0;
    uint32_t nmi = 0;
    if (!vector_at(0xFFFC, &reset) || !vector_at(0xFFEA, &nmi))
        return 0;
    visit(0xFFFFFFFFu, key_of(reset, 7), routine_of(key_of(reset, 7), ROUTINE_RESET), 0);
    for (uint32_t mode = 0; mode < 4; ++mode)
        visit(0xFFFFFFFFu, key_of(nmi, mode), routine_of(key_of(nmi, mode), ROUTINE_NMI), 0);
    while (!work.empty()) {
        const State s = work.front();
        work.pop_front();
        if (!step(s))
            return 0;
    }
    for (const RecProvenBranch& b : facts->branches) {
        auto found = nodes.find(b.key);
        if (found == nodes.end() || !rec_row_is_conditional_branch(found->second.instruction.mnemonic))
            return rec_error_set(error, "the proven branch %s is not a conditional branch the analysis reaches",
                                 key_text(b.key).c_str());
    }
    for (uint32_t key : facts->xce_carry_clear) {
        auto found = nodes.find(key);
        if (found == nodes.end() || found->second.instruction.mnemonic != REC_XCE)
            return rec_error_set(error, "the xce fact %s names no XCE the analysis reaches", key_text(key).c_str());
    }
    return 1;
}

// The edges the NMI facts follow from one context, other than those of a
// call's return point (which the fact flow adds as calls gain facts): a
// call to its entry only, a PLP to every admitted mode after it, a return
// nowhere.
std::vector<uint32_t> fact_edges(const Analyser& a, const Node& node)
{
    std::vector<uint32_t> out;
    const RecInstruction& in = node.instruction;
    const uint32_t next = rec_decode_next_address(&in);
    if (in.mnemonic == REC_PLP) {
        for (uint32_t mode = 0; mode < 8; ++mode) {
            if (!rec_decode_mode_valid(mode) || rec_mode_e(mode) != rec_mode_e(in.mode))
                continue;
            if (a.nodes.count(key_of(next, mode)))
                out.push_back(key_of(next, mode));
        }
    } else if (in.mnemonic == REC_JSR || in.mnemonic == REC_JSL) {
        out.push_back(call_entry(in));
    }
    return out;
}

// The instructions admitted just before an address in memory: those that
// end where it begins (in any mode).
std::vector<const RecInstruction*> instructions_before(const Analyser& a, uint32_t address)
{
    std::vector<const RecInstruction*> out;
    for (uint32_t length = 1; length <= 4; ++length) {
        const uint32_t at = in_bank(address, address - length);
        for (auto it = a.nodes.lower_bound(key_of(at, 0)); it != a.nodes.end() && (it->first >> 3) == at; ++it)
            if (rec_decode_next_address(&it->second.instruction) == address)
                out.push_back(&it->second.instruction);
    }
    return out;
}

} // namespace

int rec_analysis_is_fact(const std::string& word)
{
    return word == "branch" || word == "xce";
}

int rec_analysis_add_fact(const std::string& line, RecProgramFacts* facts, std::string* why)
{
    std::istringstream words(line);
    std::string what;
    std::string key_word;
    std::string outcome;
    std::string extra;
    uint32_t key = 0;
    uint32_t length = 0;
    words >> what;
    const bool xce = what == "xce";
    if (!rec_analysis_is_fact(what) || !(words >> key_word >> outcome) || (words >> extra) ||
        !rec_contexts_parse_key(key_word.c_str(), &key, &length) || length != key_word.size() ||
        (xce ? outcome != "carry-clear" : outcome != "taken" && outcome != "not-taken")) {
        *why = xce ? "expected \"xce BB:AAAA/MODE carry-clear\"" : "expected \"branch BB:AAAA/MODE taken|not-taken\"";
        return 0;
    }
    // Files are written in key order, so a fact mostly goes at the end.
    if (xce) {
        std::vector<uint32_t>& keys = facts->xce_carry_clear;
        const auto at = keys.empty() || keys.back() < key ? keys.end() : std::lower_bound(keys.begin(), keys.end(), key);
        if (at != keys.end() && *at == key) {
            *why = key_word + " is given twice";
            return 0;
        }
        keys.insert(at, key);
        return 1;
    }
    std::vector<RecProvenBranch>& branches = facts->branches;
    const auto at = branches.empty() || branches.back().key < key ? branches.end() : branch_at(branches, key);
    if (at != branches.end() && at->key == key) {
        *why = key_word + " is given twice";
        return 0;
    }
    branches.insert(at,
                    RecProvenBranch{key, uint8_t(outcome == "taken" ? REC_BRANCH_ONLY_TAKEN : REC_BRANCH_ONLY_NOT_TAKEN)});
    return 1;
}

int rec_analysis_parse_facts(const char* text, RecProgramFacts* facts, RecError* error)
{
    if (text == nullptr || facts == nullptr)
        return rec_error_set(error, "no facts text or record");
    *facts = RecProgramFacts{};
    std::istringstream lines(text);
    std::string line;
    uint32_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::string why;
        if (!rec_analysis_add_fact(line, facts, &why))
            return rec_error_set(error, "facts line %u: %s", unsigned(number), why.c_str());
    }
    return 1;
}

int rec_analysis_run(const RecCodeSource* source, const RecProgramFacts* facts, RecAnalysis* analysis,
                     RecError* error)
{
    if (source == nullptr || facts == nullptr || analysis == nullptr)
        return rec_error_set(error, "no code source, facts or analysis");
    *analysis = RecAnalysis{};
    Analyser a{source, facts, error, {}, {}, {}, {}, {}, {}, {}};
    if (!a.run())
        return 0;
    uint8_t low = 0;
    uint8_t high = 0;
    source->read(source->user, 0xFFFC, &low);
    source->read(source->user, 0xFFFD, &high);
    analysis->reset_entry = uint32_t(high) << 8 | low;
    source->read(source->user, 0xFFEA, &low);
    source->read(source->user, 0xFFEB, &high);
    analysis->nmi_entry = uint32_t(high) << 8 | low;

    // The continuation sets of the returns: the return points, in the
    // return's mode, of every call of every routine it returns from.
    std::map<uint32_t, std::vector<uint32_t>> sets;
    for (const auto& [key, node] : a.nodes) {
        if (node.routines.empty())
            continue;
        std::set<uint32_t> members;
        for (uint32_t r : node.routines)
            for (const Caller& c : a.routines[r].callers)
                members.insert(key_of(c.return_address, key & 7));
        sets[key].assign(members.begin(), members.end());
    }

    // Successor edges for the NMI facts: what the worklist recorded, with
    // the calls leading to their entries only and the returns nowhere.
    std::map<uint32_t, std::vector<uint32_t>> edges;
    for (const auto& [key, node] : a.nodes)
        edges[key] = fact_edges(a, node);
    for (const auto& [key, node] : a.nodes) {
        for (uint32_t from : node.predecessors) {
            const RecMnemonic m = a.nodes.at(from).instruction.mnemonic;
            if (m == REC_JSR || m == REC_JSL || m == REC_RTS || m == REC_RTL || m == REC_RTI || m == REC_PLP)
                continue;
            edges[from].push_back(key);
        }
    }

    // The effect of each store to NMITIMEN, from the immediate that the
    // instruction just before it in memory loads.
    std::map<uint32_t, uint8_t> stores;
    for (const auto& [key, node] : a.nodes) {
        const RecInstruction& in = node.instruction;
        const int byte = nmitimen_byte(in);
        if (byte < 0)
            continue;
        uint8_t effect = kNmiOff;
        if (in.mnemonic != REC_STZ) {
            // The loaded immediate must hold the byte stored: a 16-bit one
            // for the high byte.
            const RecMnemonic load = in.mnemonic == REC_STA ? REC_LDA : in.mnemonic == REC_STX ? REC_LDX : REC_LDY;
            const uint32_t bit7 = byte == 0 ? 0x80 : 0x8000;
            effect = 0;
            for (const RecInstruction* p : instructions_before(a, in.address)) {
                const uint8_t e = p->mnemonic == load && p->form == REC_FORM_IMMEDIATE && (byte == 0 || p->length == 3)
                                      ? ((p->operand & bit7) ? kNmiOn : kNmiOff)
                                      : 0;
                if (e == 0 || (effect != 0 && e != effect)) {
                    effect = 0;
                    break;
                }
                effect = e;
            }
            if (effect == 0)
                return rec_error_set(error, "%s %s: the value stored to NMITIMEN is not loaded as an immediate "
                                     "by the instruction just before it",
                                     key_text(key).c_str(), rec_decode_mnemonic_name(in.mnemonic));
        }
        stores[key] = effect;
    }
    // XCE is compiled for C = 0: a fact of the program says so, or a CLC
    // just before it in memory.
    for (const auto& [key, node] : a.nodes) {
        if (node.instruction.mnemonic != REC_XCE || carry_proven_clear(facts, key))
            continue;
        const std::vector<const RecInstruction*> before = instructions_before(a, node.instruction.address);
        const bool clc = !before.empty() && std::all_of(before.begin(), before.end(), [](const RecInstruction* p) {
            return p->mnemonic == REC_CLC;
        });
        if (!clc)
            return rec_error_set(error, "%s XCE: the carry is not proven clear (no xce fact and no CLC just before it)",
                                 key_text(key).c_str());
    }

    // The calls of each routine, for the return points.
    std::map<uint32_t, std::vector<uint32_t>> calls_of;
    for (const auto& [key, node] : a.nodes) {
        const RecInstruction& in = node.instruction;
        if (in.mnemonic == REC_JSR || in.mnemonic == REC_JSL)
            calls_of[a.routine_ids.at({call_entry(in), int(in.mnemonic == REC_JSL ? ROUTINE_JSL : ROUTINE_JSR)})]
                .push_back(key);
    }

    // The NMI facts to a fixpoint, from the reset entry with NMI disabled. A
    // return point gains the facts of the routine's exits only through a
    // call that has facts: when the call first gains one, and whenever an
    // exit gains one afterwards.
    std::deque<uint32_t> work;
    auto give = [&](uint32_t to, uint8_t facts_given) {
        auto target = a.nodes.find(to);
        if (target == a.nodes.end() || (target->second.nmi | facts_given) == target->second.nmi)
            return;
        target->second.nmi |= facts_given;
        work.push_back(to);
    };
    auto return_point = [&](uint32_t call, uint32_t exit) {
        return key_of(rec_decode_next_address(&a.nodes.at(call).instruction), exit & 7);
    };
    const uint32_t reset_key = key_of(analysis->reset_entry, 7);
    a.nodes[reset_key].nmi = kNmiOff;
    work.push_back(reset_key);
    while (!work.empty()) {
        const uint32_t key = work.front();
        work.pop_front();
        const Node& node = a.nodes.at(key);
        const auto store = stores.find(key);
        const uint8_t out = store != stores.end() ? store->second : node.nmi;
        for (uint32_t to : edges[key])
            give(to, out);
        const RecMnemonic m = node.instruction.mnemonic;
        if (m == REC_JSR || m == REC_JSL) {
            const uint32_t callee =
                a.routine_ids.at({call_entry(node.instruction), int(m == REC_JSL ? ROUTINE_JSL : ROUTINE_JSR)});
            for (uint32_t exit : a.routines[callee].returns)
                give(return_point(key, exit), a.nodes.at(exit).nmi);
        } else if (m == REC_RTS || m == REC_RTL) {
            for (uint32_t r : node.routines)
                for (uint32_t call : calls_of[r])
                    if (a.nodes.at(call).nmi != 0)
                        give(return_point(call, key), out);
        }
    }
    std::set<uint32_t> nmi_set;
    for (const auto& [key, node] : a.nodes)
        if ((node.nmi & kNmiOn) && !rec_mode_e(key & 7))
            nmi_set.insert(key);
    // The mend: an NMI raised during a disabling store is taken after it.
    for (const auto& [key, effect] : stores) {
        if (effect != kNmiOff || !(a.nodes.at(key).nmi & kNmiOn) || rec_mode_e(key & 7))
            continue;
        const uint32_t after = key_of(rec_decode_next_address(&a.nodes.at(key).instruction), key & 7);
        if (a.nodes.count(after) && nmi_set.insert(after).second)
            analysis->nmi_mended.push_back(after);
    }
    std::sort(analysis->nmi_mended.begin(), analysis->nmi_mended.end());
    analysis->nmi_set.assign(nmi_set.begin(), nmi_set.end());

    // The context list.
    RecContextList& list = analysis->list;
    for (const auto& [key, node] : a.nodes) {
        const RecInstruction& in = node.instruction;
        RecContext c{};
        c.key = key;
        auto add_set = [&](const std::vector<uint32_t>& members) {
            c.facts.continuation_first = uint32_t(list.members.size());
            c.facts.continuation_count = uint32_t(members.size());
            list.members.insert(list.members.end(), members.begin(), members.end());
        };
        if (rec_row_is_conditional_branch(in.mnemonic)) {
            c.facts.branch_proof = proven_outcome(facts, key);
        } else if (in.mnemonic == REC_RTS || in.mnemonic == REC_RTL) {
            add_set(sets[key]);
        } else if (in.mnemonic == REC_RTI) {
            if (analysis->nmi_set.empty())
                return rec_error_set(error, "%s RTI: the NMI handler can return nowhere (NMI is never enabled)",
                                     key_text(key).c_str());
            add_set(analysis->nmi_set);
        } else if (in.mnemonic == REC_PLP && !rec_mode_e(in.mode)) {
            const uint32_t next = rec_decode_next_address(&in);
            if (node.plp_modes.size() == 1) {
                c.facts.successor = key_of(next, *node.plp_modes.begin());
                c.facts.given = REC_GIVEN_NEXT;
            } else {
                std::vector<uint32_t> members;
                for (uint32_t mode : node.plp_modes)
                    members.push_back(key_of(next, mode));
                add_set(members);
            }
        }
        const RecForm f = in.form;
        if ((f == REC_FORM_ABSOLUTE || f == REC_FORM_ABSOLUTE_X || f == REC_FORM_ABSOLUTE_Y) &&
            in.mnemonic != REC_JMP && in.mnemonic != REC_JSR)
            analysis->dbr_sites.push_back(key);
        const uint32_t page = key >> 11;
        if (analysis->pages.empty() || analysis->pages.back() != page)
            analysis->pages.push_back(page);
        list.contexts.push_back(c);
    }
    return 1;
}

std::string rec_analysis_contexts_text(const RecAnalysis* analysis)
{
    std::string out;
    if (analysis == nullptr)
        return out;
    for (const RecContext& c : analysis->list.contexts) {
        out += key_text(c.key);
        if (c.facts.branch_proof == REC_BRANCH_ONLY_TAKEN)
            out += " proven taken";
        else if (c.facts.branch_proof == REC_BRANCH_ONLY_NOT_TAKEN)
            out += " proven not-taken";
        if (c.facts.given & REC_GIVEN_NEXT) {
            out += " next ";
            out += key_text(c.facts.successor);
        }
        if (c.facts.continuation_count > 0) {
            out += " continues";
            for (uint32_t i = 0; i < c.facts.continuation_count; ++i) {
                out += ' ';
                out += key_text(analysis->list.members[c.facts.continuation_first + i]);
            }
        }
        out += "\n";
    }
    return out;
}

std::string rec_analysis_report(const RecAnalysis* analysis)
{
    if (analysis == nullptr)
        return std::string();
    uint32_t by_mode[8] = {};
    uint32_t sets = 0;
    for (const RecContext& c : analysis->list.contexts) {
        ++by_mode[c.key & 7];
        sets += c.facts.continuation_count > 0;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "contexts %u (M16X16 %u, M16X8 %u, M8X16 %u, M8X8 %u, E %u)\n"
                  "pages %u\ncontinuation sets %u\nNMI return set %u (the mend adds %u)\nDBR-zero proof sites %u\n",
                  unsigned(analysis->list.contexts.size()), unsigned(by_mode[0]), unsigned(by_mode[1]),
                  unsigned(by_mode[2]), unsigned(by_mode[3]), unsigned(by_mode[7]), unsigned(analysis->pages.size()),
                  unsigned(sets), unsigned(analysis->nmi_set.size()), unsigned(analysis->nmi_mended.size()),
                  unsigned(analysis->dbr_sites.size()));
    return text;
}
