// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/pdf_maker.h"

#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace orv::test {

// Draws at 72 dots per inch, so a unit is a point. Lines are neither wrapped nor carried over to
// another page, and empty lines take no space. An empty list still gives one blank page.
QByteArray make_pdf(const QStringList &pages)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The block ends the painter, then the writer, before the buffer is read; until then the
        // PDF lacks its end.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter painter(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(12);
        painter.setFont(font);
        for (int i = 0; i < pages.size(); ++i) {
            // The painter opens the first page itself; a newPage() there would put a blank one in
            // front.
            if (i > 0)
                writer.newPage();
            int y = 60;
            for (const QString &line : pages[i].split(u'\n', Qt::SkipEmptyParts)) {
                painter.drawText(50, y, line);
                y += 20;
            }
        }
    }
    return buffer.data();
}

QByteArray make_dense_pdf(int rows, int columns)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter painter(&writer);
        // The rows share 800 points of the page's height: 4 points a row
        // for 200 of them, 20 at most.
        const int pitch = std::clamp(800 / std::max(1, rows), 3, 20);
        QFont font(QStringLiteral("DejaVu Sans"));
        // A pixel less than the pitch keeps the rows apart: 100 rows have a pitch of 8 and a font
        // of 7. From 267 rows on the pitch stays at 3 and the table outgrows its 800 points.
        font.setPixelSize(std::max(2, pitch - 1));
        painter.setFont(font);
        // Columns have a fixed step and are not fitted to the page: the eighth starts at 545, the
        // ninth at 620, beyond A4's 595 points.
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column)
                painter.drawText(20 + column * 75, 20 + row * pitch,
                                 QStringLiteral("Z%1S%2").arg(row + 1).arg(column + 1));
        }
    }
    return buffer.data();
}

QByteArray make_picture_pdf()
{
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        painter.fillRect(20, 20, 160, 10, Qt::black); // a "line of text" as pixels
        painter.fillRect(20, 50, 120, 10, Qt::black);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        QPainter painter(&writer);
        // Doubles the picture's size: the upper bar of 160 x 10 pixels becomes 320 x 20 points.
        painter.drawImage(QRect(50, 50, 400, 200), picture);
    }
    return buffer.data();
}

// Joins the objects and notes where each begins, for the table at the end. The bodies go in
// unchecked, so references between them must already use the final numbers, which are list index
// plus one.
QByteArray assemble_pdf(const QList<QByteArray> &objects)
{
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at its number: 9 for the first object,
        // right after the nine bytes of the header line.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // One entry more than there are objects, as entry 0 heads the list of free ones. Each entry
    // must be exactly 20 bytes, hence the padding and the space before the line end: offset 9
    // becomes "0000000009 00000 n ".
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// /Length counts `data` alone, not the line break before endstream: "/X Do" gives 5. Data that is
// already encoded needs its /Filter in `dictionary_entries`.
QByteArray pdf_stream(const QByteArray &data, const QByteArray &dictionary_entries)
{
    return "<< /Length " + QByteArray::number(data.size()) + ' ' + dictionary_entries + " >>\nstream\n" +
           data + "\nendstream";
}

namespace {

// Objects 1 to 4: the catalog (with `catalog_entries`), the page tree, its
// one page (its content is object 5) and a standard font.
QList<QByteArray> one_page(const QByteArray &resources, const QByteArray &catalog_entries = {})
{
    // The caller must append the page's content next, so that it becomes object 5; its own objects
    // start at 6.
    return {"<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> " +
                resources + " >> /Contents 5 0 R >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
}

} // namespace

// The form of level n is object 6 + n and draws object 7 + n twice; the last, 6 + depth, draws the
// letter. With depth 2, objects 6 and 7 double and object 8 is drawn four times. The file grows by
// one object a level while the drawings double.
QByteArray make_xobject_bomb_pdf(int depth)
{
    QList<QByteArray> objects = one_page("/XObject << /X 6 0 R >>");
    objects << pdf_stream("/X Do");
    // The resource dictionary is left open here; each use below closes it, with or without a
    // further form.
    const QByteArray form =
        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> ";
    for (int level = 0; level < depth; ++level) {
        const QByteArray next = QByteArray::number(7 + level);
        objects << pdf_stream("/X Do /X Do", form + "/XObject << /X " + next + " 0 R >> >>");
    }
    objects << pdf_stream("BT /F1 12 Tf 10 10 Td (x) Tj ET", form + ">>");
    return assemble_pdf(objects);
}

// Field n is object 6 + n, with its parent at 5 + n and its kid at 7 + n. With depth 2, object 6
// lists 7 twice, 7 lists 8 twice, and 8 is reached four times.
QByteArray make_field_tree_bomb_pdf(int depth)
{
    QList<QByteArray> objects = one_page({}, "/AcroForm << /Fields [6 0 R] /NeedAppearances true >>");
    objects << pdf_stream("BT /F1 12 Tf 72 700 Td (Formular) Tj ET");
    for (int level = 0; level <= depth; ++level) {
        const QByteArray kid = QByteArray::number(7 + level) + " 0 R ";
        const QByteArray parent =
            level > 0 ? QByteArray("/Parent " + QByteArray::number(5 + level) + " 0 R ") : "";
        // The loop runs up to and including `depth`, as the last level is the field without kids
        // that the one above refers to.
        objects << (level < depth ? QByteArray("<< /Kids [" + kid + kid + "] " + parent + ">>")
                                  : QByteArray("<< " + parent + ">>"));
    }
    return assemble_pdf(objects);
}

QByteArray make_memory_hungry_pdf(qsizetype string_bytes, qsizetype padding)
{
    // The unknown operator xx makes the library drop the string once read.
    const QByteArray content =
        "BT /F1 12 Tf 72 700 Td (Hallo) Tj ET\n(" + QByteArray(string_bytes, 'a') + ") xx\n";
    // qCompress puts the length in front of a zlib stream.
    const QByteArray compressed = qCompress(content, 9).mid(4);
    QList<QByteArray> objects = one_page({});
    objects << pdf_stream(compressed, "/Filter /FlateDecode");
    // Becomes object 6, left uncompressed: it adds its full size to the file, while the string's
    // repeated letter shrinks to very little.
    if (padding > 0)
        objects << pdf_stream(QByteArray(padding, 'x'));
    return assemble_pdf(objects);
}

// Blocks for up to a minute. A qpdf that does not start, runs out of time or crashes counts as
// failed; the exit code means something only after a normal exit.
bool run_qpdf(const QStringList &arguments)
{
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    if (qpdf.isEmpty())
        return false;
    QProcess process;
    process.start(qpdf, arguments);
    // qpdf exits with 3 when it succeeded with warnings.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           (process.exitCode() == 0 || process.exitCode() == 3);
}

} // namespace orv::test
