// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/data_location.h"

#include <QDir>

#include <stdexcept>

namespace orv {

namespace {

// A base that already ends in the separator or in a slash gets none added, so a home of "/" gives
// "/.local" and not "//.local".
QString join(QString base, const QString &name, QChar separator)
{
    if (!base.endsWith(separator) && !base.endsWith(u'/'))
        base += separator;
    return base + name;
}

} // namespace

DataLocation data_location(Platform platform,
                           const std::function<std::optional<QString>(const char *)> &getenv,
                           const QString &home)
{
    const QChar sep = platform == Platform::Windows ? u'\\' : u'/';
    QString base;
    if (platform == Platform::Windows) {
        const std::optional<QString> local = getenv("LOCALAPPDATA");
        // An empty value is refused like a missing one, since join() would turn it into a path
        // starting at the root of the current drive.
        if (!local || local->isEmpty())
            throw std::runtime_error("Die Umgebungsvariable LOCALAPPDATA ist nicht gesetzt.");
        base = *local;
    } else {
        base = join(join(home, QStringLiteral(".local"), sep), QStringLiteral("share"), sep);
    }
    DataLocation location;
    // With /home/u as home, the folder becomes /home/u/.local/share/ORV_Search and the database
    // file lies directly in it.
    location.app_data_dir = join(base, QStringLiteral("ORV_Search"), sep);
    location.db_name = join(location.app_data_dir, QStringLiteral("orv_index.db"), sep);
    return location;
}

DataLocation current_data_location()
{
    const auto getenv = [](const char *name) -> std::optional<QString> {
        // Asked first, because qEnvironmentVariable() alone returns an empty string for an unset
        // variable too.
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    };
    return data_location(kThisPlatform, getenv, QDir::homePath());
}

} // namespace orv
