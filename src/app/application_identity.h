// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QApplication;

namespace orv {

// Gives the application its name, the name of its desktop file and its window
// icon, so that a desktop can match the window to the installed desktop entry
// and show the program's icon in its task bar. Sets no display name: Qt would
// append that to every window title.
void set_application_identity(QApplication &app);

} // namespace orv
