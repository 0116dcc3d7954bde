// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/path_item_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyle>

// Painting and shown_text() both get their text from elided(), so the text reported for an index
// matches the one drawn for the same rectangle, font and style. The base class first fills the
// option from the model, then elided() cuts out the middle, and the style draws the shortened
// copy. The model's own text is not touched.
PathItemDelegate::PathItemDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), view_(view) {}

QString PathItemDelegate::elided(const QStyleOptionViewItem &option) const
{
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    // The rectangle left for the text depends on what else the option holds, such as an icon, so
    // initStyleOption() must have filled the option before this call.
    const QRect text_rect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
    // The style keeps this margin on either side of an item's text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return option.fontMetrics.elidedText(option.text, Qt::ElideMiddle, text_rect.width() - 2 * margin);
}

QString PathItemDelegate::shown_text(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    option.initFrom(view_);
    option.rect = view_->visualRect(index);
    option.widget = view_;
    initStyleOption(&option, index);
    return elided(option);
}

QSize PathItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The list makes its items as wide as itself, never narrower than this.
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(1);
    return size;
}

void PathItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    QStyleOptionViewItem shown = option;
    initStyleOption(&shown, index);
    shown.text = elided(shown);
    // The text already fits; a second elision by the style could put another ellipsis into it.
    shown.textElideMode = Qt::ElideNone;
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &shown, painter, widget);
}
