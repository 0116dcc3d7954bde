// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/startup.h"

#include "store/data_location.h"
#include "store/storage_failure.h"
#include "ui/orv_window.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <exception>
#include <iostream>
#include <memory>

namespace orv {

// Sets Qt's language and then runs the program: run_program installs the translations, builds the
// window and enters the event loop, or reports why the window could not be made. A translator
// named orv_qtbase_de among the application's direct children marks the installation as done, so a
// second call returns true at once.
bool install_german_translations(QCoreApplication &app)
{
    const QString name = QStringLiteral("orv_qtbase_de");
    if (app.findChild<QTranslator *>(name, Qt::FindDirectChildrenOnly))
        return true;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto *translator = new QTranslator(&app);
    translator->setObjectName(name);
    if (!translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Deleting it also takes the name off the application's children, so a later call tries
        // the load again. The German default locale stays set either way.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

int run_program(QApplication &app)
{
    install_german_translations(app);
    std::unique_ptr<OrvWindow> window;
    try {
        window = std::make_unique<OrvWindow>();
    } catch (const std::exception &e) {
        // Looking up the location can throw as well, and nothing may escape from this handler;
        // db_name then stays empty and the message shows "(unbekannt)".
        QString db_name;
        try {
            db_name = current_data_location().db_name;
        } catch (const std::exception &) {
        }
        const QString where =
            db_name.isEmpty() ? QStringLiteral("(unbekannt)") : QDir::toNativeSeparators(db_name);
        const QString why = failure_text(e, db_name);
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
