// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/document.h"

#include "extract/memory_limit.h"

#include <limits>

#ifdef _WIN32
#include "extract/utf8_path.h"

#include <fstream>
#else
#include "extract/sandbox/sandbox.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orv::extract {

#ifdef _WIN32

Document::Document(const std::string &utf8_path)
{
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path
    // becomes the key.
    key_ = utf8_path.substr(utf8_path.find_last_of("/\\") + 1);
    // Opening at the end lets tellg() report the size; the seek back to 0 is needed before
    // reading.
    std::ifstream in(orv::path_from_utf8(utf8_path), std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    if (size <= 0 || size > std::numeric_limits<int>::max())
        return;
    bytes_.resize(size_t(size));
    in.seekg(0);
    if (!in.read(bytes_.data(), size))
        bytes_.clear();
}

#else

Document::Document(int fd)
{
    struct stat info
    {
    };
    // The key is set for anything that has a status, even when the checks below leave the document
    // empty.
    if (orv::sandbox::descriptor_status(fd, &info) == 0) {
        key_ = std::to_string(info.st_ino);
        // poppler, and the libraries to come, take lengths as int.
        if (S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= std::numeric_limits<int>::max()) {
            // The mapping itself counts against the address-space limit, so the limit has to be
            // raised before mmap or a large file could fail to map.
            limit_memory(size_t(info.st_size));
            void *mapped = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                data_ = static_cast<const char *>(mapped);
                size_ = size_t(info.st_size);
            } else {
                // Nothing was mapped, so the extra room is taken back at once.
                limit_memory(0);
            }
        }
    }
    ::close(fd); // the mapping stays
}

Document::~Document()
{
    if (data_) {
        ::munmap(const_cast<char *>(data_), size_);
        // Lowered after the unmapping; data_ is null if nothing was mapped.
        limit_memory(0);
    }
}

#endif

} // namespace orv::extract
