// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/index_writes.h"

#include "store/sqlite.h"

#include <QDeadlineTimer>
#include <QThread>

#include <sqlite3.h>

namespace orv::index_writes {

void commit(orv::sql::Connection &db)
{
    const QDeadlineTimer deadline(orv::sql::Connection::kBusyTimeoutMs);
    for (;;) {
        try {
            db.exec("COMMIT");
            return;
        } catch (const orv::sql::Error &e) {
            // The low byte is the primary code, so extended ones count too: SQLITE_BUSY_SNAPSHOT,
            // 517, gives 5, which is SQLITE_BUSY.
            const bool busy = (e.code() & 0xff) == SQLITE_BUSY;
            // Autocommit being on means the transaction is no longer open, so nothing is left to
            // commit again.
            if (!busy || deadline.hasExpired() || sqlite3_get_autocommit(db.handle()))
                throw;
        }
        QThread::msleep(10);
    }
}

} // namespace orv::index_writes
