// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// A blinking text cursor wakes the program twice a second for as long as
// the window is active. As on the GNOME desktop, the cursor stops blinking
// once nobody has typed or clicked for `rest`, and blinks again at the next
// key or click, so that the idle program sleeps. Works on the application's
// cursor flash time; one per application.
class CursorRest : public QObject
{
    Q_OBJECT

public:
    explicit CursorRest(std::chrono::milliseconds rest = std::chrono::seconds(10), QObject *parent = nullptr);
    ~CursorRest() override;

    bool is_resting() const { return resting; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void wake();

    QTimer timer;
    int flash_time = 0; // the application's own, restored when woken
    bool resting = false;
};
