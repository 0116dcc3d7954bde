// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/folder_rule.h"

#include <QDir>

namespace orv {

namespace {

bool is_separator(QChar c)
{
    // Qt hands out paths with '/' on every system; Windows also knows '\'.
    return c == u'/' || c == QDir::separator();
}

} // namespace

QChar path_separator()
{
    return QDir::separator();
}

QString folder_document_prefix(const QString &folder)
{
    if (!folder.isEmpty() && is_separator(folder.back()))
        return folder;
    return folder + path_separator();
}

QString last_path_component(const QString &path)
{
    qsizetype i = path.size();
    while (i > 0 && !is_separator(path[i - 1]))
        --i;
    return path.mid(i);
}

} // namespace orv
