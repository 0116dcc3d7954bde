// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace orv {

// The separator the indexing walk puts between path components.
QChar path_separator();

// The text every document path of `folder` begins with: the folder path
// followed by a separator, or the folder path itself when it already ends in
// one (a file-system root). Folder paths are compared as literal text, so a
// neighbour such as /data/docs2 never matches the prefix of /data/docs.
QString folder_document_prefix(const QString &folder);

// Deletes the documents of the folder whose prefix is bound to ?1. substr and
// length count characters on both sides, and no character of the prefix has
// any pattern meaning (unlike LIKE, where % and _ would).
inline constexpr const char *kDeleteFolderDocumentsSql =
    "DELETE FROM documents WHERE substr(path, 1, length(?1)) = ?1";

// The last component of a path; empty when the path ends in a separator.
QString last_path_component(const QString &path);

} // namespace orv
