// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

namespace orv {

// The memory the system can still give this process without swapping, in
// bytes, or -1 where that is not known.
//
// Linux: the least of MemAvailable of /proc/meminfo (free memory and the
// caches the kernel can drop; since Linux 3.14) and, for the process's own
// memory cgroup and every ancestor of it that has a limit, that limit less
// what the group uses. A container, a systemd slice with MemoryMax= or a
// desktop's limit per application is such a group: past its limit the
// kernel kills a process of the group, however much memory the machine has
// free. What a group uses counts every process in it, the extraction helpers
// too, less the file pages on its inactive list, which the kernel reclaims
// before it kills anything. cgroup v2 (memory.max and memory.high against
// memory.current) and v1 (memory.limit_in_bytes against
// memory.usage_in_bytes) alike, found through /proc/self/cgroup and
// /proc/self/mountinfo.
//
// Windows: the available physical memory. Other systems report nothing
// comparable, and get -1.
qint64 available_memory();

// The same on Linux, with every file read below `root` instead of "/"
// (root + "/proc/meminfo", and the cgroup files below the mount points that
// root + "/proc/self/mountinfo" names): for tests, a tree made like the
// system's. Elsewhere -1.
qint64 available_memory(const QString &root);

// Makes glibc map every block of 1 MiB or more on its own and give it back
// to the system when it is freed (M_MMAP_THRESHOLD). Its own threshold grows
// with the largest block freed, up to 32 MiB, after which the texts of
// files, read on the pool's threads and freed by the worker, stay in the
// threads' malloc arenas: a run over 30,000 real files peaked at 135 MB
// against 107 MB, in the same time. Elsewhere nothing. Called before the
// first thread starts.
void map_large_blocks_apart();

// One hierarchy of memory cgroups the process belongs to.
struct MemoryCgroup
{
    int version = 2; // 2: memory.max and memory.current; 1: memory.limit_in_bytes
    // The process's own group first, then each ancestor up to the
    // hierarchy's mount point, as paths below the root they were found in.
    std::vector<std::string> directories;
};

// The process's memory cgroups as seen below `root` (empty: "/"): cgroup
// v2's hierarchy where it has the memory controller, then v1's memory
// hierarchy. Empty where there are none (not Linux, no cgroup file system).
std::vector<MemoryCgroup> memory_cgroups(const QString &root = QString());

} // namespace orv
