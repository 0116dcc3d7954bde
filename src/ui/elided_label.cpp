// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

// Draws a label's text shortened to the width at hand while text() keeps the whole. shown_text()
// works out the line afresh from the text, the font and text_rect(); painting uses it directly and
// the tool tip through is_elided(), so a resize leaves no cached text to update.
ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QRect ElidedLabel::text_rect() const
{
    const int m = margin();
    return contentsRect().adjusted(m, m, -m, -m);
}

QString ElidedLabel::shown_text() const
{
    // A line break would start a second line that the label has no room for.
    QString line = text();
    // A text with a line break therefore counts as elided even when it fits, and gets its tool
    // tip.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideMiddle, text_rect().width());
}

QSize ElidedLabel::sizeHint() const
{
    // Room for a short status text; longer ones are elided, not shown wider.
    const QSize full = QLabel::sizeHint();
    // With an average character 7 pixels wide the hint stops at 280 pixels; a narrower text keeps
    // its own width.
    return {qMin(full.width(), fontMetrics().averageCharWidth() * 40), full.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins frame = contentsMargins();
    const int m = 2 * margin();
    // Room for the ellipsis character alone, so a layout may shrink the label that far.
    return {fontMetrics().horizontalAdvance(QChar(0x2026)) + frame.left() + frame.right() + m,
            fontMetrics().height() + frame.top() + frame.bottom() + m};
}

bool ElidedLabel::event(QEvent *event)
{
    // A tool tip set explicitly takes precedence and is left to QLabel.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (is_elided())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    QStyleOption option;
    option.initFrom(this);
    const Qt::Alignment align =
        QStyle::visualAlignment(layoutDirection(), alignment()) & ~Qt::Alignment(Qt::TextWordWrap);
    style()->drawItemText(&painter, text_rect(), int(align), option.palette, isEnabled(), shown_text(),
                          foregroundRole());
}
