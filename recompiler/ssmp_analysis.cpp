/*
 * Finds the instructions and jump tables of a sound program by walking its control flow from the
 * entry. A work stack holds addresses still to decode; decoding one claims its bytes and pushes
 * its successors. When the stack is empty, one more jump table entry is read and its target
 * pushed, and the two steps alternate until no table yields another entry. Two per-address arrays
 * record which instruction or table claims a byte, and so keep claims from overlapping. A refusal
 * stops the walk with a message; success turns the claims into sorted facts, a bit map and the
 * unclaimed stretches.
 */
#include "recompiler/ssmp_analysis.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr uint16_t kFirst = 0x0300;
// Both ends are inclusive: an instruction may still begin at kLast.
constexpr uint16_t kLast = 0x0DFD;

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "$%04X", value & 0xFFFF);
    return text;
}

bool in_range(uint32_t address) {
    return address >= kFirst && address <= kLast;
}

// What is known of one table during the walk. Once closed is set the table is not read again, and
// its entry count is final.
struct TableState {
    int bound_entries = -1;  // given as a fact, else -1
    bool closed = false;
    SsmpTableFact fact;
};

struct Pending {
    uint16_t target;
    std::string from;  // what leads there, for messages
};

// The whole state of one analysis; the arrays are per ARAM address.
struct Analysis {
    const SsmpAram& aram;
    // Holds an index into found, which stays valid because found only grows during the walk and is
    // sorted later, in a copy.
    std::vector<int> owner = std::vector<int>(65536, -1);       // instruction covering the byte
    std::vector<int> table_byte = std::vector<int>(65536, -1);  // table covering the byte
    std::vector<SsmpInstructionFact> found;
    std::map<uint16_t, TableState> tables;
    std::vector<Pending> work;
    std::vector<uint16_t> leaving_sites;
    std::vector<uint16_t> leaving_targets;
    std::string error;

    explicit Analysis(const SsmpAram& a) : aram(a) {}

    bool fail(const std::string& message) {
        error = message;
        return false;
    }

    // The two vectors run in parallel, one pair per successor, so a branch that leaves both ways
    // is listed twice.
    void leave(uint16_t site, uint32_t target) {
        leaving_sites.push_back(site);
        leaving_targets.push_back(static_cast<uint16_t>(target));
    }

    // Follows a successor: inside the range it is decoded later, outside it
    // is recorded.
    void follow(uint16_t site, uint32_t target, const char* kind) {
        if (!in_range(target)) {
            leave(site, target);
            return;
        }
        work.push_back({static_cast<uint16_t>(target),
                        std::string("the ") + kind + " at " + hex4(site)});
    }

    // A covered byte may be an operand, so the covering instruction must also begin at this very
    // address.
    bool starts_instruction(uint16_t address) const {
        return owner[address] >= 0 && found[static_cast<size_t>(owner[address])].address == address;
    }

    bool decode(const Pending& pending) {
        const uint16_t pc = pending.target;
        // Reaching a decoded instruction again is normal for loops and shared code; returning
        // here, without following its successors again, is what lets the walk end.
        if (starts_instruction(pc)) {
            return true;
        }
        if (owner[pc] >= 0) {
            return fail(pending.from + " goes to " + hex4(pc) + ", inside the instruction at " +
                        hex4(found[static_cast<size_t>(owner[pc])].address));
        }
        if (table_byte[pc] >= 0) {
            return fail(pending.from + " goes to " + hex4(pc) + ", inside a jump table");
        }
        if (!aram.known[pc]) {
            return fail(pending.from + " goes to " + hex4(pc) + ", which was not uploaded");
        }
        const SsmpOpcodeInfo* info = ssmp_opcode_info(aram.bytes[pc]);
        if (info == nullptr) {
            char text[96];
            std::snprintf(text, sizeof(text),
                          "opcode $%02X at $%04X is not one of the 78 the static program may hold",
                          aram.bytes[pc], pc);
            return fail(text);
        }
        SsmpInstructionFact fact{};
        fact.address = pc;
        fact.length = info->length;
        fact.info = info;
        fact.table = -1;
        // Only the first byte is held to the range: a three-byte instruction at $0DFD takes its
        // operands from $0DFE and $0DFF. Each byte must be uploaded and unclaimed.
        for (uint32_t i = 0; i < info->length; ++i) {
            const uint32_t at = pc + i;
            if (!aram.known[at]) {
                return fail("byte " + hex4(at) + " of the instruction at " + hex4(pc) +
                            " was not uploaded");
            }
            if (owner[at] >= 0 || table_byte[at] >= 0) {
                return fail("the instruction at " + hex4(pc) + " overlaps " +
                            (owner[at] >= 0
                                 ? "the instruction at " +
                                       hex4(found[static_cast<size_t>(owner[at])].address)
                                 : std::string("a jump table")) +
                            " at " + hex4(at));
            }
            fact.bytes[i] = aram.bytes[at];
        }
        const int index = static_cast<int>(found.size());
        // Bytes are claimed only after all of them have passed the checks above, and before the
        // successors are looked at.
        for (uint32_t i = 0; i < info->length; ++i) {
            owner[pc + i] = index;
        }
        found.push_back(fact);
        // The reference into found stays valid because successors() only queues work and never
        // decodes, so found cannot grow meanwhile.
        return successors(found.back());
    }

    bool successors(const SsmpInstructionFact& fact) {
        const uint16_t pc = fact.address;
        const uint32_t next = pc + fact.length;
        // The operand word is stored low byte first: $34 $12 gives $1234. Shorter instructions
        // have zeros here, and their cases do not use the word.
        const uint16_t word = static_cast<uint16_t>(fact.bytes[1] | (fact.bytes[2] << 8));
        switch (fact.info->flow) {
        case SSMP_FLOW_NEXT:
            follow(pc, next, "instruction");
            break;
        case SSMP_FLOW_BRANCH:
            follow(pc, next, "branch");
            follow(pc, ssmp_opcode_relative_target(pc, fact.bytes[1]), "branch");
            break;
        case SSMP_FLOW_BRA:
            follow(pc, ssmp_opcode_relative_target(pc, fact.bytes[1]), "branch");
            break;
        case SSMP_FLOW_JMP:
            follow(pc, word, "jump");
            break;
        case SSMP_FLOW_CALL:
            follow(pc, word, "call");
            follow(pc, next, "return point of the call");
            break;
        case SSMP_FLOW_RET:
            break;
        case SSMP_FLOW_JMP_INDEXED: {
            // The first entry needs two bytes, so a table at $0DFD is refused: its high byte would
            // lie at $0DFE.
            const uint32_t end = static_cast<uint32_t>(word) + 1;
            if (!in_range(word) || !in_range(end)) {
                return fail("the jump table " + hex4(word) + " of the JMP at " + hex4(pc) +
                            " lies outside $0300-$0DFD");
            }
            // Finds the state made from a given extent, or creates one with no known extent.
            // Several JMPs may share a table, each adding its site.
            TableState& table = tables[word];
            table.fact.address = word;
            table.fact.jump_sites.push_back(pc);
            break;
        }
        }
        return true;
    }

    // Decodes until nothing is pending. The last address pushed is taken first, and decoding may
    // push more.
    bool drain() {
        while (!work.empty()) {
            const Pending pending = work.back();
            work.pop_back();
            if (!decode(pending)) {
                return false;
            }
        }
        return true;
    }

    // Reads the next entry of one table. Returns false on a refusal; sets
    // *progressed when an entry was taken.
    bool next_entry(TableState& table, bool* progressed) {
        const uint16_t t = table.fact.address;
        const uint32_t k = table.fact.entries;
        // The given count is reached, so the table closes without reporting progress. A given
        // count of 0 closes it at once, and run() then refuses it as empty.
        if (table.bound_entries >= 0 && k == static_cast<uint32_t>(table.bound_entries)) {
            table.closed = true;
            return true;
        }
        // Entries are two bytes wide: entry 3 of a table at $0400 lies at $0406 and $0407.
        const uint32_t a0 = t + 2 * k;
        const uint32_t a1 = a0 + 1;
        const bool given = table.bound_entries >= 0;
        auto free_byte = [&](uint32_t a) {
            return in_range(a) && aram.known[a] && owner[a] < 0 && table_byte[a] < 0;
        };
        const std::string where = "entry " + std::to_string(k) + " of the jump table " + hex4(t);
        // Running into a claimed or unusable byte marks the natural end of a table of unknown
        // extent, but contradicts a given one.
        if (!free_byte(a0) || !free_byte(a1)) {
            if (given) {
                return fail(where + " is not free: it is code, another table, outside the range "
                                    "or not uploaded");
            }
            table.closed = true;
            return true;
        }
        const uint16_t target = static_cast<uint16_t>(aram.bytes[a0] | (aram.bytes[a1] << 8));
        // The target must begin a known instruction or lie on a byte no instruction covers. It may
        // not be one of this entry's own bytes, which are not yet marked as table bytes.
        const bool target_ok = in_range(target) && (starts_instruction(target) || owner[target] < 0) &&
                               table_byte[target] < 0 && target != a0 && target != a1;
        if (!target_ok) {
            if (given) {
                return fail(where + " points at " + hex4(target) +
                            ", which can be no instruction of the program");
            }
            table.closed = true;
            return true;
        }
        const int index = static_cast<int>(std::distance(tables.begin(), tables.find(t)));
        // Marking both bytes before the target is decoded makes code that runs into them a
        // refusal.
        table_byte[a0] = index;
        table_byte[a1] = index;
        table.fact.entries = static_cast<uint16_t>(k + 1);
        table.fact.targets.push_back(target);
        work.push_back({target, where});
        *progressed = true;
        return true;
    }

    bool run(uint16_t entry) {
        work.push_back({entry, std::string("the entry")});
        for (;;) {
            if (!drain()) {
                return false;
            }
            bool progressed = false;
            // Takes at most one entry per round, from the lowest open table that has one, then
            // goes back to drain(). The code behind that entry may claim the bytes that follow,
            // which is what ends a table of unknown extent; reading several entries at once could
            // take code for entries.
            for (auto& [address, table] : tables) {
                // A table is read only once a JMP [!abs+X] that reads it is found.
                if (table.closed || table.fact.jump_sites.empty()) {
                    continue;
                }
                // A table that closes here reports no progress, so the same pass goes on to the
                // next table.
                if (!next_entry(table, &progressed)) {
                    return false;
                }
                if (progressed) {
                    break;
                }
            }
            if (!progressed) {
                break;
            }
        }
        for (const auto& [address, table] : tables) {
            // Only a table given as a fact can lack a jump site, since the others are created by
            // the JMP that reads them.
            if (table.fact.jump_sites.empty()) {
                return fail("no JMP [!abs+X] of the program reads the jump table " + hex4(address));
            }
            if (table.fact.entries == 0) {
                return fail("the jump table " + hex4(address) + " of the JMP at " +
                            hex4(table.fact.jump_sites.front()) + " has no entry");
            }
        }
        return true;
    }
};

// Table indices in table_byte are positions in the address-ordered map; a
// table found later with a lower address would shift them, so the indices
// are only used as "some table" markers until the facts are assembled.
void assemble(Analysis& analysis, SsmpProgramFacts* out) {
    std::vector<SsmpInstructionFact> instructions = analysis.found;
    std::sort(instructions.begin(), instructions.end(),
              [](const SsmpInstructionFact& a, const SsmpInstructionFact& b) {
                  return a.address < b.address;
              });
    // The map is ordered by address, so the tables come out sorted and their positions are now
    // final.
    for (const auto& [address, table] : analysis.tables) {
        out->tables.push_back(table.fact);
    }
    uint32_t offset = 0;
    uint32_t end = 0;
    auto mark = [&](uint32_t a) {
        // The upper bits choose the byte and the low three the bit: $0305 sets bit 5 of byte $60.
        out->byte_map[a >> 3] = static_cast<uint8_t>(out->byte_map[a >> 3] | (1u << (a & 7)));
        // Counting per call is exact because the walk lets no byte be claimed twice.
        out->protected_bytes += 1;
        end = std::max(end, a);
    };
    for (SsmpInstructionFact& fact : instructions) {
        // Copies are packed without gaps in address order: lengths 2, 3 and 1 give offsets 0, 2
        // and 5.
        fact.source_offset = offset;
        offset += fact.length;
        out->code_bytes += fact.length;
        if (fact.info->flow == SSMP_FLOW_JMP_INDEXED) {
            const uint16_t t = static_cast<uint16_t>(fact.bytes[1] | (fact.bytes[2] << 8));
            // The table index is looked up by address now that the list is complete; the walk left
            // it at -1.
            for (size_t i = 0; i < out->tables.size(); ++i) {
                if (out->tables[i].address == t) {
                    fact.table = static_cast<int>(i);
                }
            }
        }
        for (uint32_t i = 0; i < fact.length; ++i) {
            mark(fact.address + i);
        }
    }
    for (const SsmpTableFact& table : out->tables) {
        for (uint32_t i = 0; i < 2u * table.entries; ++i) {
            mark(table.address + i);
        }
    }
    out->instructions = std::move(instructions);
    // Stops at the highest protected byte, so free space after the program is not a stretch.
    for (uint32_t a = kFirst; a <= end; ++a) {
        const bool protected_byte = (out->byte_map[a >> 3] >> (a & 7)) & 1;
        if (protected_byte) {
            continue;
        }
        // A free byte right after the last stretch extends it; otherwise it opens a new one. Free
        // bytes $0310 to $0312 thus become one stretch.
        if (!out->stretches.empty() && out->stretches.back().last + 1u == a) {
            out->stretches.back().last = static_cast<uint16_t>(a);
        } else {
            out->stretches.push_back({static_cast<uint16_t>(a), static_cast<uint16_t>(a)});
        }
    }
    out->leaving_sites = analysis.leaving_sites;
    out->leaving_targets = analysis.leaving_targets;
}

}  // namespace

bool ssmp_analysis_run(const SsmpAram& aram, uint16_t entry,
                       const std::vector<SsmpTableBound>& bounds, SsmpProgramFacts* out,
                       std::string* error) {
    std::string scratch;
    if (error == nullptr) {
        // Lets the caller pass no error string while the code below writes to it unconditionally.
        error = &scratch;
    }
    if (out == nullptr) {
        *error = "no result";
        return false;
    }
    *out = SsmpProgramFacts{};
    if (entry != kFirst) {
        *error = "the upload names " + hex4(entry) + " as its start; the APU starts only at $0300";
        return false;
    }
    if (!aram.known[entry]) {
        *error = "the upload does not store $0300, where the APU starts";
        return false;
    }
    auto analysis = std::make_unique<Analysis>(aram);
    // Given extents must be in place before the walk, so that a JMP finds its table already
    // bounded. If an address is given twice, the later count holds.
    for (const SsmpTableBound& bound : bounds) {
        TableState& table = analysis->tables[bound.address];
        table.fact.address = bound.address;
        table.bound_entries = bound.entries;
    }
    if (!analysis->run(entry)) {
        *error = analysis->error;
        return false;
    }
    // The facts are filled in only after a complete walk, so a refusal leaves *out empty rather
    // than partial.
    assemble(*analysis, out);
    return true;
}
