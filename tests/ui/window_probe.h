// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
