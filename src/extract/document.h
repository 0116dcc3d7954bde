// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::extract {

// A document's bytes in memory for as long as the object lives; empty when
// it cannot be had (not a regular file, over 2 GB, not mappable). While it
// is mapped, the memory limit leaves room for it (memory_limit.h).
class Document
{
public:
#ifdef _WIN32
    explicit Document(const std::string &utf8_path);
    std::string_view bytes() const
    {
        return bytes_;
    }
#else
    // Takes `fd`, the descriptor that came with the request, and closes it.
    explicit Document(int fd);
    ~Document();
    std::string_view bytes() const
    {
        return {data_, size_};
    }
#endif
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // What ORV_EXTRACT_FAULTS names the document by.
    const std::string &key() const
    {
        return key_;
    }

private:
    std::string key_;
#ifdef _WIN32
    std::string bytes_;
#else
    const char *data_ = nullptr;
    size_t size_ = 0;
#endif
};

} // namespace orv::extract
