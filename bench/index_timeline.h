// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "indexing/indexing_trace.h"

#include <QString>

#include <utility>
#include <vector>

namespace orv::bench {

// Figures of one traced run, as name and value (seconds, bytes, counts).
using Figures = std::vector<std::pair<QString, double>>;

// Sums up where a traced indexing run spent its time: the worker thread's
// stages (walk, waiting for a text, inserting, committing) in wall and CPU
// time, how busy the `helpers` pool threads were while the worker did each,
// how long they starved for work the look-ahead had not reached yet, and how
// far ahead of the worker each file's extraction began (in files and in
// bytes held). `helper_cpu_s` is the helper processes' CPU time, which the
// trace cannot see.
//
// With a non-empty `base`, writes `base`.csv (one row per file, in walk
// order) and `base`.txt (the figures and a strip chart of the run).
Figures summarise_trace(const orv::IndexingTrace &trace, int helpers, double helper_cpu_s,
                        const QString &base);

} // namespace orv::bench
