// The program's figures behind the keys that the case files' steps name.
// A step keyed to an address and a mode runs at that context and fails when
// the program does not admit it there; on the user's good image that failure
// would be the data's, not the image's. So every key a step names, its own
// and the context of its expected stop, must be decided by the program's own
// figures, with or without an image:
// - a key the step expects to be a case is accepted when a compared figure
//   gives the address's exact modes with that mode among them (`modes`,
//   `entry`, `transfer-entry`, a `mode-run` over the address), names the key
//   itself (`continuation KEY N` with N above 0, a proven `branch` fact), or
//   the page's `page-modes`, or a scope around the address, admits that
//   mode alone (a scope's modes as rec_case_kinds_scope_modes gives them:
//   its `mode` lines, `contexts 0` for none; none before its `first` or
//   after its `last` address);
// - a key the step expects to be no case (a stop UNKNOWN_SCPU_CONTEXT at it)
//   is accepted when such a figure, the page's `page-modes` or a scope
//   around the address leaves the mode out, or the address is none the ROM
//   holds ($0000-$7FFF of a bank, or work RAM's banks);
// - a `*` key (the one mode the context list admits) is accepted unless a
//   figure gives the address other than one mode, or its page or a scope
//   around it admits no context.
// A figure that leaves the key's mode out refuses a key expected to be a
// case. The context of a continuation or successor stop is the key the step
// itself restores (the address it pulls or runs on to, in the mode it sets),
// which no figure decides; what holds it is the claim on the set.
#pragma once

#include "recompiler/rec_analysis.h"
#include "recompiler/rec_cases.h"
#include "recompiler/rec_figures.h"

#include <cstdint>
#include <string>

// Whether the figures decide the key: 1 when they do, with the line that
// decides it in *where ("FILE line N", or "page BB:PP" for the page's
// modes); 0 with *why (the reason, in words) when they do not or when they
// contradict it. expect_case: 1 the step expects the key to be a case, 0 no
// case. A null record decides nothing; a null facts record names no branch.
int rec_case_keys_decided(const RecFigures* figures, const RecProgramFacts* facts, uint32_t key, int expect_case,
                          std::string* where, std::string* why);

// Hold every key of every step of the file (not the steps chosen by kind,
// which rec_case_kinds holds) to the figures: each step with a key they do
// not decide is taken out of file->cases and refused, naming its file, line,
// key and reason, in file->refusals. Answers the number refused; a null file
// or figures record refuses nothing.
uint32_t rec_case_keys_hold(RecCaseFile* file, const RecFigures* figures, const RecProgramFacts* facts);
