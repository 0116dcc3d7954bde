// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/file_outcome.h"

#include <QDialog>
#include <QList>
#include <QString>

class QPushButton;
class QTreeWidget;

// The files of a folder that are not in the index, grouped by the reason,
// each with its whole path; "Ordner öffnen" (or a double click, or Return)
// opens the folder that holds the selected file with the desktop's file
// manager.
class UnreadFilesDialog : public QDialog
{
    Q_OBJECT

public:
    UnreadFilesDialog(const QString &folder, const QList<orv::UnreadFile> &files, QWidget *parent = nullptr);

    // The same list as plain text, one group a paragraph: a heading with the
    // reason and the number of files, then one path a line. The order of the
    // groups is the order of orv::FileOutcome, the paths are sorted.
    static QString grouped_text(const QList<orv::UnreadFile> &files);

    // Opens the folder of the selected file; nothing when a group is selected.
    void open_selected_folder();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTreeWidget *tree = nullptr;
    QPushButton *btn_open = nullptr;
};
