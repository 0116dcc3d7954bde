// SPDX-License-Identifier: GPL-3.0-or-later
// The text cursor stops blinking while nobody types, so that the idle
// program is not woken, and blinks again at the next key or click.
#include "ui/cursor_rest.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>

using namespace std::chrono_literals;

class TestCursorRest : public QObject
{
    Q_OBJECT

private slots:
    void rests_and_wakes_data();
    void rests_and_wakes();
};

void TestCursorRest::rests_and_wakes_data()
{
    QTest::addColumn<bool>("by_key");
    QTest::newRow("a key") << true;
    QTest::newRow("a click") << false;
}

void TestCursorRest::rests_and_wakes()
{
    QFETCH(bool, by_key);
    QStyleHints *hints = QGuiApplication::styleHints();
    const int blinking = hints->cursorFlashTime();
    QVERIFY(blinking > 0);
    QLineEdit field;
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    {
        CursorRest rest(300ms);
        QTest::qWait(100);
        QCOMPARE(hints->cursorFlashTime(), blinking);
        QTRY_VERIFY(rest.is_resting());
        QCOMPARE(hints->cursorFlashTime(), 0);
        if (by_key)
            QTest::keyClick(&field, Qt::Key_A);
        else
            QTest::mouseClick(&field, Qt::LeftButton);
        QVERIFY(!rest.is_resting());
        QCOMPARE(hints->cursorFlashTime(), blinking);
        QTRY_VERIFY(rest.is_resting());
    }
    // Gone, it leaves the application's own flash time.
    QCOMPARE(hints->cursorFlashTime(), blinking);
}

QTEST_MAIN(TestCursorRest)
#include "test_cursor_rest.moc"
