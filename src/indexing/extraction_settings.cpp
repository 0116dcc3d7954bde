// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/extraction_settings.h"

#include "indexing/system_memory.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace orv {

// One core is left free before the clamp: 1 to 3 cores give 2 helpers, 4 give 3, and 9 or more
// give 8.
int ExtractionSettings::helpers_for(int cores)
{
    return std::max(2, std::min(8, cores - 1));
}

ExtractionSettings ExtractionSettings::defaults()
{
    ExtractionSettings settings;
#ifdef Q_OS_WIN
    settings.helper_path = QCoreApplication::applicationDirPath() + u"/orv-extract.exe";
#else
    settings.helper_path = QCoreApplication::applicationDirPath() + u"/orv-extract";
#endif
    // idealThreadCount() counts the cores this process may run on.
    settings.helpers = helpers_for(QThread::idealThreadCount());
    settings.look_ahead_bytes = qint64(32) << 20;
    settings.page_deadline = std::chrono::seconds(60);
    // Cast before the shift: 2 << 30 is 2,147,483,648, one more than a 32-bit int holds.
    settings.memory_limit = qint64(2) << 30;
    // Qualified, since the member of the same name hides the free function here.
    settings.available_memory = [] { return orv::available_memory(); };
    return settings;
}

} // namespace orv
