// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/fts5_support.h"

#include "store/sqlite.h"

#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <new>

namespace orv::fts5 {

// Reaches FTS5's C interface on one connection, runs its default tokenizer over text, and
// registers SQL functions that record or filter rows while a statement runs. The interface is
// fetched first; a TokenizerModule takes the tokenizer's function table from it, and each
// Tokenizer makes its own instance from that table. The logging functions write into logs the
// caller owns and reads afterwards. Callbacks run beneath SQLite's C code, so they report failures
// as result codes or keep the exception, and the C++ caller throws once the C call has returned.
fts5_api *extension_api(sql::Connection &connection)
{
    // The documented way to reach the interface: SELECT fts5(?1) with a
    // pointer bound under the type "fts5_api_ptr".
    fts5_api *api = nullptr;
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(connection.handle(), "SELECT fts5(?1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        // fts5() stores the interface through this pointer during the step. The type string must
        // match exactly, or it would see a null pointer and leave api null.
        sqlite3_bind_pointer(stmt, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
            rc = SQLITE_OK;
    }
    // Finalized before either throw below, so the statement is released on failure too; a null
    // statement is a no-op.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK)
        connection.throw_error(rc);
    if (!api)
        throw sql::Error(SQLITE_ERROR, "FTS5 is not available");
    return api;
}

TokenizerModule::TokenizerModule(fts5_api *api) : module_(std::make_unique<fts5_tokenizer>())
{
    // A null name stands for the default tokenizer.
    const int rc = api->xFindTokenizer(api, nullptr, &user_data_, module_.get());
    if (rc != SQLITE_OK)
        throw sql::Error(rc, "cannot find the FTS5 tokenizer");
}

// Defined here because the header only forward-declares fts5_tokenizer, and unique_ptr needs the
// complete type to delete it.
TokenizerModule::~TokenizerModule() = default;

// Keeps a reference to the module's function table, not a copy, so the module must outlive every
// Tokenizer made from it.
Tokenizer::Tokenizer(const TokenizerModule &module) : module_(*module.module_)
{
    const int rc = module_.xCreate(module.user_data_, nullptr, 0, &instance_);
    if (rc != SQLITE_OK)
        throw sql::Error(rc, "cannot create the FTS5 tokenizer");
}

Tokenizer::~Tokenizer()
{
    if (instance_)
        module_.xDelete(instance_);
}

namespace {

struct TokenizeContext
{
    const std::function<bool(int, int)> *on_token;
    bool stopped = false;
    // Holds what on_token threw until the tokenizer's C frames have returned.
    std::exception_ptr error;
};

int token_callback(void *context, int flags, const char *, int, int start, int end)
{
    auto *c = static_cast<TokenizeContext *>(context);
    // Colocated tokens (synonyms) share the position of the token before.
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    try {
        if ((*c->on_token)(start, end))
            return SQLITE_OK;
        c->stopped = true;
    } catch (...) {
        c->error = std::current_exception();
    }
    return SQLITE_DONE; // ends the tokenizer's loop
}

} // namespace

void Tokenizer::tokenize(const char *text, qsizetype bytes, const std::function<bool(int, int)> &on_token)
{
    if (bytes > INT_MAX)
        throw sql::Error(SQLITE_TOOBIG, "text too long for the tokenizer");
    TokenizeContext context{&on_token, false, nullptr};
    const int rc = module_.xTokenize(instance_, &context, FTS5_TOKENIZE_AUX, text ? text : "",
                                     static_cast<int>(bytes), token_callback);
    // Checked before rc: a throwing on_token also ends the loop with SQLITE_DONE but leaves
    // stopped false, and would otherwise surface as a tokenizer failure.
    if (context.error)
        std::rethrow_exception(context.error);
    if (rc != SQLITE_OK && !(rc == SQLITE_DONE && context.stopped))
        throw sql::Error(rc, "the FTS5 tokenizer failed");
}

// Classifies a character by two probes, each stopped at its first token. For a two-byte character
// the second probe has 3 bytes: a first token ending at 3 took the character in (GoesOn), one
// ending at 1 did not (Parts).
Tokenizer::Part Tokenizer::ask_part(std::uint32_t code_point)
{
    // The code point alone, then after a letter.
    const char32_t character = code_point;
    QByteArray probe("a");
    if (code_point < 0x80)
        probe += char(code_point);
    else
        probe += QString::fromUcs4(&character, 1).toUtf8();
    bool alone = false;
    // Skips the leading letter, so only the character itself is tokenized.
    tokenize(probe.constData() + 1, probe.size() - 1, [&](int, int) {
        alone = true;
        return false;
    });
    if (alone)
        return Begins;
    int through = 0;
    tokenize(probe.constData(), probe.size(), [&](int start, int stop) {
        through = start == 0 ? stop : 0;
        return false;
    });
    return through == int(probe.size()) ? GoesOn : Parts;
}

namespace {

int term_callback(void *context, int flags, const char *token, int bytes, int, int)
{
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    try {
        // Copies the bytes, since the tokenizer may reuse its buffer for the next token.
        static_cast<std::vector<QByteArray> *>(context)->emplace_back(token, bytes);
    } catch (const std::bad_alloc &) {
        return SQLITE_NOMEM; // no exception may cross SQLite's C frames
    }
    return SQLITE_OK;
}

} // namespace

std::vector<QByteArray> Tokenizer::terms(const QByteArray &utf8)
{
    std::vector<QByteArray> out;
    if (utf8.size() > INT_MAX)
        throw sql::Error(SQLITE_TOOBIG, "text too long for the tokenizer");
    const int rc = module_.xTokenize(instance_, &out, FTS5_TOKENIZE_QUERY, utf8.constData(),
                                     static_cast<int>(utf8.size()), term_callback);
    // Unlike in tokenize(), the callback never asks to stop early, so any code but SQLITE_OK is a
    // failure.
    if (rc != SQLITE_OK)
        throw sql::Error(rc, "the FTS5 tokenizer failed");
    return out;
}

namespace {

void log_matches(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *result, int,
                 sqlite3_value **)
{
    auto *log = static_cast<MatchLog *>(api->xUserData(fts));
    try {
        // Phrase sizes belong to the query, not the row, and are read only while the log has none.
        // A log reused for another query must be emptied first.
        if (log->phrase_sizes.empty()) {
            const int phrases = api->xPhraseCount(fts);
            for (int p = 0; p < phrases; ++p)
                log->phrase_sizes.push_back(api->xPhraseSize(fts, p));
        }
        RowMatches row;
        row.rowid = api->xRowid(fts);
        int count = 0;
        int rc = api->xColumnSize(fts, kContentColumn, &row.content_tokens);
        if (rc == SQLITE_OK)
            rc = api->xInstCount(fts, &count);
        for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
            int phrase = 0, column = 0, offset = 0;
            rc = api->xInst(fts, i, &phrase, &column, &offset);
            // Matches in the other columns are skipped, so a row matched only by name or path is
            // logged with no instances.
            if (rc != SQLITE_OK || column != kContentColumn)
                continue;
            if (offset > row.content_tokens)
                rc = SQLITE_CORRUPT_VTAB;
            else
                row.instances.push_back({phrase, offset});
        }
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
        // Appended only once every instance has been read, so a failing row leaves no partial
        // entry.
        log->rows.push_back(std::move(row));
        sqlite3_result_null(result);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(result);
    }
}

void log_relevance(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *result, int arguments,
                   sqlite3_value **values)
{
    auto *log = static_cast<RelevanceLog *>(api->xUserData(fts));
    try {
        const int phrases = api->xPhraseCount(fts);
        // An empty phrase_rows marks the query's first row, when the counters are sized and the
        // table's row count is taken.
        if (log->phrase_rows.empty()) {
            log->phrase_rows.assign(std::size_t(phrases), 0);
            sqlite3_int64 rows = 0;
            const int rc = api->xRowCount(fts, &rows);
            if (rc != SQLITE_OK) {
                sqlite3_result_error_code(result, rc);
                return;
            }
            log->table_rows = rows;
        }
        RelevanceLog::Row row;
        row.rowid = api->xRowid(fts);
        // FTS5 passes only the arguments after the table name, so values[0] is the bm25() result
        // when the statement supplies one.
        row.bm25 = arguments > 0 ? sqlite3_value_double(values[0]) : 0;
        // Rows share one flat list. If the first row holds phrases 0 and 2 and the second holds 1,
        // held is 0, 2, 1 and the rows have first 0, count 2 and first 2, count 1.
        row.first = log->held.size();
        for (int p = 0; p < phrases; ++p) {
            // The phrase's first instance in the row, in any column: only
            // whether it has one is looked at, not its every instance.
            Fts5PhraseIter iter;
            int column = -1;
            int offset = -1;
            const int rc = api->xPhraseFirst(fts, p, &iter, &column, &offset);
            if (rc != SQLITE_OK) {
                sqlite3_result_error_code(result, rc);
                return;
            }
            // FTS5 sets the column to -1 when the phrase has no instance in the row.
            if (column >= 0) {
                log->held.push_back(p);
                ++log->phrase_rows[std::size_t(p)];
                ++row.count;
            }
        }
        log->rows.push_back(row);
        sqlite3_result_null(result);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(result);
    }
}

void is_listed(sqlite3_context *result, int, sqlite3_value **arguments)
{
    const auto *rowids = static_cast<const std::vector<std::int64_t> *>(sqlite3_user_data(result));
    // The binary search needs ascending row numbers; in an unsorted list it could miss one that is
    // there.
    const bool listed = std::binary_search(rowids->begin(), rowids->end(), sqlite3_value_int64(arguments[0]));
    sqlite3_result_int(result, listed);
}

} // namespace

void register_rowid_filter(sql::Connection &connection, const std::vector<std::int64_t> *rowids)
{
    // The cast only fits the void pointer parameter; is_listed reads the list as const. It is read
    // anew at each call, and with no destructor given it stays the caller's.
    const int rc = sqlite3_create_function_v2(connection.handle(), "orv_is_listed", 1, SQLITE_UTF8,
                                              const_cast<std::vector<std::int64_t> *>(rowids), is_listed,
                                              nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        connection.throw_error(rc);
}

void register_relevance_log(fts5_api *api, RelevanceLog *log)
{
    // The log comes back through xUserData in each call; the null destructor leaves its ownership
    // with the caller.
    const int rc = api->xCreateFunction(api, "orv_relevance", log, log_relevance, nullptr);
    if (rc != SQLITE_OK)
        throw sql::Error(rc, "cannot register orv_relevance");
}

void register_match_log(fts5_api *api, MatchLog *log)
{
    const int rc = api->xCreateFunction(api, "orv_matches", log, log_matches, nullptr);
    if (rc != SQLITE_OK)
        throw sql::Error(rc, "cannot register orv_matches");
}

} // namespace orv::fts5
