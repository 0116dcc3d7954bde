// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/extraction_settings.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace orv {

ExtractionSettings ExtractionSettings::defaults()
{
    ExtractionSettings settings;
#ifdef Q_OS_WIN
    settings.helper_path = QCoreApplication::applicationDirPath() + u"/orv-extract.exe";
#else
    settings.helper_path = QCoreApplication::applicationDirPath() + u"/orv-extract";
#endif
    // idealThreadCount() counts the cores this process may run on.
    settings.helpers = std::clamp(QThread::idealThreadCount(), 1, 8);
    settings.look_ahead_steps = 512;
    settings.look_ahead_bytes = qint64(32) << 20;
    settings.page_deadline = std::chrono::seconds(60);
    settings.memory_limit = qint64(2) << 30;
    return settings;
}

} // namespace orv
