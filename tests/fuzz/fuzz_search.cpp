// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the search on arbitrary typed text against a small fixed index. The
// bytes are read as UTF-16 code units, the form a line edit hands over, so
// lone surrogates and control characters reach the search as well.
#include "store/database_handler.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <sqlite3.h>

namespace {

DatabaseHandler &fixed_index()
{
    static std::unique_ptr<QTemporaryDir> home;
    static std::unique_ptr<DatabaseHandler> db;
    if (!db) {
        home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", QFile::encodeName(home->path()));
        db = std::make_unique<DatabaseHandler>();
        sqlite3 *raw = nullptr;
        sqlite3_open(db->db_name.toUtf8().constData(), &raw);
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)", -1,
                           &insert, nullptr);
        const char *words[] = {
            "Brief", "Rechnung", "Größe",     "Äpfel", "naïve", "İstanbul", "东京",  "\xf0\x9f\x93\x84",
            "NEAR",  "AND",      "path",      "x_y%z", "\"q\"", "Straße",   "ǅemal", "ﬁnance",
            "σς",    "ΣΑΣ",      "tab\there", "null"};
        const int n = sizeof(words) / sizeof(words[0]);
        for (int i = 0; i < 24; ++i) {
            QByteArray content;
            for (int j = 0; j < 20 + i * 3; ++j)
                content += QByteArray(words[(i * 31 + j * 7) % n]) + (j % 9 ? " " : "\n");
            const QByteArray name = QByteArray(words[i % n]) + "_" + QByteArray::number(i) + ".txt";
            const QByteArray path = "/fuzz/" + QByteArray(words[(i + 3) % n]) + "/" + name;
            sqlite3_bind_text(insert, 1, name.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, path.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, content.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    return *db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DatabaseHandler &db = fixed_index();
    const QString query(reinterpret_cast<const QChar *>(data), static_cast<qsizetype>(size / 2));
    try {
        const QList<SearchHit> hits = db.search(query);
        if (hits.size() > 50)
            std::abort();
    } catch (const std::exception &e) {
        // The search may only fail on the database, never on a query.
        std::fprintf(stderr, "search threw: %s\n", e.what());
        std::abort();
    }
    return 0;
}
