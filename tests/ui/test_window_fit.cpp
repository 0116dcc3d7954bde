// SPDX-License-Identifier: GPL-3.0-or-later
// The window on screens of many sizes and scale factors: 1000 x 700 where
// that fits, otherwise the screen's available area, with every control on
// the screen. The screen and the scale factor are fixed when the toolkit
// starts, so each case runs the window in a process of its own: this
// program, started again with ORV_FIT_PROBE set, shows the window and
// prints where it and its controls ended up.
#include "support/test_support.h"
#include "ui/orv_window.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <iostream>

namespace {

QString rect_text(const QRect &r)
{
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect rect_from(const QString &text)
{
    const QStringList parts = text.split(u' ');
    if (parts.size() != 4)
        return {};
    return {parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt()};
}

// Shows the window and prints, one a line: "screen <available area>",
// "frame <frame geometry>", "window <geometry>", then "control <name>
// <global rectangle>" for each visible button, field and list.
int probe(int argc, char **argv)
{
    QApplication app(argc, argv);
    OrvWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    // The window fits itself once it is on the screen, from the event loop.
    QTest::qWait(50);
    std::cout << "screen " << rect_text(window.screen()->availableGeometry()).toStdString() << '\n'
              << "frame " << rect_text(window.frameGeometry()).toStdString() << '\n'
              << "window " << rect_text(window.geometry()).toStdString() << '\n';
    for (QWidget *w : window.findChildren<QWidget *>()) {
        if (!w->isVisible() || !(qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                                 qobject_cast<QAbstractScrollArea *>(w)))
            continue;
        const QString name =
            w->objectName().isEmpty() ? QString::fromUtf8(w->metaObject()->className()) : w->objectName();
        std::cout << "control " << name.toStdString() << ' '
                  << rect_text(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())).toStdString() << '\n';
    }
    return 0;
}

} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT

private slots:
    void fits_the_screen_data();
    void fits_the_screen();
};

void TestWindowFit::fits_the_screen_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QByteArray>("scale");
    QTest::addColumn<bool>("room"); // for 1000 x 700 and the frame
    QTest::newRow("1920x1080, 1") << 1920 << 1080 << QByteArray("1") << true;
    QTest::newRow("1920x1080, 1.5") << 1920 << 1080 << QByteArray("1.5") << true;
    QTest::newRow("1920x1080, 2") << 1920 << 1080 << QByteArray("2") << false;
    QTest::newRow("1920x1080, 3") << 1920 << 1080 << QByteArray("3") << false;
    QTest::newRow("1280x800, 1.25") << 1280 << 800 << QByteArray("1.25") << false;
    QTest::newRow("1280x700, 1") << 1280 << 700 << QByteArray("1") << false;
    QTest::newRow("1024x600, 1") << 1024 << 600 << QByteArray("1") << false;
    QTest::newRow("800x600, 1") << 800 << 600 << QByteArray("1") << false;
}

void TestWindowFit::fits_the_screen()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QByteArray, scale);
    QFETCH(bool, room);

    orv::test::TempHome home;
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    orv::test::write_file(config, QStringLiteral("{\"screens\": [{\"name\": \"s\", \"x\": 0, \"y\": 0, "
                                                 "\"width\": %1, \"height\": %2, \"logicalDpi\": 96, "
                                                 "\"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                                      .arg(width)
                                      .arg(height)
                                      .toUtf8());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORV_FIT_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);

    QRect screen, frame, window;
    QStringList outside;
    int controls = 0;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n')) {
        const QString kind = line.section(u' ', 0, 0);
        if (kind == u"screen")
            screen = rect_from(line.section(u' ', 1));
        else if (kind == u"frame")
            frame = rect_from(line.section(u' ', 1));
        else if (kind == u"window")
            window = rect_from(line.section(u' ', 1));
        else if (kind == u"control") {
            ++controls;
            if (!screen.contains(rect_from(line.section(u' ', 2))))
                outside << line;
        }
    }
    QCOMPARE(screen.size(), QSize(width, height) / scale.toDouble());
    // The window takes all the room the screen has for it, up to 1000 x 700.
    const QSize frame_extra = frame.size() - window.size();
    QCOMPARE(window.size(), QSize(1000, 700).boundedTo(screen.size() - frame_extra));
    QCOMPARE(window.size() == QSize(1000, 700), room);
    QVERIFY2(screen.contains(frame), qPrintable(rect_text(frame)));
    QVERIFY(controls >= 7);
    QVERIFY2(outside.isEmpty(), qPrintable(outside.join(u'\n')));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("ORV_FIT_PROBE"))
        return probe(argc, argv);
    QCoreApplication app(argc, argv);
    TestWindowFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_fit.moc"
