// The consistency of a program's data on its own, with no image: the
// figures a text gives must add up, so that an editing or transcription
// fault shows in a test before an image is ever refused for it.
//
// What is held against what (figures marked stated are left out):
// - A page's own figures are those of its one-page scope, with its `page`
//   line as its contexts and its `page-modes` line as its five mode
//   figures; two of them that differ are a fault.
// - The additive figures of any other scope (the program, a range) equal
//   the sum over the pages inside it when every known page inside it gives
//   the figure, and are at least that sum when only some do. Additive:
//   contexts, mode, addresses, multi-mode, dbr-sites, branches, proven,
//   returns, straddles, pointer-reads, nmi-outside, copies, successor-keys,
//   continuation-members, continuation-sets, flag, flags-none, cycles,
//   service, service-sites, class, width, register, nmi-set, nmi-mended,
//   nmi-rule-set, nmi-mode, nmi-rule-addresses, nmi-outside-addresses,
//   rep-sep, page-leaving, routine, nmi-only, nmi-only-mode,
//   nmi-per-call-set, nmi-join-only; and pages, the count of known pages
//   inside it.
// - Within one scope: the five modes add up to the contexts (at most the
//   contexts when some are left out), and so do the copies and the cycles;
//   base-cycles is the range of the cycles; the rule's members and the
//   contexts outside it add up to the contexts, the rule's and the mend's
//   keys to the NMI set, the rule's members by mode to the rule's set;
//   addresses plus (K - 1) for each address in K modes is at most the
//   contexts, and its `modes` lines of addresses in K modes at most
//   multi-mode K; straddle lines are at most the straddles; proven branches at
//   most the branches; service-sites at least service; a routine at most
//   the contexts; nmi-only at most nmi-outside, its modes adding up to it
//   (at most, when some are left out), each at most its mode;
//   nmi-per-call-set and nmi-join-only each at most nmi-rule-set, together
//   equal to it; the addresses in
//   the NMI rule's set and outside it each at most the addresses and at
//   most the rule's members (the contexts outside), together at least the
//   addresses; a REP's (SEP's) rep-sep figures together at most its `class
//   REP immediate` (or `class REP *`); the mode runs, in memory order
//   without overlap and two next to each other in one piece and bank in
//   different modes, give the addresses, contexts, modes, multi-mode, first and last;
//   the transfer-entry lines are as many as transfer-entries, and an
//   address with arrivals is a transfer entry exactly when they are not all
//   0 (listed, when the scope lists any or has none); a named
//   register is in the scope's register list, when it has one, and not with
//   0; every address a figure names lies in its scope (a run in one piece).
// - Across scopes: an address's modes are the same in every modes, entry
//   and transfer-entry line and in the mode run that holds it, and are
//   among those its page's `page-modes` and every scope around it admit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/rec_figures.h"

// Append one line per fault ("FILE line N: ..."); answers their count.
uint32_t rec_figure_sums_check(const RecFigures* figures, std::vector<std::string>* faults);
