// SPDX-License-Identifier: GPL-3.0-or-later
// Text extraction: which files are read and how, how plain text is decoded,
// how PDFs are read, what counts as visible text, and that nothing but regular
// files is ever opened. Files are read the way a run reads them, PDFs in the
// helper process.
#include "extract/utf8_path.h"
#include "indexing/extraction_pool.h"
#include "indexing/look_ahead_walk.h"
#include "indexing/text_extraction.h"
#include "store/folder_rule.h"
#include "support/diagnostic_capture.h"
#include "support/pdf_maker.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using orv::test::write_file;
using Reading = orv::FileType::Reading;

// Checks how a file becomes indexable text, from picking a reader by its name, through decoding
// and PDF reading, to judging whether the result has visible text. Tests that go through Extractor
// pass the name to orv::file_type and, when it has a reader, send the path through an
// ExtractionPool and wait for the result. Limits, piece boundaries and abandoning are tested on
// orv::read_plain_text directly, since Extractor uses a fixed length limit and passes no abandon
// callback. The pool and the temporary folder are shared by the whole test object, so tests write
// below subfolders of their own. In the results, std::nullopt means no text could be had, while an
// empty QByteArray means a file that was read and holds no text.
Q_DECLARE_METATYPE(orv::FileType::Reading)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// Runs `extract` on another thread. Should it block on the FIFO at
// `fifo_path` (by opening or reading it), a writer is attached and closed
// again, which ends the wait with end of file, and the test fails instead of
// hanging.
std::optional<QByteArray> extract_guarded(const QString &fifo_path,
                                          const std::function<std::optional<QByteArray>()> &extract,
                                          bool *blocked)
{
    // std::launch::async forces a real thread. A deferred call would run only inside get(), and
    // wait_for would then never report ready.
    auto result = std::async(std::launch::async, extract);
    *blocked = result.wait_for(std::chrono::seconds(3)) != std::future_status::ready;
    if (*blocked) {
        // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader has it open, so
        // the guard cannot hang itself. The negative fd is then skipped.
        const int fd = ::open(QFile::encodeName(fifo_path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    // Waits for the thread on both paths and passes on its result or exception. Leaving without it
    // would not escape a stuck thread, because the future of std::async waits in its destructor
    // too.
    return result.get();
}

// Extracts one file at a time, as a run with one helper does.
class Extractor
{
public:
    // keep_going_ is declared before pool_, so it is initialised before the pool's constructor
    // receives it and outlives the pool on destruction. Keep the two members in that order.
    Extractor() : pool_(orv::ExtractionSettings::defaults(), keep_going_) {}

    // Returns std::nullopt both for a name that has no reader and for a file the pool could get no
    // text from. A caller cannot tell the two apart.
    std::optional<QByteArray> operator()(const QString &path)
    {
        const orv::FileType type = orv::file_type(orv::last_path_component(path));
        // Decided on the name alone, so such a path never reaches the pool. This is how a FIFO
        // called photo.jpg goes untouched.
        if (type.reading == Reading::None)
            return std::nullopt;
        // One submit is followed by one take, so the pool never holds a second file and the result
        // taken must belong to this path.
        pool_.submit(path, type, 0, orv::LookAheadWalk::kDefaultLengthLimit);
        return pool_.take().text;
    }

private:
    std::atomic<bool> keep_going_{true};
    orv::ExtractionPool pool_;
};

// Decodes `bytes` cut into pieces at `cuts` (ascending), carrying what the
// decoder leaves of one piece over to the front of the next, as a file is
// read.
QByteArray decode_in_pieces(const QByteArray &bytes, const QList<qsizetype> &cuts)
{
    // A single decoder serves all pieces, so whatever it remembers between calls, such as a CR
    // that ended the previous piece, stays in force.
    orv::PlainTextDecoder decoder;
    QByteArray out;
    QByteArray carried;
    qsizetype from = 0;
    // Runs once more than there are cuts; the extra round takes the bytes from the last cut to the
    // end. Without cuts that round is the only one and covers the whole input.
    for (qsizetype i = 0; i <= cuts.size(); ++i) {
        const qsizetype to = i < cuts.size() ? cuts[i] : bytes.size();
        const QByteArray piece = carried + bytes.mid(from, to - from);
        const bool last = i == cuts.size();
        // A buffer as long as the piece is enough because decoding never lengthens text: valid
        // characters are kept as they are, bad bytes are dropped and CRLF shrinks to LF.
        QByteArray decoded(piece.size(), Qt::Uninitialized);
        const orv::PlainTextDecoder::Result result = decoder.decode(piece, decoded.data(), last);
        out += decoded.left(result.written);
        // For "a\xc3\xa4" cut after two bytes, the first piece ends in the lone lead byte \xc3. If
        // the decoder leaves it unconsumed, it is put before \xa4 in the next round and the
        // character is whole again.
        carried = piece.mid(result.consumed);
        // An unfinished UTF-8 sequence has at most three bytes, so a longer remainder means the
        // decoder stopped early, and after the last piece nothing may remain. The marker text
        // matches no expected value, so the comparison in decode() fails and shows the count.
        if (carried.size() > 3 || (last && !carried.isEmpty()))
            return "<left " + QByteArray::number(carried.size()) + " bytes>";
        from = to;
    }
    return out;
}

// The single entry "<picture>" is a marker for a PDF that holds a picture and no text. In other
// lists each entry is the text of one page, and an empty entry is a blank page.
QByteArray pdf_from(const QStringList &pages)
{
    return pages == QStringList{QStringLiteral("<picture>")} ? orv::test::make_picture_pdf()
                                                             : orv::test::make_pdf(pages);
}

} // namespace

// Qt Test runs the private slots in the order declared and calls X once for each row of X_data.
// One object serves the whole run, so the members below carry over from test to test.
class TestExtraction : public QObject
{
    Q_OBJECT

private slots:
    void extension_data();
    void extension();

    void decode_data();
    void decode();
    void text_file_data();
    void text_file();

    void only_regular_files_are_opened_data();
    void only_regular_files_are_opened();
    void long_text_file_data();
    void long_text_file();
    void text_across_pieces();
    void reading_is_abandoned_between_pieces();
    void visible_text_data();
    void visible_text();
    void utf8_path();

    void pdf_data();
    void pdf();
    void broken_pdf_data();
    void broken_pdf();
    void damaged_pdf_fixtures();

private:
    // Rows use their data tag as the folder name below this one. Tags therefore have to differ
    // between the tests that write files, or one row would find what another left behind.
    QTemporaryDir dir;
    // The same pool reads good and broken files alike, so a PDF that upsets the helper must not
    // spoil later reads. Being declared after dir, it is destroyed before the folder is removed.
    Extractor extract;
};

// The extension starts at the last dot, is lower-cased and keeps its dot. A dot with nothing but
// dots before it starts no extension, as the hidden-file rows show.
void TestExtraction::extension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<Reading>("reading");

    QTest::newRow("pdf upper case") << "Report.PDF"
                                    << ".pdf" << Reading::Helper;
    QTest::newRow("txt upper case") << "notes.TXT"
                                    << ".txt" << Reading::PlainText;
    QTest::newRow("last dot counts") << "a.b.TXT"
                                     << ".txt" << Reading::PlainText;
    QTest::newRow("backup of a text") << "notes.txt.bak"
                                      << ".bak" << Reading::None;
    QTest::newRow("picture") << "photo.jpg"
                             << ".jpg" << Reading::None;
    QTest::newRow("no dot") << "README"
                            << "" << Reading::None;
    QTest::newRow("dot file") << ".txt"
                              << "" << Reading::None;
    // The last dot has only another dot before it, so "md" is part of the name and there is no
    // extension.
    QTest::newRow("two dots") << "..md"
                              << "" << Reading::None;
    QTest::newRow("only dots") << "..."
                               << "" << Reading::None;
    // Something other than a dot stands before the last dot, so there is an extension, though it
    // is just the dot itself. It differs from the empty result of "README", but neither has a
    // reader.
    QTest::newRow("trailing dot") << "file."
                                  << "." << Reading::None;
    QTest::newRow("trailing dots") << "a.."
                                   << "." << Reading::None;
    QTest::newRow("hidden with extension") << ".notes.md"
                                           << ".md" << Reading::PlainText;
    // The dots in front do not matter once a real character precedes the last dot: "..x.py" gives
    // ".py", whereas "..md" gives nothing.
    QTest::newRow("dots then name") << "..x.py"
                                    << ".py" << Reading::PlainText;
    QTest::newRow("umlaut name") << "Übersicht.Json"
                                 << ".json" << Reading::PlainText;
    QTest::newRow("csv") << "t.csv"
                         << ".csv" << Reading::PlainText;
    QTest::newRow("html") << "t.HTML"
                          << ".html" << Reading::PlainText;
    QTest::newRow("log") << "t.log"
                         << ".log" << Reading::PlainText;
    QTest::newRow("ini") << "t.ini"
                         << ".ini" << Reading::PlainText;
    QTest::newRow("xml") << "t.xml"
                         << ".xml" << Reading::PlainText;
    // Extensions are matched whole, so a near relative of a known one, here and in the next row,
    // is left unread.
    QTest::newRow("htm is not html") << "t.htm"
                                     << ".htm" << Reading::None;
    QTest::newRow("markdown long form") << "t.markdown"
                                        << ".markdown" << Reading::None;
    QTest::newRow("space before dot") << "t .txt"
                                      << ".txt" << Reading::PlainText;
    // The space belongs to the extension and is not trimmed, so ". txt" does not match ".txt". In
    // the row above, the space belongs to the name and does no harm.
    QTest::newRow("space after dot") << "t. txt"
                                     << ". txt" << Reading::None;
}

void TestExtraction::extension()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(Reading, reading);
    QCOMPARE(orv::file_extension(name), extension);
    const orv::FileType type = orv::file_type(name);
    QCOMPARE(type.reading, reading);
    if (reading == Reading::Helper)
        QCOMPARE(type.format, orv::DocumentFormat::Pdf); // the one helper format above
}

// The rules behind the rows: bytes that are not valid UTF-8 are dropped without a replacement
// character, CRLF and a lone CR become LF, and everything else stays. The expected text is a
// QString, which decode() turns into UTF-8.
void TestExtraction::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ascii") << QByteArray("plain text") << QString("plain text");
    // The literal is split because a hex escape takes in every hex digit that follows; "\xdfe"
    // would be read as one number. The same goes for the later rows where a "b" or "e" follows an
    // escape.
    QTest::newRow("latin-1 umlauts dropped") << QByteArray("Gr\xfc\xdf"
                                                           "e aus M\xfcnchen")
                                             << QString("Gre aus Mnchen");
    QTest::newRow("utf-8 umlauts kept") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                      "e")
                                        << QString::fromUtf16(u"Grüße");
    QTest::newRow("four-byte character") << QByteArray("a\xf0\x9f\x98\x80z") << QString::fromUtf16(u"a😀z");
    QTest::newRow("byte-order mark kept") << QByteArray("\xef\xbb\xbfhi") << QChar(0xFEFF) + QString("hi");
    // The length is given because the constructor would otherwise stop at the NUL and the row
    // would test just "a".
    QTest::newRow("nul kept") << QByteArray("a\0b", 3) << QStringView(u"a\0b", 3).toString();
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QString("a\nb\n");
    QTest::newRow("lone cr") << QByteArray("a\rb\r") << QString("a\nb\n");
    // The first CR is a line end of its own and the second pairs with the LF, which makes two line
    // ends, not one or three.
    QTest::newRow("cr cr lf") << QByteArray("a\r\r\nb") << QString("a\n\nb");
    QTest::newRow("lf cr") << QByteArray("a\n\rb") << QString("a\n\nb");
    QTest::newRow("lf lf") << QByteArray("a\n\nb") << QString("a\n\nb");
    // The pair is judged on what is left after dropping: with \xff gone, CR and LF are neighbours
    // and give one LF. In the next row a valid character stands between them, so both count.
    QTest::newRow("cr, dropped byte, lf") << QByteArray("a\r\xff\nb") << QString("a\nb");
    QTest::newRow("cr, character, lf") << QByteArray("a\r\xc3\xa4\nb") << QString::fromUtf16(u"a\nä\nb");
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf"
                                                  "b")
                                    << QString("ab");
    // Each byte looks plausible by itself, but after E0 the second byte must be at least A0. The
    // lead byte alone is therefore not enough to accept a sequence.
    QTest::newRow("overlong three bytes") << QByteArray("a\xe0\x80\xaf"
                                                        "b")
                                          << QString("ab");
    // ED A0 80 would encode U+D800, a surrogate, which UTF-8 does not allow. The row "last before
    // surrogates" holds the other side of this border, ED 9F BF.
    QTest::newRow("surrogate") << QByteArray("a\xed\xa0\x80"
                                             "b")
                               << QString("ab");
    QTest::newRow("above U+10FFFF") << QByteArray("a\xf4\x90\x80\x80"
                                                  "b")
                                    << QString("ab");
    QTest::newRow("lead bytes F5 to FF") << QByteArray("a\xf5\xf8\xfe\xff"
                                                       "b")
                                         << QString("ab");
    QTest::newRow("lone continuation") << QByteArray("a\x80\xbf"
                                                     "b")
                                       << QString("ab");
    // E2 announces three bytes, but "b" cannot continue it. The two bytes begun are dropped and
    // "b" is looked at afresh, not swallowed as the third.
    QTest::newRow("truncated, then ascii") << QByteArray("a\xe2\x82"
                                                         "b")
                                           << QString("ab");
    QTest::newRow("truncated, then a valid character") << QByteArray("a\xe2\xc3\xa4"
                                                                     "b")
                                                       << QString::fromUtf16(u"aäb");
    // The second F0 breaks off the first sequence and starts its own, so three bytes are dropped
    // and the following four are kept.
    QTest::newRow("truncated four-byte, then valid")
        << QByteArray("\xf0\x9f\x98\xf0\x9f\x98\x80") << QString::fromUtf16(u"😀");
    // Nothing follows to show that the sequence is broken. It can be dropped only because the
    // decoder is told that this piece is the last; before that it might still be completed.
    QTest::newRow("truncated at the end") << QByteArray("ab\xf0\x9f\x98") << QString("ab");
    QTest::newRow("lead at the end") << QByteArray("ab\xc3") << QString("ab");
    QTest::newRow("highest code point")
        << QByteArray("\xf4\x8f\xbf\xbf") << QString::fromUtf16(u"\U0010FFFF");
    QTest::newRow("last before surrogates") << QByteArray("\xed\x9f\xbf") << QString::fromUtf16(u"\ud7ff");
}

void TestExtraction::decode()
{
    // Whole, and in pieces cut anywhere: a file is decoded a piece at a
    // time, so a sequence, a CRLF or a CR and the bytes dropped after it may
    // lie across the cut.
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QByteArray expected = text.toUtf8();
    QCOMPARE(orv::decode_plain_text(bytes), expected);
    // Cuts run from 1 to size - 1, so neither piece is empty. Inputs of no or one byte have no
    // such cut and are covered by the calls around this loop.
    for (qsizetype cut = 1; cut < bytes.size(); ++cut)
        QCOMPARE(decode_in_pieces(bytes, {cut}), expected);
    QList<qsizetype> every_byte;
    for (qsizetype cut = 1; cut < bytes.size(); ++cut)
        every_byte << cut;
    // The hardest case for the carry: a four-byte character arrives one byte at a time, so up to
    // three bytes may have to be held back before the fourth completes it.
    QCOMPARE(decode_in_pieces(bytes, every_byte), expected);
}

void TestExtraction::text_file_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("latin-1 file") << "brief.TXT"
                                  << QByteArray("Sch\xf6ne Gr\xfc\xdf"
                                                "e\r\n")
                                  << QString("Schne Gre\n");
    // text_file() requires a value here, so an empty file must not be reported like an unreadable
    // one.
    QTest::newRow("empty file is an empty text") << "empty.md" << QByteArray() << QString();
    QTest::newRow("windows line ends") << "data.csv" << QByteArray("a;b\r\n1;2\r\n") << QString("a;b\n1;2\n");
    QTest::newRow("old mac line ends") << "old.log" << QByteArray("one\rtwo\r") << QString("one\ntwo\n");
    QTest::newRow("markup read as text")
        << "page.html" << QByteArray("<p>Hallo</p>") << QString("<p>Hallo</p>");
    QTest::newRow("hidden file") << ".notes.ini" << QByteArray("[a]\nx=1") << QString("[a]\nx=1");
    // 6 bytes times 500,000 is 3,000,000 bytes, which takes three pieces of 1 MiB. This sends a
    // text of several pieces through the pool, not just through the decoder.
    const QByteArray big = QByteArray("line\r\n").repeated(500'000);
    QTest::newRow("3 MB") << "big.txt" << big << QString("line\n").repeated(500'000);
}

void TestExtraction::text_file()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + "/" + name);
    write_file(path, bytes);
    const std::optional<QByteArray> extracted = extract(path);
    QVERIFY(extracted);
    QCOMPARE(QString::fromUtf8(*extracted), text);
}

// The second column says what is created at the path. For "missing" no branch in the test applies,
// so nothing is created.
void TestExtraction::only_regular_files_are_opened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("node");

    QTest::newRow("fifo x.txt") << "x.txt"
                                << "fifo";
    QTest::newRow("fifo x.pdf") << "x.pdf"
                                << "fifo";
    QTest::newRow("fifo photo.jpg") << "photo.jpg"
                                    << "fifo";
    QTest::newRow("fifo notes.txt.bak") << "notes.txt.bak"
                                        << "fifo";
    QTest::newRow("link to a fifo") << "y.txt"
                                    << "link to fifo";
    QTest::newRow("directory x.txt") << "x.txt"
                                     << "directory";
    QTest::newRow("directory x.pdf") << "x.pdf"
                                     << "directory";
    QTest::newRow("dangling link") << "gone.txt"
                                   << "dangling link";
    QTest::newRow("missing file") << "missing.md"
                                  << "missing";
    QTest::newRow("missing pdf") << "missing.pdf"
                                 << "missing";
}

void TestExtraction::only_regular_files_are_opened()
{
    QFETCH(QString, name);
    QFETCH(QString, node);
    const QString base = dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(base));
    const QString path = base + "/" + name;
    // The guard needs the pipe itself. It is the tested path except in the link case, where it
    // lies beside the link. For nodes that are no FIFO the value matters only if the extraction
    // takes longer than the guard waits.
    QString fifo = path;
    if (node == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (node == "link to fifo") {
        fifo = base + "/pipe";
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QFile::link(fifo, path));
    } else if (node == "directory") {
        QVERIFY(QDir().mkpath(path));
    } else if (node == "dangling link") {
        QVERIFY(QFile::link(base + "/nowhere.txt", path));
    }

    bool blocked = false;
    const std::optional<QByteArray> text = extract_guarded(
        fifo, [&] { return extract(path); }, &blocked);
    // Checked before the text, so that a wait on the pipe is reported as such and not as a wrong
    // result: the guard's writer ends the wait, and the text that comes back then says little.
    QVERIFY2(!blocked, "extraction waited on a FIFO");
    QCOMPARE(text, std::nullopt);
}

void TestExtraction::long_text_file_data()
{
    // A text longer than the limit is never held: a file longer than the
    // limit is first counted, and read only when its text fits after all.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("sparse"); // the file's size after a sparse extension (0: none)
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<std::optional<QByteArray>>("text");

    // The limit applies to the decoded text, not to the size of the file, and a text of exactly
    // this length still fits.
    constexpr qint64 limit = 100'000;
    const QByteArray full(limit, 'x');
    QTest::newRow("at the limit") << full << qint64(0) << limit << std::optional<QByteArray>(full);
    QTest::newRow("one byte over") << full + "x" << qint64(0) << limit << std::optional<QByteArray>();
    // 25,001 times 4 bytes is 100,004, over the limit, but each CRLF loses a byte and the text has
    // 75,003.
    QTest::newRow("longer, but CRLF makes it fit")
        << QByteArray("ab\r\n").repeated(25'001) << qint64(0) << limit
        << std::optional<QByteArray>(QByteArray("ab\n").repeated(25'001));
    // The file has 100,050 bytes; dropping the 50 invalid ones leaves exactly 100,000, which just
    // fits. The next row has 100,002 bytes and loses one, so its text is one byte too long.
    QTest::newRow("longer, but its Latin-1 bytes are dropped")
        << full + QByteArray(50, '\xfc') << qint64(0) << limit << std::optional<QByteArray>(full);
    QTest::newRow("longer, and one byte too long after dropping")
        << full + "\xfc" + "x" << qint64(0) << limit << std::optional<QByteArray>();
    // Zeros are characters (U+0000), so the text is as long as the file.
    QTest::newRow("sparse 10 GB") << QByteArray("Anfang") << (qint64(10) << 30) << limit
                                  << std::optional<QByteArray>();
    QTest::newRow("sparse 4 TiB, SQLite's own limit")
        << QByteArray("Anfang") << (qint64(4) << 40) << orv::LookAheadWalk::kDefaultLengthLimit
        << std::optional<QByteArray>();
}

void TestExtraction::long_text_file()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, sparse);
    QFETCH(qint64, limit);
    QFETCH(std::optional<QByteArray>, text);
    const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + "/long.txt");
    write_file(path, bytes);
    // Growing the file fills it with zeros, which a file system with sparse files does not store.
    // One that cannot hold the size skips the row instead of failing it.
    if (sparse > 0 && !QFile(path).resize(sparse))
        QSKIP("this file system refuses a sparse file that large");
    const orv::PlainTextRead read = orv::read_plain_text(path, limit);
    QCOMPARE(read.text, text);
    // A text that is too long also comes back as std::nullopt, so the flag is what tells it from a
    // read that was given up.
    QVERIFY(!read.abandoned);
}

void TestExtraction::text_across_pieces()
{
    // A file is read a MiB at a time; whatever lies across the end of a
    // piece (a CRLF, a character of two to four bytes, a dropped byte after
    // a CR) comes out as if the file were decoded whole.
    const QByteArray tail = "\r\n\xc3\xa4\xe2\x82\xac\xfc\r\xff\n\xf0\x9f\x98\x80\r\xe2\x82z\r";
    // The tail has 20 bytes and the shift moves it back over the 1 MiB border one byte at a time.
    // At 0 the whole tail lies in the second piece, at 1 the border splits the CRLF, at 5 it falls
    // after the first byte of the three-byte character, and at 20 the file is exactly one piece
    // long.
    for (int shift = 0; shift <= tail.size(); ++shift) {
        const QByteArray bytes = QByteArray((1 << 20) - shift, 'a') + tail;
        const QString path = dir.filePath(QStringLiteral("pieces/%1.txt").arg(shift));
        write_file(path, bytes);
        const orv::PlainTextRead read = orv::read_plain_text(path, orv::LookAheadWalk::kDefaultLengthLimit);
        QVERIFY2(read.text, qPrintable(QString::number(shift)));
        // decode_plain_text, which decode() checks against fixed texts, supplies the expected
        // value. QVERIFY2 is used so that a failure names the shift.
        QVERIFY2(*read.text == orv::decode_plain_text(bytes), qPrintable(QString::number(shift)));
    }
}

void TestExtraction::reading_is_abandoned_between_pieces()
{
    // Asked before every piece but the first: a long file is given up
    // midway, a file of one piece is always read to its end.
    const QString small = dir.filePath("abandon/small.txt");
    const QString large = dir.filePath("abandon/large.txt");
    write_file(small, "klein");
    write_file(large, QByteArray(3 << 20, 'x'));
    int asked = 0;
    // Gives up whenever it is asked, so a single call is enough to end a read. The counter is
    // shared by both reads below.
    const auto abandon = [&] {
        ++asked;
        return true;
    };
    const orv::PlainTextRead whole =
        orv::read_plain_text(small, orv::LookAheadWalk::kDefaultLengthLimit, abandon);
    QCOMPARE(whole.text, std::optional<QByteArray>("klein"));
    QVERIFY(!whole.abandoned);
    const orv::PlainTextRead given_up =
        orv::read_plain_text(large, orv::LookAheadWalk::kDefaultLengthLimit, abandon);
    QCOMPARE(given_up.text, std::nullopt);
    QVERIFY(given_up.abandoned);
    // The small file must add nothing and the large one a single call, although its 3 MiB make
    // three pieces: after the first yes there is no further piece to ask about.
    QCOMPARE(asked, 1);
}

// There is no column for the expected answer, because visible_text() works it out with
// QString::trimmed(). A row added here needs only its text.
void TestExtraction::visible_text_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("ascii white space") << QString(" \t\n\r\v\f");
    QTest::newRow("a letter") << QString("  x ");
    QTest::newRow("no-break space") << QString::fromUtf16(u"\u00a0\u00a0");
    QTest::newRow("next line") << QString::fromUtf16(u"\u0085");
    QTest::newRow("em space and ideographic space") << QString::fromUtf16(u"\u2003\u3000");
    QTest::newRow("line and paragraph separators") << QString::fromUtf16(u"\u2028\u2029");
    // Looks empty but counts as visible text, since trimmed() does not strip it. The control
    // character in the last row is the same case.
    QTest::newRow("zero-width space is not white space") << QString::fromUtf16(u"\u200b");
    QTest::newRow("umlaut after spaces") << QString::fromUtf16(u"\u3000 ä");
    QTest::newRow("emoji") << QString::fromUtf16(u" 😀");
    QTest::newRow("control character") << QString::fromUtf16(u"\u0001");
}

void TestExtraction::visible_text()
{
    // The worker decides on the UTF-8 it stores what it would decide on the
    // decoded text.
    QFETCH(QString, text);
    // trimmed() strips white space from both ends, so an empty result means there was nothing
    // else. has_visible_text has to agree on UTF-8, where U+0085, for one, is the two bytes C2 85.
    QCOMPARE(orv::has_visible_text(text.toUtf8()), !text.trimmed().isEmpty());
}

void TestExtraction::utf8_path()
{
    // The helper's path conversion, which on Windows must not read UTF-8 in
    // the ANSI code page; here it must name the very folder Qt made.
    const QString folder = dir.filePath(QString::fromUtf16(u"Büro"));
    // The content does not matter, as the file is only looked up and never parsed.
    write_file(folder + "/Brief.pdf", "x");
    const std::filesystem::path path = orv::path_from_utf8(QString(folder + "/Brief.pdf").toStdString());
    QVERIFY(std::filesystem::is_regular_file(path));
    QCOMPARE(path.parent_path().filename().u8string(), std::u8string(u8"Büro"));
    // The way back must give the same string, so the conversion may neither lose nor change a
    // character.
    QCOMPARE(QString::fromStdString(path.string()), folder + "/Brief.pdf");
}

// Each page with text ends in a line feed and a blank page adds nothing, not even an empty line:
// "p1", "", "p3" gives "p1\np3\n".
void TestExtraction::pdf_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QString>("text");

    QTest::newRow("one page") << "one.pdf" << QStringList{"Hallo Welt"} << QString("Hallo Welt\n");
    QTest::newRow("empty middle page") << "three.pdf" << QStringList{"p1", "", "p3"} << QString("p1\np3\n");
    QTest::newRow("upper-case extension") << "Report.PDF" << QStringList{"Bericht"} << QString("Bericht\n");
    QTest::newRow("umlauts") << "u.pdf" << QStringList{"Größe äöü ß"} << QString::fromUtf16(u"Größe äöü ß\n");
    // Readable but without text: pdf() demands a value here and in the next row, so these must
    // give an empty text and not the std::nullopt of a broken file.
    QTest::newRow("only blank pages") << "blank.pdf" << QStringList{"", ""} << QString();
    QTest::newRow("picture without text layer") << "scan.pdf" << QStringList{"<picture>"} << QString();
}

void TestExtraction::pdf()
{
    QFETCH(QString, name);
    QFETCH(QStringList, pages);
    QFETCH(QString, text);
    const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + "/" + name);
    write_file(path, pdf_from(pages));
    const std::optional<QByteArray> extracted = extract(path);
    QVERIFY(extracted);
    QCOMPARE(QString::fromUtf8(*extracted), text);
}

// Each row must end in std::nullopt without a word on the diagnostic output, whatever the kind of
// damage.
void TestExtraction::broken_pdf_data()
{
    QTest::addColumn<QString>("damage");

    QTest::newRow("truncated") << "truncated";
    QTest::newRow("password-protected") << "encrypted";
    QTest::newRow("not a pdf at all") << "text";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("header only") << "header";
    // The helper maps at most 2 GB; this one, sparse, is never read.
    QTest::newRow("over 2 GB") << "huge";
}

void TestExtraction::broken_pdf()
{
    QFETCH(QString, damage);
    const QString base = dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    const QString good = base + "/good.pdf";
    const QString path = base + "/broken.pdf";
    const QByteArray pdf = orv::test::make_pdf({"Geheimer Text", "Seite zwei"});
    write_file(good, pdf);
    if (damage == "truncated") {
        // A PDF normally keeps its cross-reference table and trailer at the end, so the first half
        // lacks what a reader looks for first, though its header is intact.
        write_file(path, pdf.left(pdf.size() / 2));
    } else if (damage == "encrypted") {
        // A user password is needed to open it, not just an owner password.
        if (!orv::test::run_qpdf({"--encrypt", "nutzer", "besitzer", "256", "--", good, path}))
            QSKIP("qpdf is not installed (scripts/setup.sh --test installs it)");
    } else if (damage == "text") {
        write_file(path, "Dies ist kein PDF.\n");
    } else if (damage == "empty") {
        write_file(path, QByteArray());
    } else if (damage == "header") {
        write_file(path, "%PDF-1.4\n");
    } else if (damage == "huge") {
        // An intact PDF is written first and then grown to 3 GiB, so the file still begins like a
        // good one.
        write_file(path, pdf);
        QFile file(path);
        if (!file.resize(qint64(3) << 30))
            QSKIP("this file system refuses a sparse 3 GB file");
    }

    // Started right before the extraction and read out before the comparisons, so that it covers
    // the extraction and not the messages of a failing check.
    orv::test::DiagnosticCapture capture;
    const std::optional<QByteArray> text = extract(path);
    const QString diagnostics = capture.text();
    QCOMPARE(text, std::nullopt);
    QCOMPARE(diagnostics, QString()); // poppler's complaints go nowhere
    // Goes through the same pool right after the failure, so it also shows that the pool still
    // reads files after a broken one.
    QVERIFY(extract(good));           // the intact original is readable
}

void TestExtraction::damaged_pdf_fixtures()
{
    // Damaged files from public PDF test suites, each of which poppler turns
    // down at once. (The files of the folder that make poppler run forever
    // are read by test_extraction_pool.)
    const QDir fixtures(QStringLiteral(ORV_FIXTURES_DIR "/pdf"));
    const QStringList damaged = fixtures.entryList({"damaged-*.pdf"}, QDir::Files);
    // Without this, an empty list would skip the loop and the test would pass without having read
    // anything.
    if (damaged.isEmpty())
        QSKIP("the shared PDF fixtures are not there");
    for (const QString &name : damaged) {
        // A new capture for each file, so that a message is reported under the name of the file
        // that caused it.
        orv::test::DiagnosticCapture capture;
        const std::optional<QByteArray> text = extract(fixtures.filePath(name));
        const QString diagnostics = capture.text();
        QVERIFY2(!text, qPrintable(name));
        QVERIFY2(diagnostics.isEmpty(), qPrintable(name + ": " + diagnostics));
    }
}

// Supplies main() and runs the slots. The .moc file is included after it because the Q_OBJECT
// class is defined in this source file, and the generated code needs to see that definition.
QTEST_MAIN(TestExtraction)
#include "test_extraction.moc"
