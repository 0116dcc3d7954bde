// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/search_runner.h"

#include "store/search_cancel.h"
#include "store/storage_failure.h"

#include <QThread>

#include <exception>
#include <optional>

namespace orv::ui {

// One search on a thread of its own. Its result is read on the runner's
// thread after the thread has finished.
class SearchThread : public QThread
{
public:
    SearchThread(const DatabaseHandler &store, const QString &query) : store_(store), query(query) {}

    void run() override
    {
        // No exception may leave the thread.
        try {
            result = store_.search_with_suggestions(query, &cancel);
        } catch (const search::Cancelled &) {
            cancelled = true;
        } catch (const std::exception &e) {
            error = failure_text(e, store_.db_name);
        } catch (...) {
            error = QStringLiteral("unbekannter Fehler");
        }
    }

    const DatabaseHandler &store_;
    const QString query;
    search::SearchCancel cancel;
    SearchResult result;
    std::optional<QString> error;
    bool cancelled = false;
};

SearchRunner::SearchRunner(const DatabaseHandler &store, QObject *parent) : QObject(parent), store_(store) {}

SearchRunner::~SearchRunner()
{
    if (running_) {
        running_->disconnect(this);
        running_->cancel.cancel();
        running_->wait();
    }
}

void SearchRunner::start(const QString &query)
{
    wanted_ = query;
    wanted_is_running_ = false;
    if (running_)
        running_->cancel.cancel(); // the next one starts when it has ended
    else
        launch();
}

bool SearchRunner::cancel()
{
    const bool had = wanted_.has_value();
    wanted_.reset();
    wanted_is_running_ = false;
    if (running_)
        running_->cancel.cancel();
    return had;
}

void SearchRunner::launch()
{
    running_ = std::make_unique<SearchThread>(store_, *wanted_);
    wanted_is_running_ = true;
    SearchThread *thread = running_.get();
    connect(
        thread, &QThread::finished, this, [this, thread] { thread_finished(thread); }, Qt::QueuedConnection);
    thread->start();
}

void SearchRunner::thread_finished(SearchThread *thread)
{
    if (thread != running_.get())
        return;
    thread->wait(); // run() has returned: at once
    const std::unique_ptr<SearchThread> done = std::move(running_);
    if (wanted_ && wanted_is_running_) {
        // The wanted search itself ended.
        const QString query = *std::exchange(wanted_, std::nullopt);
        wanted_is_running_ = false;
        if (done->error)
            emit search_failed(query, *done->error);
        else if (!done->cancelled)
            emit search_finished(query, done->result.hits, done->result.suggestions);
        return;
    }
    if (wanted_)
        launch(); // a newer query waited for this one
}

} // namespace orv::ui
