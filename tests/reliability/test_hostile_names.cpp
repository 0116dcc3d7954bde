// SPDX-License-Identifier: GPL-3.0-or-later
// A tree whose names hold every character a file system allows. Each file is
// indexed, found by a word of its text, shown without its markup acting, and
// opened by its exact path. A name that is not valid UTF-8 cannot be kept as
// text without changing it, so that file is skipped rather than stored under
// a path that names another file.
#include "store/utf8.h"
#include "support/test_support.h"
#include "ui/modal_answerer.h"
#include "ui/orv_window.h"
#include "ui/window_probe.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>

#include <fcntl.h>
#include <unistd.h>

using orv::test::button;
using orv::test::child;
using orv::test::ModalAnswerer;
using orv::test::status;
using orv::test::TempHome;
using orv::test::UrlCatcher;

namespace {

// Writes a file by its raw name bytes, below `dir`.
void write_raw(const QByteArray &dir, const QByteArray &name, const QByteArray &text)
{
    const QByteArray path = dir + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, text.constData(), size_t(text.size())), ssize_t(text.size()));
    ::close(fd);
}

} // namespace

class TestHostileNames : public QObject
{
    Q_OBJECT

private slots:
    void every_name_is_found_and_opened_exactly();
};

void TestHostileNames::every_name_is_found_and_opened_exactly()
{
    TempHome home;
    QTemporaryDir tree;
    const QString root = tree.path() + QStringLiteral("/Namen");
    // QTemporaryDir cannot remove the name that is not valid UTF-8.
    const orv::test::RemoveTree cleanup(root);
    // The folder "<b>x<" holds the file "b>.txt": its path contains "<b>x</b>.txt".
    QVERIFY(QDir().mkpath(root + QStringLiteral("/<b>x<")));
    const QByteArray raw_root = QFile::encodeName(root);

    struct Case
    {
        QByteArray name; // raw bytes below root
        QByteArray word; // unique word of its text
    };
    const QList<Case> cases = {
        {"neue\nZeile.txt", "zeilenwort"},
        {"100%_sicher.txt", "prozentwort"},
        {"#raute?frage.txt", "rautenwort"},
        {"zit\"at'e.txt", "zitatwort"},
        {"<b>x</b>.txt", "fettwort"},
        {"a&amp;b <img src=x>.txt", "entitywort"},
        {"\xf0\x9f\x93\x84 Notiz \xe2\x80\x8f.txt", "emojiwort"},
        {"tab\there .md", "tabwort"},
        {" leer .txt", "leerwort"},
        {"-dash.txt", "strichwort"},
        // A byte-order mark is valid UTF-8 and part of a name.
        {"\xef\xbb\xbf"
         "bom.txt",
         "bomwort"},
        {"\xef\xbb\xbf"
         "ordner/innen.txt",
         "ordnerwort"},
    };
    QVERIFY(QDir().mkpath(root + QStringLiteral("/\ufeffordner")));
    for (const Case &c : cases)
        write_raw(raw_root, c.name, "Gemeinsamer Text mit " + c.word + " darin.");
    write_raw(raw_root, "kaputt\xff\xfe.txt", "ungueltigwort");

    ModalAnswerer modal;
    UrlCatcher desktop;
    OrvWindow window;
    window.show();
    modal.answer_directory(root);
    for (QPushButton *b : window.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral(" + Hinzufügen"))
            b->click();
    QVERIFY(orv::test::wait_idle(window));
    QCOMPARE(child<QLabel>(window, "lbl_status")->text(),
             QStringLiteral("Fertig. %1 neu, 0 geändert, 0 entfernt, 0 unverändert, 1 übersprungen.")
                 .arg(cases.size()));

    auto *input = child<QLineEdit>(window, "input_search");
    auto *browser = child<QTextBrowser>(window, "result_browser");
    for (const Case &c : cases) {
        const QString path = orv::from_utf8(QByteArray(raw_root + '/' + c.name));
        // Every file matches the first word, so the page shows real excerpts;
        // only the file with both words earns the bonus and comes first.
        input->setText(QStringLiteral("gemeinsamer ") + QString::fromUtf8(c.word));
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(orv::test::wait_searched(window));

        // The page holds links only where the program put them, and the hit
        // for this word comes first.
        QStringList hrefs, bold;
        int images = 0;
        for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isImageFormat())
                    ++images;
                if (format.isAnchor())
                    hrefs << format.anchorHref();
                else if (format.fontWeight() >= QFont::Bold)
                    bold << it.fragment().text();
            }
        QVERIFY2(!hrefs.isEmpty(), c.name.constData());
        QCOMPARE(images, 0);
        QCOMPARE(bold.mid(0, 2), (QStringList{QStringLiteral("Gemeinsamer"), QString::fromUtf8(c.word)}));
        // Rich text shows a line break or tab in a name as a space.
        QVERIFY(browser->toPlainText().simplified().contains(QFileInfo(path).fileName().simplified()));

        const QUrl url(hrefs[0]);
        QCOMPARE(url.toLocalFile(), path);
        QVERIFY(QFileInfo::exists(url.toLocalFile()));
        emit browser->anchorClicked(url);
        QCOMPARE(desktop.opened.last().toLocalFile(), path);
    }
}

QTEST_MAIN(TestHostileNames)
#include "test_hostile_names.moc"
