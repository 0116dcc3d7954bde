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

} // namespace orv
