// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/diagnostic_capture.h"

#include <QMutex>

#include <cstdio>
#include <stdexcept>

#include <unistd.h>

namespace orv::test {

namespace {

// Sends file descriptor 2 into a temporary file and Qt messages into a list, and undoes both on
// destruction. The message handler is a static function without an object, so it reaches the
// capture through active_capture, which capture_mutex guards together with messages_. text() joins
// both sources, the file's lines first, so its order is not the order in time.
QMutex capture_mutex;
DiagnosticCapture *active_capture = nullptr;

} // namespace

DiagnosticCapture::DiagnosticCapture()
{
    if (!file_.open())
        throw std::runtime_error("cannot create a file for standard error");
    std::fflush(stderr);
    // The duplicate keeps the old target of descriptor 2 open, so that the destructor can put it
    // back.
    saved_stderr_ = ::dup(2);
    ::dup2(file_.handle(), 2);
    QMutexLocker lock(&capture_mutex);
    active_capture = this;
    saved_handler_ = qInstallMessageHandler(handle_message);
}

DiagnosticCapture::~DiagnosticCapture()
{
    {
        QMutexLocker lock(&capture_mutex);
        qInstallMessageHandler(saved_handler_);
        active_capture = nullptr;
    }
    std::fflush(stderr);
    ::dup2(saved_stderr_, 2);
    ::close(saved_stderr_);
}

void DiagnosticCapture::handle_message(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&capture_mutex);
    if (active_capture)
        active_capture->messages_.append(message);
}

QString DiagnosticCapture::text()
{
    std::fflush(stderr);
    file_.seek(0);
    QStringList lines = QString::fromLocal8Bit(file_.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QMutexLocker lock(&capture_mutex);
    lines += messages_;
    return lines.join(u'\n');
}

} // namespace orv::test
