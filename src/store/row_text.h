// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/document_reader.h"
#include "store/snippet.h"

#include <algorithm>
#include <cstdint>

namespace orv::search {

// A document's content: its beginning from memory, the rest from the
// database as it is needed. Used on the reader's thread only.
class RowText final : public snippet::TextSource
{
public:
    RowText(DocumentReader &reader, std::int64_t rowid, const ContentBytes &beginning)
        : reader_(reader), rowid_(rowid), beginning_(beginning)
    {}
    bool is_null() const override { return beginning_.is_null; }
    qsizetype size() const override
    {
        return beginning_.complete ? beginning_.bytes.size() : beginning_.size;
    }
    void read(qsizetype offset, qsizetype length, QByteArray &out) override
    {
        const qsizetype in_memory = std::clamp<qsizetype>(beginning_.bytes.size() - offset, 0, length);
        out.append(beginning_.bytes.constData() + offset, in_memory);
        if (in_memory < length)
            reader_.read(rowid_, offset + in_memory, length - in_memory, out);
    }

private:
    DocumentReader &reader_;
    const std::int64_t rowid_;
    const ContentBytes &beginning_;
};

} // namespace orv::search
