// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/application_identity.h"
#include "indexing/system_memory.h"
#include "ui/startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before Qt or anything else starts a thread.
    orv::map_large_blocks_apart();
    QApplication app(argc, argv);
    orv::set_application_identity(app);
    return orv::run_program(app);
}
