// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/sqlite.h"
#include "support/pdf_maker.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QWidget>

// Small helpers for tests that drive the real window: widgets are found by
// the object name that equals their field name, buttons by their text.
namespace orv::test {

template <typename T> T *child(QWidget &window, const char *name)
{
    T *widget = window.findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

inline QPushButton *button(QWidget &window, const QString &text)
{
    for (QPushButton *b : window.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    qFatal("no button %s", qPrintable(text));
}

inline QString status(QWidget &window)
{
    return child<QLabel>(window, "lbl_status")->text();
}

// Waits until the window is idle again and the last run's box was answered.
template <typename Window> bool wait_idle(Window &window, int timeout_ms = 60000)
{
    return QTest::qWaitFor([&] { return !window.is_busy() && !QApplication::activeModalWidget(); },
                           timeout_ms);
}

// Waits until the window's search has ended and its result is shown.
template <typename Window> bool wait_searched(Window &window, int timeout_ms = 60000)
{
    return QTest::qWaitFor([&] { return !window.is_searching(); }, timeout_ms);
}

// The name of the PDF that keeps a run of a slow folder busy.
inline QString slow_pdf_name()
{
    return QStringLiteral("langsam.pdf");
}

// Fills `dir` for a run that holds the worker inside its write transaction
// for sure: its text files are inserted first (a directory's files come
// before its subdirectories), the first insertion takes the write lock, and
// then sub/langsam.pdf keeps the worker busy for 400 ms a page beyond the
// first under HelperFaults("slow", <the returned path>). Once the status line
// reads "Lese: langsam.pdf...", the lock is held until the run ends. Returns
// the slow PDF's path.
inline QString write_slow_folder(const QString &dir, int pages, const QStringList &texts = {"erste.txt"},
                                 const QByteArray &text = "Vertrag Miete Wohnung")
{
    for (const QString &name : texts)
        write_file(dir + QLatin1Char('/') + name, text);
    QStringList content;
    for (int i = 0; i < pages; ++i)
        content << QStringLiteral("Seite %1").arg(i + 1);
    const QString pdf = dir + QStringLiteral("/sub/") + slow_pdf_name();
    write_file(pdf, make_pdf(content));
    return pdf;
}

// True when another connection holds the database's write lock now: a
// write transaction cannot begin without waiting.
inline bool write_lock_held(const QString &db_name)
{
    orv::sql::Connection probe(db_name);
    probe.exec("PRAGMA busy_timeout = 0");
    try {
        probe.exec("BEGIN IMMEDIATE");
    } catch (const orv::sql::Error &) {
        return true;
    }
    probe.exec("ROLLBACK");
    return false;
}

// Receives, for its lifetime, the file URLs the window hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace orv::test
