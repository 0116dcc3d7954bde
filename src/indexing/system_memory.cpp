// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/system_memory.h"

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <cstdio>
#include <cstring>
#endif

namespace orv {

qint64 available_memory()
{
#ifdef Q_OS_WIN
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return -1;
    return qint64(status.ullAvailPhys);
#elif defined(Q_OS_LINUX)
    // Plain stdio: this is read while a text is stored, and must not itself
    // allocate much.
    std::FILE *meminfo = std::fopen("/proc/meminfo", "re");
    if (!meminfo)
        return -1;
    qint64 bytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, meminfo)) {
        long long kb = 0;
        if (std::strncmp(line, "MemAvailable:", 13) == 0 && std::sscanf(line + 13, "%lld", &kb) == 1) {
            bytes = qint64(kb) * 1024;
            break;
        }
    }
    std::fclose(meminfo);
    return bytes;
#else
    return -1;
#endif
}

} // namespace orv
