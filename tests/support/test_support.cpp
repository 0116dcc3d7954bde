// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/test_support.h"

#include "store/data_location.h"
#include "store/sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <stdexcept>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::test {

// The old HOME is saved before anything else, and HOME is changed only once the directory exists,
// so a throw leaves it as it was.
TempHome::TempHome() : old_home_(qgetenv("HOME"))
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary HOME");
    qputenv("HOME", QFile::encodeName(dir_.path()));
}

// The body runs before the members are destroyed, so HOME points back before the directory is
// removed. Nested objects restore each other's value in turn.
TempHome::~TempHome()
{
    qputenv("HOME", old_home_);
}

QString TempHome::db_name() const
{
    return current_data_location().db_name;
}

namespace {

// SQL parameters count from 1, the list from 0.
void bind_all(sql::Statement &statement, const QStringList &params)
{
    for (int i = 0; i < params.size(); ++i)
        statement.bind(i + 1, params[i]);
}

} // namespace

QStringList query_rows(const QString &db_name, const char *sql, const QStringList &params)
{
    sql::Connection db(db_name);
    // Declared after the connection, so that it is destroyed before it.
    sql::Statement statement(db, sql);
    bind_all(statement, params);
    QStringList rows;
    while (statement.step()) {
        QStringList columns;
        for (int c = 0; c < statement.column_count(); ++c)
            columns.append(statement.text(c));
        // The values "a" and "b" become "a|b"; a value that holds a '|' itself looks like two
        // columns.
        rows.append(columns.join(u'|'));
    }
    return rows;
}

void exec_sql(const QString &db_name, const char *sql, const QStringList &params)
{
    sql::Connection db(db_name);
    sql::Statement statement(db, sql);
    bind_all(statement, params);
    sql::run_to_end(statement);
}

void insert_document(const QString &db_name, const QString &filename, const QString &path,
                     const QString &content)
{
    exec_sql(db_name, "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)",
             {filename, path, content});
}

void write_file(const QString &path, const QByteArray &bytes)
{
    // The result is not checked: without the directory, the open below fails and throws.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Unlike write_file(), creates no parent directories; an existing file is emptied first.
void write_raw_file(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.toStdString());
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    ::close(fd);
    if (!written)
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Goes down one directory at a time, each made and opened relative to the descriptor of the one
// above, so no call sees the whole path and only one directory stays open. With `levels` 0 the
// files land in `root` itself and top_ stays empty, so the destructor removes nothing.
DeepTree::DeepTree(const QString &root, int levels, const QList<std::pair<QByteArray, QByteArray>> &files)
{
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    deepest_ = root;
    for (int level = 0; level < levels && fd >= 0; ++level) {
        // One digit and 199 letters; with its slash a level adds 201 characters, so 21 levels make
        // 4221, past the 4096 of PATH_MAX.
        const QByteArray name = QByteArray::number(level % 10) + QByteArray(199, 'd');
        if (level == 0)
            top_ = root + u'/' + QString::fromLatin1(name);
        ::mkdirat(fd, name.constData(), 0755);
        // Also catches a failed mkdirat(): the descriptor is then -1, which ends the loop and
        // leads to the throw below.
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        deepest_ += u'/' + QString::fromLatin1(name);
    }
    if (fd < 0)
        throw std::runtime_error("cannot make a deep tree below " + root.toStdString());
    for (const auto &[name, bytes] : files) {
        const int out = ::openat(fd, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written =
            out >= 0 && ::write(out, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
        if (out >= 0)
            ::close(out);
        if (!written) {
            ::close(fd);
            throw std::runtime_error("cannot write " + name.toStdString());
        }
    }
    ::close(fd);
}

DeepTree::~DeepTree()
{
    // rm walks by descriptors, as deep as a tree goes.
    if (!top_.isEmpty())
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), top_});
}

// A snapshot of direct children only; grandchildren are not followed.
QList<int> child_processes(int parent)
{
    QList<int> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // The process may have ended since the directory was listed.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": comm may hold anything, so the fields
        // are counted from its closing parenthesis.
        const QByteArray line = stat.readAll();
        // The 2 skips the parenthesis and the space: "42 (a) b) S 7 ..." leaves "S" and "7" as the
        // first two fields. An empty read gives a single field, which the size check below turns
        // away.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].toInt() == parent)
            children << pid;
    }
    return children;
}

// Clears the variable rather than restoring an earlier value, and add() writes only its own
// object's entries, so use one object at a time.
HelperFaults::~HelperFaults()
{
    qunsetenv("ORV_EXTRACT_FAULTS");
}

void HelperFaults::add(const char *kind, const QString &path)
{
    struct stat info
    {
    };
    // Follows links, so the inode is the target's. A file replaced after this has another inode
    // and no longer matches.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw std::runtime_error("no file " + path.toStdString());
    if (!value_.isEmpty())
        value_ += '/';
    // Two calls give a value such as "crash:123/hang:456".
    value_ += QByteArray(kind) + ':' + QByteArray::number(qulonglong(info.st_ino));
    // A process gets its environment when it starts, so helpers already running do not see the new
    // entry.
    qputenv("ORV_EXTRACT_FAULTS", value_);
}

// Needs a QCoreApplication, and the helper beside the test's own executable.
QString fake_helper_path()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/fake_extract_helper");
}

RemoveTree::~RemoveTree()
{
    // Depth first and without following links: children go before their
    // directory, and nothing outside the tree is touched.
    ::nftw(
        QFile::encodeName(path_).constData(),
        [](const char *path, const struct stat *, int, FTW *) {
            ::remove(path); // what cannot be removed is left, as QTemporaryDir would
            // Anything but 0 would end the walk at the first entry.
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

} // namespace orv::test
