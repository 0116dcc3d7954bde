// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/candidate.h"

#include <cstddef>
#include <vector>

// The fuzzy stage: each candidate's checked characters (its first
// kContentCodePoints, or the window around its first match when none of its
// matches begins there, or around the place where its rarer words stand
// together when its first characters lack some) are read and scored by the
// fuzzy formula, on several threads; then the kept candidates are ordered.
namespace orv::search {

struct PreparedQuery;
struct SearchContext;

// Reads the beginning of each candidate's content and sets its score when it
// is kept. `weights` tells how much each phrase of the full-text statement
// tells, for the choice of a full-text row's checked characters.
void score_candidates(SearchContext &context, const PreparedQuery &query, const std::vector<double> &weights,
                      std::vector<Candidate> &candidates);

// The indices of the kept candidates, best first, equal scores in row order;
// at most kMaxHits.
std::vector<std::size_t> best_candidates(const std::vector<Candidate> &candidates);

} // namespace orv::search
