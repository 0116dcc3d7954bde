// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

namespace orv {

// What became of one file of a run, as the run records it per file. The
// values are stored in the database: append new ones, never renumber.
enum class FileOutcome : int {
    Stored = 0,            // its text is in the index
    Unsupported = 1,       // its type is not read
    NotRegular = 2,        // a FIFO, device or socket: never opened
    NoText = 3,            // read, but it holds no visible text
    Damaged = 4,           // damaged, encrypted or not of its extension's format
    TooLarge = 5,          // its text is longer than the index stores
    NoMemory = 6,          // storing its text would need more memory than there is
    HelperKilled = 7,      // the document reader ended while reading it
    HelperTimeout = 8,     // the document reader took too long
    HelperUnavailable = 9, // no document reader could be started or confined
    Unreadable = 10,       // it could not be opened or read
    InexactName = 11, // its name (or a folder's above it) is not valid UTF-8: no path as text leads to it
};

// The German reason shown for a file that was not stored, as the end of
// "{file} konnte nicht gelesen werden: {reason}" or as a group's heading.
QString file_outcome_text(FileOutcome outcome);

// Whether a stored value names an outcome; anything else reads as Unreadable.
FileOutcome file_outcome_from_int(int value);

// A file of a folder that is not in the index, with the reason.
struct UnreadFile
{
    QString path;
    FileOutcome outcome = FileOutcome::Unreadable;

    friend bool operator==(const UnreadFile &, const UnreadFile &) = default;
};

} // namespace orv
