// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace orv {

enum class Platform { Windows, Other };

#ifdef Q_OS_WIN
inline constexpr Platform kThisPlatform = Platform::Windows;
#else
inline constexpr Platform kThisPlatform = Platform::Other;
#endif

// Where the program keeps its data, computed from explicit inputs so that both
// branches can be checked on any system.
struct DataLocation
{
    QString app_data_dir;
    QString db_name;
};

// On Windows the base is %LOCALAPPDATA%, elsewhere <home>/.local/share; no other
// variable is consulted. Throws std::runtime_error on Windows when LOCALAPPDATA
// is not set. Paths are joined with the platform's separator.
DataLocation data_location(Platform platform,
                           const std::function<std::optional<QString>(const char *)> &getenv,
                           const QString &home);

// The location for this process: this platform, its environment, its home.
DataLocation current_data_location();

} // namespace orv
