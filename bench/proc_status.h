// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orv::bench {

// A field of /proc/self/status in kB ("VmHWM" is the peak resident size,
// "VmRSS" the resident size now), or -1 where there is none. Plain stdio,
// so that reading it allocates next to nothing.
inline long status_kb(const char *field)
{
    std::FILE *status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return -1;
    const std::size_t length = std::strlen(field);
    char line[256];
    long value = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

} // namespace orv::bench
