// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace orv::test {

// What a modal dialog looked like when it was answered.
struct SeenDialog
{
    QString kind; // "box" or "dir"
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;    // as the user reads them, without the '&' of a shortcut
    QStringList labels;     // the texts of the dialog's labels
    QRect frame;            // where it was on the screen
    QRect screen;           // the available area of its screen
    QString default_button; // what Return presses, as the user reads it
    QString detailed;       // a box's detailed text
};

// Answers the window's modal dialogs from a timer, in the order they come:
// each queued answer takes the next modal widget. Boxes without a queued
// answer are accepted with their default button and recorded as well.
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer()
    {
        connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
        timer_.start(10);
    }

    // Answer the next message box with this button.
    void answer_box(QMessageBox::StandardButton button) { answers_.append({button, {}, false}); }
    // Answer the next message box with the button of this text.
    void answer_box(const QString &button_text)
    {
        answers_.append({QMessageBox::NoButton, button_text, false});
    }
    // Answer the next directory dialog with this directory (empty: cancel).
    void answer_directory(const QString &dir) { answers_.append({QMessageBox::NoButton, dir, true}); }

    const QList<SeenDialog> &seen() const { return seen_; }
    void clear() { seen_.clear(); }

private:
    static SeenDialog looks_of(QWidget *dialog, const QString &kind, const QString &text,
                               QMessageBox::Icon icon)
    {
        SeenDialog seen{kind,
                        dialog->windowTitle(),
                        text,
                        icon,
                        {},
                        {},
                        dialog->frameGeometry(),
                        dialog->screen()->availableGeometry(),
                        {},
                        {}};
        for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
            if (b->isVisible() && !b->text().isEmpty())
                seen.buttons << QString(b->text()).remove(QLatin1Char('&'));
        for (QLabel *l : dialog->findChildren<QLabel *>())
            if (l->isVisible() && !l->text().isEmpty())
                seen.labels << l->text();
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            if (box->defaultButton())
                seen.default_button = box->defaultButton()->text().remove(QLatin1Char('&'));
            seen.detailed = box->detailedText();
        }
        return seen;
    }

    struct Answer
    {
        QMessageBox::StandardButton button;
        QString directory; // or, for a box, the text of the button to press
        bool is_directory;
    };

    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == last_)
            return;
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            last_ = modal;
            seen_.append(looks_of(dialog, QStringLiteral("dir"), {}, QMessageBox::NoIcon));
            const Answer answer = answers_.isEmpty() ? Answer{} : answers_.takeFirst();
            if (answer.directory.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setDirectory(answer.directory);
                dialog->selectFile(answer.directory);
                // accept() is protected in QFileDialog, but still a slot.
                QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
            }
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            last_ = modal;
            seen_.append(looks_of(box, QStringLiteral("box"), box->text(), box->icon()));
            QAbstractButton *button = nullptr;
            if (!answers_.isEmpty() && !answers_.first().is_directory) {
                const Answer answer = answers_.takeFirst();
                button = box->button(answer.button);
                for (QAbstractButton *b : box->buttons())
                    if (!answer.directory.isEmpty() && b->text() == answer.directory)
                        button = b;
            }
            if (!button)
                button = box->defaultButton() ? static_cast<QAbstractButton *>(box->defaultButton())
                                              : box->buttons().value(0);
            button->click();
        }
    }

    QTimer timer_;
    QList<Answer> answers_;
    QList<SeenDialog> seen_;
    // Guarded, so that a later dialog at a reused address is still answered.
    QPointer<QWidget> last_;
};

} // namespace orv::test
