// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace orv::test {

// A PDF with one page per entry, each entry's lines drawn as text; an empty
// entry gives a blank page. Needs a QGuiApplication.
QByteArray make_pdf(const QStringList &pages);

// A one-page PDF with a table of `rows` x `columns` cells in a small font,
// each cell the word "Z{row}S{column}" (from 1): a page as full as a font
// table's or a package list's, whose text poppler sorts in large arrays.
QByteArray make_dense_pdf(int rows, int columns);

// A one-page PDF that carries only a picture, no text layer, like a scan.
QByteArray make_picture_pdf();

// A PDF put together from the bodies of its objects, numbered from 1 (the
// first one is the catalog), with a correct cross-reference table; for files
// no PDF writer would make.
QByteArray assemble_pdf(const QList<QByteArray> &objects);

// A stream object's body.
QByteArray pdf_stream(const QByteArray &data, const QByteArray &dictionary_entries = {});

// A one-page PDF whose page draws form XObject X0, which draws X1 twice, and
// so on `depth` levels down: 2^depth drawings of a letter. Its text never ends.
QByteArray make_xobject_bomb_pdf(int depth = 40);

// A PDF whose AcroForm field tree lists each field's one kid twice, `depth`
// levels down: 2^depth fields, built when the page is read.
QByteArray make_field_tree_bomb_pdf(int depth = 40);

// A one-page PDF with the text "Hallo" whose compressed content also holds a
// string of `string_bytes` bytes, which the PDF library keeps whole in memory,
// and that holds an object of `padding` bytes which nothing refers to.
QByteArray make_memory_hungry_pdf(qsizetype string_bytes, qsizetype padding = 0);

// Runs qpdf with `arguments`; false when qpdf is missing or fails.
bool run_qpdf(const QStringList &arguments);

} // namespace orv::test
