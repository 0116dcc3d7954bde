// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

// A one-line label for texts of any length, such as a status line that names
// files: text() is always the whole text, but a text wider than the label is
// drawn elided in the middle, with the whole text as its tool tip. Its size
// hints do not depend on the text, so no text can widen the window.
// Texts are shown as plain text, never as markup.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    // The text as drawn at the label's present width.
    QString shown_text() const;
    bool is_elided() const { return shown_text() != text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect text_rect() const;
};
