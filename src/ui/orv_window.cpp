// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/orv_window.h"

#include "indexing/indexer_thread.h"
#include "store/search_text.h"
#include "ui/elided_label.h"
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
#include <utility>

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
            [this](const QString &, const QString &reason) {
                // The previous page stays as it was.
                show_search_outcome(QStringLiteral("Suche fehlgeschlagen: %1").arg(reason));
            });
    initUI();
    connect_run_control();
    load_saved_folders();
}

OrvWindow::~OrvWindow()
{
    // A running search is cancelled and waited for.
    searches.reset();
    // The worker's destructor stops the run and waits for the file in hand;
    // then what waited for the run's end is carried out.
    if (indexer_thread)
        indexer_thread->disconnect();
    indexer_thread.reset();
    control.close_down();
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
    // Where a user types first.
    input_search->setFocus();

    auto *btn_search = new QPushButton(QStringLiteral("Suchen"), right_panel);
    btn_search->setObjectName(QStringLiteral("btn_search"));
    btn_search->setFixedWidth(100);
    connect(btn_search, &QPushButton::clicked, this, &OrvWindow::perform_search);
    search_row->addWidget(btn_search);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &OrvWindow::cancel_search);
    right_layout->addLayout(search_row);

    lbl_note = new ElidedLabel(QString(), right_panel);
    lbl_note->setObjectName(QStringLiteral("lbl_note"));
    lbl_note->setStyleSheet(QStringLiteral("color: #2980b9;"));
    lbl_note->hide();
    right_layout->addWidget(lbl_note);

    // Elided in the middle when too long: a file name must not widen the window.
    lbl_status = new ElidedLabel(QStringLiteral("Bereit."), right_panel);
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

void OrvWindow::connect_run_control()
{
    connect(&control, &RunControl::busy_changed, this, &OrvWindow::set_ui_busy);
    connect(&control, &RunControl::status_changed, lbl_status, &QLabel::setText);
    connect(&control, &RunControl::note_changed, this, &OrvWindow::show_note);
    connect(&control, &RunControl::box_requested, this, &OrvWindow::show_box);
    connect(&control, &RunControl::folders_changed, this, &OrvWindow::load_saved_folders);
    connect(&control, &RunControl::results_cleared, result_browser, &QTextBrowser::clear);
    connect(&control, &RunControl::run_requested, this, &OrvWindow::start_worker);
    connect(&control, &RunControl::stop_requested, this, [this] {
        if (indexer_thread)
            indexer_thread->stop();
    });
}

void OrvWindow::load_saved_folders()
{
    QStringList folders;
    try {
        folders = control.read_folders();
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
    control.add_folder(path);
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
    if (answer == QMessageBox::Yes)
        control.remove_folder(path);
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
    control.start_run(folder_path);
}

void OrvWindow::start_worker(const QString &folder_path)
{
    // Replacing the pointer releases the previous, finished worker.
    indexer_thread = std::make_unique<IndexerThread>(folder_path, db.db_name);
    IndexerThread *worker = indexer_thread.get();
    connect(worker, &IndexerThread::progress_signal, lbl_status, &QLabel::setText, Qt::QueuedConnection);
    connect(worker, &IndexerThread::error_signal, &control, &RunControl::run_failed, Qt::QueuedConnection);
    connect(worker, &IndexerThread::notice_signal, &control, &RunControl::run_noticed, Qt::QueuedConnection);
    connect(worker, &IndexerThread::finished_signal, this, &OrvWindow::indexing_finished,
            Qt::QueuedConnection);
    worker->start();
}

void OrvWindow::cancel_indexing()
{
    if (indexer_thread && indexer_thread->isRunning())
        control.cancel_run();
}

void OrvWindow::indexing_finished(int indexed, int skipped, bool was_cancelled)
{
    control.run_finished(indexed, skipped, was_cancelled);
}

void OrvWindow::set_ui_busy(bool is_busy)
{
    if (is_busy)
        search_had_focus = input_search->hasFocus();
    input_search->setEnabled(!is_busy);
    folder_list->setEnabled(!is_busy);
    btn_rescan->setVisible(!is_busy);
    btn_cancel->setVisible(is_busy);
    progress_bar->setVisible(is_busy);
    if (is_busy)
        progress_bar->setRange(0, 0);
    if (!is_busy) {
        lbl_note->hide();
        lbl_note->clear();
        if (std::exchange(search_had_focus, false))
            input_search->setFocus();
    }
}

void OrvWindow::show_note(const QString &text)
{
    if (!control.is_busy())
        return;
    lbl_note->setText(text);
    lbl_note->show();
}

void OrvWindow::show_box(RunControl::BoxKind kind, const QString &title, const QString &text)
{
    if (kind == RunControl::BoxKind::Warning)
        QMessageBox::warning(this, title, text);
    else
        QMessageBox::information(this, title, text);
}

void OrvWindow::perform_search()
{
    const QString query = input_search->text();
    if (query.isEmpty())
        return;
    // The search runs on a thread of its own; a search still running is
    // cancelled, and only this query's result is shown.
    show_search_outcome(QStringLiteral("Suche läuft..."));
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
        show_search_outcome(QStringLiteral("Suche abgebrochen."));
}

void OrvWindow::show_hits(const QString &query, const QList<SearchHit> &hits, const QStringList &suggestions)
{
    QString text = QStringLiteral("%1 relevante Treffer.").arg(hits.size());
    if (orv::search::query_was_cut(query)) {
        text += QStringLiteral(" Gesucht wurde nach den ersten %1 Zeichen der Eingabe.")
                    .arg(orv::search::kMaxQueryCharacters);
    }
    show_search_outcome(text);
    result_browser->setHtml(orv::render_result_page(hits, suggestions));
}

void OrvWindow::show_search_outcome(const QString &text)
{
    // While a run goes, the status line is the run's.
    if (control.is_busy())
        show_note(text);
    else
        lbl_status->setText(text);
}

void OrvWindow::link_clicked(const QUrl &url)
{
    // A suggested term is searched for.
    if (const std::optional<QString> query = orv::suggested_query(url)) {
        input_search->setText(*query);
        perform_search();
        return;
    }
    QDesktopServices::openUrl(url);
}

void OrvWindow::closeEvent(QCloseEvent *event)
{
    if (indexer_thread) {
        // The run stops at once (a helper working on the file in hand is
        // killed) and commits what was inserted before the window goes.
        indexer_thread->disconnect();
        indexer_thread->stop();
        indexer_thread->wait();
    }
    // With the lock free, what waited for the run's end is carried out.
    control.close_down();
    QMainWindow::closeEvent(event);
}
