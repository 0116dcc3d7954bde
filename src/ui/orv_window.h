// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/database_handler.h"
#include "ui/run_control.h"

#include <QMainWindow>

#include <memory>

class ElidedLabel;
class IndexerThread;
namespace orv::ui {
class SearchRunner;
}
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QUrl;

// The program's single window. It owns the store for its whole life and the
// worker of the latest indexing run. What runs, what waits and what follows a
// run is decided by its RunControl; the window asks it, creates the workers
// it calls for and shows what it says. Every handler runs on the
// user-interface thread; no exception leaves a handler: store failures become
// a German status text or message box.
//
// While a run goes, the status line belongs to the run; what happens meanwhile
// (a search's outcome, a folder waiting for the run's end) is shown in a line
// of its own under the search field, which is hidden when no run goes.
//
// Widgets that tests look for carry their field name as object name.
class OrvWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit OrvWindow(QWidget *parent = nullptr);
    // Stops a run in progress; what was inserted is committed before the
    // window goes.
    ~OrvWindow() override;

    const DatabaseHandler &store() const { return db; }
    // The worker of the latest run, or null before the first run.
    IndexerThread *current_worker() const { return indexer_thread.get(); }
    bool is_busy() const { return control.is_busy(); }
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
    // Shows the outcome of a search ("{n} relevante Treffer." or "Suche
    // fehlgeschlagen: ..."): on the status line when no run goes, else in the
    // line under the search field, until the run ends.
    void show_search_outcome(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void initUI();
    void connect_run_control();
    void start_worker(const QString &folder_path);
    void show_note(const QString &text);
    void show_box(RunControl::BoxKind kind, const QString &title, const QString &text);
    void show_hits(const QString &query, const QList<SearchHit> &hits, const QStringList &suggestions);

    DatabaseHandler db;
    RunControl control{db};
    std::unique_ptr<IndexerThread> indexer_thread;
    // Declared after the store it searches, so that it ends (cancelling and
    // waiting for its search) first.
    std::unique_ptr<orv::ui::SearchRunner> searches;

    QListWidget *folder_list = nullptr;
    QPushButton *btn_rescan = nullptr;
    QPushButton *btn_cancel = nullptr;
    QLineEdit *input_search = nullptr;
    ElidedLabel *lbl_status = nullptr;
    // Notes during a run; hidden when idle.
    ElidedLabel *lbl_note = nullptr;
    QProgressBar *progress_bar = nullptr;
    QTextBrowser *result_browser = nullptr;

    // The search field had the focus when a run disabled it; it gets it back.
    bool search_had_focus = false;
};
