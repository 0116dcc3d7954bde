// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/candidate.h"

#include <cstddef>
#include <vector>

// The fuzzy stage: each candidate's checked characters (its first
// kContentCodePoints, or the window around its first match when none of its
// matches begins there) are read and scored by the fuzzy formula, on
// several threads; then the kept candidates are ordered.
namespace orv::search {

struct PreparedQuery;
struct SearchContext;

// Reads the beginning of each candidate's content and sets its score when it
// is kept.
void score_candidates(SearchContext &context, const PreparedQuery &query, std::vector<Candidate> &candidates);

// The indices of the kept candidates, best first, equal scores in row order;
// at most kMaxHits.
std::vector<std::size_t> best_candidates(const std::vector<Candidate> &candidates);

} // namespace orv::search
