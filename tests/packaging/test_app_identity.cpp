// SPDX-License-Identifier: GPL-3.0-or-later
// The name, desktop file name and icon the window shows the desktop.
#include "app/application_identity.h"
#include "support/test_support.h"
#include "ui/orv_window.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QTest>
#include <QWindow>

class TestAppIdentity : public QObject
{
    Q_OBJECT

private slots:
    void window_shows_name_and_icon();
};

void TestAppIdentity::window_shows_name_and_icon()
{
    orv::set_application_identity(*qApp);
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("ORV Text Search"));
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(ORV_APP_ID));

    // The icon is compiled into the program (a resource of a static library is
    // easily lost at link time) and is the 256 px picture, not an empty one.
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(256, 256)});
    const QImage image = icon.pixmap(QSize(256, 256)).toImage();
    QCOMPARE(image.size(), QSize(256, 256));
    QCOMPARE(qAlpha(image.pixel(2, 2)), 0);
    QCOMPARE(qAlpha(image.pixel(128, 128)), 255);

    orv::test::TempHome home;
    OrvWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowIcon().cacheKey(), icon.cacheKey());
    QVERIFY(!window.windowHandle()->icon().isNull());
    // The name does not reach the title: no display name is set, which Qt
    // would append to it.
    QCOMPARE(window.windowTitle(), QStringLiteral("ORV Text Search v3.0 (Fuzzy)"));
    QCOMPARE(window.windowHandle()->title(), QStringLiteral("ORV Text Search v3.0 (Fuzzy)"));
}

QTEST_MAIN(TestAppIdentity)
#include "test_app_identity.moc"
