// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>

namespace orv {
namespace sql {
class Error;
}

// What the user reads when the index cannot be opened, read or written: a
// German sentence on what went wrong and one on what to do about it, then
// SQLite's own words in parentheses, as a detail for a report. `db_name`,
// when given, names the database file where the remedy is to move it away.
//
// Every text the window or the worker shows for a failed SQLite call comes
// from here, after a first part of its own saying what could not be done
// ("Der Ordner kann nicht gespeichert werden.").
QString storage_failure_text(const sql::Error &error, const QString &db_name = {});

// The same for any exception a store operation may throw: an orv::sql::Error
// is worded as above, any other one (a data directory that cannot be made,
// which says so in German itself) by its own message.
QString failure_text(const std::exception &error, const QString &db_name = {});

} // namespace orv
