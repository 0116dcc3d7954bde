// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class DatabaseHandler;

namespace orv::bench {

// The cases measured on an index of real text (made by real_corpus.py):
// words of exactly one document, as written and with two letters swapped;
// a common word; a misspelled word; a pasted paragraph; 300 distinct words;
// the time a cancelled search takes to stop; peak extra memory. Prints the
// figures; returns the process's exit code.
int run_real_cases(const DatabaseHandler &store, const QString &cache, int runs);

} // namespace orv::bench
