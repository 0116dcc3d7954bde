// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

namespace orv {

// The memory the system can still give this process without swapping, in
// bytes, or -1 where that is not known. Linux: MemAvailable of
// /proc/meminfo (free memory and the caches the kernel can drop; since
// Linux 3.14). Windows: the available physical memory. Other systems report
// nothing comparable, and get -1.
qint64 available_memory();

// Keeps the C library's allocator to one arena where it would keep several
// (glibc: up to eight per core), so that what one thread frees the others
// reuse instead of it staying with the arena that gave it: a run's peak
// went down by 4 MB on a medium corpus and by 8 to 14 MB on a large one,
// no slower. Call before any thread is started; elsewhere it does nothing.
void use_one_malloc_arena();

} // namespace orv
