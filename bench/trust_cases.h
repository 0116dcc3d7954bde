// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class DatabaseHandler;

namespace orv::bench {

// Whether the hits of a search on an index of real text can be trusted:
// words no document holds, words of exactly one document (where they rank,
// and how many of all hits hold the word), a rare word after a common word of
// its document, pasted passages, 300 words of one document, three words few
// documents share, the ends of compounds, and how a common word's hits spread
// over the folders; with the times of these searches, the stop of a search
// cancelled while it waits for a lock, and peak memory. Prints the figures;
// returns the process's exit code.
int run_trust_cases(const DatabaseHandler &store, const QString &cache, int runs);

} // namespace orv::bench
