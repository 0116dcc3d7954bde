// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace orv {

// One PDF helper process (orv-pdf-text) and the conversation with it. The
// process is started for the first file and kept for the next ones; after a
// failure of the helper itself it is killed and the next file starts a fresh
// one. Belongs to the thread that made it, which may have no event loop: all
// waiting is done in blocking calls.
class PdfHelperProcess
{
public:
    enum class Outcome {
        Text,      // the file's text
        Nothing,   // the helper found no text: not a PDF, damaged, locked
        Failed,    // the helper could not be started, died or spoke garbage
        TimedOut,  // no page finished within the deadline
        Abandoned, // the caller gave up on the file
    };

    PdfHelperProcess(const QString &program, qint64 memory_limit, std::chrono::milliseconds page_deadline);
    // Kills and reaps the process.
    ~PdfHelperProcess();
    PdfHelperProcess(const PdfHelperProcess &) = delete;
    PdfHelperProcess &operator=(const PdfHelperProcess &) = delete;

    // Extracts the PDF at `path` into `text`: each page's text followed by
    // "\n", pages without text adding nothing. `abandon` is asked every few
    // milliseconds while the helper works; when it says yes, the helper is
    // killed. `text` holds the text only for Outcome::Text.
    Outcome extract(const QString &path, QString &text, const std::function<bool()> &abandon);

    // Processes started so far.
    int starts() const { return starts_; }

private:
    bool ensure_running(const std::chrono::steady_clock::time_point &deadline);
    void kill();

    QString program_;
    qint64 memory_limit_;
    std::chrono::milliseconds page_deadline_;
    std::unique_ptr<QProcess> process_;
    int starts_ = 0;
};

} // namespace orv
