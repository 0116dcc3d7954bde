// SPDX-License-Identifier: GPL-3.0-or-later
// The extraction helper's sandbox, seen from outside: sandbox_probe enters it
// as the helper does, then tries what a compromised helper would (each try
// must fail or kill the probe), or does the helper's work on documents it
// receives as descriptors over a socket (which must still give their text).
#include "extract/descriptor_message.h"
#include "extract/sandbox/sandbox.h"
#include "support/pdf_maker.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <zip.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using orv::test::write_file;
using namespace std::chrono_literals;

namespace {

QString probe_path()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sandbox_probe");
}

QByteArray read_all(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    return bytes;
}

// One sandbox_probe process, with its channel on descriptor 3 and its
// standard output and error on pipes. Killed and reaped when it goes out of
// scope, should it still run.
class Probe
{
public:
    explicit Probe(const QStringList &arguments, const QByteArrayList &environment = {})
    {
        int channel[2];
        int out[2];
        int err[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0 ||
            ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            qFatal("no socket or pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, channel[1], 3);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

        QByteArrayList args{QFile::encodeName(probe_path())};
        for (const QString &argument : arguments)
            args << QFile::encodeName(argument);
        std::vector<char *> argv;
        for (QByteArray &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        QByteArrayList env = environment;
        for (char **entry = environ; *entry; ++entry)
            env << QByteArray(*entry);
        std::vector<char *> envp;
        for (QByteArray &entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(channel[1]);
        ::close(out[1]);
        ::close(err[1]);
        channel_ = channel[0];
        out_ = out[0];
        err_ = err[0];
        if (spawned != 0)
            pid_ = -1;
    }

    ~Probe()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {channel_, out_, err_})
            ::close(fd);
    }

    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    bool started() const { return pid_ > 0; }

    bool running() const
    {
        if (pid_ <= 0)
            return false;
        siginfo_t info{};
        return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    // Hands the probe a document; its answer, or nullopt when none came
    // within `timeout` (or the probe ended).
    std::optional<QByteArray> exchange(char format, const QString &path,
                                       std::chrono::milliseconds timeout = 60s)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        const bool sent = orv::send_with_descriptor(channel_, &format, 1, fd) == 1;
        ::close(fd);
        if (!sent)
            return std::nullopt;

        const auto deadline = std::chrono::steady_clock::now() + timeout;
        QByteArray frame;
        for (;;) {
            if (frame.size() >= 4) {
                std::uint32_t length = 0;
                std::memcpy(&length, frame.constData(), 4);
                if (frame.size() >= 4 + qsizetype(length))
                    return frame.mid(4, length);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{channel_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0)
                return std::nullopt;
            char buffer[65536];
            const ssize_t got = ::recv(channel_, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            frame.append(buffer, got);
        }
    }

    // Ends the probe's input and waits for it to end: "exit N" or "killed by
    // SIGNAME". Kills it after `timeout`.
    QString finish(std::chrono::milliseconds timeout = 60s)
    {
        ::shutdown(channel_, SHUT_WR);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return QStringLiteral("timed out");
            }
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        output_ = read_all(out_);
        errors_ = read_all(err_);
        if (WIFSIGNALED(status))
            return QStringLiteral("killed by SIG") + QString::fromLatin1(::sigabbrev_np(WTERMSIG(status)));
        return QStringLiteral("exit %1").arg(WEXITSTATUS(status));
    }

    // After finish(): its standard output's lines and its standard error.
    QStringList lines() const { return QString::fromUtf8(output_).split(u'\n', Qt::SkipEmptyParts); }
    QByteArray errors() const { return errors_; }

    // After finish(): the sandbox the probe reported having entered.
    std::optional<orv::sandbox::Report> report() const
    {
        const QStringList all = lines();
        if (all.isEmpty() || !all[0].startsWith(QStringLiteral("report ")))
            return std::nullopt;
        bool ok = false;
        const std::uint32_t flags = all[0].section(u' ', 1, 1).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        return orv::sandbox::Report::from_flags(flags);
    }

private:
    pid_t pid_ = -1;
    int channel_ = -1;
    int out_ = -1;
    int err_ = -1;
    QByteArray output_;
    QByteArray errors_;
};

// What an attempt came to: the probe's last line ("denied EACCES",
// "allowed"; after its report), or how it ended when it did not end normally.
QString attempt(const QStringList &arguments)
{
    Probe probe(arguments);
    if (!probe.started())
        return QStringLiteral("not started");
    const QString end = probe.finish();
    const QStringList lines = probe.lines();
    if (end != QStringLiteral("exit 0"))
        return end;
    return lines.size() >= 2 ? lines.last() : QStringLiteral("no outcome");
}

// A socket that listens, so that a connection that the sandbox lets through
// succeeds: on TCP at 127.0.0.1, or at an abstract UNIX address.
class Listener
{
public:
    explicit Listener(int family)
    {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (family == AF_INET) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
                ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
                qFatal("no TCP listener");
            name_ = QString::number(ntohs(address.sin_port));
        } else {
            name_ = QStringLiteral("orv-sandbox-test-%1").arg(::getpid());
            const QByteArray name = name_.toLatin1();
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
            if (::bind(fd_, reinterpret_cast<sockaddr *>(&address),
                       socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()))) != 0)
                qFatal("no abstract listener");
        }
        ::listen(fd_, 8);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // The port, or the abstract name.
    QString name() const { return name_; }

private:
    int fd_ = -1;
    QString name_;
};

// A ZIP archive with `entries` (name, content), deflated, as office files are.
QByteArray make_zip(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("archive.zip")));
    int error = 0;
    zip_t *archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return {};
    for (const auto &[name, content] : entries) {
        zip_source_t *source =
            zip_source_buffer(archive, content.constData(), zip_uint64_t(content.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_OVERWRITE);
        if (index < 0)
            zip_source_free(source);
        else
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return {};
    }
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A document for the probe's work, with the text each way of entering must
// give.
struct Document
{
    QString name;
    char format;
    QByteArray bytes;
    QByteArray confined_text;   // "!failed" when it gives nothing
    QByteArray unconfined_text; // empty: the same
};

} // namespace

class TestSandbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void report_data();
    void report();
    void hostile_calls_data();
    void hostile_calls();
    void landlock_alone_data();
    void landlock_alone();
    void work_data();
    void work();
    void hostile_documents_data();
    void hostile_documents();

private:
    QTemporaryDir dir_;
    QString secret_;
};

void TestSandbox::initTestCase()
{
    QVERIFY(QFileInfo(probe_path()).isExecutable());
    QVERIFY(dir_.isValid());
    secret_ = dir_.filePath(QStringLiteral("secret.txt"));
    write_file(secret_, "geheim");
}

void TestSandbox::report_data()
{
    QTest::addColumn<bool>("hide_landlock");
    QTest::newRow("kernel as it is") << false;
    QTest::newRow("kernel without Landlock") << true;
}

void TestSandbox::report()
{
    // What the probe reports having entered is what the kernel offers; a
    // kernel without Landlock leaves the filter alone, said once on standard
    // error.
    QFETCH(bool, hide_landlock);
    const int abi = hide_landlock ? 0 : orv::sandbox::landlock_abi();
    QStringList arguments;
    if (hide_landlock)
        arguments << QStringLiteral("--without-landlock");
    Probe probe(arguments << QStringLiteral("noop"));
    QCOMPARE(probe.finish(), QStringLiteral("exit 0"));
    const std::optional<orv::sandbox::Report> report = probe.report();
    QVERIFY(report);
    QVERIFY(report->confined());
    QCOMPARE(report->landlock_abi, abi);
    QCOMPARE(report->landlock_files, abi >= 1);
    QCOMPARE(report->landlock_tcp, abi >= 4);
    QCOMPARE(report->landlock_scopes, abi >= 6);
    QCOMPARE(probe.errors().count("without Landlock"), abi == 0 ? 1 : 0);
}

void TestSandbox::hostile_calls_data()
{
    // {file}: a readable file; {new}: a path not yet taken; {port}, {name}:
    // a listening TCP port and abstract UNIX socket.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    const QString denied = QStringLiteral("denied EACCES");
    const QString killed = QStringLiteral("killed by SIGSYS");
    const struct
    {
        const char *name;
        QStringList arguments;
        QString expected;
    } rows[] = {
        {"open a file for reading", {"read-file", "{file}"}, denied},
        {"open a file for writing", {"write-file", "{file}"}, denied},
        {"create a file", {"create-file", "{new}"}, denied},
        {"look a path up", {"stat-file", "{file}"}, denied},
        {"look a path up as if it were the descriptor's", {"stat-by-empty-path-flag", "{file}"}, denied},
        {"status of a descriptor held", {"status-of-descriptor"}, QStringLiteral("allowed")},
        // glibc's qsort() asks it before sorting a page's words.
        {"memory of the machine", {"sysinfo"}, QStringLiteral("allowed")},
        {"a call the work does not need", {"unknown-call"}, QStringLiteral("denied ENOSYS")},
        {"execve", {"execve"}, killed},
        {"fork", {"fork"}, killed},
        {"vfork", {"vfork"}, killed},
        {"clone", {"clone"}, killed},
        {"start a thread", {"thread"}, killed},
        {"ptrace", {"ptrace"}, killed},
        {"TCP socket", {"socket-inet"}, killed},
        {"UNIX socket", {"socket-unix"}, killed},
        {"connect over TCP", {"connect-inet", "{port}"}, killed},
        {"bind a TCP port", {"bind-inet"}, killed},
        {"connect to an abstract socket", {"connect-abstract", "{name}"}, killed},
        {"signal the parent", {"signal-parent"}, killed},
        {"map executable memory", {"map-executable"}, killed},
        // Standard error left pointing at a file cannot make it grow.
        {"grow a file", {"grow-file", "{file}"}, QStringLiteral("denied EFBIG")},
        // A library's abort() still ends the helper as an abort.
        {"abort", {"abort"}, QStringLiteral("killed by SIGABRT")},
    };
    for (const auto &row : rows) {
        QTest::newRow(row.name) << row.arguments << row.expected;
        QTest::addRow("%s, no Landlock", row.name)
            << (QStringList{QStringLiteral("--without-landlock")} + row.arguments) << row.expected;
    }
}

void TestSandbox::hostile_calls()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const QString file = dir_.filePath(QStringLiteral("readable.txt"));
    write_file(file, "Inhalt");
    const QString fresh = dir_.filePath(QStringLiteral("new.txt"));
    QFile::remove(fresh);
    Listener tcp(AF_INET);
    Listener abstract(AF_UNIX);
    arguments.replaceInStrings(QStringLiteral("{file}"), file);
    arguments.replaceInStrings(QStringLiteral("{new}"), fresh);
    arguments.replaceInStrings(QStringLiteral("{port}"), tcp.name());
    arguments.replaceInStrings(QStringLiteral("{name}"), abstract.name());

    QCOMPARE(attempt(arguments), expected);
    QVERIFY(!QFileInfo::exists(fresh));
    QCOMPARE(QFileInfo(file).size(), qint64(6));
}

void TestSandbox::landlock_alone_data()
{
    // Landlock on its own (no filter in front of it) stops what it handles;
    // the same attempt without any sandbox shows that it would succeed.
    QTest::addColumn<int>("abi");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    const QString denied = QStringLiteral("denied EACCES");
    QTest::newRow("open a file for reading") << 1 << QStringList{"read-file", "{file}"} << denied;
    QTest::newRow("open a file for writing") << 1 << QStringList{"write-file", "{file}"} << denied;
    QTest::newRow("create a file") << 1 << QStringList{"create-file", "{new}"} << denied;
    QTest::newRow("execve") << 1 << QStringList{"execve"} << denied;
    QTest::newRow("connect over TCP") << 4 << QStringList{"connect-inet", "{port}"} << denied;
    QTest::newRow("bind a TCP port") << 4 << QStringList{"bind-inet"} << denied;
    QTest::newRow("connect to an abstract socket")
        << 6 << QStringList{"connect-abstract", "{name}"} << QStringLiteral("denied EPERM");
    QTest::newRow("signal the parent") << 6 << QStringList{"signal-parent"} << QStringLiteral("denied EPERM");
}

void TestSandbox::landlock_alone()
{
    QFETCH(int, abi);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    if (orv::sandbox::landlock_abi() < abi)
        QSKIP("the kernel's Landlock does not handle this");
    const QString file = dir_.filePath(QStringLiteral("readable.txt"));
    write_file(file, "Inhalt");
    Listener tcp(AF_INET);
    Listener abstract(AF_UNIX);
    arguments.replaceInStrings(QStringLiteral("{file}"), file);
    arguments.replaceInStrings(QStringLiteral("{port}"), tcp.name());
    arguments.replaceInStrings(QStringLiteral("{name}"), abstract.name());

    const QString fresh = dir_.filePath(QStringLiteral("new.txt"));
    QFile::remove(fresh);
    QCOMPARE(attempt(QStringList{"--layers", "landlock"} +
                     QStringList(arguments).replaceInStrings("{new}", fresh)),
             expected);
    QVERIFY(!QFileInfo::exists(fresh));
    QCOMPARE(attempt(QStringList{"--layers", "none"} + arguments.replaceInStrings("{new}", fresh)),
             QStringLiteral("allowed"));
}

void TestSandbox::work_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("confined");
    QTest::newRow("sandbox") << QStringList{} << true;
    QTest::newRow("sandbox without Landlock") << QStringList{"--without-landlock"} << true;
    // Unconfined, the leak check runs at exit as usual in a sanitizer build.
    QTest::newRow("no sandbox") << QStringList{"--layers", "none"} << false;
}

void TestSandbox::work()
{
    // One process reads one document after the other, as the helper does:
    // PDFs with poppler, XML with libxml2 and pugixml, XML inside a ZIP
    // archive; damaged ones fail cleanly. An external entity naming a file
    // is read without the sandbox and not within it.
    QFETCH(QStringList, arguments);
    QFETCH(bool, confined);
    const QByteArray xml = "<?xml version=\"1.0\"?><doc><p>Grüße</p><p> aus XML</p></doc>";
    const QByteArray entity = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"" +
                              QUrl::fromLocalFile(secret_).toEncoded() + "\">]><d>vor &x; nach</d>";
    const QByteArray pdf =
        orv::test::make_pdf({QStringLiteral("Grüße aus dem Büro"), QStringLiteral("Seite zwei")});
    const QByteArray zip = make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                     {"content.xml", "<office><p>Text im Archiv</p></office>"}});
    QVERIFY(!zip.isEmpty());
    const QList<Document> documents = {
        {QStringLiteral("text.pdf"), 'p', pdf, "Grüße aus dem Büro Seite zwei", {}},
        {QStringLiteral("truncated.pdf"), 'p', pdf.left(pdf.size() / 3), "!failed", {}},
        {QStringLiteral("libxml2.xml"), 'x', xml, "Grüße aus XML", {}},
        {QStringLiteral("entity.xml"), 'x', entity, "vor nach", "vor geheim nach"},
        {QStringLiteral("pugixml.xml"), 'g', xml, "Grüße aus XML", {}},
        {QStringLiteral("archive.zip"), 'z', zip, "Text im Archiv", {}},
        {QStringLiteral("truncated.zip"), 'z', zip.left(zip.size() - 30), "!failed", {}},
        {QStringLiteral("text-again.pdf"), 'p', pdf, "Grüße aus dem Büro Seite zwei", {}},
    };

    Probe probe(arguments << QStringLiteral("work"));
    QVERIFY(probe.started());
    for (const Document &document : documents) {
        const QString path = dir_.filePath(document.name);
        write_file(path, document.bytes);
        const QByteArray expected = !confined && !document.unconfined_text.isEmpty()
                                        ? document.unconfined_text
                                        : document.confined_text;
        const std::optional<QByteArray> text = probe.exchange(document.format, path);
        QVERIFY2(text, qPrintable(document.name));
        // Line and page ends as poppler sets them do not matter here.
        QCOMPARE(text->simplified(), expected);
    }
    QCOMPARE(probe.finish(), QStringLiteral("exit 0"));
    QCOMPARE(probe.report().value_or(orv::sandbox::Report()).confined(), confined);
}

void TestSandbox::hostile_documents_data()
{
    // Files that make a library fail, run forever or exhaust its memory: the
    // sandboxed probe answers as an unconfined one does, works on, or ends at
    // its memory limit, and is never killed by the filter.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("form XObjects 2^40 deep") << "bomb.pdf" << orv::test::make_xobject_bomb_pdf(40);
    QTest::newRow("field tree 2^40") << "fields.pdf" << orv::test::make_field_tree_bomb_pdf(40);
    QTest::newRow("past the memory limit") << "hungry.pdf" << orv::test::make_memory_hungry_pdf(128 << 20);
    const QDir fixtures(QStringLiteral(ORV_FIXTURES_DIR "/pdf"));
    for (const QString &name : fixtures.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name)) {
        QFile file(fixtures.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            QTest::newRow(qPrintable(name)) << name << file.readAll();
    }
}

void TestSandbox::hostile_documents()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    const QString path = dir_.filePath(file);
    write_file(path, bytes);
    // How the probe dealt with the file within a few seconds.
    auto fate = [&](const QString &layers) {
        // The helper's memory limit; a sanitizer build must let allocation
        // fail rather than abort.
        Probe probe({QStringLiteral("--layers"), layers, QStringLiteral("--memory-limit"),
                     QString::number(64 << 20), QStringLiteral("work")},
                    {"ASAN_OPTIONS=allocator_may_return_null=1"});
        if (!probe.started())
            return QString(QStringLiteral("not started"));
        if (const std::optional<QByteArray> text = probe.exchange('p', path, 2s))
            return QString(QStringLiteral("answered ") + QString::fromUtf8(*text));
        if (probe.running())
            return QString(QStringLiteral("working"));
        return probe.finish();
    };
    // A file that keeps taking memory may reach the limit sooner or later
    // than the deadline, and end one way or another; only answers must agree.
    const QString confined = fate(QStringLiteral("all"));
    QVERIFY(confined != QStringLiteral("killed by SIGSYS"));
    const QString unconfined = fate(QStringLiteral("none"));
    if (confined.startsWith(QStringLiteral("answered")) && unconfined.startsWith(QStringLiteral("answered")))
        QCOMPARE(confined, unconfined);
}

QTEST_MAIN(TestSandbox)
#include "test_sandbox.moc"
