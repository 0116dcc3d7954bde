// SPDX-License-Identifier: GPL-3.0-or-later
// Office documents and e-books the way a run reads them: in the real helper,
// in its sandbox, through a real run, and found by the search; hostile and
// mislabelled ones refused by a helper that lives on, and skipped by a run
// that goes on.
#include "extract/sandbox/report.h"
#include "indexing/extraction_pool.h"
#include "indexing/indexer_thread.h"
#include "indexing/look_ahead_walk.h"
#include "indexing/text_extraction.h"
#include "office/office_fixtures.h"
#include "store/database_handler.h"
#include "support/indexer_run.h"
#include "support/pdf_maker.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTest>

#include <zip.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>

#include <unistd.h>

using orv::test::query_rows;
using orv::test::TempHome;
using orv::test::write_file;

namespace {

using Counts = orv::test::IndexerRun;

// A run of `folder` with the program's own extraction settings: the real
// helper, as many as there are cores.
Counts run_indexer(const QString &folder, const QString &db_name)
{
    orv::test::IndexerRunSetup setup;
    setup.deadline_ms = 60'000;
    return orv::test::run_indexer(folder, db_name, setup);
}

// The stored text of the document at `path`; "(none)" when there is no row.
QString stored_text(const QString &db_name, const QString &path)
{
    const QStringList rows = query_rows(db_name, "SELECT content FROM documents WHERE path = ?", {path});
    return rows.size() == 1 ? rows.first() : QStringLiteral("(none)");
}

QByteArray bytes(const std::string &archive)
{
    return QByteArray::fromStdString(archive);
}

const orv::test::Fixture &fixture(const char *name)
{
    static const std::vector<orv::test::Fixture> fixtures = orv::test::complete_fixtures();
    for (const orv::test::Fixture &f : fixtures) {
        if (std::strcmp(f.name, name) == 0)
            return f;
    }
    qFatal("no fixture %s", name);
}

// Documents that every reader must refuse, under the names they come with.
struct Hostile
{
    const char *name;
    QByteArray bytes;
};

std::vector<Hostile> hostile_documents()
{
    const std::string &docx = fixture("docx").archive;
    orv::test::Members without_main;
    for (const orv::test::Member &member : orv::test::docx_members("")) {
        if (member.name != "word/document.xml")
            without_main.push_back(member);
    }
    const std::string root = std::string("<w:document ") + orv::test::kWordNamespaces + "><w:body>";
    orv::test::Members encrypted_parts =
        orv::test::odf_members("application/vnd.oasis.opendocument.text", "text", "<text:p>Geheim</text:p>");
    std::mt19937 random(15);
    for (orv::test::Member &member : encrypted_parts) {
        if (member.name == "content.xml") {
            for (char &c : member.bytes)
                c = static_cast<char>(random());
        }
    }
    // Nested 2,000 deep, past the readers' limit of 256.
    std::string deep = root;
    for (int i = 0; i < 1000; ++i)
        deep += "<w:sdt><w:sdtContent>";
    return {
        // 1 GB of zeros whose headers say 1 kB, in a 1 MB archive.
        {"bombe.docx", bytes(orv::test::zip_with_zeros(without_main, "word/document.xml", 1024, 1000))},
        {"lachen.docx", bytes(orv::test::docx_with_document(
                            orv::test::billion_laughs_dtd("w:document") + root +
                            "<w:p><w:r><w:t>&lol9;</w:t></w:r></w:p></w:body></w:document>"))},
        {"tief.docx", bytes(orv::test::docx_with_document(deep))},
        {"abgeschnitten.pptx",
         bytes(fixture("pptx").archive).first(qsizetype(fixture("pptx").archive.size() / 2))},
        {"verschluesselt.docx",
         bytes(orv::test::zip_archive(orv::test::docx_members("<w:p><w:r><w:t>Geheim</w:t></w:r></w:p>"),
                                      orv::test::Packing::Deflate, ZIP_EM_AES_256))},
        // A password-protected ODF document: the archive is open, the parts
        // are encrypted inside it.
        {"geschuetzt.odt", bytes(orv::test::zip_archive(encrypted_parts))},
        {"pdf.docx", orv::test::make_pdf({"Ein PDF"})},
        {"docx.xlsx", bytes(docx)},
    };
}

} // namespace

class TestOfficeDocuments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void one_run_indexes_every_format();
    void every_format_is_indexed_and_found_data();
    void every_format_is_indexed_and_found();
    void hostile_document_leaves_its_helper_alive_data();
    void hostile_document_leaves_its_helper_alive();
    void hostile_documents_are_skipped_beside_good_ones();

private:
    std::unique_ptr<TempHome> home;
    QString db_name;
    QString folder;
    Counts first_run;
};

void TestOfficeDocuments::initTestCase()
{
    // One run indexes a folder of every format the program reads in its
    // helper, and a text file; the rows below look at what it stored. On
    // Linux the helper reads nothing unless it is confined, so every text
    // stored was read in the sandbox.
    home = std::make_unique<TempHome>();
    DatabaseHandler handler;
    db_name = handler.db_name;
    folder = home->path() + "/alle";
    for (const orv::test::Fixture &f : orv::test::complete_fixtures())
        write_file(folder + "/dokument." + f.name, bytes(f.archive));
    write_file(folder + "/beleg.pdf", orv::test::make_pdf({"Quittung Nummer"}));
    write_file(folder + "/notiz.txt", "Notizzettel für morgen");
    QVERIFY(handler.add_folder(folder));
    first_run = run_indexer(folder, db_name);
}

void TestOfficeDocuments::cleanupTestCase()
{
    home.reset();
}

void TestOfficeDocuments::one_run_indexes_every_format()
{
    QVERIFY2(!first_run.timed_out, "the run hung");
    QCOMPARE(first_run.indexed, 9);
    QCOMPARE(first_run.skipped, 0);
    QVERIFY(!first_run.was_cancelled);
}

void TestOfficeDocuments::every_format_is_indexed_and_found_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("text");

    const auto office = [](const char *name, const char *word) {
        QTest::newRow(name) << QString("dokument.%1").arg(name) << QString(word)
                            << QString::fromStdString(fixture(name).text);
    };
    office("docx", "Kopfzeile");
    office("xlsx", "eingebettet");
    office("pptx", "Notiz");
    office("odt", "Überschrift");
    office("ods", "Tabelle2");
    office("odp", "Form");
    office("epub", "Betonung");
    QTest::newRow("pdf") << "beleg.pdf"
                         << "Quittung"
                         << "Quittung Nummer\n";
    QTest::newRow("txt") << "notiz.txt"
                         << "Notizzettel"
                         << "Notizzettel für morgen";
}

void TestOfficeDocuments::every_format_is_indexed_and_found()
{
    QFETCH(QString, file);
    QFETCH(QString, word);
    QFETCH(QString, text);
    QVERIFY(!first_run.timed_out);
    // The helper's text is the reader's, to the byte.
    QCOMPARE(stored_text(db_name, folder + "/" + file), text);
    QStringList found;
    for (const SearchHit &hit : DatabaseHandler().search(word))
        found << hit.filename;
    QVERIFY2(found.contains(file), qPrintable(found.join(", ")));
}

void TestOfficeDocuments::hostile_document_leaves_its_helper_alive_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("document");
    for (const Hostile &hostile : hostile_documents())
        QTest::newRow(hostile.name) << QString(hostile.name) << hostile.bytes;
}

void TestOfficeDocuments::hostile_document_leaves_its_helper_alive()
{
    // The helper refuses the document in a clean answer, without crashing,
    // running out of memory or passing the deadline, and reads the next
    // document as if nothing had happened.
    QFETCH(QString, name);
    QFETCH(QByteArray, document);
    QTemporaryDir dir;
    write_file(dir.filePath(name), document);
    write_file(dir.filePath("danach.docx"), bytes(fixture("docx").archive));

    orv::ExtractionSettings settings = orv::ExtractionSettings::defaults();
    settings.helpers = 1;
    const std::atomic<bool> keep_going{true};
    orv::ExtractionPool pool(settings, keep_going);
    for (const QString &file : {name, QStringLiteral("danach.docx")}) {
        const orv::FileType type = orv::file_type(file);
        QCOMPARE(type.reading, orv::FileType::Reading::Helper);
        pool.submit(dir.filePath(file), type, 0, orv::LookAheadWalk::kDefaultLengthLimit);
    }
    const orv::ExtractionPool::Taken refused = pool.take();
    QVERIFY(!refused.text);
    QVERIFY(!refused.abandoned);
    const orv::ExtractionPool::Taken next = pool.take();
    QCOMPARE(next.text.value_or("(none)"), QByteArray::fromStdString(fixture("docx").text));

    const orv::ExtractionPool::Stats stats = pool.stats();
    QCOMPARE(stats.helper_starts, 1);
    QCOMPARE(stats.failures, 0);
    QCOMPARE(stats.timeouts, 0);
    // And it did so in its sandbox.
    QVERIFY(stats.sandbox);
    QVERIFY(orv::sandbox::Report::from_flags(*stats.sandbox).confined());
}

void TestOfficeDocuments::hostile_documents_are_skipped_beside_good_ones()
{
    // A run over all of them at once, with a helper per core: each counts as
    // skipped, the good files around them are indexed, and nothing is left
    // running.
    const QString hostile_folder = home->path() + "/feindlich";
    for (const Hostile &hostile : hostile_documents())
        write_file(hostile_folder + "/" + hostile.name, hostile.bytes);
    write_file(hostile_folder + "/gut/brief.docx", bytes(fixture("docx").archive));
    write_file(hostile_folder + "/gut/liste.ods", bytes(fixture("ods").archive));
    write_file(hostile_folder + "/gut/text.txt", "Text");
    write_file(hostile_folder + "/zuletzt.epub", bytes(fixture("epub").archive));

    const Counts run = run_indexer(hostile_folder, db_name);
    QVERIFY2(!run.timed_out, "the run hung");
    QCOMPARE(run.indexed, 4);
    QCOMPARE(run.skipped, int(hostile_documents().size()));
    QVERIFY(!run.was_cancelled);
    QStringList stored;
    for (const QString &path : query_rows(db_name, "SELECT path FROM documents ORDER BY path")) {
        if (path.startsWith(hostile_folder + "/"))
            stored << path;
    }
    QCOMPARE(stored, (QStringList{hostile_folder + "/gut/brief.docx", hostile_folder + "/gut/liste.ods",
                                  hostile_folder + "/gut/text.txt", hostile_folder + "/zuletzt.epub"}));
    QCOMPARE(orv::test::child_processes(int(::getpid())), QList<int>());
}

QTEST_MAIN(TestOfficeDocuments)
#include "test_office_documents.moc"
