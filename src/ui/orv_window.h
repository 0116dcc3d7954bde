// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/database_handler.h"
#include "ui/run_control.h"

#include <QHash>
#include <QMainWindow>

#include <memory>

class ElidedLabel;
class IndexerThread;
namespace orv::ui {
class SearchRunner;
}
namespace orv::watch {
class FolderWatcher;
}
class QFrame;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSplitter;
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
// The window opens at 1000 x 700 where that fits the available area of its
// screen, at any scale factor, and smaller where it does not; a frame the
// window manager adds is counted.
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
    // True while an automatic run checks changes the folder watch found.
    bool is_checking() const { return control.is_checking(); }
    const orv::watch::FolderWatcher &folder_watcher() const { return *watcher; }
    // True while a search runs or waits to run.
    bool is_searching() const;

public slots:
    void load_saved_folders();
    void add_new_folder();
    void delete_selected_folder();
    void rescan_selected_folder();
    // "Alles neu lesen": reads every file of the selected folder again,
    // changed or not.
    void reread_selected_folder();
    // The files of the selected folder that are not in the index, with the
    // reason, in a dialog that can open a file's folder.
    void show_unread_files();
    void start_indexing(const QString &folder_path);
    void cancel_indexing();
    void indexing_finished(int indexed, int skipped, bool was_cancelled);
    void set_ui_busy(bool is_busy);
    void perform_search();
    // Escape: stops the running search; the page says so instead of showing
    // the hits of an earlier query under the new text.
    void cancel_search();
    void link_clicked(const QUrl &url);
    // Shows the outcome of a search ("{n} relevante Treffer." or "Suche
    // fehlgeschlagen: ..."): on the status line when no run goes, else in the
    // line under the search field, until the run ends.
    void show_search_outcome(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;
    // The first showing fits the window to its screen and starts the folder
    // watch and the start-up check.
    void showEvent(QShowEvent *event) override;

private:
    void initUI();
    void connect_run_control();
    void start_worker(const QString &folder_path, const orv::RunOptions &options);
    void start_check_worker(const QString &folder_path, const QStringList &directories);
    // Tells the folder watch whether a run reached its folder.
    void follow_reach(const orv::RunSummary &summary);
    // Marks the items of folders whose last run did not finish or could not
    // reach them, from the database.
    void refresh_folder_marks();
    // Starts, without a word, the runs of folders whose last run did not
    // finish.
    void finish_unfinished_runs();
    void show_count(int handled, int total);
    void ask_about_empty_folder(const QString &folder_path);
    // The unreachable folder that holds `path`, or an empty text.
    QString unreachable_folder_of(const QString &path) const;
    void show_note(const QString &text);
    void show_box(RunControl::BoxKind kind, const QString &title, const QString &text);
    void show_hits(const QString &query, const QList<SearchHit> &hits, const QStringList &suggestions);
    // Sizes the window (and the folder panel) for the available area of its
    // screen. Never makes the window larger than it is once it was shown.
    void fit_to_screen();
    // With no folder registered, the page says how to add one.
    void show_empty_state();
    void set_page(const QString &html, bool is_guidance);
    // Starts the folder watch, which checks each folder once for what
    // changed while the program was closed.
    void start_watching();

    DatabaseHandler db;
    RunControl control{db};
    std::unique_ptr<IndexerThread> indexer_thread;
    // The worker of the latest automatic run.
    std::unique_ptr<IndexerThread> check_thread;
    // Watches the registered folders from the window's first showing on.
    std::unique_ptr<orv::watch::FolderWatcher> watcher;
    bool watching = false;
    // Declared after the store it searches, so that it ends (cancelling and
    // waiting for its search) first.
    std::unique_ptr<orv::ui::SearchRunner> searches;

    QSplitter *splitter = nullptr;
    QFrame *left_panel = nullptr;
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
    // The page shows what to do with no folder, not the result of a search.
    bool page_is_guidance = false;
    bool shown_once = false;
    // The folders that could not be reached at their last run, with the
    // reason, as last read.
    QHash<QString, QString> unreachable_folders;
    // What the next box of a run offers of the files the run did not read.
    struct UnreadOffer
    {
        QString folder;
        QList<orv::UnreadFile> files;
    };
    UnreadOffer box_unread;
};
