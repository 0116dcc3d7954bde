// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/memory_limit.h"

#include <cstdio>
#include <limits>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace orv::extract {

namespace {

#ifndef _WIN32
// The address space mapped now, in bytes; 0 where the system does not tell.
unsigned long long mapped_bytes()
{
    unsigned long long pages = 0;
#ifdef __linux__
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
#endif
    return pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}
#endif

// The address-space limit without the document in hand, which is mapped
// whole and would otherwise leave a large file little room; 0 for none.
unsigned long long g_memory_limit = 0;

} // namespace

void set_memory_limit(unsigned long long bytes)
{
    // Counted from what is mapped at start rather than from zero: the
    // libraries are mapped already, and a sanitizer build reserves terabytes
    // of address space up front.
#ifndef _WIN32
    if (bytes > 0)
        g_memory_limit = mapped_bytes() + bytes;
#else
    (void)bytes;
#endif
}

void limit_memory(unsigned long long document_bytes)
{
#ifndef _WIN32
    if (g_memory_limit == 0)
        return;
    rlimit limit{};
    limit.rlim_cur = static_cast<rlim_t>(g_memory_limit + document_bytes);
    limit.rlim_max = static_cast<rlim_t>(g_memory_limit + std::numeric_limits<int>::max());
    ::setrlimit(RLIMIT_AS, &limit);
#else
    (void)document_bytes; // a job object would do it on Windows
#endif
}

} // namespace orv::extract
