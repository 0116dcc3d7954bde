// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

// Draws a list's items, folder paths, elided in the middle when they are
// wider than the list: the beginning and the end of a path, where two
// folders differ, stay visible. An item is never wider than its list, so the
// list needs no horizontal scroll bar. The items' text and tool tip stay as
// they are (the whole path).
class PathItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit PathItemDelegate(QAbstractItemView *view);

    // The text as drawn for the item at its present place in the view.
    QString shown_text(const QModelIndex &index) const;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    QString elided(const QStyleOptionViewItem &option) const;

    QAbstractItemView *view_;
};
