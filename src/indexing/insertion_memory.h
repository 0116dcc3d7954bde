// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// How much memory SQLite needs to store one text in the FTS5 table, so that
// a text it cannot have is skipped instead of the kernel killing the program
// (and losing the run) in the middle of its insertion.
//
// Storing a text of n bytes, bound uncopied, costs SQLite's heap two copies
// of it (FTS5's for its content table, and the record SQLite builds from
// that) plus FTS5's hash of the document's terms, which it holds until the
// document ends: at least 144 bytes for every distinct term and a few bytes
// for every token. So the need depends on the text, from 2.4 times its size
// (one word repeated) through 4.3 (a log with an id on every line) to 21
// (nothing but distinct numbers); no one factor is both safe and fair.
// The estimate counts the tokens and, with a HyperLogLog sketch, the
// distinct terms, in one pass without holding anything.
namespace orv::insertion_memory {

// Kept free for everything else the process and the system do meanwhile
// (the look-ahead, the helpers, SQLite's page cache, the window).
constexpr qint64 kReserve = qint64(128) << 20;

// Texts shorter than this are stored without a look at the memory: even the
// worst of them needs under 90 MB.
constexpr qint64 kUncheckedText = qint64(1) << 20;

// The least SQLite's heap can need for a text of `bytes` bytes: its two
// copies.
qint64 at_least(qint64 bytes);
// The most it can need, whatever the text: every token of one character and
// distinct from all others.
qint64 at_most(qint64 bytes);
// What it needs for `text`, estimated from the text's tokens and distinct
// terms, on the safe side: 1.04 to 1.3 times what was measured. Reads the
// whole text once (3 to 6 s per GB, measured).
qint64 estimate(QByteArrayView text);

// Whether `text` can be inserted when the system can give `available` bytes
// besides what the process holds (the text included). Looks at the text only
// when at_most() does not settle it. A negative `available` means unknown:
// every text fits.
bool fits(QByteArrayView text, qint64 available);

// The longest text that could still be stored with `available` bytes, the
// text not yet being held: nothing is kept of a longer one. Negative
// `available` (unknown): no limit.
qint64 longest_text(qint64 available);

} // namespace orv::insertion_memory
