// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/storage_failure.h"

#include "store/sqlite.h"

#include <QDir>

#include <sqlite3.h>

#include <cerrno>

namespace orv {

namespace {

// Turns an exception from the store into the German text the user reads. failure_text() goes by
// the exception's type: an sql::Error is passed to storage_failure_text(), which joins the
// sentences chosen by explanation() with SQLite's message, and another exception speaks for
// itself. explanation() first weighs the system error number of a failed write, then the primary
// result code, and ends in a general text, so no code is left without an answer. An empty database
// name is shown as orv_index.db.
QString file_or_default(const QString &db_name)
{
    return db_name.isEmpty() ? QStringLiteral("orv_index.db") : QDir::toNativeSeparators(db_name);
}

// The German sentences for an error's primary result code.
QString explanation(int code, int system_errno, const QString &db_name)
{
    // A write that failed for want of room reads as a full disk whichever
    // code SQLite chose for it. The number may be left from an earlier
    // failure: it only counts for a failed write.
    const bool write_failed = (code & 0xff) == SQLITE_FULL || (code & 0xff) == SQLITE_IOERR;
    // SQLite may report a full disk or a used-up quota as an I/O error: 778 (SQLITE_IOERR_WRITE)
    // has the low byte 10, SQLITE_IOERR, so with ENOSPC it becomes SQLITE_FULL here and avoids the
    // text about a faulty drive.
    if (write_failed && (system_errno == ENOSPC || system_errno == EDQUOT))
        code = SQLITE_FULL;
    // Has to be settled before the switch, which knows only the result code and would call this a
    // full disk or a drive error.
    if (write_failed && system_errno == EFBIG)
        return QStringLiteral("Die Indexdatei %1 hat die größte Dateigröße erreicht, die das System "
                              "erlaubt. Entfernen Sie Ordner, die Sie nicht durchsuchen müssen, oder heben "
                              "Sie die Grenze für die Dateigröße auf.")
            .arg(file_or_default(db_name));
    // Connection turns on extended codes, which keep the primary code in the low byte; the mask
    // lets SQLITE_BUSY_SNAPSHOT (517) reach the SQLITE_BUSY case.
    switch (code & 0xff) {
    case SQLITE_FULL:
        return QStringLiteral("Der Datenträger ist voll. Geben Sie Speicherplatz frei und versuchen Sie es "
                              "erneut.");
    case SQLITE_READONLY:
        return QStringLiteral(
                   "Die Indexdatei %1 ist schreibgeschützt. Prüfen Sie, ob der Datenträger nur lesbar "
                   "eingebunden ist und ob Sie Schreibrechte für die Datei und ihren Ordner haben.")
            .arg(file_or_default(db_name));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("Der Index ist gerade gesperrt: ein anderer Vorgang schreibt hinein, etwa ein "
                              "laufender Scan oder ein zweites Fenster dieses Programms. Warten Sie, bis er "
                              "fertig ist, und versuchen Sie es erneut.");
    case SQLITE_CORRUPT:
        return QStringLiteral("Die Indexdatei %1 ist beschädigt. Schließen Sie das Programm und verschieben "
                              "oder löschen Sie die Datei; beim nächsten Start wird ein leerer Index "
                              "angelegt, und Ihre Ordner sind neu hinzuzufügen.")
            .arg(file_or_default(db_name));
    case SQLITE_NOTADB:
        return QStringLiteral("Die Datei %1 ist kein Index dieses Programms. Schließen Sie das Programm und "
                              "verschieben Sie die Datei an einen anderen Ort; beim nächsten Start wird ein "
                              "neuer Index angelegt.")
            .arg(file_or_default(db_name));
    case SQLITE_CANTOPEN:
        return QStringLiteral("Die Indexdatei %1 kann nicht geöffnet werden. Prüfen Sie, ob ihr Ordner "
                              "besteht und erreichbar ist, ob an seiner Stelle eine Datei oder an ihrer "
                              "Stelle ein Ordner liegt und ob Sie dort schreiben dürfen.")
            .arg(file_or_default(db_name));
    case SQLITE_IOERR:
        // Compared unmasked, since its low byte is that of every I/O error. The break leads to the
        // memory text below the switch, as the drive is not at fault.
        if (code == SQLITE_IOERR_NOMEM)
            break;
        return QStringLiteral("Beim Lesen oder Schreiben der Indexdatei hat der Datenträger einen Fehler "
                              "gemeldet. Prüfen Sie, ob er noch angeschlossen und in Ordnung ist, und "
                              "versuchen Sie es erneut.");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("Der Zugriff auf die Indexdatei %1 wurde verweigert. Prüfen Sie die Rechte "
                              "der Datei und ihres Ordners.")
            .arg(file_or_default(db_name));
    case SQLITE_PROTOCOL:
        return QStringLiteral("Der Index konnte nicht gesperrt werden, weil ein anderes Programm ihn "
                              "gleichzeitig benutzt. Versuchen Sie es erneut.");
    case SQLITE_TOOBIG:
        return QStringLiteral("Ein Text ist zu groß für den Index.");
    default:
        break;
    }
    if ((code & 0xff) == SQLITE_NOMEM || code == SQLITE_IOERR_NOMEM)
        return QStringLiteral("Der Arbeitsspeicher reicht nicht. Schließen Sie andere Programme und "
                              "versuchen Sie es erneut.");
    // Also reached by codes such as SQLITE_MISUSE, which Statement throws for a text with two
    // statements.
    return QStringLiteral("Die Datenbank meldet einen Fehler. Versuchen Sie es erneut; bleibt der Fehler, "
                          "verschieben Sie die Indexdatei %1 und fügen Sie Ihre Ordner neu hinzu.")
        .arg(file_or_default(db_name));
}

} // namespace

QString storage_failure_text(const sql::Error &error, const QString &db_name)
{
    // Both places are filled in one call, so a %1 or %2 inside the file name or SQLite's message
    // stays as it is.
    return QStringLiteral("%1 (SQLite: %2)")
        .arg(explanation(error.code(), error.system_errno(), db_name), QString::fromUtf8(error.what()));
}

QString failure_text(const std::exception &error, const QString &db_name)
{
    // The pointer cast gives null for another type instead of throwing.
    if (const auto *sql_error = dynamic_cast<const sql::Error *>(&error))
        return storage_failure_text(*sql_error, db_name);
    return QString::fromUtf8(error.what());
}

} // namespace orv
