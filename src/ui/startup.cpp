// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/startup.h"

#include "store/data_location.h"
#include "ui/orv_window.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <exception>
#include <iostream>
#include <memory>

namespace orv {

int run_program(QApplication &app)
{
    std::unique_ptr<OrvWindow> window;
    try {
        window = std::make_unique<OrvWindow>();
    } catch (const std::exception &e) {
        QString where;
        try {
            where = QDir::toNativeSeparators(current_data_location().db_name);
        } catch (const std::exception &) {
            where = QStringLiteral("(unbekannt)");
        }
        const QString why = QString::fromUtf8(e.what());
        std::cerr << "Die Datenbank kann nicht geöffnet werden: " << where.toStdString() << ": "
                  << why.toStdString() << std::endl;
        QMessageBox::critical(
            nullptr, QStringLiteral("ORV Text Search"),
            QStringLiteral("Die Datenbank kann nicht geöffnet werden.\n\n%1\n\n%2").arg(where, why));
        return 1;
    }
    window->show();
    return app.exec();
}

} // namespace orv
