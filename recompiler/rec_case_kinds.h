// The program's figures behind the case files' steps chosen by instruction
// kind (`step "name" any MNEMONIC FORM MODE|WIDTH|* in RANGE`). Such a step
// runs at the first context of its kind in its range, and fails when the
// range holds none; on the user's good image that failure would be the
// data's, not the image's. So the kind must be stated present by the
// program's own figures, with or without an image: a `class`, `width` or
// `class-mode` line that is compared (not `stated`), counts at least one,
// names the step's mnemonic and form alone (JML stands for JMP's long form),
// lies in a scope whose every piece is inside the step's range, and whose
// contexts all fall in the modes the step takes: a `class-mode` line's by its
// mode or width, a `width` line's by the modes in which the instruction has
// that width, each narrowed by the modes its scope can hold (a `mode M 0`
// line, the modes left out when the scope's `mode` lines add up to its
// `contexts`, or a one-page scope's `page-modes`).
#pragma once

#include "recompiler/rec_cases.h"
#include "recompiler/rec_figures.h"

#include <cstdint>
#include <string>
#include <vector>

// The modes each scope's contexts can be in (bit m for mode m), by what its
// compared figures say: a mode counted 0 is not among them; when the
// scope's `mode` lines add up to its `contexts`, the modes left out are not
// either (none for `contexts 0`); a one-page scope's `page-modes` line gives
// them exactly. One entry per scope of figures->scopes; empty for a null
// record.
std::vector<uint32_t> rec_case_kinds_scope_modes(const RecFigures* figures);

// The figure that states the step's kind present, into *where ("FILE line
// N"): 1 when there is one, 0 when none does (or a record is null).
int rec_case_kinds_stated(const RecFigures* figures, const RecStepKind* kind, std::string* where);

// Hold every step chosen by kind of the file to the figures: each one that
// no figure states is taken out of file->cases and refused, naming its file,
// line and kind, in file->refusals. Answers the number refused; a null
// record refuses nothing.
uint32_t rec_case_kinds_hold(RecCaseFile* file, const RecFigures* figures);
