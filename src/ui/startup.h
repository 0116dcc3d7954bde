// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QApplication;
class QCoreApplication;

namespace orv {

// Installs Qt's own German translations (qtbase_de from Qt's translations
// directory) and makes German the default locale, so that the standard
// buttons ("Ja", "Nein", "Abbrechen") and Qt's own folder dialog speak German
// whatever the system's language. Once per application; false when the
// translations are not installed, and Qt's texts stay English.
bool install_german_translations(QCoreApplication &app);

// Creates the main window, shows it and runs the event loop; returns the
// loop's exit code; installs the German translations first. When the store
// cannot be set up (data directory or database unusable) it writes the reason
// to standard error, shows a critical message box and returns 1 instead of
// ending the process with an exception.
int run_program(QApplication &app);

} // namespace orv
