// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/application_identity.h"

#include <QApplication>
#include <QIcon>

namespace orv {

void set_application_identity(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("ORV Text Search"));
    // The Wayland app id and the X11 desktop file hint; the desktop looks up
    // "<name>.desktop" to find the entry's name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORV_APP_ID));
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/" ORV_APP_ID ".png")));
}

} // namespace orv
