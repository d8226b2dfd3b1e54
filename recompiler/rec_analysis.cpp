// The whole-program analysis over (address, mode, PHP stack).
#include "recompiler/rec_analysis.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <sstream>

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

// The bound of the analysis. Every state it creates, every edge between
// states, every pairing of a state with a return it reaches, every call and
// every member of a continuation set is one step, and so is each link of a
// PHP stack looked through. A program of the supported size takes some
// hundreds of thousands; past the bound the image is refused, the analysis
// having held some 150 MB at the most.
constexpr uint64_t kMaxSteps = 2000000;
// ... and of its contexts (the supported program has some 72,000).
constexpr size_t kMaxContexts = 200000;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// A set of 64-bit values, or a map from them to 32-bit ones, with open
// addressing: far smaller than the standard containers for the millions of
// entries an image at the bound can have.
struct KeyTable {
    static constexpr uint64_t kEmpty = ~uint64_t(0);
    std::vector<uint64_t> keys;
    std::vector<uint32_t> values;
    size_t count = 0;

    size_t slot(uint64_t key) const
    {
        // Every bit of the key moves the slot (the keys are pairs of 32-bit
        // values, often with one half 0).
        uint64_t h = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        size_t at = size_t(h ^ (h >> 31)) & (keys.size() - 1);
        while (keys[at] != kEmpty && keys[at] != key)
            at = (at + 1) & (keys.size() - 1);
        return at;
    }

    void grow()
    {
        std::vector<uint64_t> old_keys = std::move(keys);
        std::vector<uint32_t> old_values = std::move(values);
        keys.assign(old_keys.empty() ? 1024 : old_keys.size() * 2, kEmpty);
        values.assign(keys.size(), 0);
        for (size_t i = 0; i < old_keys.size(); ++i)
            if (old_keys[i] != kEmpty) {
                const size_t at = slot(old_keys[i]);
                keys[at] = old_keys[i];
                values[at] = old_values[i];
            }
    }

    // The slot of KEY; when absent it is added with VALUE and *added is set.
    size_t place(uint64_t key, uint32_t value, bool* added)
    {
        if ((count + 1) * 2 > keys.size())
            grow();
        const size_t at = slot(key);
        *added = keys[at] != key;
        if (*added) {
            keys[at] = key;
            values[at] = value;
            ++count;
        }
        return at;
    }

    // The value of KEY; when absent it is added with VALUE and *added is set.
    uint32_t find_or_add(uint64_t key, uint32_t value, bool* added) { return values[place(key, value, added)]; }
};

// A call into a routine: the calling state (its PHP stack goes on after the
// call) and the address the call returns to.
struct Caller {
    uint32_t state;
    uint32_t return_address;
};

// A routine is entered at one key by one kind of call; its returns are the
// RTS or RTL contexts that its entry reaches inside it (nested calls through
// their return points).
struct Routine {
    uint32_t entry;
    RoutineKind kind;
    std::set<uint32_t> returns;
    std::vector<Caller> callers;
};

// One admitted context as the analysis found it.
struct Node {
    uint32_t key = 0;
    RecInstruction instruction{};
    bool decoded = false;
    std::vector<uint32_t> successors;  // the keys it leads to, other than by a call, a return or a PLP
    uint8_t plp_modes = 0;             // a PLP: bit m set for each mode m it restores
    uint8_t nmi = 0;                   // kNmiOn / kNmiOff facts
};

// The contexts found, by key: stable references (a deque) and a hash index;
// sorted only when the search is done.
struct NodeTable {
    std::deque<Node> list;
    KeyTable index;

    size_t size() const { return list.size(); }
    const Node* find(uint32_t key) const
    {
        if (index.keys.empty())
            return nullptr;
        const size_t at = index.slot(key);
        return index.keys[at] == key ? &list[index.values[at]] : nullptr;
    }
    Node* find(uint32_t key) { return const_cast<Node*>(static_cast<const NodeTable*>(this)->find(key)); }
    // A node that is there.
    Node& at(uint32_t key) { return *find(key); }
    const Node& at(uint32_t key) const { return *find(key); }
    void add(uint32_t key)
    {
        bool added = false;
        index.find_or_add(key, uint32_t(list.size()), &added);
        if (added) {
            list.emplace_back();
            list.back().key = key;
        }
    }
    // Every node, ascending by key.
    std::vector<const Node*> sorted() const
    {
        std::vector<const Node*> out;
        out.reserve(list.size());
        for (const Node& n : list)
            out.push_back(&n);
        std::sort(out.begin(), out.end(), [](const Node* x, const Node* y) { return x->key < y->key; });
        return out;
    }
};

// A state of the search: a context with the PHP stack of the paths inside
// its routine that reach it. Which routines reach a state is not part of
// it: the returns a state reaches pass back along the edges to the entries
// instead, so code that many calls enter at different points is followed
// once, not once per entry.
struct State {
    uint32_t key;
    uint32_t php;                 // node of the PHP stack (0 empty)
    uint32_t first_pred = kNone;  // into Analyser::links: states with an edge to this one
    uint32_t first_return = kNone;  // into Analyser::links: return keys it reaches
    uint32_t first_entry = kNone;   // into Analyser::links: routines entered here
};

// One link of the lists of a state.
struct Link {
    uint32_t value;
    uint32_t next;
};

struct Analyser {
    const RecCodeSource* source = nullptr;
    const RecProgramFacts* facts = nullptr;
    RecError* error = nullptr;
    NodeTable nodes;
    std::vector<Routine> routines;
    std::map<std::pair<uint32_t, int>, uint32_t> routine_ids;
    std::map<uint32_t, std::set<uint32_t>> returns_from;  // a return key: the routines it returns from
    // The PHP stacks, interned: node i is (parent, the PHP's key); 0 is empty.
    std::vector<std::pair<uint32_t, uint32_t>> php_nodes;
    KeyTable php_ids;
    std::vector<State> states;
    KeyTable state_ids;  // (key, PHP stack) -> state
    KeyTable reached;    // (state, return key) pairs passed back
    std::vector<Link> links;
    std::deque<uint32_t> work;                          // states to follow
    std::deque<std::pair<uint32_t, uint32_t>> passing;  // (state, return key) to pass back
    uint64_t steps = 0;
    std::vector<std::string> unreached_facts;  // the facts about nothing reached, named

    int charge(uint64_t n)
    {
        steps += n;
        if (steps <= kMaxSteps)
            return 1;
        return rec_error_set(error,
                             "the program is past the analysis's bound: more than %llu steps, with %zu contexts "
                             "and %zu states found so far",
                             static_cast<unsigned long long>(kMaxSteps), nodes.size(), states.size());
    }

    void link(uint32_t* first, uint32_t value)
    {
        links.push_back(Link{value, *first});
        *first = uint32_t(links.size() - 1);
    }

    uint32_t php_push(uint32_t php, uint32_t key)
    {
        bool added = false;
        const uint32_t id =
            php_ids.find_or_add(uint64_t(php) << 32 | key, uint32_t(php_nodes.size()), &added);
        if (added)
            php_nodes.push_back({php, key});
        return id;
    }

    // The routine entered at a key by one kind of call; *created when new.
    uint32_t routine_of(uint32_t entry, RoutineKind kind, bool* created)
    {
        auto found = routine_ids.find({entry, int(kind)});
        *created = found == routine_ids.end();
        if (!*created)
            return found->second;
        const uint32_t id = uint32_t(routines.size());
        routines.push_back(Routine{entry, kind, {}, {}});
        routine_ids[{entry, int(kind)}] = id;
        return id;
    }

    // The state of a key with a PHP stack, made and queued when new; kNone
    // past the bound.
    uint32_t visit(uint32_t key, uint32_t php)
    {
        bool added = false;
        const uint32_t id = state_ids.find_or_add(uint64_t(key) << 32 | php, uint32_t(states.size()), &added);
        if (!added)
            return id;
        if (!charge(1))
            return kNone;
        nodes.add(key);
        if (nodes.size() > kMaxContexts) {
            rec_error_set(error, "the program is past the analysis's bound: it reaches more than %zu contexts",
                          kMaxContexts);
            return kNone;
        }
        states.push_back(State{key, php});
        work.push_back(id);
        return id;
    }

    // An edge inside a routine; what the target already reaches, the source
    // reaches too.
    int edge(uint32_t from, uint32_t to)
    {
        if (to == kNone || !charge(1))
            return 0;
        link(&states[to].first_pred, from);
        for (uint32_t l = states[to].first_return; l != kNone; l = links[l].next)
            if (!reach(from, links[l].value))
                return 0;
        return 1;
    }

    int reach(uint32_t state, uint32_t ret)
    {
        bool added = false;
        reached.find_or_add(uint64_t(state) << 32 | ret, 0, &added);
        if (!added)
            return 1;
        passing.push_back({state, ret});
        return charge(1);
    }

    // Follow an edge to a key with a PHP stack.
    int follow(uint32_t from, uint32_t key, uint32_t php) { return edge(from, visit(key, php)); }

    int refuse(uint32_t key, const char* mnemonic, const char* why)
    {
        return rec_error_set(error, "%s %s: %s", key_text(key).c_str(), mnemonic, why);
    }

    int enter(uint32_t key, RoutineKind kind, uint32_t* routine);
    int gain(uint32_t routine, uint32_t ret);
    int pass(uint32_t state, uint32_t ret);
    int step(uint32_t s);
    int run();
};

// Enter a routine at a key: the routine, with the returns its entry state
// already reaches.
int Analyser::enter(uint32_t key, RoutineKind kind, uint32_t* routine)
{
    bool created = false;
    *routine = routine_of(key, kind, &created);
    const uint32_t entry = visit(key, 0);
    if (entry == kNone)
        return 0;
    if (!created)
        return 1;
    link(&states[entry].first_entry, *routine);
    for (uint32_t l = states[entry].first_return; l != kNone; l = links[l].next)
        if (!gain(*routine, links[l].value))
            return 0;
    return 1;
}

// A routine reaches a return: check that it may, and send every call of the
// routine on to its return point in the return's mode.
int Analyser::gain(uint32_t routine, uint32_t ret)
{
    const RecInstruction& in = nodes.at(ret).instruction;
    const char* name = rec_decode_mnemonic_name(in.mnemonic);
    const RoutineKind kind = routines[routine].kind;
    if (in.mnemonic == REC_RTI)
        return kind == ROUTINE_NMI ? 1 : refuse(ret, name, "an RTI outside the NMI handler");
    if (kind == ROUTINE_RESET || kind == ROUTINE_NMI)
        return refuse(ret, name, "a return that no call reaches");
    if (kind != (in.mnemonic == REC_RTS ? ROUTINE_JSR : ROUTINE_JSL))
        return refuse(ret, name, in.mnemonic == REC_RTS ? "an RTS returns from a JSL call" : "an RTL returns from a JSR call");
    returns_from[ret].insert(routine);
    if (!routines[routine].returns.insert(ret).second)
        return 1;
    for (size_t i = 0; i < routines[routine].callers.size(); ++i) {
        const Caller c = routines[routine].callers[i];
        if (!follow(c.state, key_of(c.return_address, ret & 7), states[c.state].php))
            return 0;
    }
    return 1;
}

// A state reaches a return: so do the routines entered there and every
// state with an edge to it.
int Analyser::pass(uint32_t state, uint32_t ret)
{
    link(&states[state].first_return, ret);
    for (uint32_t l = states[state].first_entry; l != kNone; l = links[l].next)
        if (!gain(links[l].value, ret))
            return 0;
    for (uint32_t l = states[state].first_pred; l != kNone; l = links[l].next)
        if (!reach(links[l].value, ret))
            return 0;
    return 1;
}

// Follow one state: decode its instruction and pass every edge on.
int Analyser::step(uint32_t s)
{
    const uint32_t here = states[s].key;
    const uint32_t php = states[s].php;
    const uint32_t address = here >> 3;
    const uint32_t mode = here & 7;
    Node& node = nodes.at(here);
    const bool first = !node.decoded;
    if (first) {
        if (!rec_decode_instruction(source, address, mode, &node.instruction, error))
            return 0;
        node.decoded = true;
    }
    const RecInstruction in = node.instruction;
    const char* name = rec_decode_mnemonic_name(in.mnemonic);
    const uint32_t next = rec_decode_next_address(&in);
    // An edge that the NMI facts follow too.
    auto to = [&](uint32_t key, uint32_t with_php) {
        if (first)
            nodes.at(here).successors.push_back(key);
        return follow(s, key, with_php);
    };
    auto relative8 = [&] { return in_bank(address, next + uint32_t(int32_t(int8_t(in.operand & 0xFF)))); };

    if (rec_row_is_conditional_branch(in.mnemonic)) {
        const uint8_t proof = proven_outcome(facts, here);
        if (proof != REC_BRANCH_ONLY_NOT_TAKEN && !to(key_of(relative8(), mode), php))
            return 0;
        return proof == REC_BRANCH_ONLY_TAKEN || to(key_of(next, mode), php);
    }
    switch (in.mnemonic) {
    case REC_BRA:
        return to(key_of(relative8(), mode), php);
    case REC_BRL:
        return to(key_of(in_bank(address, next + uint32_t(int32_t(int16_t(in.operand & 0xFFFF)))), mode), php);
    case REC_JMP:
        return to(key_of(in.form == REC_FORM_LONG ? in.operand : in_bank(address, in.operand), mode), php);
    case REC_JSR:
    case REC_JSL: {
        uint32_t callee = 0;
        if (!enter(call_entry(in), in.mnemonic == REC_JSL ? ROUTINE_JSL : ROUTINE_JSR, &callee) || !charge(1))
            return 0;
        routines[callee].callers.push_back(Caller{s, next});
        for (uint32_t ret : routines[callee].returns)
            if (!follow(s, key_of(next, ret & 7), php))
                return 0;
        return 1;
    }
    case REC_RTS:
    case REC_RTL:
    case REC_RTI:
        if (php != 0)
            return refuse(here, name, "returns with a PHP that no PLP paired");
        return reach(s, here);
    case REC_PHP:
        // A PHP that runs again before a PLP pulls what it pushed would
        // push without end.
        for (uint32_t p = php; p != 0; p = php_nodes[p].first) {
            if (php_nodes[p].second == here)
                return refuse(here, name, "pushes P again before a PLP pulls it (a PHP on a loop)");
            if (!charge(1))
                return 0;
        }
        return to(key_of(next, mode), php_push(php, here));
    case REC_PLP: {
        if (php == 0)
            return refuse(here, name, "a PLP without a pairing PHP");
        const auto [parent, pusher] = php_nodes[php];
        const uint32_t restored = rec_mode_e(mode) ? mode : (pusher & 3);
        nodes.at(here).plp_modes |= uint8_t(1u << restored);
        return follow(s, key_of(next, restored), parent);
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
    return to(key_of(next, after), php);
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
    uint32_t routine = 0;
    if (!enter(key_of(reset, 7), ROUTINE_RESET, &routine))
        return 0;
    for (uint32_t mode = 0; mode < 4; ++mode)
        if (!enter(key_of(nmi, mode), ROUTINE_NMI, &routine))
            return 0;
    while (!work.empty() || !passing.empty()) {
        if (!passing.empty()) {
            const auto [state, ret] = passing.front();
            passing.pop_front();
            if (!pass(state, ret))
                return 0;
            continue;
        }
        const uint32_t s = work.front();
        work.pop_front();
        if (!step(s))
            return 0;
    }
    // A fact about nothing the analysis reached is a slip of the program's
    // data, not of the image: it proved nothing, so the analysis stands
    // without it, and the fact is named for the report.
    for (const RecProvenBranch& b : facts->branches) {
        const Node* found = nodes.find(b.key);
        if (found == nullptr || !rec_row_is_conditional_branch(found->instruction.mnemonic))
            unreached_facts.push_back("the proven branch " + key_text(b.key) +
                                      " is not a conditional branch the analysis reaches");
    }
    for (uint32_t key : facts->xce_carry_clear) {
        const Node* found = nodes.find(key);
        if (found == nullptr || found->instruction.mnemonic != REC_XCE)
            unreached_facts.push_back("the xce fact " + key_text(key) + " names no XCE the analysis reaches");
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
            if (a.nodes.find(key_of(next, mode)) != nullptr)
                out.push_back(key_of(next, mode));
        }
    } else if (in.mnemonic == REC_JSR || in.mnemonic == REC_JSL) {
        out.push_back(call_entry(in));
    }
    return out;
}

// The return point of a call for one of its routine's exits: the instruction
// after the call, in the exit's mode.
uint32_t return_point(const Analyser& a, uint32_t call, uint32_t exit)
{
    return key_of(rec_decode_next_address(&a.nodes.at(call).instruction), exit & 7);
}

// The instructions admitted just before an address in memory: those that
// end where it begins (in any mode).
std::vector<const RecInstruction*> instructions_before(const Analyser& a, uint32_t address)
{
    std::vector<const RecInstruction*> out;
    for (uint32_t length = 1; length <= 4; ++length) {
        const uint32_t at = in_bank(address, address - length);
        for (uint32_t mode : {0u, 1u, 2u, 3u, 7u}) {
            const Node* n = a.nodes.find(key_of(at, mode));
            if (n != nullptr && rec_decode_next_address(&n->instruction) == address)
                out.push_back(&n->instruction);
        }
    }
    return out;
}

// The NMI facts again with each return paired with its own call. Facts are
// a set of single facts and every instruction either keeps them or (a store
// to NMITIMEN) replaces them, so the flow of a set is the union of the flows
// of its members: one flow per routine and single entry fact, its exits
// handed only to the return points of the calls that entered that flow. A
// call with a fact joins (or starts) its routine's flow for it and takes
// that flow's exits; everything else is the rule's flow as it stands. The
// work (each fact given, each call paired with a flow) is bounded: shared
// code entered at many points costs entries times code. 0 past the bound, OUT left as it was.
int per_call_nmi_set(const Analyser& a, const std::map<uint32_t, uint8_t>& stores, uint32_t reset_key,
                     std::vector<uint32_t>* out)
{
    const uint64_t bound = kMaxSteps;
    uint64_t steps = 0;
    struct Flow {
        uint32_t routine;
        std::vector<std::pair<uint32_t, uint32_t>> callers;  // (flow, call key)
    };
    std::vector<Flow> flows;
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> flow_ids;  // (routine, fact)
    // (flow, key): the facts given (bits 0-1) and those already followed (bits 2-3).
    KeyTable facts;
    std::deque<uint64_t> work;
    auto facts_of = [&](uint32_t flow, uint32_t key) -> uint32_t {
        if (facts.keys.empty())
            return 0;
        const uint64_t k = uint64_t(flow) << 32 | key;
        const size_t at = facts.slot(k);
        return facts.keys[at] == k ? facts.values[at] & 3 : 0;
    };
    auto give = [&](uint32_t flow, uint32_t key, uint32_t given) {
        if (++steps > bound)
            return false;
        if (given == 0 || a.nodes.find(key) == nullptr)
            return true;
        const uint64_t k = uint64_t(flow) << 32 | key;
        bool added = false;
        uint32_t& v = facts.values[facts.place(k, 0, &added)];
        if ((v | given) == v)
            return true;
        const bool waiting = (v & 3) != (v >> 2);
        v |= given;
        if (!waiting)
            work.push_back(k);
        return true;
    };
    auto flow_of = [&](uint32_t routine, uint8_t fact, uint32_t* flow) {
        const auto found = flow_ids.find({routine, fact});
        if (found != flow_ids.end()) {
            *flow = found->second;
            return true;
        }
        *flow = uint32_t(flows.size());
        flows.push_back(Flow{routine, {}});
        flow_ids[{routine, fact}] = *flow;
        return give(*flow, a.routines[routine].entry, fact);
    };
    uint32_t main_flow = 0;
    if (!flow_of(a.routine_ids.at({reset_key, int(ROUTINE_RESET)}), kNmiOff, &main_flow))
        return 0;
    while (!work.empty()) {
        const uint64_t k = work.front();
        work.pop_front();
        const uint32_t flow = uint32_t(k >> 32);
        const uint32_t key = uint32_t(k);
        uint32_t& v = facts.values[facts.slot(k)];
        const uint32_t fresh = (v & 3) & ~(v >> 2);
        v |= fresh << 2;
        const Node& node = a.nodes.at(key);
        const auto store = stores.find(key);
        const uint32_t given = store != stores.end() ? store->second : fresh;
        const RecMnemonic m = node.instruction.mnemonic;
        for (uint32_t to : node.successors)
            if (!give(flow, to, given))
                return 0;
        if (m == REC_JSR || m == REC_JSL) {
            const uint32_t callee =
                a.routine_ids.at({call_entry(node.instruction), int(m == REC_JSL ? ROUTINE_JSL : ROUTINE_JSR)});
            for (uint8_t fact : {kNmiOn, kNmiOff}) {
                uint32_t entered = 0;
                if (!(fresh & fact))
                    continue;
                if (!flow_of(callee, fact, &entered) || ++steps > bound)
                    return 0;
                flows[entered].callers.push_back({flow, key});
                for (uint32_t exit : a.routines[callee].returns)
                    if (!give(flow, return_point(a, key, exit), facts_of(entered, exit)))
                        return 0;
            }
            continue;
        }
        for (uint32_t to : fact_edges(a, node))
            if (!give(flow, to, given))
                return 0;
        if ((m == REC_RTS || m == REC_RTL) && a.routines[flows[flow].routine].returns.count(key))
            for (size_t i = 0; i < flows[flow].callers.size(); ++i) {
                const auto [caller, call] = flows[flow].callers[i];
                if (!give(caller, return_point(a, call, key), given))
                    return 0;
            }
    }
    for (size_t i = 0; i < facts.keys.size(); ++i) {
        const uint32_t key = uint32_t(facts.keys[i]);
        if (facts.keys[i] != KeyTable::kEmpty && (facts.values[i] & kNmiOn) && !rec_mode_e(key & 7))
            out->push_back(key);
    }
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
    return 1;
}

} // namespace

uint64_t rec_analysis_max_steps()
{
    return kMaxSteps;
}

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
    // Kept in the order given (the analysis sorts its own copy), so reading
    // is linear in the facts however they are ordered.
    if (!facts->given.insert(uint64_t(xce) << 32 | key).second) {
        *why = key_word + " is given twice";
        return 0;
    }
    if (xce)
        facts->xce_carry_clear.push_back(key);
    else
        facts->branches.push_back(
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
    // The facts sorted by key, for the lookups.
    RecProgramFacts sorted = *facts;
    std::sort(sorted.branches.begin(), sorted.branches.end(),
              [](const RecProvenBranch& x, const RecProvenBranch& y) { return x.key < y.key; });
    std::sort(sorted.xce_carry_clear.begin(), sorted.xce_carry_clear.end());
    facts = &sorted;
    Analyser a;
    a.source = source;
    a.facts = facts;
    a.error = error;
    if (!a.run())
        return 0;
    const std::vector<const Node*> order = a.nodes.sorted();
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
    for (const auto& [key, from] : a.returns_from) {
        std::set<uint32_t> members;
        for (uint32_t r : from) {
            if (!a.charge(a.routines[r].callers.size()))
                return 0;
            for (const Caller& c : a.routines[r].callers)
                members.insert(key_of(c.return_address, key & 7));
        }
        sets[key].assign(members.begin(), members.end());
    }

    // The effect of each store to NMITIMEN, from the immediate that the
    // instruction just before it in memory loads.
    std::map<uint32_t, uint8_t> stores;
    for (const Node* n : order) {
        const uint32_t key = n->key;
        const Node& node = *n;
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
    for (const Node* n : order) {
        const uint32_t key = n->key;
        const Node& node = *n;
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
    for (const Node* n : order) {
        const uint32_t key = n->key;
        const Node& node = *n;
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
        Node* target = a.nodes.find(to);
        if (target == nullptr || (target->nmi | facts_given) == target->nmi)
            return;
        target->nmi |= facts_given;
        work.push_back(to);
    };
    const uint32_t reset_key = key_of(analysis->reset_entry, 7);
    a.nodes.at(reset_key).nmi = kNmiOff;
    work.push_back(reset_key);
    while (!work.empty()) {
        const uint32_t key = work.front();
        work.pop_front();
        const Node& node = a.nodes.at(key);
        const auto store = stores.find(key);
        const uint8_t out = store != stores.end() ? store->second : node.nmi;
        for (uint32_t to : node.successors)
            give(to, out);
        for (uint32_t to : fact_edges(a, node))
            give(to, out);
        const RecMnemonic m = node.instruction.mnemonic;
        if (m == REC_JSR || m == REC_JSL) {
            const uint32_t callee =
                a.routine_ids.at({call_entry(node.instruction), int(m == REC_JSL ? ROUTINE_JSL : ROUTINE_JSR)});
            for (uint32_t exit : a.routines[callee].returns)
                give(return_point(a, key, exit), a.nodes.at(exit).nmi);
        } else if (m == REC_RTS || m == REC_RTL) {
            for (uint32_t r : a.returns_from[key])
                for (uint32_t call : calls_of[r])
                    if (a.nodes.at(call).nmi != 0)
                        give(return_point(a, call, key), out);
        }
    }
    std::set<uint32_t> nmi_set;
    for (const Node* n : order) {
        if ((n->nmi & kNmiOn) && !rec_mode_e(n->key & 7))
            nmi_set.insert(n->key);
        if (n->nmi == 0)
            analysis->off_main_line.push_back(n->key);
    }
    // The mend: an NMI raised during a disabling store is taken after it.
    for (const auto& [key, effect] : stores) {
        if (effect != kNmiOff || !(a.nodes.at(key).nmi & kNmiOn) || rec_mode_e(key & 7))
            continue;
        const uint32_t after = key_of(rec_decode_next_address(&a.nodes.at(key).instruction), key & 7);
        if (a.nodes.find(after) != nullptr && nmi_set.insert(after).second)
            analysis->nmi_mended.push_back(after);
    }
    std::sort(analysis->nmi_mended.begin(), analysis->nmi_mended.end());
    analysis->nmi_set.assign(nmi_set.begin(), nmi_set.end());
    // Past its bound the set is left empty and not known.
    analysis->nmi_per_call_known = per_call_nmi_set(a, stores, reset_key, &analysis->nmi_per_call) != 0;

    // The context list.
    RecContextList& list = analysis->list;
    for (const Node* n : order) {
        const uint32_t key = n->key;
        const Node& node = *n;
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
            std::vector<uint32_t> members;
            for (uint32_t mode = 0; mode < 8; ++mode)
                if (node.plp_modes & (1u << mode))
                    members.push_back(key_of(next, mode));
            if (members.size() == 1) {
                c.facts.successor = members[0];
                c.facts.given = REC_GIVEN_NEXT;
            } else {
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
    analysis->steps = a.steps;
    analysis->unreached_facts = a.unreached_facts;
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
    std::string out = text;
    if (analysis->nmi_per_call_known)
        std::snprintf(text, sizeof text, "NMI return set per call %u (each return with its own call's facts)\n",
                      unsigned(analysis->nmi_per_call.size()));
    else
        std::snprintf(text, sizeof text, "NMI return set per call not known (past the bound of its work)\n");
    out += text;
    for (const std::string& fact : analysis->unreached_facts)
        out += "unused fact: " + fact + "\n";
    return out;
}
