// SPDX-License-Identifier: GPL-3.0-or-later
// The result page and opening a hit: rendering, escaping, clicks, failing
// searches, and the whole road from a new folder to an opened file.
#include "store/sqlite.h"
#include "support/test_support.h"
#include "ui/elided_label.h"
#include "ui/modal_answerer.h"
#include "ui/orv_window.h"
#include "ui/result_page.h"
#include "ui/window_probe.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>

#include <memory>

using orv::test::button;
using orv::test::child;
using orv::test::HelperFaults;
using orv::test::ModalAnswerer;
using orv::test::status;
using orv::test::TempHome;
using orv::test::UrlCatcher;

namespace {

// Checks the result page on two levels: some tests render HTML from hand-made hits, others drive a
// complete OrvWindow through its search field, buttons and status line. Rendered pages are either
// compared as exact strings or loaded into a QTextDocument and flattened by parts_of into
// PageParts lists, which show what Qt really treats as link, bold text or image. The window tests
// create a TempHome before the window, start a search with Return or „Suchen“, and wait with
// wait_searched before they read the status or the page. The test slots share no members, so each
// one builds the hits, files or database rows it needs.
struct PageParts
{
    // Runs in step with anchor_texts: entry i of both lists comes from the same text fragment.
    // Order is document order and duplicates stay, so comparing against a one-element list also
    // proves that there is no second link.
    QStringList anchors; // hrefs
    QStringList anchor_texts;
    // Holds bold text outside links only. The title of a hit is styled bold as well, but it is a
    // link and therefore goes to anchor_texts.
    QStringList bold;
    int images = 0;
};

// What a rendered page holds, read back through the toolkit's own parser.
PageParts parts_of(const QTextDocument &document)
{
    PageParts parts;
    // Qt flattens the nested HTML elements into a sequence of blocks, and each block into
    // fragments of uniform character format. Walking both levels reaches the text in reading
    // order.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Tested apart from the link check below, so an image inside a link is counted here
            // and still recorded as an anchor.
            if (format.isImageFormat())
                ++parts.images;
            // The link check comes before the weight check; the other way round, the bold title of
            // each hit would land in the bold list and hide which words the snippet highlights.
            if (format.isAnchor()) {
                parts.anchors << format.anchorHref();
                parts.anchor_texts << fragment.text();
            } else if (format.fontWeight() >= QFont::Bold) {
                parts.bold << fragment.text();
            }
        }
    }
    return parts;
}

PageParts parts_of(const QString &html)
{
    // The temporary document may go away on return, because PageParts holds strings of its own and
    // no fragments or cursors.
    QTextDocument document;
    document.setHtml(html);
    return parts_of(document);
}

void write_pdf(const QString &path, const QString &text)
{
    // Declared before the painter and so destroyed after it: the painter finishes the page while
    // its device still exists, and the file is complete when the function returns.
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
    // Coordinates are device units at the writer's default 1200 dpi, so the 8000 units of width
    // are about 6.7 inches and fit on A4. Longer text wraps within the rectangle.
    painter.drawText(QRect(200, 200, 8000, 2000), Qt::TextWordWrap, text);
}

// Clicks the middle of the first occurrence of `text` in the browser.
void click_text(QTextBrowser *browser, const QString &text)
{
    // QTextDocument::find ignores case by default and returns the first match from the top, so the
    // text passed in has to be specific enough to hit the intended place.
    QTextCursor cursor = browser->document()->find(text);
    QVERIFY(!cursor.isNull());
    // Setting the position also drops the selection, leaving a plain insertion point for
    // cursorRect. For "fahrrad?" with 8 characters it lies 4 characters past the start, well
    // inside the word.
    cursor.setPosition(cursor.selectionStart() + text.size() / 2);
    // cursorRect answers in viewport coordinates, which is why the click goes to the viewport and
    // not to the browser widget. The text must be laid out and scrolled into view, or the point
    // falls outside.
    const QPoint at = browser->cursorRect(cursor).center();
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills a table first, and the slot of the same name without the suffix then runs once per
// row, so both names must change together.
class TestSearchPage : public QObject
{
    Q_OBJECT

private slots:
    void empty_page_is_exact();
    void suggestions_are_links();
    void block_structure_is_exact();
    void markup_in_documents_is_text_data();
    void markup_in_documents_is_text();
    void urls_name_the_exact_file_data();
    void urls_name_the_exact_file();

    void empty_field_does_nothing();
    void nothing_found_offers_close_terms();
    void failing_search_keeps_the_page();
    void search_during_a_run_data();
    void search_during_a_run();
    void whole_road_from_folder_to_opened_file();
};

void TestSearchPage::empty_page_is_exact()
{
    // Compared character for character, so a change of styling or wording in the renderer has to
    // be made here too.
    QCOMPARE(orv::render_result_page({}),
             QStringLiteral(
                 "<h3 style='color: gray; text-align: center; margin-top: 20px;'>Nichts gefunden.</h3>"));
}

void TestSearchPage::suggestions_are_links()
{
    // Below "Nichts gefunden.", or above the hits.
    const QString line = QStringLiteral(
        "<p style='color: gray; text-align: center;'>Meinten Sie: <a href=\"orv-suche:fahrrad\" "
        "style='color: #2980b9;'>fahrrad</a>, <a href=\"orv-suche:f%C3%A4hre\" style='color: #2980b9;'>"
        "fähre</a>?</p>");
    // The second term has an umlaut to show the two encodings: the link carries it percent-encoded
    // as f%C3%A4hre, while the visible text stays fähre.
    const QStringList terms{QStringLiteral("fahrrad"), QStringLiteral("fähre")};
    QCOMPARE(orv::render_result_page({}, terms),
             QStringLiteral(
                 "<h3 style='color: gray; text-align: center; margin-top: 20px;'>Nichts gefunden.</h3>") +
                 line);
    const SearchHit hit{QStringLiteral("a.txt"), QStringLiteral("/a.txt"), QStringLiteral("<b>Fahrrad</b>")};
    // With a hit present the suggestion line opens the page and the "Nichts gefunden." heading is
    // gone; the first hit block follows directly.
    QVERIFY(orv::render_result_page({hit}, terms).startsWith(line + QStringLiteral("<div ")));
    // A link names the term it searches for, and no file.
    for (const QString &term : terms)
        QCOMPARE(orv::suggested_query(orv::suggestion_url(term)), term);
    // The scheme decides, not the text: this URL has the scheme file and merely a path that looks
    // like a suggestion, so a file of that name is not taken for a query.
    QCOMPARE(orv::suggested_query(QUrl::fromLocalFile(QStringLiteral("/orv-suche:fahrrad"))), std::nullopt);
}

void TestSearchPage::block_structure_is_exact()
{
    const SearchHit hit{
        QStringLiteral("Brief.txt"),
        QStringLiteral("/home/anna/Brief.txt"),
        QStringLiteral("ein <b>Brief</b> an..."),
    };
    // Fixes the order of link, excerpt and path within a block. The <b> markers of the snippet
    // reach the page as markup, while the path appears twice, as a file URL and as plain text.
    QCOMPARE(orv::render_result_page({hit}),
             QStringLiteral(
                 "<div style='margin-bottom: 10px; padding: 10px; background-color: #f9f9f9; "
                 "border-left: 4px solid #2980b9;'>"
                 "<a href=\"file:///home/anna/Brief.txt\" style='font-size: 16px; font-weight: bold; "
                 "color: #2980b9; text-decoration: none;'>Brief.txt</a>"
                 "<div style='color: #333; margin-top: 5px; font-family: sans-serif; font-size: 13px;'>"
                 "ein <b>Brief</b> an...</div>"
                 "<div style='color: #999; font-size: 11px; margin-top: 4px;'>/home/anna/Brief.txt</div>"
                 "</div>"));
}

void TestSearchPage::markup_in_documents_is_text_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("snippet");
    QTest::addColumn<QStringList>("bold");

    // Only the <b> markers of a snippet may act as markup. The link and the image must appear as
    // typed characters, so the single bold entry is "Wort".
    QTest::newRow("link and image in text")
        << "seite.html"
        << "<a href='http://x'>klick</a> <img src='y.png'> <b>Wort</b>" << QStringList{"Wort"};
    // Entities in the text must not be decoded: "&amp;" is shown as those five characters, and
    // "&lt;b&gt;" must not turn into a marker, which would add a second bold entry.
    QTest::newRow("script and entity")
        << "s.html"
        << "<script>alert(1)</script> &amp; &lt;b&gt; <b>x</b>" << QStringList{"x"};
    // Markers mean something in the snippet only. In a file name the same characters are literal,
    // hence the empty list.
    QTest::newRow("markers in file name") << "<b>x</b>.txt"
                                          << "nichts" << QStringList{};
    // Both kinds of quote occur in the name, which also ends up inside the href attribute; an
    // unescaped one could end the attribute early.
    QTest::newRow("quote breaks no attribute") << "a\"b'c.txt"
                                               << "\" onmouseover='x' <b>q</b>" << QStringList{"q"};
}

void TestSearchPage::markup_in_documents_is_text()
{
    QFETCH(QString, filename);
    QFETCH(QString, snippet);
    QFETCH(QStringList, bold);

    // The path contains the file name, so the awkward characters are tried in the href, in the
    // link text and in the path line at once.
    const QString path = QStringLiteral("/data/") + filename;
    QTextDocument document;
    document.setHtml(orv::render_result_page({{filename, path, snippet}}));
    const PageParts parts = parts_of(document);
    QCOMPARE(parts.anchors, QStringList{orv::hit_url(path)});
    QCOMPARE(parts.anchor_texts, QStringList{filename});
    QCOMPARE(parts.images, 0);
    QCOMPARE(parts.bold, bold);
    // Every character of the snippet is shown, markers aside.
    QString shown = snippet;
    shown.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
    QVERIFY2(document.toPlainText().contains(shown), qPrintable(document.toPlainText()));
    QVERIFY(document.toPlainText().contains(path));
}

void TestSearchPage::urls_name_the_exact_file_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/home/anna/a.txt";
    // An unescaped # starts the fragment of a URL, so the path would be cut off after
    // "/home/anna/".
    QTest::newRow("hash") << "/home/anna/#1.txt";
    // The percent sign is followed by a space and not by two hex digits; it must be escaped itself
    // to come back unchanged.
    QTest::newRow("percent") << "/home/anna/100% sicher.txt";
    // An unescaped question mark would start the query part and cut the name to "was".
    QTest::newRow("question mark") << "/home/anna/was?.txt";
    QTest::newRow("umlauts") << "/home/anna/Übersicht für Jürgen.txt";
    // The four UTF-8 bytes form one character beyond U+FFFF, which QString keeps as a surrogate
    // pair; the URL has to encode the pair as one character.
    QTest::newRow("non-BMP") << QString::fromUtf8("/home/anna/\xf0\x9f\x93\x84 notes.txt");
    QTest::newRow("quotes and ampersand") << "/home/anna/it's \"a\" & b.txt";
}

void TestSearchPage::urls_name_the_exact_file()
{
    QFETCH(QString, path);
    const PageParts parts =
        parts_of(orv::render_result_page({{QStringLiteral("x"), path, QStringLiteral("y")}}));
    // Checked first because the next line reads element 0.
    QCOMPARE(parts.anchors.size(), 1);
    // Goes the full way back from the href in the parsed page to a local path, so HTML escaping
    // and URL encoding are tested together.
    QCOMPARE(QUrl(parts.anchors[0]).toLocalFile(), path);
}

void TestSearchPage::empty_field_does_nothing()
{
    TempHome home;
    OrvWindow window;
    auto *browser = child<QTextBrowser>(window, "result_browser");
    // A page that no search would produce; as long as it is still there, nothing has rewritten the
    // browser.
    browser->setHtml(QStringLiteral("<p>vorher</p>"));
    QTest::keyClick(child<QLineEdit>(window, "input_search"), Qt::Key_Return);
    // Return and the button are separate triggers, so both are tried with the empty field.
    for (QPushButton *b : window.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Suchen"))
            b->click();
    QCOMPARE(child<QLabel>(window, "lbl_status")->text(), QStringLiteral("Bereit."));
    QCOMPARE(browser->toPlainText(), QStringLiteral("vorher"));

    // Spaces are not empty: a search runs and finds nothing; with no folder
    // registered, the page says why and what to do.
    QTest::keyClicks(child<QLineEdit>(window, "input_search"), QStringLiteral("   "));
    QTest::keyClick(child<QLineEdit>(window, "input_search"), Qt::Key_Return);
    QVERIFY(orv::test::wait_searched(window));
    QCOMPARE(child<QLabel>(window, "lbl_status")->text(), QStringLiteral("0 relevante Treffer."));
    QCOMPARE(
        browser->toPlainText(),
        QStringLiteral("Nichts gefunden: Es ist noch kein Ordner registriert.\nFügen Sie links mit „+ "
                       "Hinzufügen“ einen Ordner hinzu; seine Dateien werden dann gelesen und sind hier zu "
                       "finden."));
    // One registered folder is enough to switch the page from the hint to the plain message, even
    // though no document has been indexed.
    QVERIFY(window.store().add_folder(home.path() + QStringLiteral("/leer")));
    window.load_saved_folders();
    // The field still holds the three spaces, so this repeats the same query and only the folder
    // list differs.
    QTest::keyClick(child<QLineEdit>(window, "input_search"), Qt::Key_Return);
    QVERIFY(orv::test::wait_searched(window));
    QCOMPARE(browser->toPlainText(), QStringLiteral("Nichts gefunden."));
}

void TestSearchPage::nothing_found_offers_close_terms()
{
    TempHome home;
    OrvWindow window;
    window.show();
    // The click further down is computed from the layout, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    {
        // The inner scope closes the statement and then the connection before the window searches
        // the same database.
        orv::sql::Connection db(window.store().db_name);
        orv::sql::Statement insert(db, "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)");
        const QStringList texts = {QStringLiteral("Das Fahrrad steht im Hof, daneben ein Anhänger."),
                                   QStringLiteral("Rechnung für die Reparatur am Fahrrad."),
                                   QStringLiteral("Zahlung bis Ende Mai, sonst Mahnung und Zinsen."),
                                   QStringLiteral("Ein langer Brief über Ferien, Wetter und Nachbarn.")};
        for (int i = 0; i < texts.size(); ++i) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            // Before the first pass the call has nothing to undo.
            insert.reset();
            insert.bind(1, QStringLiteral("brief%1.txt").arg(i));
            insert.bind(2, QStringLiteral("/d/brief%1.txt").arg(i));
            insert.bind(3, texts[i]);
            orv::sql::run_to_end(insert);
        }
    }
    // Without a registered folder, an empty result would show the hint to add one instead of the
    // plain "Nichts gefunden." expected below.
    QVERIFY(window.store().add_folder(QStringLiteral("/d")));
    window.load_saved_folders();
    auto *input = child<QLineEdit>(window, "input_search");
    auto *browser = child<QTextBrowser>(window, "result_browser");
    // setText replaces the previous query, where typed keys would be added to it. The lambda
    // returns the result of the wait so that QVERIFY fails in the test itself.
    const auto search = [&](const QString &query) {
        input->setText(query);
        QTest::keyClick(input, Qt::Key_Return);
        return orv::test::wait_searched(window);
    };
    // A word no document holds, nor anything near it.
    QVERIFY(search(QStringLiteral("Qwertzuiop")));
    QCOMPARE(status(window), QStringLiteral("0 relevante Treffer."));
    QCOMPARE(browser->toPlainText(), QStringLiteral("Nichts gefunden."));

    // A misspelled word: the documents of the term meant, which is offered.
    QVERIFY(search(QStringLiteral("Fahhrad")));
    // No text contains the misspelling; the two hits are the first two texts, which hold
    // "Fahrrad".
    QCOMPARE(status(window), QStringLiteral("2 relevante Treffer."));
    QVERIFY2(browser->toPlainText().startsWith(QStringLiteral("Meinten Sie: fahrrad?")),
             qPrintable(browser->toPlainText()));
    // The suggestion is the first link on the page, ahead of the links to the hits.
    QCOMPARE(parts_of(*browser->document()).anchors.first(), QStringLiteral("orv-suche:fahrrad"));

    // Its link searches for it; no file is opened.
    UrlCatcher desktop;
    // The question mark ties the match to the suggestion line, since in the texts the word is
    // followed by a space or a full stop.
    click_text(browser, QStringLiteral("fahrrad?"));
    QCOMPARE(input->text(), QStringLiteral("fahrrad"));
    QVERIFY(orv::test::wait_searched(window));
    QCOMPARE(status(window), QStringLiteral("2 relevante Treffer."));
    // The term is now spelled as it occurs in the documents, so the page offers no alternative.
    QVERIFY(!browser->toPlainText().contains(QStringLiteral("Meinten Sie")));
    QVERIFY(desktop.opened.isEmpty());
}

void TestSearchPage::failing_search_keeps_the_page()
{
    TempHome home;
    OrvWindow window;
    window.show();
    auto *browser = child<QTextBrowser>(window, "result_browser");
    browser->setHtml(QStringLiteral("<p>vorher</p>"));
    // A damaged database file.
    {
        // Overwritten only after the window has been built, so the damage is met by the search and
        // not at start-up. Leaving the scope closes the file and flushes it.
        QFile file(window.store().db_name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // SQLite database files start with a fixed header string; these bytes lack it, so the file
        // cannot be read as a database.
        file.write(QByteArray(8192, 'x'));
    }
    auto *input = child<QLineEdit>(window, "input_search");
    QTest::keyClicks(input, QStringLiteral("Brief"));
    QTest::keyClick(input, Qt::Key_Return);
    QVERIFY(orv::test::wait_searched(window));
    // This local hides the helper function status for the rest of the slot, which is why the label
    // is read directly.
    const QString status = child<QLabel>(window, "lbl_status")->text();
    QVERIFY2(status.startsWith(QStringLiteral("Suche fehlgeschlagen: ")), qPrintable(status));
    // In German, with what to do.
    QVERIFY2(status.contains(QStringLiteral("Die Datei %1 ist kein Index dieses Programms. Schließen Sie")
                                 .arg(window.store().db_name)),
             qPrintable(status));
    // The error goes to the status line alone; the results of an earlier search stay readable.
    QCOMPARE(browser->toPlainText(), QStringLiteral("vorher"));
    QVERIFY(window.isVisible());
}

void TestSearchPage::search_during_a_run_data()
{
    QTest::addColumn<int>("big_files");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("outcome");

    // A run holds only the write lock, and readers see the committed state;
    // its transactions are committed long before they outgrow SQLite's page
    // cache (2 MB), which would lock readers out too, so that also a run of
    // many large texts never makes a search wait.
    QTest::newRow("small texts") << 0 << 6 << "3 relevante Treffer.";
    // 40 files of about 100 KB each give the 4 MB. The expected text starts with a space and
    // leaves out the number, so any count of hits passes the endsWith check.
    QTest::newRow("4 MB of texts") << 40 << 30 << " relevante Treffer.";
}

void TestSearchPage::search_during_a_run()
{
    QFETCH(int, big_files);
    QFETCH(int, pages);
    QFETCH(QString, outcome);

    TempHome home;
    QTemporaryDir tree;
    ModalAnswerer modal;
    OrvWindow window;
    window.show();
    const QString db = window.store().db_name;
    // Three documents that are in the index before the run starts; they are what the search finds
    // while the run is still busy.
    for (int i = 0; i < 3; ++i)
        orv::test::insert_document(db, QStringLiteral("vertrag%1.txt").arg(i),
                                   QStringLiteral("/alt/vertrag%1.txt").arg(i),
                                   QStringLiteral("Mietvertrag"));
    const QString docs = tree.path() + QStringLiteral("/laufend");
    QStringList texts{QStringLiteral("erste.txt")};
    QByteArray big;
    // Numbered words, "Eintrag0 Eintrag1 ...", are added until the buffer reaches 102400 bytes, so
    // the text consists of many different terms and not one repeated.
    for (int w = 0; big.size() < 100 * 1024; ++w)
        big += "Eintrag" + QByteArray::number(w) + ' ';
    // The leading number makes the content of each file different: one starts with "0Eintrag0",
    // the next with "1Eintrag0".
    for (int i = 0; i < big_files; ++i)
        orv::test::write_file(docs + QStringLiteral("/gross%1.txt").arg(i), QByteArray::number(i) + big);
    // A named object, so it lives until the end of the slot and thus through the whole run; a
    // temporary would be gone after this line.
    const HelperFaults faults("slow", orv::test::write_slow_folder(docs, pages, texts));

    auto *browser = child<QTextBrowser>(window, "result_browser");
    browser->setHtml(QStringLiteral("<p>vorher</p>"));
    window.start_indexing(docs);
    const QString reading = QStringLiteral("Lese: langsam.pdf...");
    // Waits until the run has reached the slow PDF, which gives the search time to finish while
    // the run goes on. The long limit leaves room for reading the large files first.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(window, "lbl_status")->text(), reading, 30000);
    auto *note = child<ElidedLabel>(window, "lbl_note");
    QVERIFY(!note->isVisible());

    // "Suchen" stays enabled during a run and searches with the text in the field.
    child<QLineEdit>(window, "input_search")->setText(QStringLiteral("Mietvertrag"));
    button(window, QStringLiteral("Suchen"))->click();
    QVERIFY(orv::test::wait_searched(window, 30000));
    // Without this check the search might have waited for the run to end, and the test would no
    // longer show that the two work side by side.
    QVERIFY2(window.is_busy(), "the run ended before the search did");
    // The status line stays the run's; the outcome has a line of its own.
    QCOMPARE(child<QLabel>(window, "lbl_status")->text(), reading);
    QVERIFY(note->isVisible());
    QVERIFY2(note->text().endsWith(outcome), qPrintable(note->text()));
    // The placeholder page has been replaced by a hit stored before the run.
    QVERIFY(browser->toPlainText().contains(QStringLiteral("vertrag0.txt")));

    // Until the run ends; then the status line is the search's again.
    QVERIFY(orv::test::wait_idle(window));
    QVERIFY(!note->isVisible());
    // The two added to big_files are erste.txt and langsam.pdf, so the rows expect 2 and 42 new
    // files. The three documents under /alt lie outside the folder and count neither as removed
    // nor as unchanged.
    QCOMPARE(child<QLabel>(window, "lbl_status")->text(),
             QStringLiteral("Fertig. %1 neu, 0 geändert, 0 entfernt, 0 unverändert, 0 übersprungen.")
                 .arg(big_files + 2));
    // The field still contains "Mietvertrag". With no run active, the count now belongs in the
    // status line and the note stays hidden.
    button(window, QStringLiteral("Suchen"))->click();
    QVERIFY(orv::test::wait_searched(window));
    const QString status = child<QLabel>(window, "lbl_status")->text();
    QVERIFY2(status.endsWith(QStringLiteral(" relevante Treffer.")), qPrintable(status));
    QVERIFY(!note->isVisible());
}

void TestSearchPage::whole_road_from_folder_to_opened_file()
{
    TempHome home;
    QTemporaryDir tree;
    const QString root = tree.path() + QStringLiteral("/Unterlagen");
    orv::test::write_file(root + QStringLiteral("/Übersicht Frühling.txt"),
                          "Die Größe der Äpfel im Frühling.\r\nZweite Zeile.");
    // The page has the word and also a link, an image and a script, so that the checks on the
    // result page can tell shown source text from live markup.
    orv::test::write_file(root + QStringLiteral("/seite.html"),
                          "<p>Frühling <a href=\"http://example.invalid\">Link</a> <img src=\"y.png\"> "
                          "<script>alert(1)</script> &amp;</p>");
    orv::test::write_file(root + QStringLiteral("/sub/notizen.md"), "Nichts davon hier, nur Sommer.");
    write_pdf(root + QStringLiteral("/sub/bericht.pdf"), QStringLiteral("Quartalsbericht Frühling Umsatz"));
    // Five or more full-text rows, so that the page shows real excerpts.
    for (int i = 0; i < 6; ++i)
        orv::test::write_file(root + QStringLiteral("/fuell%1.txt").arg(i),
                              i < 3 ? "Der Frühlingsanfang im Garten" : "Herbst und Winter");

    ModalAnswerer modal;
    UrlCatcher desktop;
    OrvWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The answer is set before the click, because a modal dialog would keep click() from returning
    // until it is answered.
    modal.answer_directory(root);
    // The comparison is exact, including the leading space in the label.
    for (QPushButton *b : window.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral(" + Hinzufügen"))
            b->click();
    QVERIFY(orv::test::wait_idle(window));
    // Four files written by name plus six fillers make ten, two of them in the subfolder, so the
    // run has to descend into it.
    QCOMPARE(child<QLabel>(window, "lbl_status")->text(),
             QStringLiteral("Fertig. 10 neu, 0 geändert, 0 entfernt, 0 unverändert, 0 übersprungen."));

    auto *input = child<QLineEdit>(window, "input_search");
    input->setText(QStringLiteral("frühling")); // keyClicks takes ASCII only
    QTest::keyClick(input, Qt::Key_Return);
    QVERIFY(orv::test::wait_searched(window));
    auto *browser = child<QTextBrowser>(window, "result_browser");
    const PageParts parts = parts_of(*browser->document());
    // The number in the status line must equal the number of links, which also means that the page
    // holds no suggestion link.
    QCOMPARE(child<QLabel>(window, "lbl_status")->text(),
             QStringLiteral("%1 relevante Treffer.").arg(parts.anchors.size()));
    // The documents with the word, the one with it in name and text first.
    QCOMPARE(parts.anchor_texts.mid(0, 1), QStringList{QStringLiteral("Übersicht Frühling.txt")});
    QVERIFY(parts.anchor_texts.contains(QStringLiteral("seite.html")));
    QVERIFY(parts.anchor_texts.contains(QStringLiteral("bericht.pdf")));
    QVERIFY(!parts.anchor_texts.contains(QStringLiteral("notizen.md")));
    // Highlighting keeps the spelling of the document: the query was "frühling", the bold text is
    // "Frühling".
    QVERIFY2(parts.bold.contains(QStringLiteral("Frühling")), qPrintable(browser->toHtml()));
    QCOMPARE(parts.images, 0);
    // The only links on the page are those of the page itself; the one inside the HTML document is
    // shown as text.
    QVERIFY(!parts.anchors.contains(QStringLiteral("http://example.invalid")));
    QVERIFY(browser->toPlainText().contains(QStringLiteral("<script>")));

    // Taken before the click, so that the last comparison can show that opening a hit leaves the
    // page untouched.
    const QString page_before = browser->toHtml();
    click_text(browser, QStringLiteral("Übersicht Frühling.txt"));
    // Polls, as the opening need not happen within the click itself, and makes sure there is an
    // entry before element 0 is read. Exactly one means that a click opens the file once.
    QTRY_COMPARE(desktop.opened.size(), 1);
    QCOMPARE(desktop.opened[0].toLocalFile(), root + QStringLiteral("/Übersicht Frühling.txt"));
    // The browser does not follow the link itself.
    QCOMPARE(browser->toHtml(), page_before);
}

// Supplies main() with the application object that the widgets need. The moc output is included
// after it because the Q_OBJECT class is defined in a .cpp file, not in a header.
QTEST_MAIN(TestSearchPage)
#include "test_search_page.moc"
