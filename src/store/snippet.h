// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/fts5_support.h"

#include <QByteArray>

#include <optional>
#include <vector>

// The excerpt FTS5's snippet(documents, 2, '<b>', '</b>', '...', 15)
// returns, made outside the statement from what the statement recorded.
// Computing it only for the hits that are shown, instead of for every
// candidate, is what makes the search fast; the steps below follow SQLite's
// own snippet() step by step so that the text is the same. The text is read
// in chunks, so a long document costs time but not memory.
namespace orv::snippet {

inline constexpr int kTokens = 15;
// Bytes of text read and tokenized at a time.
inline constexpr qsizetype kChunkBytes = 256 * 1024;

// True when full_text_snippet() gives what the linked SQLite's snippet()
// gives. It follows SQLite's code as of version 3.40, whose output it is
// tested against, and is trusted with that version only; elsewhere the search
// asks snippet() itself. Tests may force either answer.
bool matches_linked_sqlite();
void force_matches_linked_sqlite(std::optional<bool> answer);

// A document's content as SQLite hands it out: null for SQL NULL, otherwise
// UTF-8 bytes (which may hold NUL bytes), read in pieces.
class TextSource
{
public:
    virtual ~TextSource() = default;
    virtual bool is_null() const = 0;
    virtual qsizetype size() const = 0;
    // Appends the bytes [offset, offset + length) to `out`.
    virtual void read(qsizetype offset, qsizetype length, QByteArray &out) = 0;
};

// A text that is in memory.
class MemoryText final : public TextSource
{
public:
    MemoryText(const char *data, qsizetype bytes) : data_(data), bytes_(bytes) {}
    bool is_null() const override { return data_ == nullptr; }
    qsizetype size() const override { return bytes_; }
    void read(qsizetype offset, qsizetype length, QByteArray &out) override
    {
        out.append(data_ + offset, length);
    }

private:
    const char *data_;
    qsizetype bytes_;
};

// The snippet of a row of a full-text query. Null when the content is null.
QByteArray full_text_snippet(TextSource &content, const fts5::RowMatches &row,
                             const std::vector<int> &phrase_sizes, fts5::Tokenizer &tokenizer,
                             qsizetype chunk_bytes = kChunkBytes);

// The byte offset at which token number `token` (0-based) of the text
// begins; -1 when the text has fewer tokens.
qsizetype token_start(TextSource &content, fts5::Tokenizer &tokenizer, int token,
                      qsizetype chunk_bytes = kChunkBytes);

// The snippet of a row without any match in its content: its first 15
// tokens, then "..." when more tokens follow, or else the whole text.
QByteArray plain_snippet(TextSource &content, fts5::Tokenizer &tokenizer,
                         qsizetype chunk_bytes = kChunkBytes);

} // namespace orv::snippet
