// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extract/formats.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// The text of office documents and e-books: ZIP archives of XML, read from a
// byte range in memory. Nothing here opens a file, a socket or a thread or
// reads the environment, so it runs inside a sandboxed helper process. No Qt.
namespace orv::office {

// The formats read here are those of formats.h whose reader is
// Reader::Office.
using Format = formats::Format;

// Hard limits on what one document may make the reader do. A document that
// passes one gives nothing. The defaults let through every honest document
// measured (bench/README.md) with room to spare.
struct Limits
{
    // Members of the archive, counted in its central directory.
    std::size_t max_entries = 20'000;
    // Uncompressed bytes of one part that is read, and of all parts read.
    // Checked against the sizes the archive declares before a part is
    // expanded, and again while it is expanded.
    std::uint64_t max_part_bytes = std::uint64_t(256) << 20;
    std::uint64_t max_total_bytes = std::uint64_t(1) << 30;
    // Uncompressed size over compressed size of a part larger than
    // ratio_free_bytes.
    std::uint64_t max_compression_ratio = 200;
    std::uint64_t ratio_free_bytes = std::uint64_t(1) << 20;
    // Nesting of XML elements.
    int max_xml_depth = 256;
    // Bytes of text handed out.
    std::uint64_t max_text_bytes = std::uint64_t(128) << 20;
};

// Reads the document in [data, data + size) and hands its text to `piece` in
// document order, as UTF-8, in pieces of a few kB that end at a line end where
// lines are short. Besides, after every megabyte of XML expanded it hands out
// an empty piece, which tells only of progress: however much markup a part
// holds before its first text, pieces never stop coming for longer than it
// takes to parse one megabyte. Returns false when the document gives nothing:
// damaged, encrypted, over a limit, not of this format, or of a format not
// read here; pieces handed out
// before then count for nothing. Throws only std::bad_alloc, or what `piece`
// throws.
bool read_office_text(Format format, const char *data, std::size_t size,
                      const std::function<void(std::string_view)> &piece, const Limits &limits = {});

// Does the libraries' one-time set-up. read_office_text does it on its first
// call; a helper that is about to restrict its system calls calls this
// before, with TZ set in its environment (any value, "UTC0" say: the times in
// the archive are never used), so that no later call needs more than memory
// (brk, mmap, munmap). Without TZ, libzip's mktime makes glibc look at
// /etc/localtime for every archive entry.
void prepare_office_readers();

} // namespace orv::office
