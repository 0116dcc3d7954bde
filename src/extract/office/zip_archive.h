// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/office/office_text.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct zip;
struct zip_file;

namespace orv::office {

// A ZIP archive in memory, read with libzip, whose parts are expanded only
// within the limits: a part's declared size and compression ratio are checked
// before it is expanded, and expansion stops as soon as it yields more than
// the part declared. Every failure refuses the document (see refusal.h).
// Owns its libzip handle; borrows the bytes, which must outlive it.
class ZipArchive
{
public:
    using Entry = std::uint64_t;

    // Refuses when the bytes are no ZIP archive, are damaged, or hold more
    // entries than the limits allow. `progress`, when given, is called after
    // every kProgressBytes expanded (of all parts together), between chunks.
    ZipArchive(const char *data, std::size_t size, const Limits &limits, std::function<void()> progress = {});
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    // The entry of this name. Where no name matches exactly, one that differs
    // only in the case of ASCII letters does: the parts of an OOXML package
    // are named case-insensitively.
    std::optional<Entry> find(std::string_view name) const;

    // Hands the entry's uncompressed bytes to `chunk` in order, 64 kB at a
    // time. Refuses when the entry is encrypted, compressed by a method other
    // than stored or deflate, over a limit, or damaged (its bytes disagree
    // with its declared size or checksum).
    template <typename Chunk> void read(Entry entry, Chunk &&chunk)
    {
        Reader reader(*this, entry);
        for (std::string_view bytes = reader.next(); !bytes.empty(); bytes = reader.next()) {
            chunk(bytes);
            made_progress(bytes.size());
        }
    }

    // A part's bytes are handed on as they are expanded, and a part may
    // take seconds to parse without giving text; this much of them makes a
    // progress call.
    static constexpr std::uint64_t kProgressBytes = std::uint64_t(1) << 20;

    // The whole entry as one string, for small parts.
    std::string read_all(Entry entry);

private:
    class Reader
    {
    public:
        Reader(ZipArchive &archive, Entry entry);
        ~Reader();
        Reader(const Reader &) = delete;
        Reader &operator=(const Reader &) = delete;
        // The next bytes; empty at the end, once the entry proved whole.
        std::string_view next();

    private:
        ::zip_file *file_ = nullptr;
        std::uint64_t declared_ = 0;
        std::uint64_t produced_ = 0;
        std::vector<char> buffer_;
    };

    void made_progress(std::size_t bytes);

    ::zip *zip_ = nullptr;
    const Limits &limits_;
    std::function<void()> progress_;
    std::uint64_t since_progress_ = 0; // bytes expanded since the last call of progress_
    std::uint64_t expanded_ = 0;       // declared bytes of the parts read so far
    // Entry names with ASCII letters folded to lower case, sorted, with the
    // entry each names.
    std::vector<std::pair<std::string, Entry>> folded_names_;
};

} // namespace orv::office
