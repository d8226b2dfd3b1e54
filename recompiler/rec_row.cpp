// Admitted-context rows.
#include "recompiler/rec_row.h"

#include "core/scpu.h"

namespace {

int is_shift_or_step(RecMnemonic m)
{
    return m == REC_ASL || m == REC_LSR || m == REC_ROL || m == REC_ROR || m == REC_INC || m == REC_DEC;
}

int is_push(RecMnemonic m)
{
    return m == REC_PHA || m == REC_PHB || m == REC_PHD || m == REC_PHK || m == REC_PHP || m == REC_PHX ||
           m == REC_PHY;
}

int is_pull_or_return(RecMnemonic m)
{
    return m == REC_PLA || m == REC_PLB || m == REC_PLD || m == REC_PLP || m == REC_PLX || m == REC_PLY ||
           m == REC_RTS || m == REC_RTL || m == REC_RTI;
}

int is_indexed_absolute(RecForm form)
{
    return form == REC_FORM_ABSOLUTE_X || form == REC_FORM_ABSOLUTE_Y;
}

} // namespace

int rec_row_is_conditional_branch(RecMnemonic m)
{
    return m == REC_BCC || m == REC_BCS || m == REC_BEQ || m == REC_BMI || m == REC_BNE || m == REC_BPL ||
           m == REC_BVS;
}

int rec_row_is_memory_rmw(const RecInstruction* in)
{
    // The form has to be checked too, because the same mnemonics also work on the accumulator,
    // where there is no memory to write back.
    return in != nullptr && is_shift_or_step(in->mnemonic) &&
           (in->form == REC_FORM_DIRECT || in->form == REC_FORM_ABSOLUTE || in->form == REC_FORM_ABSOLUTE_X);
}

int rec_row_is_store(RecMnemonic m)
{
    return m == REC_STA || m == REC_STX || m == REC_STY || m == REC_STZ;
}

int rec_row_is_absolute_data(const RecInstruction* in)
{
    // JMP and JSR can have the absolute form as well, but their operand is a code target, not a
    // data address.
    if (in == nullptr || in->mnemonic == REC_JMP || in->mnemonic == REC_JSR)
        return 0;
    return in->form == REC_FORM_ABSOLUTE || is_indexed_absolute(in->form);
}

uint32_t rec_row_timing_flags(const RecInstruction* in)
{
    if (in == nullptr)
        return 0;
    const RecMnemonic m = in->mnemonic;
    uint32_t flags = 0;
    // Whether direct page access costs an extra cycle depends on the low byte of D, which is not
    // part of the key, so it is flagged here and left out of the base cycles.
    if (in->form == REC_FORM_DIRECT || in->form == REC_FORM_DIRECT_INDIRECT_LONG ||
        in->form == REC_FORM_DIRECT_INDIRECT_LONG_Y)
        flags |= PLAN_DIRECT_PAGE;
    if (is_indexed_absolute(in->form)) {
        // An indexed read with 8-bit index registers pays the extra cycle only when the index
        // crosses a page, which is known at run time. Stores, read-modify-writes and reads with
        // 16-bit indexes always pay it, so rec_row_base_cycles already counts it for them. The two
        // functions must agree on this split.
        const int read = !rec_row_is_store(m) && !rec_row_is_memory_rmw(in);
        if (read && rec_mode_x8(in->mode))
            flags |= PLAN_INDEX_PAGE_CROSS;
        else
            flags |= PLAN_INDEX_IO;
    }
    // Both extra cycles, for a branch taken and for crossing a page in emulation mode, depend on
    // run time state, so the base count is that of a branch not taken.
    if (rec_row_is_conditional_branch(m))
        flags |= PLAN_BRANCH | PLAN_BRANCH_EMULATION_PAGE;
    if (m == REC_JSL)
        flags |= PLAN_LONG_CALL;
    if (is_push(m) || m == REC_JSR)
        flags |= PLAN_IO_BEFORE_WRITE;
    if (is_pull_or_return(m))
        flags |= PLAN_IO2_BEFORE_READ;
    // RTS also has the two internal cycles flagged above: one fetch, two internal, two pulls and
    // this last one make its 6 base cycles.
    if (m == REC_RTS)
        flags |= PLAN_IO_AT_END;
    if (in->form == REC_FORM_IMPLIED || in->form == REC_FORM_ACCUMULATOR)
        flags |= PLAN_IO_AFTER_FETCH;
    if (m == REC_XBA)
        flags |= PLAN_IO2_AFTER_FETCH;
    if (m == REC_REP || m == REC_SEP)
        flags |= PLAN_STATUS_IO;
    if (m == REC_BRA)
        flags |= PLAN_BRANCH_ALWAYS;
    if (m == REC_BRL)
        flags |= PLAN_LONG_BRANCH;
    if (rec_row_is_memory_rmw(in))
        flags |= PLAN_RMW_IO;
    return flags;
}

uint8_t rec_row_base_cycles(const RecInstruction* in)
{
    if (in == nullptr)
        return 0;
    const RecMnemonic m = in->mnemonic;
    // Each is 1 when the registers are 16 bits wide, so it can be added directly as the cycle for
    // the extra byte moved.
    const uint32_t m16 = rec_mode_m8(in->mode) ? 0 : 1;
    const uint32_t x16 = rec_mode_x8(in->mode) ? 0 : 1;
    const uint32_t w16 = rec_decode_data_width(in) == 16 ? 1 : 0;
    const int rmw = rec_row_is_memory_rmw(in);
    switch (in->form) {
    case REC_FORM_IMPLIED:
        return m == REC_XBA ? 3 : 2;
    case REC_FORM_ACCUMULATOR:
        return 2;
    case REC_FORM_STACK:
        switch (m) {
        case REC_PHA: return uint8_t(3 + m16);
        case REC_PHX: case REC_PHY: return uint8_t(3 + x16);
        case REC_PHB: case REC_PHK: case REC_PHP: return 3;
        case REC_PHD: return 4;
        case REC_PLA: return uint8_t(4 + m16);
        case REC_PLX: case REC_PLY: return uint8_t(4 + x16);
        case REC_PLB: case REC_PLP: return 4;
        case REC_PLD: return 5;
        case REC_RTS: case REC_RTL: return 6;
        // Native mode also pulls the program bank, one byte more than emulation mode.
        case REC_RTI: return uint8_t(rec_mode_e(in->mode) ? 6 : 7);
        default: return 0;
        }
    case REC_FORM_IMMEDIATE:
        if (m == REC_REP || m == REC_SEP)
            return 3;
        return uint8_t(2 + w16);
    case REC_FORM_DIRECT:
        // A 16-bit read-modify-write moves the extra byte twice, once reading and once writing,
        // hence the doubled term: INC on direct page takes 5 cycles with 8-bit data and 7 with
        // 16-bit, while a plain load goes from 3 to 4.
        return uint8_t(rmw ? 5 + 2 * m16 : 3 + w16);
    case REC_FORM_DIRECT_INDIRECT_LONG:
    case REC_FORM_DIRECT_INDIRECT_LONG_Y:
        return uint8_t(6 + m16);
    case REC_FORM_ABSOLUTE:
        if (m == REC_JMP)
            return 3;
        if (m == REC_JSR)
            return 6;
        return uint8_t(rmw ? 6 + 2 * m16 : 4 + w16);
    case REC_FORM_ABSOLUTE_X:
    case REC_FORM_ABSOLUTE_Y:
        if (rmw)
            return uint8_t(7 + 2 * m16);
        if (rec_row_is_store(m))
            return uint8_t(5 + m16);
        // x16 stands for the index cycle that 16-bit indexes always cost. A load with 16-bit data
        // and indexes takes 4 + 1 + 1 = 6; with 8-bit indexes a page crossing is left to
        // PLAN_INDEX_PAGE_CROSS.
        return uint8_t(4 + w16 + x16);
    case REC_FORM_LONG:
        if (m == REC_JMP)
            return 4;
        if (m == REC_JSL)
            return 8;
        return uint8_t(5 + m16);
    case REC_FORM_LONG_X:
        return uint8_t(5 + m16);
    case REC_FORM_RELATIVE:
        // BRA is always taken, so its 3 includes the cycle that a conditional branch adds only
        // when taken.
        return m == REC_BRA ? 3 : 2;
    case REC_FORM_RELATIVE_LONG:
        return 4;
    default:
        return 0;
    }
}

AdmittedContext rec_row_build(const RecInstruction* in)
{
    AdmittedContext row{};
    if (in == nullptr)
        return row;
    row.key = scpu_make_context(in->address, in->mode);
    row.address = in->address & 0xFFFFFF;
    row.operand = in->operand & 0xFFFFFF;
    row.timing_flags = rec_row_timing_flags(in);
    row.opcode = in->opcode;
    row.length = in->length;
    // The long pointer is three bytes. These reads are already within the base of 6: two fetches,
    // three pointer bytes and one data byte.
    row.pointer_reads = (in->form == REC_FORM_DIRECT_INDIRECT_LONG || in->form == REC_FORM_DIRECT_INDIRECT_LONG_Y)
                            ? 3
                            : 0;
    row.base_cycles = rec_row_base_cycles(in);
    return row;
}
