// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/office/office_text.h"

#include <string>
#include <vector>

namespace orv::bench {

// One document of the corpus, its bytes in memory.
struct Document
{
    std::string path;
    office::Format format;
    std::string bytes;
};

// Every document below `dir` whose extension names one of the formats, sorted
// by path.
std::vector<Document> load_corpus(const std::string &dir);

const char *format_name(office::Format format);

// The ZIP and XML library comparison of `bench_office --libraries`.
int compare_libraries(const std::vector<Document> &documents, int rounds);

} // namespace orv::bench
