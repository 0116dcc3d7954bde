// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/search_context.h"

#include "store/search_cancel.h"
#include "store/sqlite.h"

#include <sqlite3.h>

namespace orv::search {

SearchContext::SearchContext(sql::Connection &db, const SearchCancel *cancel)
    : db(db), cancel(cancel), reader(db), api(fts5::extension_api(db)), tokenizer_module(api),
      tokenizer(tokenizer_module)
{
    // Registered once: a function cannot be replaced while a statement of
    // the connection is active.
    fts5::register_rowid_filter(db, &listed);
}

void SearchContext::check() const
{
    if (cancel)
        cancel->check();
}

void SearchContext::rethrow_as_cancelled_or(const sql::Error &e) const
{
    // The low byte is the primary result code.
    if ((e.code() & 0xff) == SQLITE_INTERRUPT || (cancel && cancel->is_cancelled()))
        throw Cancelled();
    throw e;
}

} // namespace orv::search
