// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orv::test {

// A PDF with one page per entry, each entry's lines drawn as text; an empty
// entry gives a blank page. Needs a QGuiApplication.
QByteArray make_pdf(const QStringList &pages);

// A one-page PDF that carries only a picture, no text layer, like a scan.
QByteArray make_picture_pdf();

// Runs qpdf with `arguments`; false when qpdf is missing or fails.
bool run_qpdf(const QStringList &arguments);

} // namespace orv::test
