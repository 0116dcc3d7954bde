// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/cursor_rest.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

// An application-wide event filter restarts a single-shot timer at each key press, mouse press,
// focus gain or window activation. When the timer runs out, the cursor flash time is set to 0; the
// next such event or the destructor puts back the value read at construction.
CursorRest::CursorRest(std::chrono::milliseconds rest, QObject *parent)
    : QObject(parent), flash_time(QGuiApplication::styleHints()->cursorFlashTime())
{
    timer.setSingleShot(true);
    timer.setInterval(rest);
    connect(&timer, &QTimer::timeout, this, [this] {
        // The cursor does not blink anyway; resting stays false, so wake() has nothing to restore.
        if (flash_time <= 0)
            return;
        resting = true;
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    });
    qApp->installEventFilter(this);
    timer.start();
}

CursorRest::~CursorRest()
{
    if (resting)
        QGuiApplication::styleHints()->setCursorFlashTime(flash_time);
}

bool CursorRest::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CursorRest::wake()
{
    if (std::exchange(resting, false))
        QGuiApplication::styleHints()->setCursorFlashTime(flash_time);
    timer.start();
}
