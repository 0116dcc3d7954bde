// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryFile>
#include <QtMessageHandler>

namespace orv::test {

// Collects, for its lifetime, what the process writes to file descriptor 2
// and every Qt message (qDebug() and the rest), to show that a library stays
// quiet. One at a time.
class DiagnosticCapture
{
public:
    DiagnosticCapture();
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture &) = delete;
    DiagnosticCapture &operator=(const DiagnosticCapture &) = delete;

    // Everything written to standard error and every Qt message so far, one
    // message a line.
    QString text();

private:
    static void handle_message(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QTemporaryFile file_;
    int saved_stderr_ = -1;
    QtMessageHandler saved_handler_ = nullptr;
    QStringList messages_;
};

} // namespace orv::test
