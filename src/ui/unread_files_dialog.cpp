// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/unread_files_dialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The files by reason, in the order of the reasons, each group sorted.
QMap<int, QStringList> by_reason(const QList<orv::UnreadFile> &files)
{
    // QMap iterates by ascending key, so the numeric values of the outcomes set the order of the
    // groups. A group comes into being only when a path is appended, so none is ever empty.
    QMap<int, QStringList> groups;
    for (const orv::UnreadFile &file : files)
        groups[static_cast<int>(file.outcome)] << file.path;
    for (QStringList &paths : groups)
        std::sort(paths.begin(), paths.end());
    return groups;
}

// Builds the line above a group for both the tree and grouped_text(): a reason "abc" with 3 paths
// gives "Abc (3)". The empty check guards the access to the first letter.
QString heading(int outcome, qsizetype count)
{
    QString reason = orv::file_outcome_text(static_cast<orv::FileOutcome>(outcome));
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    return QStringLiteral("%1 (%2)").arg(reason).arg(count);
}

} // namespace

UnreadFilesDialog::UnreadFilesDialog(const QString &folder, const QList<orv::UnreadFile> &files,
                                     QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Nicht gelesene Dateien"));
    auto *layout = new QVBoxLayout(this);

    const QString where = QDir::toNativeSeparators(folder);
    QString text;
    // In the plural text the number is filled in before the folder, so a "%1" inside the folder's
    // name is not taken for a placeholder.
    if (files.isEmpty())
        text = QStringLiteral("Alle Dateien von %1 sind im Index.").arg(where);
    else if (files.size() == 1)
        text = QStringLiteral("1 Datei von %1 ist nicht im Index:").arg(where);
    else
        text = QStringLiteral("%1 Dateien von %2 sind nicht im Index, geordnet nach dem Grund:")
                   .arg(files.size())
                   .arg(where);
    auto *label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("unread_heading"));
    label->setWordWrap(true);
    layout->addWidget(label);

    tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("unread_tree"));
    tree->setColumnCount(1);
    tree->header()->hide();
    // Eliding in the middle keeps both the start of a long path and the file name visible.
    tree->setTextElideMode(Qt::ElideMiddle);
    const QMap<int, QStringList> groups = by_reason(files);
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        auto *group = new QTreeWidgetItem(tree, {heading(it.key(), it.value().size())});
        // Leaves out the selectable flag. A group can still become the current item, which is why
        // the button and open_selected_folder() both check for a parent.
        group->setFlags(Qt::ItemIsEnabled);
        for (const QString &path : it.value()) {
            auto *item = new QTreeWidgetItem(group, {QDir::toNativeSeparators(path)});
            // The path as it was given, apart from the displayed text with its native separators;
            // open_selected_folder() reads this one.
            item->setData(0, Qt::UserRole, path);
            item->setToolTip(0, QDir::toNativeSeparators(path));
        }
    }
    tree->expandAll();
    layout->addWidget(tree);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    btn_open = buttons->addButton(QStringLiteral("Ordner öffnen"), QDialogButtonBox::ActionRole);
    btn_open->setObjectName(QStringLiteral("btn_open_folder"));
    btn_open->setEnabled(false);
    connect(btn_open, &QPushButton::clicked, this, &UnreadFilesDialog::open_selected_folder);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected before the first file is made current below, so that this initial choice already
    // enables the button. A null item or a group disables it.
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { btn_open->setEnabled(current && current->parent()); });
    // A double click opens the file's folder; Return does in eventFilter.
    connect(tree, &QTreeWidget::itemActivated, this, [this] { open_selected_folder(); });
    tree->installEventFilter(this);
    // An empty list has no top-level item, and the button stays disabled. Otherwise child(0)
    // exists, because every group holds at least one path.
    if (QTreeWidgetItem *first = tree->topLevelItem(0))
        tree->setCurrentItem(first->child(0));
    resize(700, 400);
}

// Uses the same grouping and headings as the tree, so both show the same order and counts. An
// empty list gives an empty string.
QString UnreadFilesDialog::grouped_text(const QList<orv::UnreadFile> &files)
{
    QStringList paragraphs;
    const QMap<int, QStringList> groups = by_reason(files);
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        QString paragraph = heading(it.key(), it.value().size()) + u':';
        for (const QString &path : it.value())
            paragraph += u'\n' + QDir::toNativeSeparators(path);
        paragraphs << paragraph;
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

bool UnreadFilesDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Return on a file opens its folder and leaves the list open: the tree
    // would pass the key on to the dialog's default button, which closes it.
    if (watched == tree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            open_selected_folder();
            // Returning true ends the handling of the key even when a group is current and nothing
            // was opened, so the dialog stays open then too.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void UnreadFilesDialog::open_selected_folder()
{
    const QTreeWidgetItem *item = tree->currentItem();
    if (!item || !item->parent())
        return;
    const QString path = item->data(0, Qt::UserRole).toString();
    // Cuts the file name off: "/a/b/c.txt" opens "/a/b". This works on the path alone, so the file
    // itself need not exist any more.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
