// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the worker and its PDF helper process (orv-pdf-text) say to each other
// over the helper's standard input and output. Both run on the same machine,
// so numbers and texts are in its native byte order.
//
// Request, worker to helper: the length of the path in bytes (u32), then the
// path in UTF-8. The helper answers each request in turn, with frames of one
// kind byte and a payload length in bytes (u32):
//   'P' one page's text, UTF-16 (an even length; 0 for a page without text),
//       sent as soon as the page is done, so the worker sees progress;
//   'E' the end of the file: every page was sent, the text is complete;
//   'F' the file gives nothing (not a PDF, damaged, locked); pages sent
//       before count for nothing.
// A helper that dies, garbles a frame or sends no frame for too long is
// killed by the worker, and the file gives nothing.

#include <cstdint>
#include <cstring>

namespace orv::pdf_protocol {

inline constexpr char kPage = 'P';
inline constexpr char kEnd = 'E';
inline constexpr char kFailed = 'F';

inline constexpr int kLengthBytes = 4;
inline constexpr int kFrameHeaderBytes = 1 + kLengthBytes;
// Longer paths than any file system allows are protocol errors.
inline constexpr std::uint32_t kMaxPathBytes = 1 << 20;

inline void put_length(char *out, std::uint32_t length)
{
    std::memcpy(out, &length, kLengthBytes);
}

inline std::uint32_t get_length(const char *in)
{
    std::uint32_t length = 0;
    std::memcpy(&length, in, kLengthBytes);
    return length;
}

} // namespace orv::pdf_protocol
