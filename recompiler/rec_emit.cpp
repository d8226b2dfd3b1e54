// The emitter.
#include "recompiler/rec_emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/scpu.h"
#include "recompiler/rec_row.h"

namespace {

// Append text formatted from a va_list, however long it comes out.
void append_formatted(std::string* out, const char* format, va_list arguments)
{
    va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return;
    const size_t start = out->size();
    out->resize(start + size_t(length) + 1);
    std::vsnprintf(out->data() + start, size_t(length) + 1, format, arguments);
    out->resize(start + size_t(length));
}

// Append formatted text.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void put(std::string* out, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    append_formatted(out, format, arguments);
    va_end(arguments);
}

// The body of one case, built line by line at the case's indentation.

struct Body {
    std::string* out;
    const RecCase* c;
    const RecProgram* program;
};

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void line(Body& b, const char* format, ...)
{
    b.out->append("        ");
    va_list arguments;
    va_start(arguments, format);
    append_formatted(b.out, format, arguments);
    va_end(arguments);
    b.out->append("\n");
}

// A service call whose refusal ends the case.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void call(Body& b, const char* format, ...)
{
    std::string service;
    va_list arguments;
    va_start(arguments, format);
    append_formatted(&service, format, arguments);
    va_end(arguments);
    line(b, "if (%s != 0)", service.c_str());
    line(b, "    return 2;");
}

void stop(Body& b, const char* condition, const char* reason)
{
    line(b, "if (%s)", condition);
    line(b, "    return scpu_stop(machine, scpu_context_address(machine), %s);", reason);
}

const RecInstruction& ins(const Body& b)
{
    return b.c->instruction;
}

uint32_t pc_of(const Body& b)
{
    return ins(b).address & 0xFFFF;
}

// Width and mask of a data operand.
struct Width {
    uint32_t bits;   // 8 or 16
    uint32_t mask;   // $FF or $FFFF
    const char* type;  // "uint8_t" or "uint16_t"
};

Width width_of(uint32_t bits)
{
    return bits == 16 ? Width{16, 0xFFFF, "uint16_t"} : Width{8, 0xFF, "uint8_t"};
}

Width a_width(const Body& b)
{
    return width_of(rec_mode_m8(ins(b).mode) ? 8 : 16);
}

Width x_width(const Body& b)
{
    return width_of(rec_mode_x8(ins(b).mode) ? 8 : 16);
}

// P with N and Z taken from `value` (a name holding a w-bit value).
void set_nz(Body& b, const char* value, Width w, const char* keep = "0x7Du", const char* extra = nullptr)
{
    if (w.bits == 8)
        line(b, "r->P = uint8_t((r->P & %s)%s%s | (%s == 0 ? 0x02u : 0u) | (%s & 0x80u));", keep,
             extra != nullptr ? " | " : "", extra != nullptr ? extra : "", value, value);
    else
        line(b, "r->P = uint8_t((r->P & %s)%s%s | (%s == 0 ? 0x02u : 0u) | ((%s >> 8) & 0x80u));", keep,
             extra != nullptr ? " | " : "", extra != nullptr ? extra : "", value, value);
}

// Store a w-bit value into A: the low byte alone at 8 bits.
void store_a(Body& b, const char* value, Width w)
{
    if (w.bits == 8)
        line(b, "r->A = uint16_t((r->A & 0xFF00u) | %s);", value);
    else
        line(b, "r->A = uint16_t(%s);", value);
}

// The effective address into `ea`, after the DBR proof and the pointer reads.
void effective_address(Body& b)
{
    const RecInstruction& in = ins(b);
    const uint32_t v = in.operand;
    switch (in.form) {
    case REC_FORM_DIRECT:
        line(b, "const uint32_t ea = (r->D + 0x%02Xu) & 0xFFFFu;", unsigned(v & 0xFF));
        break;
    case REC_FORM_DIRECT_INDIRECT_LONG:
    case REC_FORM_DIRECT_INDIRECT_LONG_Y:
        line(b, "uint8_t pointer_low = 0;");
        line(b, "uint8_t pointer_high = 0;");
        line(b, "uint8_t pointer_bank = 0;");
        call(b, "scpu_read8(machine, ops, (r->D + 0x%02Xu) & 0xFFFFu, &pointer_low)", unsigned(v & 0xFF));
        call(b, "scpu_read8(machine, ops, (r->D + 0x%02Xu) & 0xFFFFu, &pointer_high)", unsigned((v & 0xFF) + 1));
        call(b, "scpu_read8(machine, ops, (r->D + 0x%02Xu) & 0xFFFFu, &pointer_bank)", unsigned((v & 0xFF) + 2));
        if (in.form == REC_FORM_DIRECT_INDIRECT_LONG)
            line(b, "const uint32_t ea = (uint32_t(pointer_bank) << 16) | (uint32_t(pointer_high) << 8) | pointer_low;");
        else
            line(b, "const uint32_t ea = (((uint32_t(pointer_bank) << 16) | (uint32_t(pointer_high) << 8) | "
                    "pointer_low) + r->Y) & 0xFFFFFFu;");
        break;
    case REC_FORM_ABSOLUTE:
        line(b, "const uint32_t ea = 0x%06Xu;", unsigned(v & 0xFFFF));
        break;
    case REC_FORM_ABSOLUTE_X:
        line(b, "const uint32_t ea = 0x%06Xu + r->X;", unsigned(v & 0xFFFF));
        break;
    case REC_FORM_ABSOLUTE_Y:
        line(b, "const uint32_t ea = 0x%06Xu + r->Y;", unsigned(v & 0xFFFF));
        break;
    case REC_FORM_LONG:
        line(b, "const uint32_t ea = 0x%06Xu;", unsigned(v & 0xFFFFFF));
        break;
    case REC_FORM_LONG_X:
        line(b, "const uint32_t ea = 0x%06Xu + r->X;", unsigned(v & 0xFFFFFF));
        break;
    default:
        break;
    }
}

// The operand of a reading instruction into `v` (declared here), or for an
// immediate nothing: *value is the text to use for the operand.
void read_operand(Body& b, Width w, char* value, size_t capacity)
{
    const RecInstruction& in = ins(b);
    if (in.form == REC_FORM_IMMEDIATE) {
        std::snprintf(value, capacity, w.bits == 16 ? "0x%04Xu" : "0x%02Xu", unsigned(in.operand & w.mask));
        return;
    }
    effective_address(b);
    line(b, "%s v = 0;", w.type);
    call(b, "scpu_read%u(machine, ops, ea, &v)", unsigned(w.bits));
    std::snprintf(value, capacity, "v");
}

// The N and Z bits of a constant at width w.
uint32_t constant_nz(uint32_t value, Width w)
{
    value &= w.mask;
    uint32_t p = value == 0 ? 0x02 : 0;
    if (value & (w.bits == 16 ? 0x8000 : 0x80))
        p |= 0x80;
    return p;
}

const char* register_name(RecMnemonic m)
{
    switch (m) {
    case REC_LDX: case REC_STX: case REC_CPX: case REC_PHX: case REC_PLX: return "X";
    case REC_LDY: case REC_STY: case REC_CPY: case REC_PHY: case REC_PLY: return "Y";
    default: return "A";
    }
}

void emit_load(Body& b)
{
    const RecInstruction& in = ins(b);
    const Width w = width_of(rec_decode_data_width(&in));
    const char* reg = register_name(in.mnemonic);
    if (in.form == REC_FORM_IMMEDIATE) {
        const uint32_t k = in.operand & w.mask;
        if (reg[0] == 'A' && w.bits == 8)
            line(b, "r->A = uint16_t((r->A & 0xFF00u) | 0x%02Xu);", unsigned(k));
        else
            line(b, "r->%s = 0x%04Xu;", reg, unsigned(k));
        line(b, "r->P = uint8_t((r->P & 0x7Du) | 0x%02Xu);", unsigned(constant_nz(k, w)));
        return;
    }
    char value[32];
    read_operand(b, w, value, sizeof value);
    if (reg[0] == 'A')
        store_a(b, value, w);
    else
        line(b, "r->%s = %s;", reg, value);
    set_nz(b, value, w);
}

void emit_store(Body& b)
{
    const RecInstruction& in = ins(b);
    const Width w = width_of(rec_decode_data_width(&in));
    effective_address(b);
    const char* value = in.mnemonic == REC_STZ ? "0" : in.mnemonic == REC_STX ? "r->X"
                                                 : in.mnemonic == REC_STY ? "r->Y" : "r->A";
    if (w.bits == 16)
        call(b, "scpu_write16(machine, ops, ea, %s)", value);
    else
        call(b, "scpu_write8(machine, ops, ea, uint8_t(%s))", value);
}

void emit_logic(Body& b)
{
    const RecInstruction& in = ins(b);
    const Width w = a_width(b);
    char value[32];
    read_operand(b, w, value, sizeof value);
    const char* op = in.mnemonic == REC_AND ? "&" : in.mnemonic == REC_ORA ? "|" : "^";
    line(b, "const uint32_t res = (r->A & 0x%Xu) %s %s;", unsigned(w.mask), op, value);
    store_a(b, "res", w);
    set_nz(b, "res", w);
}

void emit_arithmetic(Body& b)
{
    const RecInstruction& in = ins(b);
    const Width w = a_width(b);
    char value[32];
    read_operand(b, w, value, sizeof value);
    call(b, "scpu_%s(machine, %s, %u)", in.mnemonic == REC_ADC ? "adc" : "sbc", value, unsigned(w.bits));
}

void emit_compare(Body& b)
{
    const RecInstruction& in = ins(b);
    const Width w = width_of(rec_decode_data_width(&in));
    char value[32];
    read_operand(b, w, value, sizeof value);
    line(b, "const uint32_t reg = r->%s & 0x%Xu;", register_name(in.mnemonic), unsigned(w.mask));
    line(b, "const uint32_t diff = (reg - %s) & 0x%Xu;", value, unsigned(w.mask));
    char carry[64];
    if (in.form == REC_FORM_IMMEDIATE && (in.operand & w.mask) == 0)
        std::snprintf(carry, sizeof carry, "0x01u");  // every value is at least 0
    else
        std::snprintf(carry, sizeof carry, "(reg >= %s ? 0x01u : 0u)", value);
    set_nz(b, "diff", w, "0x7Cu", carry);
}

// ASL, LSR, ROL, ROR, INC and DEC on A or memory.
void emit_shift(Body& b)
{
    const RecInstruction& in = ins(b);
    const RecMnemonic m = in.mnemonic;
    const Width w = a_width(b);
    const bool memory = in.form != REC_FORM_ACCUMULATOR;
    if (memory) {
        effective_address(b);
        line(b, "%s v = 0;", w.type);
        call(b, "scpu_read%u(machine, ops, ea, &v)", unsigned(w.bits));
        line(b, "const uint32_t old = v;");
    } else {
        line(b, "const uint32_t old = r->A & 0x%Xu;", unsigned(w.mask));
    }
    const unsigned top = unsigned(w.bits - 1);
    switch (m) {
    case REC_ASL:
        line(b, "const uint32_t res = (old << 1) & 0x%Xu;", unsigned(w.mask));
        line(b, "const uint32_t carry = old >> %u;", top);
        break;
    case REC_LSR:
        line(b, "const uint32_t res = old >> 1;");
        line(b, "const uint32_t carry = old & 0x01u;");
        break;
    case REC_ROL:
        line(b, "const uint32_t res = ((old << 1) | (r->P & 0x01u)) & 0x%Xu;", unsigned(w.mask));
        line(b, "const uint32_t carry = old >> %u;", top);
        break;
    case REC_ROR:
        line(b, "const uint32_t res = (old >> 1) | ((r->P & 0x01u) << %u);", top);
        line(b, "const uint32_t carry = old & 0x01u;");
        break;
    case REC_INC:
        line(b, "const uint32_t res = (old + 1u) & 0x%Xu;", unsigned(w.mask));
        break;
    default:  // REC_DEC
        line(b, "const uint32_t res = (old - 1u) & 0x%Xu;", unsigned(w.mask));
        break;
    }
    if (m == REC_INC || m == REC_DEC)
        set_nz(b, "res", w);
    else
        set_nz(b, "res", w, "0x7Cu", "carry");
    if (!memory) {
        store_a(b, "res", w);
    } else if (w.bits == 16) {
        call(b, "scpu_write8(machine, ops, ea + 1u, uint8_t(res >> 8))");
        call(b, "scpu_write8(machine, ops, ea, uint8_t(res))");
    } else {
        call(b, "scpu_write8(machine, ops, ea, uint8_t(res))");
    }
}

void clear_index_high_bytes(Body& b)
{
    line(b, "r->X = uint16_t(r->X & 0xFFu);");
    line(b, "r->Y = uint16_t(r->Y & 0xFFu);");
}

// After an instruction that loads P: the high bytes of X and Y go when P.X
// is 1; emulation mode keeps M and X at 1.
void after_status_load(Body& b)
{
    if (rec_mode_e(ins(b).mode)) {
        line(b, "r->P = uint8_t(r->P | 0x30u);");
        clear_index_high_bytes(b);
        return;
    }
    line(b, "if ((r->P & 0x10u) != 0) {");
    line(b, "    r->X = uint16_t(r->X & 0xFFu);");
    line(b, "    r->Y = uint16_t(r->Y & 0xFFu);");
    line(b, "}");
}

void emit_implied(Body& b)
{
    const RecInstruction& in = ins(b);
    const Width a = a_width(b);
    const Width x = x_width(b);
    switch (in.mnemonic) {
    case REC_CLC: line(b, "r->P = uint8_t(r->P & 0xFEu);"); break;
    case REC_SEC: line(b, "r->P = uint8_t(r->P | 0x01u);"); break;
    case REC_SEI: line(b, "r->P = uint8_t(r->P | 0x04u);"); break;
    case REC_NOP: break;
    case REC_INX: case REC_INY: case REC_DEX: case REC_DEY: {
        const char* reg = (in.mnemonic == REC_INX || in.mnemonic == REC_DEX) ? "X" : "Y";
        const char* step = (in.mnemonic == REC_INX || in.mnemonic == REC_INY) ? "+" : "-";
        line(b, "const uint32_t res = (r->%s %s 1u) & 0x%Xu;", reg, step, unsigned(x.mask));
        line(b, "r->%s = uint16_t(res);", reg);
        set_nz(b, "res", x);
        break;
    }
    case REC_TAX: case REC_TAY: case REC_TXY: case REC_TYX: {
        const char* from = (in.mnemonic == REC_TAX || in.mnemonic == REC_TAY) ? "A" : in.mnemonic == REC_TXY ? "X" : "Y";
        const char* to = (in.mnemonic == REC_TAX || in.mnemonic == REC_TYX) ? "X" : "Y";
        line(b, "const uint32_t res = r->%s & 0x%Xu;", from, unsigned(x.mask));
        line(b, "r->%s = uint16_t(res);", to);
        set_nz(b, "res", x);
        break;
    }
    case REC_TXA: case REC_TYA:
        line(b, "const uint32_t res = r->%s & 0x%Xu;", in.mnemonic == REC_TXA ? "X" : "Y", unsigned(a.mask));
        store_a(b, "res", a);
        set_nz(b, "res", a);
        break;
    case REC_TCD:
        line(b, "const uint32_t res = r->A;");
        line(b, "r->D = uint16_t(res);");
        set_nz(b, "res", width_of(16));
        break;
    case REC_TXS:
        if (rec_mode_e(in.mode))
            line(b, "r->S = uint16_t(0x0100u | (r->X & 0xFFu));");
        else
            line(b, "r->S = r->X;");
        break;
    case REC_XBA:
        line(b, "r->A = uint16_t((r->A >> 8) | (r->A << 8));");
        line(b, "const uint32_t res = r->A & 0xFFu;");
        set_nz(b, "res", width_of(8));
        break;
    case REC_XCE:
        // C is proven 0 (checked above): E takes it and C takes the old E.
        if (rec_mode_e(in.mode))
            line(b, "r->P = uint8_t(r->P | 0x01u);");
        line(b, "r->E = 0;");
        if (rec_mode_x8(in.mode))
            clear_index_high_bytes(b);
        break;
    default:
        break;
    }
}

void emit_status(Body& b)
{
    const RecInstruction& in = ins(b);
    uint32_t bits = in.operand & 0xFF;
    const bool emulation = rec_mode_e(in.mode) != 0;
    if (in.mnemonic == REC_REP) {
        if (emulation)
            bits &= 0xCF;  // M and X stay 1 in emulation mode
        line(b, "r->P = uint8_t(r->P & 0x%02Xu);", unsigned(~bits & 0xFF));
        return;
    }
    line(b, "r->P = uint8_t(r->P | 0x%02Xu);", unsigned(bits));
    if ((bits & 0x10) != 0 || emulation)
        clear_index_high_bytes(b);
}

void push(Body& b, const char* value)
{
    call(b, "scpu_push8(machine, ops, uint8_t(%s))", value);
}

void pull(Body& b, const char* name)
{
    line(b, "uint8_t %s = 0;", name);
    call(b, "scpu_pull8(machine, ops, &%s)", name);
}

void emit_stack(Body& b)
{
    const RecInstruction& in = ins(b);
    const Width a = a_width(b);
    const Width x = x_width(b);
    switch (in.mnemonic) {
    case REC_PHA: case REC_PHX: case REC_PHY: {
        const Width w = in.mnemonic == REC_PHA ? a : x;
        const char* reg = register_name(in.mnemonic);
        char value[32];
        if (w.bits == 16) {
            std::snprintf(value, sizeof value, "r->%s >> 8", reg);
            push(b, value);
        }
        std::snprintf(value, sizeof value, "r->%s", reg);
        push(b, value);
        break;
    }
    case REC_PHB: push(b, "r->DBR"); break;
    case REC_PHK: push(b, "r->PBR"); break;
    case REC_PHP: push(b, "r->P"); break;
    case REC_PHD:
        push(b, "r->D >> 8");
        push(b, "r->D");
        break;
    case REC_PLA: case REC_PLX: case REC_PLY: case REC_PLD: {
        const Width w = in.mnemonic == REC_PLA ? a : in.mnemonic == REC_PLD ? width_of(16) : x;
        if (w.bits == 16) {
            pull(b, "low");
            pull(b, "high");
            line(b, "const uint32_t res = (uint32_t(high) << 8) | low;");
        } else {
            pull(b, "low");
            line(b, "const uint32_t res = low;");
        }
        if (in.mnemonic == REC_PLA)
            store_a(b, "res", w);
        else
            line(b, "r->%s = uint16_t(res);", in.mnemonic == REC_PLD ? "D" : register_name(in.mnemonic));
        set_nz(b, "res", w);
        break;
    }
    case REC_PLB:
        pull(b, "low");
        line(b, "const uint32_t res = low;");
        line(b, "r->DBR = low;");
        set_nz(b, "res", width_of(8));
        break;
    case REC_PLP:
        pull(b, "status");
        line(b, "r->P = status;");
        after_status_load(b);
        break;
    default:
        break;
    }
}

// The continuation-set test that replaces the successor check after a
// return and a multi-mode PLP.
void continuation_test(Body& b, const char* reason)
{
    const RecFacts& f = b.c->facts;
    const uint32_t* members = b.program->members.data() + f.continuation_first;
    if (f.continuation_count == 1) {
        line(b, "if (scpu_context_key(machine) != 0x%08Xu)", unsigned(members[0]));
        line(b, "    return scpu_stop(machine, scpu_context_address(machine), %s);", reason);
        return;
    }
    if (f.continuation_count <= REC_SWITCHED_SET_LIMIT) {
        line(b, "switch (scpu_context_key(machine)) {");
        for (uint32_t i = 0; i < f.continuation_count; ++i)
            line(b, "case 0x%08Xu:", unsigned(members[i]));
        line(b, "    break;");
        line(b, "default:");
        line(b, "    return scpu_stop(machine, scpu_context_address(machine), %s);", reason);
        line(b, "}");
        return;
    }
    // A large set (the NMI return set holds tens of thousands of keys) is a
    // sorted constant array, emitted once for every case that has the same
    // set, and searched by halves.
    const uint32_t index = b.c->shared_set;
    const uint32_t size = index < b.program->shared_sets.size() ? b.program->shared_sets[index].count : 0;
    line(b, "{");
    line(b, "    const uint32_t live = scpu_context_key(machine);");
    line(b, "    uint32_t low = 0;");
    line(b, "    uint32_t high = %uu;", unsigned(size));
    line(b, "    while (low < high) {");
    line(b, "        const uint32_t middle = low + (high - low) / 2;");
    line(b, "        if (scpu_continuation_set_%u[middle] < live)", unsigned(index));
    line(b, "            low = middle + 1;");
    line(b, "        else");
    line(b, "            high = middle;");
    line(b, "    }");
    line(b, "    if (low == %uu || scpu_continuation_set_%u[low] != live)", unsigned(size), unsigned(index));
    line(b, "        return scpu_stop(machine, scpu_context_address(machine), %s);", reason);
    line(b, "}");
}

void successor_check(Body& b, uint32_t key)
{
    call(b, "scpu_check_successor(machine, 0x%08Xu)", unsigned(key));
}

void timing(Body& b, const char* count)
{
    line(b, "return scpu_charge_timing(machine, ops, %s);", count);
}

void store_pc(Body& b, uint32_t address)
{
    line(b, "r->PC = 0x%04Xu;", unsigned(address & 0xFFFF));
    line(b, "r->PBR = 0x%02Xu;", unsigned((address >> 16) & 0xFF));
}

const char* branch_condition(RecMnemonic m)
{
    switch (m) {
    case REC_BCC: return "(r->P & 0x01u) == 0";
    case REC_BCS: return "(r->P & 0x01u) != 0";
    case REC_BEQ: return "(r->P & 0x02u) != 0";
    case REC_BNE: return "(r->P & 0x02u) == 0";
    case REC_BMI: return "(r->P & 0x80u) != 0";
    case REC_BPL: return "(r->P & 0x80u) == 0";
    case REC_BVS: return "(r->P & 0x40u) != 0";
    default: return "false";
    }
}

void emit_branch(Body& b)
{
    const RecInstruction& in = ins(b);
    const RecFacts& f = b.c->facts;
    const char* condition = branch_condition(in.mnemonic);
    const uint32_t next = rec_decode_next_address(&in);
    const uint32_t target = (f.successor >> 3);
    char count[16];
    const bool extra = rec_mode_e(in.mode) && ((next >> 8) & 0xFF) != ((target >> 8) & 0xFF);
    std::snprintf(count, sizeof count, "%uu", extra ? 4u : 3u);
    char negated[64];
    std::snprintf(negated, sizeof negated, "!(%s)", condition);
    if (f.branch_proof == REC_BRANCH_ONLY_TAKEN) {
        stop(b, negated, "SCPU_REASON_PROVED_BRANCH_STATUS_VIOLATION");
        store_pc(b, target);
        successor_check(b, f.successor);
        timing(b, count);
        return;
    }
    if (f.branch_proof == REC_BRANCH_ONLY_NOT_TAKEN) {
        stop(b, condition, "SCPU_REASON_PROVED_BRANCH_STATUS_VIOLATION");
        store_pc(b, next);
        successor_check(b, f.not_taken);
        timing(b, "2u");
        return;
    }
    line(b, "if (%s) {", condition);
    line(b, "    r->PC = 0x%04Xu;", unsigned(target & 0xFFFF));
    line(b, "    r->PBR = 0x%02Xu;", unsigned(target >> 16));
    line(b, "    if (scpu_check_successor(machine, 0x%08Xu) != 0)", unsigned(f.successor));
    line(b, "        return 2;");
    line(b, "    return scpu_charge_timing(machine, ops, %s);", count);
    line(b, "}");
    store_pc(b, next);
    successor_check(b, f.not_taken);
    timing(b, "2u");
}

void emit_control(Body& b)
{
    const RecInstruction& in = ins(b);
    const RecFacts& f = b.c->facts;
    char count[16];
    std::snprintf(count, sizeof count, "%uu", unsigned(b.c->row.base_cycles));
    switch (in.mnemonic) {
    case REC_BRA: case REC_BRL: case REC_JMP:
        store_pc(b, f.successor >> 3);
        successor_check(b, f.successor);
        timing(b, count);
        return;
    case REC_JSR: {
        const uint32_t last = (pc_of(b) + 2) & 0xFFFF;
        call(b, "scpu_push8(machine, ops, 0x%02Xu)", unsigned(last >> 8));
        call(b, "scpu_push8(machine, ops, 0x%02Xu)", unsigned(last & 0xFF));
        store_pc(b, f.successor >> 3);
        successor_check(b, f.successor);
        timing(b, count);
        return;
    }
    case REC_JSL: {
        const uint32_t last = (pc_of(b) + 3) & 0xFFFF;
        call(b, "scpu_push8(machine, ops, r->PBR)");
        call(b, "scpu_push8(machine, ops, 0x%02Xu)", unsigned(last >> 8));
        call(b, "scpu_push8(machine, ops, 0x%02Xu)", unsigned(last & 0xFF));
        store_pc(b, f.successor >> 3);
        successor_check(b, f.successor);
        timing(b, count);
        return;
    }
    case REC_RTS:
        pull(b, "low");
        pull(b, "high");
        line(b, "r->PC = uint16_t(((uint32_t(high) << 8) | low) + 1u);");
        continuation_test(b, "SCPU_REASON_UNPROVED_RTS_CONTINUATION");
        timing(b, count);
        return;
    case REC_RTL: {
        static const char* const kNames[] = {"low", "high", "bank"};
        for (const char* name : kNames) {
            line(b, "uint8_t %s = 0;", name);
            line(b, "r->S = uint16_t(r->S + 1u);");
            call(b, "scpu_read8(machine, ops, r->S, &%s)", name);
        }
        line(b, "r->PC = uint16_t(((uint32_t(high) << 8) | low) + 1u);");
        line(b, "r->PBR = bank;");
        continuation_test(b, "SCPU_REASON_UNPROVED_RTL_CONTINUATION");
        timing(b, count);
        return;
    }
    case REC_RTI: {
        const bool native = !rec_mode_e(in.mode);
        pull(b, "status");
        pull(b, "low");
        pull(b, "high");
        if (native)
            pull(b, "bank");
        line(b, "r->P = status;");
        after_status_load(b);
        line(b, "r->PC = uint16_t((uint32_t(high) << 8) | low);");
        if (native)
            line(b, "r->PBR = bank;");
        continuation_test(b, "SCPU_REASON_UNPROVED_NMI_RTI_CONTINUATION");
        timing(b, count);
        return;
    }
    default:
        return;
    }
}

// The informational cycle count of a straight-line case: the row's base and
// the additions the plan makes at run time (direct-page low byte, page
// crossing of an 8-bit index).
std::string straight_count(const Body& b)
{
    const AdmittedContext& row = b.c->row;
    char text[160];
    std::snprintf(text, sizeof text, "%uu", unsigned(row.base_cycles));
    std::string count = text;
    if (row.timing_flags & PLAN_DIRECT_PAGE)
        count += " + ((r->D & 0xFFu) != 0 ? 1u : 0u)";
    if (row.timing_flags & PLAN_INDEX_PAGE_CROSS) {
        const unsigned base = unsigned(row.operand & 0xFFFF);
        std::snprintf(text, sizeof text, " + (((((0x%04Xu + r->%s) & 0xFFFFu) ^ 0x%04Xu) & 0xFF00u) != 0 ? 1u : 0u)", base,
                      ins(b).form == REC_FORM_ABSOLUTE_Y ? "Y" : "X", base);
        count += text;
    }
    return count;
}

void emit_body(Body& b)
{
    const RecInstruction& in = ins(b);
    const RecMnemonic m = in.mnemonic;

    // 1. Code guard.
    call(b, "scpu_guard_source(machine, ops, 0x%06Xu, scpu_source_bytes_%08X, %u)", unsigned(in.address),
         unsigned(b.c->row.key), unsigned(in.length));
    // 2. Proof checks.
    if (rec_row_is_absolute_data(&in))
        stop(b, "r->DBR != 0", "SCPU_REASON_DBR_ZERO_PROOF_VIOLATION");
    if (m == REC_XCE)
        stop(b, "(r->P & 0x01u) != 0", "SCPU_REASON_PROVED_XCE_CARRY_VIOLATION");
    if (rec_row_is_conditional_branch(m)) {
        emit_branch(b);
        return;
    }
    switch (m) {
    case REC_BRA: case REC_BRL: case REC_JMP: case REC_JSR: case REC_JSL: case REC_RTS: case REC_RTL:
    case REC_RTI:
        emit_control(b);
        return;
    default:
        break;
    }

    // 3 to 5. Address, accesses and register effects.
    switch (m) {
    case REC_LDA: case REC_LDX: case REC_LDY: emit_load(b); break;
    case REC_STA: case REC_STX: case REC_STY: case REC_STZ: emit_store(b); break;
    case REC_AND: case REC_ORA: case REC_EOR: emit_logic(b); break;
    case REC_ADC: case REC_SBC: emit_arithmetic(b); break;
    case REC_CMP: case REC_CPX: case REC_CPY: emit_compare(b); break;
    case REC_ASL: case REC_LSR: case REC_ROL: case REC_ROR: case REC_INC: case REC_DEC: emit_shift(b); break;
    case REC_REP: case REC_SEP: emit_status(b); break;
    default:
        if (in.form == REC_FORM_STACK)
            emit_stack(b);
        else
            emit_implied(b);
        break;
    }

    // 6. PC and PBR.
    store_pc(b, rec_decode_next_address(&in));
    // 7. Successor, or the continuation set of a multi-mode PLP.
    if (rec_facts_uses_continuation(&in, &b.c->facts))
        continuation_test(b, "SCPU_REASON_UNPROVED_SUCCESSOR_CONTEXT");
    else
        successor_check(b, b.c->facts.successor);
    // 8. Timing.
    timing(b, straight_count(b).c_str());
}

void open_namespace(const RecEmitOptions* options, std::string* out)
{
    if (options != nullptr && options->name_space != nullptr && options->name_space[0] != '\0')
        put(out, "namespace %s {\n\n", options->name_space);
}

void close_namespace(const RecEmitOptions* options, std::string* out)
{
    if (options != nullptr && options->name_space != nullptr && options->name_space[0] != '\0')
        put(out, "} // namespace %s\n", options->name_space);
}

bool namespaced(const RecEmitOptions* options)
{
    return options != nullptr && options->name_space != nullptr && options->name_space[0] != '\0';
}

void page_signature(uint32_t page, std::string* out)
{
    put(out, "int scpu_page_%04X(Machine* machine, const ScpuOps* ops)", unsigned(page & 0xFFFF));
}

} // namespace

void rec_emit_preamble(std::string* out)
{
    if (out == nullptr)
        return;
    out->append("// Generated by portavel-recompile; do not edit.\n"
                "#include \"core/scpu.h\"\n\n");
}

std::string rec_emit_page_file_name(uint32_t page)
{
    char name[32];
    std::snprintf(name, sizeof name, "scpu_page_%04X.cpp", unsigned(page & 0xFFFF));
    return name;
}

void rec_emit_case(const RecProgram* program, const RecCase* one, std::string* out)
{
    if (program == nullptr || one == nullptr || out == nullptr)
        return;
    const RecInstruction& in = one->instruction;
    char text[48];
    rec_decode_disassemble(&in, text, sizeof text);
    put(out, "    // %02X:%04X %-6s %-16s [", unsigned(in.address >> 16), unsigned(in.address & 0xFFFF),
        rec_decode_mode_name(in.mode), text);
    for (uint32_t i = 0; i < in.length; ++i)
        put(out, i == 0 ? "%02X" : " %02X", unsigned(in.bytes[i]));
    put(out, "]\n    case 0x%08Xu: {\n", unsigned(one->row.key));
    Body b{out, one, program};
    emit_body(b);
    out->append("    }\n");
}

void rec_emit_page(const RecProgram* program, uint32_t page, const RecEmitOptions* options, std::string* out)
{
    if (program == nullptr || out == nullptr)
        return;
    size_t first = program->cases.size();
    size_t end = first;
    for (size_t i = 0; i < program->cases.size(); ++i) {
        if ((program->cases[i].row.address >> 8) == page) {
            if (first == program->cases.size())
                first = i;
            end = i + 1;
        }
    }
    if (first == end)
        return;
    open_namespace(options, out);
    // The shared sets this page searches, defined once beside the tables.
    std::vector<uint32_t> used;
    for (size_t i = first; i < end; ++i)
        if (program->cases[i].shared_set < program->shared_sets.size())
            used.push_back(program->cases[i].shared_set);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (uint32_t index : used)
        put(out, "extern const uint32_t scpu_continuation_set_%u[%u];\n", unsigned(index),
            unsigned(program->shared_sets[index].count));
    if (!used.empty())
        out->append("\n");
    for (size_t i = first; i < end; ++i) {
        const RecCase& c = program->cases[i];
        put(out, "static const uint8_t scpu_source_bytes_%08X[%u] = {", unsigned(c.row.key),
            unsigned(c.instruction.length));
        for (uint32_t k = 0; k < c.instruction.length; ++k)
            put(out, k == 0 ? "0x%02X" : ", 0x%02X", unsigned(c.instruction.bytes[k]));
        out->append("};\n");
    }
    put(out, "\n// Page $%02X:%02X00.\n", unsigned(page >> 8), unsigned(page & 0xFF));
    page_signature(page, out);
    out->append("\n{\n"
                "    if (machine == nullptr)\n"
                "        return 2;\n"
                "    ScpuRegisters* const r = reinterpret_cast<ScpuRegisters*>(machine);\n"
                "    switch (scpu_context_key(machine)) {\n");
    for (size_t i = first; i < end; ++i)
        rec_emit_case(program, &program->cases[i], out);
    out->append("    default:\n"
                "        return 1;\n"
                "    }\n"
                "}\n\n");
    close_namespace(options, out);
}

void rec_emit_tables(const RecProgram* program, const RecEmitOptions* options, std::string* out)
{
    if (program == nullptr || out == nullptr)
        return;
    const std::vector<uint32_t> pages = rec_program_pages(program);
    const bool own = !namespaced(options);
    open_namespace(options, out);
    for (uint32_t page : pages) {
        page_signature(page, out);
        out->append(";\n");
    }
    // Each large continuation set once, sorted, for every case that searches it.
    for (size_t index = 0; index < program->shared_sets.size(); ++index) {
        const RecSharedSet& set = program->shared_sets[index];
        put(out, "\nextern const uint32_t scpu_continuation_set_%u[%u] = {\n", unsigned(index), unsigned(set.count));
        const uint32_t* members = program->shared_members.data() + set.first;
        for (uint32_t i = 0; i < set.count; ++i) {
            if (i % 8 == 0)
                out->append("   ");
            put(out, " 0x%08Xu,", unsigned(members[i]));
            if (i % 8 == 7 || i + 1 == set.count)
                out->append("\n");
        }
        out->append("};\n");
    }
    out->append("\n// One row per case, sorted by key.\n");
    const size_t count = program->cases.size();
    if (count > 0) {
        put(out, "%sconst AdmittedContext %s[%u] = {\n", own ? "static " : "extern ",
            own ? "scpu_admitted_rows" : "admitted_contexts", unsigned(count));
        for (const RecCase& c : program->cases) {
            const AdmittedContext& r = c.row;
            put(out, "    {0x%08Xu, 0x%06Xu, 0x%06Xu, 0x%04Xu, 0x%02X, %u, %u, %u},\n", unsigned(r.key),
                unsigned(r.address), unsigned(r.operand), unsigned(r.timing_flags), unsigned(r.opcode),
                unsigned(r.length), unsigned(r.pointer_reads), unsigned(r.base_cycles));
        }
        out->append("};\n");
    }
    if (own) {
        put(out, "extern const AdmittedContext* const scpu_admitted_context_table = %s;\n",
            count > 0 ? "scpu_admitted_rows" : "nullptr");
        put(out, "extern const uint32_t scpu_admitted_context_count = %u;\n\n", unsigned(count));
        // The dense table from page key to page function.
        const uint32_t entries = pages.empty() ? 0 : pages.back() + 1;
        if (entries > 0) {
            put(out, "static const ScpuPageFunction scpu_page_rows[%u] = {\n", unsigned(entries));
            size_t next = 0;
            for (uint32_t page = 0; page < entries; ++page) {
                if (page % 8 == 0)
                    out->append("   ");
                if (next < pages.size() && pages[next] == page) {
                    put(out, " scpu_page_%04X,", unsigned(page));
                    ++next;
                } else {
                    out->append(" nullptr,");
                }
                if (page % 8 == 7 || page + 1 == entries)
                    out->append("\n");
            }
            out->append("};\n");
        }
        put(out, "extern const ScpuPageFunction* const scpu_page_functions = %s;\n",
            entries > 0 ? "scpu_page_rows" : "nullptr");
        put(out, "extern const uint32_t scpu_page_function_count = %u;\n", unsigned(entries));
    } else {
        put(out, "extern const uint32_t admitted_context_count = %u;\n\n", unsigned(count));
        if (!pages.empty()) {
            put(out, "extern const uint32_t page_keys[%u] = {\n", unsigned(pages.size()));
            for (uint32_t page : pages)
                put(out, "    0x%04Xu,\n", unsigned(page));
            out->append("};\n");
            put(out, "extern const ScpuPageFunction page_functions[%u] = {\n", unsigned(pages.size()));
            for (uint32_t page : pages)
                put(out, "    scpu_page_%04X,\n", unsigned(page));
            out->append("};\n");
        }
        put(out, "extern const uint32_t page_count = %u;\n\n", unsigned(pages.size()));
    }
    close_namespace(options, out);
}

void rec_emit_program(const RecProgram* program, const RecEmitOptions* options, std::string* out)
{
    if (program == nullptr || out == nullptr)
        return;
    rec_emit_preamble(out);
    for (uint32_t page : rec_program_pages(program))
        rec_emit_page(program, page, options, out);
    rec_emit_tables(program, options, out);
}
