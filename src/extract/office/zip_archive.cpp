// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/office/zip_archive.h"

#include "extract/office/refusal.h"

#include <zip.h>

#include <algorithm>
#include <new>
#include <utility>

namespace orv::office {

namespace {

// Opens a ZIP held in memory and builds a sorted index of its entry names, which lookups then
// search. Each read makes a Reader, which checks an entry's declared figures against the limits
// and charges its size to a total shared by the archive, then hands out chunks until the byte
// count is proved. libzip failures go through one helper that keeps exhausted memory apart from a
// bad document. Reading changes the running totals, so it needs a non-const archive, while lookup
// does not.
constexpr std::size_t kChunkBytes = 64 * 1024;

// Only A to Z change, whatever the locale, so the bytes of non-ASCII names stay as they are. Index
// and lookup must fold alike, or the binary search misses.
std::string folded(std::string_view name)
{
    std::string lower(name);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// libzip reports a failed allocation as an error like any other; the caller
// must learn of it as std::bad_alloc, not as a damaged document.
[[noreturn]] void refuse_for(int libzip_error)
{
    if (libzip_error == ZIP_ER_MEMORY)
        throw std::bad_alloc();
    refuse();
}

} // namespace

ZipArchive::ZipArchive(const char *data, std::size_t size, const Limits &limits,
                       std::function<void()> progress)
    : limits_(limits), progress_(std::move(progress))
{
    // 22 bytes: the end-of-central-directory record alone.
    if (data == nullptr || size < 22)
        refuse();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(data, size, 0, &error);
    if (source == nullptr) {
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        refuse_for(code);
    }
    zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (zip_ == nullptr) {
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it and zip_discard frees it.
        zip_source_free(source);
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        refuse_for(code);
    }
    zip_error_fini(&error);

    try {
        const zip_int64_t entries = zip_get_num_entries(zip_, 0);
        if (entries < 0 || static_cast<std::uint64_t>(entries) > limits_.max_entries)
            refuse();
        folded_names_.reserve(static_cast<std::size_t>(entries));
        for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(entries); ++i) {
            const char *name = zip_get_name(zip_, i, 0);
            if (name == nullptr)
                refuse_for(zip_error_code_zip(zip_get_error(zip_)));
            folded_names_.emplace_back(folded(name), i);
        }
        // Pairs sort by folded name, then by index, so names that differ only in case sit
        // together, lowest index first.
        std::sort(folded_names_.begin(), folded_names_.end());
        // Two entries of one name make the archive mean two things; some
        // readers take the first and some the last.
        for (std::size_t i = 1; i < folded_names_.size(); ++i) {
            if (folded_names_[i].first == folded_names_[i - 1].first &&
                std::string_view(zip_get_name(zip_, folded_names_[i].second, 0)) ==
                    zip_get_name(zip_, folded_names_[i - 1].second, 0))
                refuse();
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the handle is released
        // here.
        zip_discard(zip_);
        throw;
    }
}

ZipArchive::~ZipArchive()
{
    zip_discard(zip_);
}

std::optional<ZipArchive::Entry> ZipArchive::find(std::string_view name) const
{
    const std::string key = folded(name);
    auto it = std::lower_bound(folded_names_.begin(), folded_names_.end(), key,
                               [](const auto &entry, const std::string &k) { return entry.first < k; });
    std::optional<Entry> found;
    // With "A.xml" as entry 2 and "a.xml" as entry 5, "a.xml" finds 5 by its exact name, while
    // "a.XML" falls back to 2, the first of the run.
    for (; it != folded_names_.end() && it->first == key; ++it) {
        if (zip_get_name(zip_, it->second, 0) == name)
            return it->second;
        if (!found)
            found = it->second;
    }
    return found;
}

void ZipArchive::made_progress(std::size_t bytes)
{
    since_progress_ += bytes;
    if (since_progress_ < kProgressBytes)
        return;
    // The surplus is dropped, not carried over. Sixteen full 64 kB chunks reach the threshold
    // exactly.
    since_progress_ = 0;
    if (progress_)
        progress_();
}

std::string ZipArchive::read_all(Entry entry)
{
    std::string bytes;
    read(entry, [&](std::string_view chunk) { bytes.append(chunk); });
    return bytes;
}

ZipArchive::Reader::Reader(ZipArchive &archive, Entry entry)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.zip_, entry, 0, &stat) != 0)
        refuse_for(zip_error_code_zip(zip_get_error(archive.zip_)));
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((stat.valid & kNeeded) != kNeeded)
        refuse();
    if (stat.encryption_method != ZIP_EM_NONE)
        refuse();
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
        refuse();
    const Limits &limits = archive.limits_;
    // The subtraction cannot wrap, since expanded_ grows only by sizes that passed this test; a
    // sum could overflow on a huge declared size.
    if (stat.size > limits.max_part_bytes || stat.size > limits.max_total_bytes - archive.expanded_)
        refuse();
    // With a ratio limit of 100, 1,000,000 bytes declared from 9,999 compressed give 10,000 >
    // 9,999 and are refused. A limit of 0 turns the test off and is never divided by.
    if (stat.size > limits.ratio_free_bytes && limits.max_compression_ratio > 0 &&
        stat.size / limits.max_compression_ratio > stat.comp_size)
        refuse();
    archive.expanded_ += stat.size;
    declared_ = stat.size;

    file_ = zip_fopen_index(archive.zip_, entry, 0);
    if (file_ == nullptr)
        refuse_for(zip_error_code_zip(zip_get_error(archive.zip_)));
    // An empty part still gets one byte of room, so an overrun can show.
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, declared_ + 1)));
}

ZipArchive::Reader::~Reader()
{
    zip_fclose(file_);
}

std::string_view ZipArchive::Reader::next()
{
    // One byte more than declared is asked for at the end, so that an entry
    // that expands beyond its declared size is caught at its first extra byte.
    const std::uint64_t want = std::min<std::uint64_t>(buffer_.size(), declared_ - produced_ + 1);
    // For 100 declared bytes the first call asks for 101; if it gets 100, the next asks for 1 and
    // must get 0.
    const zip_int64_t got = zip_fread(file_, buffer_.data(), want);
    if (got < 0)
        refuse_for(zip_error_code_zip(zip_file_get_error(file_)));
    produced_ += static_cast<std::uint64_t>(got);
    if (produced_ > declared_)
        refuse();
    if (got == 0) {
        if (produced_ != declared_)
            refuse();
        return {};
    }
    // The view points into buffer_, which the next call overwrites.
    return {buffer_.data(), static_cast<std::size_t>(got)};
}

} // namespace orv::office
