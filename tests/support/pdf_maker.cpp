// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/pdf_maker.h"

#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>

namespace orv::test {

QByteArray make_pdf(const QStringList &pages)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter painter(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(12);
        painter.setFont(font);
        for (int i = 0; i < pages.size(); ++i) {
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
        painter.drawImage(QRect(50, 50, 400, 200), picture);
    }
    return buffer.data();
}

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
