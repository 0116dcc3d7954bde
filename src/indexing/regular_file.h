// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QString>

namespace orv {

// Opens `path` read-only when it names a regular file or a link to one. A
// FIFO, socket or device is never opened, so a reader cannot block on it or
// trigger a device's side effects. Returns false and leaves `file` closed
// otherwise.
bool open_regular_file(const QString &path, QFile &file, QIODevice::OpenMode extra_mode = {});

} // namespace orv
