// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/application_identity.h"
#include "ui/startup.h"

#include <QApplication>

// Creates the application, sets its identity, then returns run_program()'s result as exit code.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    orv::set_application_identity(app);
    return orv::run_program(app);
}
