// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <utility>
#include <vector>

class DatabaseHandler;

// What both search benchmarks share: timing, the literal statement, and the
// memory probe.
namespace orv::bench {

struct Figures
{
    double median = 0;
    double p95 = 0;
};

// Median and 95th percentile in ms of `runs` runs after a warm-up.
Figures measure(int runs, const std::function<void()> &run);

struct Row
{
    QString filename;
    QString path;
    QString snippet;
    QString content;
};

// The full-text statement as the rules write it (snippets of all rows, whole
// contents); the listing statement when `listing`.
std::vector<Row> literal_rows(const QString &db_name, const QString &query, bool listing);

// Rows of the full-text statement; 0 when it fails.
int full_text_rows(const QString &db_name, const QString &query);

// The peak resident memory of one search above the resident size before it,
// in KiB, measured by the kernel's high-water mark (Linux), printed with
// SQLite's own peak. Run in a process of its own (--probe), so that nothing
// freed by an earlier search is still resident and counted as free: the
// search pays for its threads, buffers and SQLite's page cache here.
void memory_probe(DatabaseHandler &store, const QString &query);

// Runs the probe in a child process; MiB of the search, and of SQLite's own.
std::pair<double, double> peak_extra_mib(const QString &cache, const QString &query);

} // namespace orv::bench
