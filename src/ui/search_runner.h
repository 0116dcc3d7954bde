// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/database_handler.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace orv::ui {

class SearchThread;

// Runs the window's searches off its thread, one at a time, each on a thread
// and a connection of its own. A new query cancels the running search
// (interrupting its statement and its scoring) and starts once that one has
// ended; the result of a superseded or cancelled query is never delivered.
// Lives on the user-interface thread, where its signals arrive; no call
// waits for a search, except the destructor, which cancels the running one
// and waits for it to end.
class SearchRunner : public QObject
{
    Q_OBJECT

public:
    explicit SearchRunner(const DatabaseHandler &store, QObject *parent = nullptr);
    ~SearchRunner() override;

    // Searches for `query` as soon as no other search runs.
    void start(const QString &query);
    // Cancels the running search and forgets a waiting one. True when there
    // was one.
    bool cancel();
    // True from start() until its result is delivered or it is cancelled.
    bool is_searching() const { return wanted_.has_value(); }

signals:
    void search_finished(const QString &query, const QList<SearchHit> &hits, const QStringList &suggestions);
    // A failure of the search, with its reason.
    void search_failed(const QString &query, const QString &reason);

private:
    void thread_finished(SearchThread *thread);
    void launch();

    const DatabaseHandler &store_;
    // The running search, if any.
    std::unique_ptr<SearchThread> running_;
    // The query whose result is wanted: the running one or the next.
    std::optional<QString> wanted_;
    bool wanted_is_running_ = false;
};

} // namespace orv::ui
