// SPDX-License-Identifier: GPL-3.0-or-later
// Over 500 lines: the window's widgets (initUI) and its handlers, one short
// function each. What they decide lives elsewhere: the run rules in
// run_control.cpp, the search in search_runner.cpp, the result page in
// result_page.cpp, the list of unread files in unread_files_dialog.cpp.
#include "ui/orv_window.h"

#include "indexing/indexer_thread.h"
#include "store/folder_rule.h"
#include "store/search_text.h"
#include "store/storage_failure.h"
#include "ui/cursor_rest.h"
#include "ui/elided_label.h"
#include "ui/path_item_delegate.h"
#include "ui/result_page.h"
#include "ui/search_runner.h"
#include "ui/unread_files_dialog.h"
#include "watch/folder_watcher.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>
#include <utility>

namespace {

// The window's size where the screen has room for it.
constexpr QSize kPreferredSize(1000, 700);
// The folder panel's width; on a narrow screen it takes at most 2/5 of the
// window, so that the search field and its button keep their room.
constexpr int kFolderPanelWidth = 250;

// A grey page of one headline and a line that says what to do.
QString hint_page(const QString &headline, const QString &hint = {})
{
    // The headline is escaped before it goes into the HTML, so a caller passes plain text; a "<"
    // or "&" in it is shown as typed.
    QString page = QStringLiteral("<h3 style='color: gray; text-align: center; margin-top: 20px;'>%1</h3>")
                       .arg(headline.toHtmlEscaped());
    // Without a hint the page is the headline alone, with no empty paragraph under it.
    if (!hint.isEmpty())
        page +=
            QStringLiteral("<p style='color: gray; text-align: center;'>%1</p>").arg(hint.toHtmlEscaped());
    return page;
}

// Shared by show_empty_state and by show_hits, so both pages give the same advice while no folder
// is registered.
const QString kAddFolderHint = QStringLiteral(
    "Fügen Sie links mit „+ Hinzufügen“ einen Ordner hinzu; seine Dateien werden dann gelesen und sind "
    "hier zu finden.");

} // namespace

// The search runner may take db here because the header declares db before searches, and members
// are built in that order. In the body, the widgets come first, then the connections to the run
// control, then the calls that can make it emit: a signal emitted before its connection exists is
// lost.
OrvWindow::OrvWindow(QWidget *parent)
    : QMainWindow(parent), searches(std::make_unique<orv::ui::SearchRunner>(db))
{
    connect(searches.get(), &orv::ui::SearchRunner::search_finished, this, &OrvWindow::show_hits);
    // The failed query itself is ignored. The reason goes through show_search_outcome, so during a
    // run it lands in the note line rather than on the run's status line.
    connect(searches.get(), &orv::ui::SearchRunner::search_failed, this,
            [this](const QString &, const QString &reason) {
                // The previous page stays as it was.
                show_search_outcome(QStringLiteral("Suche fehlgeschlagen: %1").arg(reason));
            });
    // The widget pointers are null until this returns; connect_run_control and load_saved_folders
    // use them without a check.
    initUI();
    // The idle window sleeps: the search field's cursor rests after a while.
    new CursorRest(std::chrono::seconds(10), this);
    // Must precede finish_unfinished_runs: the run control asks for a worker through
    // run_requested, which needs start_worker connected by then.
    connect_run_control();
    load_saved_folders();
    finish_unfinished_runs();
}

void OrvWindow::start_watching()
{
    // The exchange returns the old value and sets the flag in one step: the first call sees false
    // and goes on, a later one sees true and leaves the existing watcher alone.
    if (std::exchange(watching, true))
        return;
    // Each folder is checked once for what changed while the program was
    // closed (and a run left unfinished is finished), once its watch is on.
    watcher = std::make_unique<orv::watch::FolderWatcher>();
    // Connected before set_folders below, so that a check requested while the folders are being
    // registered is not missed.
    connect(watcher.get(), &orv::watch::FolderWatcher::check_requested, &control, &RunControl::check_folder);
    connect(watcher.get(), &orv::watch::FolderWatcher::limit_reached, this,
            [this](const QStringList &folders) {
                // The message names the kernel setting that sets the limit, so that the user can
                // raise it. A backend with a name other than "fanotify" is reported with the
                // inotify setting.
                const QString limit = watcher->backend_name() == QLatin1String("fanotify")
                                          ? QStringLiteral("fs.fanotify.max_user_marks")
                                          : QStringLiteral("fs.inotify.max_user_watches");
                QStringList shown;
                for (const QString &folder : folders)
                    shown << QDir::toNativeSeparators(folder);
                // The three texts are filled in by a single arg call, so a "%1" inside a folder's
                // path is not taken for a placeholder. One folder gives "/a wird alle 5 Minuten",
                // two give "/a, /b werden alle 5 Minuten".
                show_search_outcome(
                    QStringLiteral("Das System erlaubt nicht genug Überwachungen für alle Ordner (%1); "
                                   "%2 %3 alle 5 Minuten auf Änderungen geprüft.")
                        .arg(limit, shown.join(QStringLiteral(", ")),
                             shown.size() == 1 ? QStringLiteral("wird") : QStringLiteral("werden")));
            });
    // True marks the start of the watch, with its check of the folders; load_saved_folders passes
    // false when the list merely changed.
    watcher->set_folders(control.registered_folders(), true);
}

// Works whether or not closeEvent ran before. After a close, the watcher is already gone and the
// workers have ended, so the resets find little to do, but close_down is called a second time and
// has to allow that.
OrvWindow::~OrvWindow()
{
    // A running search is cancelled and waited for.
    searches.reset();
    // Gone before the workers, so that no new check is requested while they are being stopped.
    watcher.reset();
    // The worker's destructor stops the run and waits for the file in hand;
    // then what waited for the run's end is carried out.
    for (auto *worker : {&indexer_thread, &check_thread}) {
        // Cuts the worker's connections before its destructor waits for the thread, so that what
        // it emits while stopping does not call into a window that is half taken down.
        if (*worker)
            (*worker)->disconnect();
        worker->reset();
    }
    control.close_down();
}

// Each widget gets a Qt parent, which deletes it, so the raw pointers kept as members are never
// deleted by hand. The order in which widgets are added to a layout is their order on the screen.
void OrvWindow::initUI()
{
    setWindowTitle(QStringLiteral("ORV Text Search v3.0 (Fuzzy)"));

    auto *central = new QWidget(this);
    auto *main_layout = new QHBoxLayout(central);
    splitter = new QSplitter(Qt::Horizontal, central);
    main_layout->addWidget(splitter);
    setCentralWidget(central);

    // Left panel: the folders.
    left_panel = new QFrame(splitter);
    left_panel->setObjectName(QStringLiteral("left_panel"));
    // The fixed width also keeps the splitter's handle from resizing the panel. fit_to_screen
    // replaces the value with one that suits the window.
    left_panel->setFixedWidth(kFolderPanelWidth);
    auto *left_layout = new QVBoxLayout(left_panel);
    left_layout->setContentsMargins(0, 0, 0, 0);

    auto *lbl_folders = new QLabel(QStringLiteral("📂 Meine Ordner"), left_panel);
    lbl_folders->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
    left_layout->addWidget(lbl_folders);

    folder_list = new QListWidget(left_panel);
    folder_list->setObjectName(QStringLiteral("folder_list"));
    // The folder handlers act on currentItem() alone, so more than one selected row would have no
    // meaning.
    folder_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Long paths are elided in the middle, where they differ least.
    folder_list->setItemDelegate(new PathItemDelegate(folder_list));
    folder_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With this policy the list emits customContextMenuRequested instead of handling the menu
    // event itself.
    folder_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(folder_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QListWidgetItem *item = folder_list->itemAt(at);
        // A right click below the last row hits no item and opens no menu.
        if (!item)
            return;
        // The menu's actions read the current item, not the clicked one, so the clicked row has to
        // become current before the menu opens.
        folder_list->setCurrentItem(item);
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("folder_menu"));
        menu.addAction(QStringLiteral("Neu scannen"), this, &OrvWindow::rescan_selected_folder);
        menu.addAction(QStringLiteral("Alles neu lesen"), this, &OrvWindow::reread_selected_folder);
        menu.addAction(QStringLiteral("Nicht gelesene Dateien..."), this, &OrvWindow::show_unread_files);
        // For a scroll area the requested position is in viewport coordinates, hence the mapping
        // through the viewport. exec() returns after the menu closes, so the menu can live on the
        // stack.
        menu.exec(folder_list->viewport()->mapToGlobal(at));
    });
    left_layout->addWidget(folder_list);
    // Delete on the list asks to remove the selected folder.
    auto *delete_key = new QShortcut(QKeySequence::Delete, folder_list);
    // Limited to the list itself: with the default context, Delete would also ask to remove a
    // folder while another widget of the window has the focus.
    delete_key->setContext(Qt::WidgetShortcut);
    connect(delete_key, &QShortcut::activated, this, &OrvWindow::delete_selected_folder);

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

    // Takes the place of the rescan button during a run; set_ui_busy shows one of the two and
    // hides the other.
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
    // A window-wide shortcut, so it works wherever the focus is in the window. With no search to
    // cancel, cancel_search changes nothing.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &OrvWindow::cancel_search);
    auto *find = new QShortcut(QKeySequence::Find, this);
    // Selecting the old text lets the next keystroke replace it.
    connect(find, &QShortcut::activated, this, [this] {
        input_search->setFocus(Qt::ShortcutFocusReason);
        input_search->selectAll();
    });
    right_layout->addLayout(search_row);

    // Hidden until show_note has something to say during a run; set_ui_busy empties and hides it
    // when the run ends.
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

    // The order fixes the splitter's indexes: the folder panel is 0 and the results are 1, which
    // the list given to setSizes in fit_to_screen relies on.
    splitter->addWidget(left_panel);
    splitter->addWidget(right_panel);

    // Return on a focused button presses it, as Space does.
    for (QPushButton *b : findChildren<QPushButton *>())
        b->setAutoDefault(true);

    // A first guess before the window is shown, from the screen Qt assumes; showEvent repeats it
    // once the real screen and frame are known.
    fit_to_screen();
}

// Runs when the widgets are built, once after the first showing, and again whenever the window
// changes screens. It picks a size, divides it between the two panels, and moves a window already
// shown back into view if part of it lies outside.
void OrvWindow::fit_to_screen()
{
    // Without a screen the preferred size stands unbounded, and the move at the end is skipped.
    QScreen *on = screen();
    QSize size = kPreferredSize;
    QRect available;
    if (on) {
        available = on->availableGeometry();
        // The frame a window manager draws around the window, once known.
        const QRect frame = frameGeometry();
        const QRect inner = geometry();
        // The frame's thickness on each side, zero while no frame is known. A 30 pixel title bar
        // and 1 pixel borders on an available area of 1280 x 720 leave 1278 x 689, so the
        // preferred 1000 x 700 becomes 1000 x 689.
        const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                               frame.right() - inner.right(), frame.bottom() - inner.bottom());
        size = size.boundedTo(available.size().shrunkBy(margins));
    }
    // Once shown, the window can shrink here but not grow: one the user made 800 x 600 keeps that
    // size when it is moved to a larger screen.
    if (shown_once)
        size = size.boundedTo(this->size());
    // A width of 1000 allows 400 for the panel, so it gets its full 250; a width of 600 gives it
    // 240. The share takes over below 625.
    const int panel = qMin(kFolderPanelWidth, size.width() * 2 / 5);
    // Set before the resize, because a fixed width counts towards the window's minimum width and
    // could keep the window from becoming as narrow as asked.
    left_panel->setFixedWidth(panel);
    splitter->setSizes({panel, size.width() - panel});
    resize(size);
    // Before the first showing the window manager has not placed the window yet, so there is no
    // position worth correcting.
    if (shown_once && on && !available.contains(frameGeometry())) {
        // Into the available area, top left first.
        QRect frame = frameGeometry();
        // Right and bottom are pulled in first, then left and top, so the top left corner wins if
        // the frame is larger than the area. In an area from 0 to 999, a frame 900 wide starting
        // at 300 ends at 1199; it is moved to end at 999 and starts at 100.
        frame.moveRight(qMin(frame.right(), available.right()));
        frame.moveBottom(qMin(frame.bottom(), available.bottom()));
        frame.moveLeft(qMax(frame.left(), available.left()));
        frame.moveTop(qMax(frame.top(), available.top()));
        // move() takes the position of the frame, not of the client area, so the frame's corner is
        // passed as it is.
        move(frame.topLeft());
    }
}

void OrvWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Show events also come when the window is hidden and shown again; what follows belongs to the
    // first one.
    if (std::exchange(shown_once, true))
        return;
    // The screen the window opened on, and a window manager's frame, are
    // known once it is on the screen.
    QTimer::singleShot(0, this, &OrvWindow::fit_to_screen);
    // The native window exists only once the widget has been created on the screen, so this
    // connection cannot be made in the constructor.
    if (QWindow *handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, &OrvWindow::fit_to_screen);
    start_watching();
}

// The control lives on the same thread as the window, so these slots run directly inside its emit:
// a handler that opens a modal box holds the control up at that point until the box is closed.
void OrvWindow::connect_run_control()
{
    connect(&control, &RunControl::busy_changed, this, &OrvWindow::set_ui_busy);
    connect(&control, &RunControl::status_changed, lbl_status, &QLabel::setText);
    connect(&control, &RunControl::note_changed, this, &OrvWindow::show_note);
    connect(&control, &RunControl::box_requested, this, &OrvWindow::show_box);
    // Only stored here; the next show_box takes the list and offers it. The control therefore has
    // to emit unread_listed before the box_requested it belongs to.
    connect(&control, &RunControl::unread_listed, this,
            [this](const QString &folder, const QList<orv::UnreadFile> &files) {
                box_unread = {folder, files};
            });
    connect(&control, &RunControl::folders_changed, this, &OrvWindow::load_saved_folders);
    connect(&control, &RunControl::results_cleared, this, [this] {
        // Clears the page with the guidance flag off; show_empty_state then puts the guidance
        // there if no folder is left and otherwise leaves the page blank.
        set_page({}, false);
        show_empty_state();
    });
    connect(&control, &RunControl::run_requested, this, &OrvWindow::start_worker);
    connect(&control, &RunControl::check_requested, this, &OrvWindow::start_check_worker);
    connect(&control, &RunControl::empty_folder_found, this, &OrvWindow::ask_about_empty_folder);
    connect(&control, &RunControl::folder_state_changed, this, &OrvWindow::refresh_folder_marks);
    connect(&control, &RunControl::stop_requested, this, [this] {
        // Either worker may not exist yet. Their connections stay, unlike in closeEvent, so the
        // end of a stopped run still reaches the control.
        if (indexer_thread)
            indexer_thread->stop();
        if (check_thread)
            check_thread->stop();
    });
}

// Rebuilds the list from the store, at start-up and whenever the control reports a change, and
// then brings the watcher, the marks and the guidance page into line with it.
void OrvWindow::load_saved_folders()
{
    QStringList folders;
    // Read into a local list first: on failure the rows, the watched folders and the marks are all
    // still those of the last good read.
    try {
        folders = control.read_folders();
    } catch (const std::exception &e) {
        // Keep the list as it was rather than showing a guess.
        QMessageBox::warning(this, QStringLiteral("Fehler"),
                             QStringLiteral("Die Ordnerliste kann nicht gelesen werden.\n%1")
                                 .arg(orv::failure_text(e, db.db_name)));
        return;
    }
    // The rows are built anew, so the selection is lost and pointers to earlier items are dangling
    // from here on.
    folder_list->clear();
    for (const QString &path : folders) {
        // The item's text is the stored path itself. The handlers read it back to name the folder,
        // and refresh_folder_marks looks up its state by it, so it must not be replaced by a
        // prettier form.
        auto *item = new QListWidgetItem(path, folder_list);
        item->setToolTip(path);
    }
    // Null during the constructor's call; start_watching later fetches the registered folders
    // itself.
    if (watcher)
        watcher->set_folders(folders, false);
    // Needs the new rows, which come without marks.
    refresh_folder_marks();
    show_empty_state();
}

void OrvWindow::show_empty_state()
{
    // With no folder the guidance replaces whatever is shown, old hits included. With folders, the
    // page is cleared only if it holds the guidance, so search results survive a change of the
    // list.
    if (folder_list->count() == 0)
        set_page(hint_page(QStringLiteral("Noch kein Ordner registriert."), kAddFolderHint), true);
    else if (page_is_guidance)
        set_page({}, false);
}

// Every change of the page goes through here, which keeps page_is_guidance true to what is shown;
// writing to result_browser directly would break show_empty_state.
void OrvWindow::set_page(const QString &html, bool is_guidance)
{
    page_is_guidance = is_guidance;
    if (html.isEmpty())
        result_browser->clear();
    else
        result_browser->setHtml(html);
}

// Takes the marks in the list and the unreachable_folders map from the same read, so that the
// list, the result page and link_clicked agree on which folders are unreachable.
void OrvWindow::refresh_folder_marks()
{
    QList<orv::FolderState> states;
    try {
        states = db.folder_states();
    } catch (const std::exception &) {
        return; // the marks stay as they were
    }
    // Emptied only after the read has succeeded; after a failed one, link_clicked still has the
    // last known reasons.
    unreachable_folders.clear();
    // Looked up by each row's text, which has to equal the stored path exactly. A row without a
    // state keeps the plain look.
    QHash<QString, orv::FolderState> by_path;
    for (const orv::FolderState &state : std::as_const(states)) {
        by_path.insert(state.path, state);
        if (state.unreachable)
            unreachable_folders.insert(state.path, state.reason);
    }
    for (int row = 0; row < folder_list->count(); ++row) {
        QListWidgetItem *item = folder_list->item(row);
        const QString path = item->text();
        const auto state = by_path.constFind(path);
        QString tip = path;
        QFont font = item->font();
        // The items outlive this call, so font, colour and icon are reset first; otherwise a
        // folder that is back would stay grey and italic.
        font.setItalic(false);
        // An empty brush removes the item's own colour and the palette's applies again.
        item->setForeground(QBrush());
        item->setIcon(QIcon());
        // Unreachable comes before incomplete: a folder that is both gets the warning, since its
        // run cannot go on until it is back.
        if (state != by_path.constEnd() && state->unreachable) {
            tip += QStringLiteral("\nNicht erreichbar; sein Index bleibt erhalten.");
            if (!state->reason.isEmpty())
                tip += u'\n' + state->reason;
            font.setItalic(true);
            item->setForeground(QColor(0x99, 0x99, 0x99));
            item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
        } else if (state != by_path.constEnd() && state->incomplete) {
            tip += QStringLiteral("\nDer letzte Scan wurde nicht beendet; er wird fortgesetzt.");
            item->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        }
        item->setFont(font);
        item->setToolTip(tip);
    }
}

// Called once, at the end of construction. If the states cannot be read, it does nothing and shows
// no message.
void OrvWindow::finish_unfinished_runs()
{
    QList<orv::FolderState> states;
    try {
        states = db.folder_states();
    } catch (const std::exception &) {
        return;
    }
    orv::RunOptions quiet;
    quiet.automatic = true;
    for (const orv::FolderState &state : std::as_const(states)) {
        // An unreachable folder is left out, as a run could not read it now. The others are all
        // handed to the control, which decides what starts and what waits.
        if (state.incomplete && !state.unreachable)
            control.start_run(state.path, quiet);
    }
}

QString OrvWindow::unreachable_folder_of(const QString &path) const
{
    for (auto it = unreachable_folders.cbegin(); it != unreachable_folders.cend(); ++it) {
        // Compared with the folder's document prefix, not with the bare key. A path under no
        // unreachable folder gives an empty text, which the callers test for.
        if (path.startsWith(orv::folder_document_prefix(it.key())))
            return it.key();
    }
    return {};
}

void OrvWindow::add_new_folder()
{
    const QString path = QFileDialog::getExistingDirectory(this, QStringLiteral("Ordner wählen"));
    // The path is empty when the dialog was cancelled.
    if (path.isEmpty())
        return;
    control.add_folder(path);
}

void OrvWindow::delete_selected_folder()
{
    QListWidgetItem *item = folder_list->currentItem();
    if (!item)
        return;
    // Copied before the question opens: the box runs its own event loop, in which the list can be
    // reloaded and the item deleted.
    const QString path = item->text();
    // "Nein" is the default: Return alone removes nothing.
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Löschen"),
        QStringLiteral("Ordner entfernen?\n%1\n\nDie Dateien selbst bleiben auf dem Datenträger; nur ihr "
                       "Index wird gelöscht.")
            .arg(path),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        control.remove_folder(path);
}

void OrvWindow::rescan_selected_folder()
{
    QListWidgetItem *item = folder_list->currentItem();
    // The rescan button can be pressed with nothing selected, so the user is told what is missing.
    if (!item) {
        QMessageBox::information(this, QStringLiteral("Info"),
                                 QStringLiteral("Bitte Ordner links auswählen."));
        return;
    }
    start_indexing(item->text());
}

void OrvWindow::reread_selected_folder()
{
    QListWidgetItem *item = folder_list->currentItem();
    if (!item) {
        QMessageBox::information(this, QStringLiteral("Info"),
                                 QStringLiteral("Bitte Ordner links auswählen."));
        return;
    }
    orv::RunOptions everything;
    // Asks for unchanged files to be read too, where a plain rescan goes through start_indexing
    // with the default options.
    everything.read_everything = true;
    control.start_run(item->text(), everything);
}

void OrvWindow::start_indexing(const QString &folder_path)
{
    control.start_run(folder_path);
}

// Called when the control emits run_requested. Replacing a worker that was still running would
// block the window until its destructor had waited for it, so the control must not ask for a run
// before the last one has ended.
void OrvWindow::start_worker(const QString &folder_path, const orv::RunOptions &options)
{
    // Replacing the pointer releases the previous, finished worker.
    indexer_thread = std::make_unique<IndexerThread>(folder_path, db.db_name);
    IndexerThread *worker = indexer_thread.get();
    // Set while the thread is not yet running, so it cannot see the options half written.
    worker->set_options(options);
    // The signals are emitted from the worker's thread, while the worker object belongs to this
    // one. The queued connections bring the slots to the user-interface thread, where widgets may
    // be touched.
    connect(worker, &IndexerThread::progress_signal, lbl_status, &QLabel::setText, Qt::QueuedConnection);
    connect(worker, &IndexerThread::count_signal, this, &OrvWindow::show_count, Qt::QueuedConnection);
    connect(worker, &IndexerThread::summary_signal, &control, &RunControl::run_summarized,
            Qt::QueuedConnection);
    connect(worker, &IndexerThread::error_signal, &control, &RunControl::run_failed, Qt::QueuedConnection);
    connect(worker, &IndexerThread::notice_signal, &control, &RunControl::run_noticed, Qt::QueuedConnection);
    connect(worker, &IndexerThread::summary_signal, this, &OrvWindow::follow_reach, Qt::QueuedConnection);
    connect(worker, &IndexerThread::finished_signal, this, &OrvWindow::indexing_finished,
            Qt::QueuedConnection);
    // Last, so that nothing the worker emits comes before its connections are made.
    worker->start();
}

// The counterpart of start_worker for automatic checks. It has a pointer of its own, so a check
// does not replace the worker of the latest run, and its end goes straight to the control's
// check_finished.
void OrvWindow::start_check_worker(const QString &folder_path, const QStringList &directories)
{
    check_thread = std::make_unique<IndexerThread>(folder_path, db.db_name);
    IndexerThread *worker = check_thread.get();
    orv::RunOptions options;
    // Limits the run to the directories named by the check request.
    options.directories = directories;
    options.automatic = true;
    worker->set_options(options);
    // Quietly: no progress on the status line; the control says what came of it.
    connect(worker, &IndexerThread::error_signal, &control, &RunControl::run_failed, Qt::QueuedConnection);
    connect(worker, &IndexerThread::notice_signal, &control, &RunControl::run_noticed, Qt::QueuedConnection);
    connect(worker, &IndexerThread::summary_signal, &control, &RunControl::check_summarized,
            Qt::QueuedConnection);
    connect(worker, &IndexerThread::summary_signal, this, &OrvWindow::follow_reach, Qt::QueuedConnection);
    connect(worker, &IndexerThread::finished_signal, &control, &RunControl::check_finished,
            Qt::QueuedConnection);
    worker->start();
}

// Both kinds of worker report here. Unreachable means waiting for the folder's return, a run that
// did not fail means a normal watch, and a run that failed for another reason leaves the watch as
// it is.
void OrvWindow::follow_reach(const orv::RunSummary &summary)
{
    // There is no watcher before the first showing or after the window was closed.
    if (!watcher)
        return;
    // An unreachable folder is looked for until it is back, and then
    // checked by itself; one a run reached is watched as any other.
    if (summary.unreachable)
        watcher->watch_for_return(summary.folder);
    else if (!summary.failed)
        watcher->folder_reached(summary.folder);
}

void OrvWindow::show_count(int handled, int total)
{
    // The counts are queued, so one can arrive after its run has ended; it must not touch the bar
    // then.
    if (!control.is_busy())
        return;
    // Fixed to German to match the texts, whatever the system's locale: 12345 is shown as 12.345.
    const QLocale german(QLocale::German, QLocale::Germany);
    if (total > 0) {
        progress_bar->setRange(0, total);
        // QProgressBar ignores a value beyond its maximum, so the count is capped: 105 files of an
        // expected 100 fill the bar, while the text still gives 105.
        progress_bar->setValue(std::min(handled, total));
        progress_bar->setFormat(
            QStringLiteral("%1 von %2 Dateien").arg(german.toString(handled), german.toString(total)));
        progress_bar->setTextVisible(true);
    } else {
        // How many there are is not known before a folder's first run.
        progress_bar->setToolTip(QStringLiteral("%1 Dateien bisher").arg(german.toString(handled)));
    }
}

void OrvWindow::ask_about_empty_folder(const QString &folder_path)
{
    // Only the text shown uses native separators; the run below gets the folder's path unchanged.
    const QString path = QDir::toNativeSeparators(folder_path);
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Ordner ist leer"),
        QStringLiteral("%1 ist leer, sein Index enthält aber Dokumente. Ist ein Laufwerk oder eine Freigabe "
                       "nicht eingehängt, bleibt der Index erhalten, bis der Ordner wieder da ist.\n"
                       "Ist der Ordner wirklich leer? Dann werden seine Dokumente aus dem Index entfernt.")
            .arg(path),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Closing the box counts as "Nein" too, and the index stays as it is.
    if (answer != QMessageBox::Yes)
        return;
    orv::RunOptions accept;
    // The one place in the window that sets this option, and only after an explicit "Ja".
    accept.accept_empty = true;
    control.start_run(folder_path, accept);
}

void OrvWindow::cancel_indexing()
{
    // Concerns the run the user sees; an automatic check in check_thread is not cancelled from
    // here.
    if (indexer_thread && indexer_thread->isRunning())
        control.cancel_run();
}

void OrvWindow::indexing_finished(int indexed, int skipped, bool was_cancelled)
{
    control.run_finished(indexed, skipped, was_cancelled);
}

// Locks the search field and the folder list during a run and swaps the rescan and cancel buttons.
// The "Suchen" button stays enabled, so the text already in the field can still be searched for.
void OrvWindow::set_ui_busy(bool is_busy)
{
    // Has to be read before the field is disabled, because a disabled widget loses the focus.
    if (is_busy)
        search_had_focus = input_search->hasFocus();
    input_search->setEnabled(!is_busy);
    folder_list->setEnabled(!is_busy);
    btn_rescan->setVisible(!is_busy);
    btn_cancel->setVisible(is_busy);
    progress_bar->setVisible(is_busy);
    if (is_busy) {
        // A range of 0 to 0 makes the bar a moving busy indicator; it stays so until show_count
        // receives a total above zero.
        progress_bar->setRange(0, 0);
        progress_bar->setTextVisible(false);
        progress_bar->setToolTip(QString());
    }
    // The field is enabled again by now, which it must be to accept the focus. Clearing the flag
    // keeps a second call without a run from taking the focus away from another widget.
    if (!is_busy) {
        lbl_note->hide();
        lbl_note->clear();
        if (std::exchange(search_had_focus, false))
            input_search->setFocus();
    }
}

void OrvWindow::show_note(const QString &text)
{
    // Outside a run nothing would hide the line again, so a late note is dropped.
    if (!control.is_busy())
        return;
    lbl_note->setText(text);
    lbl_note->show();
}

void OrvWindow::show_box(RunControl::BoxKind kind, const QString &title, const QString &text)
{
    // Taken out before a box opens: the box runs an event loop in which the control may announce
    // another list, and a later box must not offer these files again.
    const UnreadOffer unread = std::exchange(box_unread, {});
    if (unread.files.isEmpty()) {
        if (kind == RunControl::BoxKind::Warning)
            QMessageBox::warning(this, title, text);
        else
            QMessageBox::information(this, title, text);
        return;
    }
    // The run's box offers the files it did not read: under "Details" as a
    // list, and in a dialog of their own that can open a file's folder.
    QMessageBox box(kind == RunControl::BoxKind::Warning ? QMessageBox::Warning : QMessageBox::Information,
                    title, text, QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.setDetailedText(UnreadFilesDialog::grouped_text(unread.files));
    QPushButton *list = box.addButton(QStringLiteral("Nicht gelesene Dateien..."), QMessageBox::ActionRole);
    list->setObjectName(QStringLiteral("btn_show_unread"));
    box.exec();
    // The button closes the box like any other, so the dialog opens after it rather than on top of
    // it.
    if (box.clickedButton() == list) {
        UnreadFilesDialog dialog(unread.folder, unread.files, this);
        dialog.exec();
    }
}

void OrvWindow::show_unread_files()
{
    QListWidgetItem *item = folder_list->currentItem();
    if (!item) {
        QMessageBox::information(this, QStringLiteral("Info"),
                                 QStringLiteral("Bitte Ordner links auswählen."));
        return;
    }
    // A copy, because the list may be reloaded while the dialog is open.
    const QString path = item->text();
    QList<orv::UnreadFile> files;
    try {
        // Read from the store at this moment, so it does not depend on a run in this session
        // having announced its files.
        files = db.unread_files(path);
    } catch (const std::exception &e) {
        QMessageBox::warning(
            this, QStringLiteral("Fehler"),
            QStringLiteral("Die Liste der nicht gelesenen Dateien kann nicht gelesen werden.\n%1")
                .arg(orv::failure_text(e, db.db_name)));
        return;
    }
    UnreadFilesDialog dialog(path, files, this);
    dialog.exec();
}

void OrvWindow::perform_search()
{
    const QString query = input_search->text();
    // Return in an empty field leaves the page and any running search alone.
    if (query.isEmpty())
        return;
    // The search runs on a thread of its own; a search still running is
    // cancelled, and only this query's result is shown.
    show_search_outcome(QStringLiteral("Suche läuft..."));
    // Started after the status text is set, so that the outcome replaces "Suche läuft..." and not
    // the other way round.
    searches->start(query);
}

bool OrvWindow::is_searching() const
{
    return searches->is_searching();
}

// Acts only when cancel() reports that it stopped a search; otherwise Escape would wipe a finished
// result. The page is not marked as guidance, so a reload of the folder list leaves it there as
// long as a folder is registered.
void OrvWindow::cancel_search()
{
    // The hits on the page answered an earlier query, not the text in the
    // field: they go.
    if (searches->cancel()) {
        show_search_outcome(QStringLiteral("Suche abgebrochen."));
        set_page(hint_page(QStringLiteral("Suche abgebrochen."),
                           QStringLiteral("Drücken Sie Return, um nach dem Text im Suchfeld zu suchen.")),
                 false);
    }
}

void OrvWindow::show_hits(const QString &query, const QList<SearchHit> &hits, const QStringList &suggestions)
{
    QString text = QStringLiteral("%1 relevante Treffer.").arg(hits.size());
    if (orv::search::query_was_cut(query)) {
        text += QStringLiteral(" Gesucht wurde nach den ersten %1 Zeichen der Eingabe.")
                    .arg(orv::search::kMaxQueryCharacters);
    }
    show_search_outcome(text);
    // Marked as guidance, so the page goes away as soon as the list has a folder. With folders
    // registered, a search without hits goes to the normal result page, which can show the
    // suggestions.
    if (hits.isEmpty() && folder_list->count() == 0) {
        // Nothing can be found before a folder is registered: say so.
        set_page(hint_page(QStringLiteral("Nichts gefunden: Es ist noch kein Ordner registriert."),
                           kAddFolderHint),
                 true);
        return;
    }
    // The page asks this function whether a hit lies in an unreachable folder. It answers from the
    // states last read, without touching the disk, so a dead network drive cannot hold up the
    // page.
    set_page(orv::render_result_page(
                 hits, suggestions,
                 [this](const QString &path) { return !unreachable_folder_of(path).isEmpty(); }),
             false);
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
        // The term goes into the field first, because perform_search reads its query from there
        // and the field should show what was searched for.
        input_search->setText(*query);
        perform_search();
        return;
    }
    // A link that is not a local file has no folder to check and goes straight to the desktop.
    const QString folder = url.isLocalFile() ? unreachable_folder_of(url.toLocalFile()) : QString();
    // The mark may be out of date, so the file itself is checked too: if the folder is back, the
    // file opens although the mark still says unreachable.
    if (!folder.isEmpty() && !QFileInfo::exists(url.toLocalFile())) {
        const QString reason = unreachable_folders.value(folder);
        QMessageBox::information(
            this, QStringLiteral("Nicht erreichbar"),
            QStringLiteral(
                "%1 kann nicht geöffnet werden: %2 ist nicht erreichbar; sein Index bleibt erhalten.")
                    .arg(QDir::toNativeSeparators(url.toLocalFile()), QDir::toNativeSeparators(folder)) +
                (reason.isEmpty() ? QString() : u'\n' + reason));
        return;
    }
    // The desktop picks the program; this is reached by every link that is neither a suggestion
    // nor a missing file of an unreachable folder.
    QDesktopServices::openUrl(url);
}

// Waits for the workers before the window closes, so the user interface stands still until the
// file in hand is done with.
void OrvWindow::closeEvent(QCloseEvent *event)
{
    // First, so that no check is requested once the workers are being stopped.
    watcher.reset();
    // The worker objects are stopped but kept; the destructor releases them.
    for (IndexerThread *worker : {indexer_thread.get(), check_thread.get()}) {
        if (!worker)
            continue;
        // The run stops at once (a helper working on the file in hand is
        // killed) and commits what was inserted before the window goes.
        worker->disconnect();
        worker->stop();
        // Needed before close_down, which can write to the store only once the run has let go of
        // it.
        worker->wait();
    }
    // With the lock free, what waited for the run's end is carried out.
    control.close_down();
    QMainWindow::closeEvent(event);
}
