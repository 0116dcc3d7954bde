// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

namespace orv::test {

// Points HOME at a fresh temporary directory for its lifetime, so that a
// DatabaseHandler made meanwhile lives in <tmp>/.local/share/ORV_Search.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return dir_.path(); }
    QString db_name() const;

private:
    QTemporaryDir dir_;
    QByteArray old_home_;
};

// Runs one statement on a fresh connection and returns every row, the
// columns of a row joined with '|'. Throws orv::sql::Error on failure.
QStringList query_rows(const QString &db_name, const char *sql, const QStringList &params = {});

// Runs one statement that returns no rows.
void exec_sql(const QString &db_name, const char *sql, const QStringList &params = {});

// Inserts one document row directly.
void insert_document(const QString &db_name, const QString &filename, const QString &path,
                     const QString &content);

// Writes a file with the given bytes, creating parent directories.
void write_file(const QString &path, const QByteArray &bytes);

// Writes a file by the raw bytes of its path, which need not be valid UTF-8.
void write_raw_file(const QByteArray &path, const QByteArray &bytes);

// Makes `levels` directories of 200 characters each, one in the other,
// below the directory `root`, and writes each of `files` (name, bytes) into
// the deepest; returns its path, longer than PATH_MAX from 21 levels on. The
// tree is removed when the object goes: neither Qt nor a path can reach so
// deep.
class DeepTree
{
public:
    DeepTree(const QString &root, int levels, const QList<std::pair<QByteArray, QByteArray>> &files);
    ~DeepTree();
    DeepTree(const DeepTree &) = delete;
    DeepTree &operator=(const DeepTree &) = delete;
    const QString &deepest() const { return deepest_; }

private:
    QString top_;
    QString deepest_;
};

// The processes whose parent is `parent` and that have not ended (zombies
// left out), found in /proc.
QList<int> child_processes(int parent);

// Makes the extraction helpers started during its lifetime misbehave on
// some files, through ORV_EXTRACT_FAULTS (see orv-extract). The helper knows
// a document only by the descriptor it gets, so each file is named by its
// inode: add() it once it has been written.
class HelperFaults
{
public:
    HelperFaults() = default;
    // `kind` is "crash", "hang" or "slow".
    HelperFaults(const char *kind, const QString &path) { add(kind, path); }
    ~HelperFaults();
    HelperFaults(const HelperFaults &) = delete;
    HelperFaults &operator=(const HelperFaults &) = delete;

    void add(const char *kind, const QString &path);
    // The value the helpers see, for a child process's environment.
    QByteArray value() const { return value_; }

private:
    QByteArray value_;
};

// The stand-in for orv-extract built with the tests (fake_extract_helper),
// for ExtractionSettings::helper_path. It answers with the bytes of each
// document as its text, unless the document begins with a misbehaviour:
// "garbage", "half-frame", "wrong-request", "oversized-frame" or, as the
// first document, "no-report".
QString fake_helper_path();

// Removes the tree at `path` when it goes out of scope, also entries whose
// names are not valid UTF-8, which Qt cannot remove.
class RemoveTree
{
public:
    explicit RemoveTree(const QString &path) : path_(path) {}
    ~RemoveTree();
    RemoveTree(const RemoveTree &) = delete;
    RemoveTree &operator=(const RemoveTree &) = delete;

private:
    QString path_;
};

} // namespace orv::test
