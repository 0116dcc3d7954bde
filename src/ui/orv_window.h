// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/database_handler.h"

#include <QMainWindow>
#include <QStringList>

#include <memory>

class IndexerThread;
namespace orv::ui {
class SearchRunner;
}
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QUrl;

// The program's single window. It owns the store for its whole life and the
// worker of the latest indexing run. Every handler runs on the user-interface
// thread; no exception leaves a handler: store failures become a German status
// text or message box.
//
// Widgets that tests look for carry their field name as object name.
class OrvWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit OrvWindow(QWidget *parent = nullptr);
    // Stops a run in progress; the file in hand is finished and what was
    // inserted is committed before the window goes.
    ~OrvWindow() override;

    const DatabaseHandler &store() const { return db; }
    // The worker of the latest run, or null before the first run.
    IndexerThread *current_worker() const { return indexer_thread.get(); }
    bool is_busy() const { return busy; }
    // True while a search runs or waits to run.
    bool is_searching() const;

public slots:
    void load_saved_folders();
    void add_new_folder();
    void delete_selected_folder();
    void rescan_selected_folder();
    void start_indexing(const QString &folder_path);
    void cancel_indexing();
    void indexing_finished(int indexed, int skipped, bool was_cancelled);
    void set_ui_busy(bool is_busy);
    void perform_search();
    // Escape: stops the running search; the page stays as it was.
    void cancel_search();
    void link_clicked(const QUrl &url);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void initUI();
    void indexing_failed(const QString &message);
    void remove_now(const QString &path);
    void finish_pending_work();
    void show_hits(const QString &query, const QList<SearchHit> &hits);
    void search_failed(const QString &reason);

    DatabaseHandler db;
    std::unique_ptr<IndexerThread> indexer_thread;
    // Declared after the store it searches, so that it ends (cancelling and
    // waiting for its search) first.
    std::unique_ptr<orv::ui::SearchRunner> searches;

    QListWidget *folder_list = nullptr;
    QPushButton *btn_rescan = nullptr;
    QPushButton *btn_cancel = nullptr;
    QLineEdit *input_search = nullptr;
    QLabel *lbl_status = nullptr;
    QProgressBar *progress_bar = nullptr;
    QTextBrowser *result_browser = nullptr;

    bool busy = false;
    // Error text of the current run, set by the worker's error_signal.
    QString run_error;
    // Folders added during a run; each gets its run when the one before ends.
    QStringList pending_runs;
    // Folders whose removal was confirmed during a run; removed when it ends,
    // because the running worker holds the database's write lock.
    QStringList pending_removals;
};
