// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/index_state.h"

#include "store/sqlite.h"
#include "store/utf8.h"

namespace orv {

// The bound is exclusive: for "/a/" the last character '/' (0x2F) becomes '0' (0x30), giving
// "/a0", so "/a/x" sorts below it and "/a0" itself stays out.
QString prefix_end(const QString &prefix)
{
    if (prefix.isEmpty())
        return QString(QChar(0x10ffff)); // not reached: folder prefixes end in a separator
    QString end = prefix;
    end.back() = QChar(end.back().unicode() + 1);
    return end;
}

// Collects the rows from `prefix` up to, but not including, prefix_end(prefix); when no row lies
// in that range the hash is empty.
QHash<QString, FileState> read_file_states(sql::Connection &db, const QString &prefix)
{
    QHash<QString, FileState> states;
    sql::Statement select(db, kFileStatesUnderSql);
    select.bind(1, prefix);
    select.bind(2, prefix_end(prefix));
    while (select.step()) {
        int bytes = 0;
        const char *data = select.raw_text(0, &bytes);
        FileState state;
        state.size = select.int64(1);
        state.mtime_ns = select.int64(2);
        // NULL becomes -1, the mark for a file without a row in documents.
        state.document = select.is_null(3) ? -1 : select.int64(3);
        state.outcome = file_outcome_from_int(int(select.int64(4)));
        states.insert(from_utf8(QByteArrayView(data, bytes)), state);
    }
    return states;
}

} // namespace orv
