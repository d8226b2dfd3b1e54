// Steps chosen by instruction kind held to the program's figures: see
// rec_case_kinds.h.
#include "recompiler/rec_case_kinds.h"

#include <vector>

namespace {

// The five modes of the S-CPU as a mask of mode bits (bit m for mode m).
constexpr uint32_t kAllModes = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 7);

bool has_bit(const uint64_t* bits, uint32_t i)
{
    return i < 128 && ((bits[i / 64] >> (i % 64)) & 1);
}

// The forms the instruction set has for a mnemonic.
uint32_t forms_of(RecMnemonic mnemonic)
{
    uint32_t forms = 0;
    for (uint32_t opcode = 0; opcode < 256; ++opcode) {
        const RecOpcode op = rec_decode_opcode(uint8_t(opcode));
        if (op.mnemonic == mnemonic)
            forms |= 1u << op.form;
    }
    return forms;
}

// Whether every instruction the figure's class matches has the kind's
// mnemonic and form: the kind's own mnemonic, JML for JMP's long form, and
// the mnemonics outside the instruction set (which match nothing) may be
// named, with the kind's form and any the mnemonic does not have (PHA *
// is PHA stack); any other mnemonic or form makes the count say nothing of
// the kind.
bool names_the_kind_alone(const RecFigureSubject& s, const RecStepKind& kind)
{
    const uint32_t forms = s.forms & forms_of(kind.mnemonic);
    if (forms != (1u << kind.form))
        return false;
    bool named = false;
    for (uint32_t m = 0; m < 128; ++m) {
        if (!has_bit(s.mnemonics, m))
            continue;
        const bool own = m == kind.mnemonic && m != REC_NONE;
        const bool jml = m == REC_FIGURE_JML && kind.mnemonic == REC_JMP && kind.form == REC_FORM_LONG;
        if (own || jml)
            named = true;
        else if (m <= REC_FIGURE_JML)
            return false;
    }
    return named;
}

// The modes the figure's contexts are in: all five for a `class` line, its
// mode or width for a `class-mode` line, and for a `width` line those in
// which the kind's instruction has the data width it counts.
uint32_t modes_of_figure(const RecFigure& f, const RecStepKind& kind)
{
    if (f.kind == REC_FIGURE_CLASS)
        return kAllModes;
    if (f.kind == REC_FIGURE_CLASS_MODE)
        return rec_figures_class_modes(f.subject.value);
    uint32_t modes = 0;
    for (uint32_t m = 0; m < 8; ++m) {
        if (!((kAllModes >> m) & 1))
            continue;
        RecInstruction in{};
        in.mnemonic = kind.mnemonic;
        in.form = kind.form;
        in.mode = m;
        if (rec_decode_operation_width(&in) == f.subject.width)
            modes |= 1u << m;
    }
    return modes;
}

} // namespace

std::vector<uint32_t> rec_case_kinds_scope_modes(const RecFigures* figures)
{
    if (figures == nullptr)
        return {};
    const size_t n = figures->scopes.size();
    std::vector<uint32_t> modes(n, kAllModes), given(n, 0), sum(n, 0);
    std::vector<int64_t> contexts(n, -1);
    for (const RecFigure& f : figures->figures) {
        if (f.stated || f.scope >= n || f.value.empty())
            continue;
        if (f.kind == REC_FIGURE_CONTEXTS)
            contexts[f.scope] = f.value[0];
        if (f.kind == REC_FIGURE_MODE && f.subject.value < 8) {
            given[f.scope] |= 1u << f.subject.value;
            sum[f.scope] += f.value[0];
            if (f.value[0] == 0)
                modes[f.scope] &= ~(1u << f.subject.value);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (contexts[i] >= 0 && sum[i] == contexts[i])
            modes[i] &= given[i];
        const std::vector<RecAddressRange>& pieces = figures->scopes[i].pieces;
        if (pieces.size() != 1 || (pieces[0].first & 0xFF) != 0 || pieces[0].last != pieces[0].first + 0xFF)
            continue;
        const auto page = figures->page_modes_index.find(pieces[0].first >> 8);
        if (page == figures->page_modes_index.end())
            continue;
        uint32_t held = 0;
        for (uint32_t m = 0; m < 8; ++m)
            if (figures->page_modes[page->second].by_mode[m] != 0)
                held |= 1u << m;
        modes[i] &= held;
    }
    return modes;
}

namespace {

bool inside(const RecFigureScope& scope, const RecStepKind& kind)
{
    if (scope.pieces.empty())
        return false;
    for (const RecAddressRange& piece : scope.pieces)
        if (piece.first < kind.first || piece.last > kind.last)
            return false;
    return true;
}

int stated_in(const RecFigures* figures, const std::vector<uint32_t>& scope_modes, const RecStepKind& kind,
              std::string* where)
{
    uint32_t takes = 0;
    for (uint32_t m = 0; m < 8; ++m)
        if (((kAllModes >> m) & 1) && rec_cases_kind_mode_matches(kind.mode, m))
            takes |= 1u << m;
    for (const RecFigure& f : figures->figures) {
        const bool of_class =
            f.kind == REC_FIGURE_CLASS || f.kind == REC_FIGURE_WIDTH || f.kind == REC_FIGURE_CLASS_MODE;
        const bool some = f.any ? f.kind == REC_FIGURE_CLASS_MODE : !f.value.empty() && f.value[0] != 0;
        if (f.stated || !of_class || !some || f.scope >= figures->scopes.size())
            continue;
        if (!names_the_kind_alone(f.subject, kind) || !inside(figures->scopes[f.scope], kind))
            continue;
        const uint32_t modes = modes_of_figure(f, kind) & scope_modes[f.scope];
        if (modes != 0 && (modes & ~takes) == 0) {
            if (where != nullptr)
                *where = f.where;
            return 1;
        }
    }
    return 0;
}

} // namespace

int rec_case_kinds_stated(const RecFigures* figures, const RecStepKind* kind, std::string* where)
{
    if (figures == nullptr || kind == nullptr)
        return 0;
    return stated_in(figures, rec_case_kinds_scope_modes(figures), *kind, where);
}

uint32_t rec_case_kinds_hold(RecCaseFile* file, const RecFigures* figures)
{
    if (file == nullptr || figures == nullptr)
        return 0;
    const std::vector<uint32_t> scope_modes = rec_case_kinds_scope_modes(figures);
    uint32_t refused = 0;
    std::vector<RecCase> kept;
    kept.reserve(file->cases.size());
    for (RecCase& c : file->cases) {
        if (c.kind != REC_CASE_STEP || !c.step.by_kind.given || stated_in(figures, scope_modes, c.step.by_kind, nullptr)) {
            kept.push_back(std::move(c));
            continue;
        }
        file->refusals.push_back(c.file + " line " + std::to_string(c.line) + ": \"" + c.name + "\": no figure states " +
                                 rec_cases_kind_text(c.step.by_kind) +
                                 " present (a compared class, width or class-mode line of that mnemonic and form alone, "
                                 "in a scope inside the range, whose contexts are all in the modes it takes)");
        ++refused;
    }
    file->cases = std::move(kept);
    return refused;
}
