// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// FTS5's own tables behind `documents`, which the store reads directly where
// that costs less than a read through the FTS5 table. Their names and columns
// are SQLite's, not the program's, and SQLite does not promise them: every
// statement and name that reaches into them is here, and
// test_fts5_internals holds them against the library.
namespace orv::fts5::shadow {

// The rows of `documents`: id (the rowid), then its columns in the order of
// their declaration, c0 filename, c1 path, c2 content. Reading a column here
// loads that column only, where a read through the FTS5 table loads the whole
// row with all of its content; a blob handle on c2 reads the beginning of a
// long text without the rest.
inline constexpr char kContentTable[] = "documents_content";
inline constexpr char kContentColumn[] = "c2";
inline constexpr char kSelectNames[] = "SELECT c0, c1 FROM documents_content WHERE id = ?";
inline constexpr char kSelectContent[] = "SELECT c2 FROM documents_content WHERE id = ?";

// The index's records (id, block). The one with id 1 holds the averages,
// the one with id 10 the structure, the list of the index's segments, which
// every change to the index writes anew: the two together tell one state of
// the index from another.
inline constexpr char kDataTable[] = "documents_data";
inline constexpr char kSelectState[] = "SELECT id, block FROM documents_data WHERE id IN (1, 10) ORDER BY id";
inline constexpr char kCountStructure[] = "SELECT count(*) FROM documents_data WHERE id = 10";

} // namespace orv::fts5::shadow
