// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/file_outcome.h"

namespace orv {

// Turns a file's outcome into the German reason shown to the user, and turns a stored number back
// into an outcome. Numbers are checked before the cast, so a damaged or unknown one still ends in
// a readable reason.
QString file_outcome_text(FileOutcome outcome)
{
    switch (outcome) {
    case FileOutcome::Stored:
        return QStringLiteral("im Index");
    case FileOutcome::Unsupported:
        return QStringLiteral("dieser Dateityp wird nicht gelesen");
    case FileOutcome::NotRegular:
        return QStringLiteral("keine gewöhnliche Datei");
    case FileOutcome::NoText:
        return QStringLiteral("sie enthält keinen Text");
    case FileOutcome::Damaged:
        return QStringLiteral("beschädigt, verschlüsselt oder nicht im Format ihrer Endung");
    case FileOutcome::TooLarge:
        return QStringLiteral("ihr Text ist zu lang für den Index");
    case FileOutcome::NoMemory:
        return QStringLiteral("der Arbeitsspeicher reicht nicht, um ihren Text zu speichern");
    case FileOutcome::HelperKilled:
        return QStringLiteral("der Dokument-Leser wurde beendet");
    case FileOutcome::HelperTimeout:
        return QStringLiteral("der Dokument-Leser brauchte zu lange");
    case FileOutcome::HelperUnavailable:
        return QStringLiteral("der Dokument-Leser konnte nicht gestartet werden");
    case FileOutcome::Unreadable:
        return QStringLiteral("sie kann nicht geöffnet oder gelesen werden");
    case FileOutcome::InexactName:
        return QStringLiteral("ihr Name ist kein gültiges UTF-8");
    }
    // Reached only by a value that names no enumerator. With no default case, a compiler can warn
    // when a new outcome has no text.
    return QStringLiteral("sie kann nicht geöffnet oder gelesen werden");
}

FileOutcome file_outcome_from_int(int value)
{
    // The last enumerator is the upper bound: 11 gives InexactName, while 12 and -1 give
    // Unreadable. An outcome appended later must become the new bound.
    if (value < 0 || value > static_cast<int>(FileOutcome::InexactName))
        return FileOutcome::Unreadable;
    return static_cast<FileOutcome>(value);
}

} // namespace orv
