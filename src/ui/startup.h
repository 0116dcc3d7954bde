// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QApplication;

namespace orv {

// Creates the main window, shows it and runs the event loop; returns the
// loop's exit code. When the store cannot be set up (data directory or
// database unusable) it writes the reason to standard error, shows a critical
// message box and returns 1 instead of ending the process with an exception.
int run_program(QApplication &app);

} // namespace orv
