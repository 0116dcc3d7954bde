// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/orv_window.h"

#include "indexing/indexer_thread.h"
#include "store/folder_rule.h"
#include "store/search_text.h"
#include "ui/result_page.h"
#include "ui/search_runner.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace {

QString reason(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

OrvWindow::OrvWindow(QWidget *parent)
    : QMainWindow(parent), searches(std::make_unique<orv::ui::SearchRunner>(db))
{
    connect(searches.get(), &orv::ui::SearchRunner::search_finished, this, &OrvWindow::show_hits);
    connect(searches.get(), &orv::ui::SearchRunner::search_failed, this,
            [this](const QString &, const QString &reason) { search_failed(reason); });
    initUI();
    load_saved_folders();
}

OrvWindow::~OrvWindow()
{
    // A running search is cancelled and waited for.
    searches.reset();
    // The worker's destructor stops the run and waits for the file in hand.
    if (indexer_thread)
        indexer_thread->disconnect();
    indexer_thread.reset();
}

void OrvWindow::initUI()
{
    setWindowTitle(QStringLiteral("ORV Text Search v3.0 (Fuzzy)"));
    resize(1000, 700);

    auto *central = new QWidget(this);
    auto *main_layout = new QHBoxLayout(central);
    auto *splitter = new QSplitter(Qt::Horizontal, central);
    main_layout->addWidget(splitter);
    setCentralWidget(central);

    // Left panel: the folders.
    auto *left_panel = new QFrame(splitter);
    left_panel->setObjectName(QStringLiteral("left_panel"));
    left_panel->setFixedWidth(250);
    auto *left_layout = new QVBoxLayout(left_panel);
    left_layout->setContentsMargins(0, 0, 0, 0);

    auto *lbl_folders = new QLabel(QStringLiteral("📂 Meine Ordner"), left_panel);
    lbl_folders->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
    left_layout->addWidget(lbl_folders);

    folder_list = new QListWidget(left_panel);
    folder_list->setObjectName(QStringLiteral("folder_list"));
    folder_list->setSelectionMode(QAbstractItemView::SingleSelection);
    left_layout->addWidget(folder_list);

    auto *btn_add = new QPushButton(QStringLiteral(" + Hinzufügen"), left_panel);
    btn_add->setObjectName(QStringLiteral("btn_add"));
    connect(btn_add, &QPushButton::clicked, this, &OrvWindow::add_new_folder);
    left_layout->addWidget(btn_add);

    auto *btn_remove = new QPushButton(QStringLiteral(" - Entfernen"), left_panel);
    btn_remove->setObjectName(QStringLiteral("btn_remove"));
    connect(btn_remove, &QPushButton::clicked, this, &OrvWindow::delete_selected_folder);
    left_layout->addWidget(btn_remove);

    left_layout->addStretch();

    btn_rescan = new QPushButton(QStringLiteral(" ↻ Neu scannen"), left_panel);
    btn_rescan->setObjectName(QStringLiteral("btn_rescan"));
    connect(btn_rescan, &QPushButton::clicked, this, &OrvWindow::rescan_selected_folder);
    left_layout->addWidget(btn_rescan);

    btn_cancel = new QPushButton(QStringLiteral("🛑 Abbrechen"), left_panel);
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    btn_cancel->setStyleSheet(
        QStringLiteral("background-color: #ffcccc; color: #cc0000; font-weight: bold;"));
    connect(btn_cancel, &QPushButton::clicked, this, &OrvWindow::cancel_indexing);
    btn_cancel->hide();
    left_layout->addWidget(btn_cancel);

    // Right panel: search and results.
    auto *right_panel = new QWidget(splitter);
    right_panel->setObjectName(QStringLiteral("right_panel"));
    auto *right_layout = new QVBoxLayout(right_panel);

    auto *search_row = new QHBoxLayout();
    input_search = new QLineEdit(right_panel);
    input_search->setObjectName(QStringLiteral("input_search"));
    input_search->setPlaceholderText(QStringLiteral("Suchbegriff... (Fuzzy aktiv)"));
    input_search->setStyleSheet(QStringLiteral("padding: 8px; font-size: 14px;"));
    connect(input_search, &QLineEdit::returnPressed, this, &OrvWindow::perform_search);
    search_row->addWidget(input_search);

    auto *btn_search = new QPushButton(QStringLiteral("Suchen"), right_panel);
    btn_search->setObjectName(QStringLiteral("btn_search"));
    btn_search->setFixedWidth(100);
    connect(btn_search, &QPushButton::clicked, this, &OrvWindow::perform_search);
    search_row->addWidget(btn_search);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &OrvWindow::cancel_search);
    right_layout->addLayout(search_row);

    lbl_status = new QLabel(QStringLiteral("Bereit."), right_panel);
    lbl_status->setObjectName(QStringLiteral("lbl_status"));
    lbl_status->setStyleSheet(QStringLiteral("color: #666;"));
    right_layout->addWidget(lbl_status);

    progress_bar = new QProgressBar(right_panel);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->hide();
    right_layout->addWidget(progress_bar);

    result_browser = new QTextBrowser(right_panel);
    result_browser->setObjectName(QStringLiteral("result_browser"));
    result_browser->setStyleSheet(QStringLiteral("background-color: white; border: 1px solid #ccc;"));
    result_browser->setOpenExternalLinks(false);
    // A click must only emit anchorClicked: with the browser's own link
    // following on, it would also load the clicked file into the page.
    result_browser->setOpenLinks(false);
    connect(result_browser, &QTextBrowser::anchorClicked, this, &OrvWindow::link_clicked);
    right_layout->addWidget(result_browser);

    splitter->addWidget(left_panel);
    splitter->addWidget(right_panel);
    splitter->setSizes({250, 750});
}

void OrvWindow::load_saved_folders()
{
    QStringList folders;
    try {
        folders = db.get_folders();
    } catch (const std::exception &e) {
        // Keep the list as it was rather than showing a guess.
        QMessageBox::warning(this, QStringLiteral("Fehler"),
                             QStringLiteral("Die Ordnerliste kann nicht gelesen werden.\n%1").arg(reason(e)));
        return;
    }
    folder_list->clear();
    for (const QString &path : folders) {
        auto *item = new QListWidgetItem(path, folder_list);
        item->setToolTip(path);
    }
}

void OrvWindow::add_new_folder()
{
    const QString path = QFileDialog::getExistingDirectory(this, QStringLiteral("Ordner wählen"));
    if (path.isEmpty())
        return;

    bool added = false;
    try {
        added = db.add_folder(path);
    } catch (const std::exception &e) {
        QMessageBox::warning(this, QStringLiteral("Fehler"),
                             QStringLiteral("Der Ordner kann nicht gespeichert werden.\n%1").arg(reason(e)));
        return;
    }
    if (!added) {
        QMessageBox::warning(this, QStringLiteral("Info"), QStringLiteral("Ordner ist bereits vorhanden."));
        return;
    }
    load_saved_folders();
    if (busy) {
        // One worker at a time: this folder's run starts when the current one ends.
        pending_runs.append(path);
        lbl_status->setText(
            QStringLiteral("%1 wird nach dem laufenden Scan indiziert.").arg(orv::last_path_component(path)));
        return;
    }
    start_indexing(path);
}

void OrvWindow::delete_selected_folder()
{
    QListWidgetItem *item = folder_list->currentItem();
    if (!item)
        return;
    const QString path = item->text();
    const auto answer = QMessageBox::question(this, QStringLiteral("Löschen"),
                                              QStringLiteral("Ordner entfernen?\n%1").arg(path),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    if (busy) {
        // The worker holds the write lock until its run ends; remove then.
        pending_runs.removeAll(path);
        if (!pending_removals.contains(path))
            pending_removals.append(path);
        if (indexer_thread && indexer_thread->folder_path == path) {
            indexer_thread->stop();
            lbl_status->setText(QStringLiteral("Breche ab... Der Ordner wird danach entfernt."));
        } else {
            lbl_status->setText(QStringLiteral("Der Ordner wird nach dem laufenden Scan entfernt."));
        }
        return;
    }
    remove_now(path);
}

void OrvWindow::remove_now(const QString &path)
{
    try {
        db.remove_folder(path);
    } catch (const std::exception &e) {
        load_saved_folders();
        lbl_status->setText(QStringLiteral("Entfernen fehlgeschlagen."));
        QMessageBox::warning(
            this, QStringLiteral("Fehler"),
            QStringLiteral("Der Ordner konnte nicht entfernt werden.\n%1\n%2").arg(path, reason(e)));
        return;
    }
    load_saved_folders();
    result_browser->clear();
    lbl_status->setText(QStringLiteral("Ordner entfernt."));
}

void OrvWindow::rescan_selected_folder()
{
    QListWidgetItem *item = folder_list->currentItem();
    if (!item) {
        QMessageBox::information(this, QStringLiteral("Info"),
                                 QStringLiteral("Bitte Ordner links auswählen."));
        return;
    }
    start_indexing(item->text());
}

void OrvWindow::start_indexing(const QString &folder_path)
{
    if (busy) {
        if (!pending_runs.contains(folder_path))
            pending_runs.append(folder_path);
        return;
    }
    set_ui_busy(true);
    lbl_status->setText(QStringLiteral("Starte... %1").arg(orv::last_path_component(folder_path)));
    run_error.clear();

    // Replacing the pointer releases the previous, finished worker.
    indexer_thread = std::make_unique<IndexerThread>(folder_path, db.db_name);
    IndexerThread *worker = indexer_thread.get();
    connect(worker, &IndexerThread::progress_signal, lbl_status, &QLabel::setText, Qt::QueuedConnection);
    connect(worker, &IndexerThread::error_signal, this, &OrvWindow::indexing_failed, Qt::QueuedConnection);
    connect(worker, &IndexerThread::finished_signal, this, &OrvWindow::indexing_finished,
            Qt::QueuedConnection);
    worker->start();
}

void OrvWindow::cancel_indexing()
{
    if (indexer_thread && indexer_thread->isRunning()) {
        lbl_status->setText(QStringLiteral("Breche ab..."));
        indexer_thread->stop();
    }
}

void OrvWindow::indexing_failed(const QString &message)
{
    run_error = message;
}

void OrvWindow::indexing_finished(int indexed, int skipped, bool was_cancelled)
{
    set_ui_busy(false);
    const bool removing_this_folder =
        indexer_thread && pending_removals.contains(indexer_thread->folder_path);

    if (!run_error.isEmpty()) {
        // The run's rows were not committed: never report it as done.
        lbl_status->setText(QStringLiteral("Scan fehlgeschlagen: %1").arg(run_error));
        QMessageBox::warning(this, QStringLiteral("Fehler"),
                             QStringLiteral("Scan fehlgeschlagen.\n%1").arg(run_error));
    } else if (was_cancelled && removing_this_folder) {
        // The user stopped this run by removing its folder; that removal
        // reports below.
    } else if (was_cancelled) {
        lbl_status->setText(QStringLiteral("Abgebrochen. (%1 indiziert).").arg(indexed));
        QMessageBox::information(
            this, QStringLiteral("Abbruch"),
            QStringLiteral("Vorgang abgebrochen.\nBis dahin indiziert: %1").arg(indexed));
    } else {
        lbl_status->setText(QStringLiteral("Fertig. %1 neu, %2 übersprungen.").arg(indexed).arg(skipped));
        QMessageBox::information(this, QStringLiteral("Fertig"),
                                 QStringLiteral("Scan abgeschlossen!\n%1 Dateien im Index.").arg(indexed));
    }
    finish_pending_work();
}

void OrvWindow::finish_pending_work()
{
    if (busy)
        return; // a run was started from a nested event loop meanwhile
    const QStringList removals = std::exchange(pending_removals, {});
    for (const QString &path : removals)
        remove_now(path);
    if (!pending_runs.isEmpty())
        start_indexing(pending_runs.takeFirst());
}

void OrvWindow::set_ui_busy(bool is_busy)
{
    busy = is_busy;
    input_search->setEnabled(!is_busy);
    folder_list->setEnabled(!is_busy);
    btn_rescan->setVisible(!is_busy);
    btn_cancel->setVisible(is_busy);
    progress_bar->setVisible(is_busy);
    if (is_busy)
        progress_bar->setRange(0, 0);
}

void OrvWindow::perform_search()
{
    const QString query = input_search->text();
    if (query.isEmpty())
        return;
    // The search runs on a thread of its own; a search still running is
    // cancelled, and only this query's result is shown.
    lbl_status->setText(QStringLiteral("Suche läuft..."));
    searches->start(query);
}

bool OrvWindow::is_searching() const
{
    return searches->is_searching();
}

void OrvWindow::cancel_search()
{
    // The previous page stays as it was.
    if (searches->cancel())
        lbl_status->setText(QStringLiteral("Suche abgebrochen."));
}

void OrvWindow::show_hits(const QString &query, const QList<SearchHit> &hits)
{
    QString text = QStringLiteral("%1 relevante Treffer.").arg(hits.size());
    if (orv::search::searched_query(query) != query) {
        text += QStringLiteral(" Gesucht wurde nach den ersten %1 Zeichen der Eingabe.")
                    .arg(orv::search::kMaxQueryCharacters);
    }
    lbl_status->setText(text);
    result_browser->setHtml(orv::render_result_page(hits));
}

void OrvWindow::search_failed(const QString &reason)
{
    // The previous page stays as it was.
    lbl_status->setText(QStringLiteral("Suche fehlgeschlagen: %1").arg(reason));
}

void OrvWindow::link_clicked(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void OrvWindow::closeEvent(QCloseEvent *event)
{
    if (indexer_thread && indexer_thread->isRunning()) {
        // Stop between files; the file in hand finishes and what was inserted
        // is committed before the window goes.
        pending_runs.clear();
        indexer_thread->disconnect();
        indexer_thread->stop();
        indexer_thread->wait();
    }
    QMainWindow::closeEvent(event);
}
