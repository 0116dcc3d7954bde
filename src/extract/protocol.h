// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the worker and its extraction helper (orv-extract) say to each other.
// Shared by the program and the helper; no Qt here.
//
// The channel is a Unix stream socket that the helper finds open as
// descriptor kChannelFd; its standard input, output and error are /dev/null,
// so nothing a library below it prints can be taken for a frame. (On Windows
// the channel is the helper's standard input and output.) Both ends run on
// the same machine, so numbers are in its native byte order.
//
// Every message in either direction is a frame: a header of kFrameHeaderBytes
// (kind: 1 byte, request: u32, payload length: u32), then the payload.
//
// Helper to worker, once, as a fresh helper's first frame:
//   'S' how the helper is confined: payload the word of its sandbox's report
//       (orv::sandbox::Report::to_flags, u32), request 0. Sent once the
//       sandbox is up and before any request is read. On Linux a helper that
//       could not confine itself reads nothing: it ends right after this
//       frame with the exit status kUnconfinedStatus.
// Worker to helper, one request per document:
//   'R' payload: the format id (1 byte). The open document travels with the
//       frame's first byte as an SCM_RIGHTS descriptor, read-only; the helper
//       opens nothing itself. (On Windows the payload goes on with the
//       document's path in UTF-8, which the helper opens.) `request` numbers
//       the requests of one helper process from 1.
// Helper to worker, answering each request in turn, every frame carrying the
// number of the request it answers:
//   'T' a piece of the document's text in UTF-8, at most kMaxPieceBytes; the
//       text is the pieces one after the other. Sent as soon as a page of a
//       PDF, or a few kB of an office document's text, is done; an empty
//       piece for a page without text, and after each megabyte of XML an
//       office document makes its reader expand, so that the worker sees
//       progress. The worker's deadline is kept per piece of text: an empty
//       piece does not move it;
//   'E' the end of the document: the text is complete;
//   'F' the document gives nothing (not of its format, damaged, locked, too
//       large); pieces sent before count for nothing.
// A helper that dies, sends a frame the worker does not expect (another
// kind, another request, a longer payload) or sends no frame for too long is
// killed by the worker, and the document gives nothing.

#include "extract/formats.h"

#include <cstdint>
#include <cstring>

namespace orv::extract_protocol {

// The format ids a request names (formats.h).
using Format = formats::Format;

inline constexpr int kChannelFd = 3;

inline constexpr char kSandbox = 'S';
inline constexpr char kRequest = 'R';
inline constexpr char kText = 'T';
inline constexpr char kEnd = 'E';
inline constexpr char kFailed = 'F';

inline constexpr int kFrameHeaderBytes = 1 + 4 + 4;
// The helper cuts longer texts into pieces of this size; a longer frame is a
// protocol error, so a broken helper cannot make the worker allocate much.
inline constexpr std::uint32_t kMaxPieceBytes = 1 << 20;
// A request's payload: the format id, and on Windows a path.
inline constexpr std::uint32_t kMaxRequestBytes = 1 + (1 << 16);

inline constexpr std::uint32_t kSandboxBytes = 4;
// The exit status of a helper that ends because it could not be confined.
inline constexpr int kUnconfinedStatus = 4;
// The exit status of a helper whose allocation failed past its memory limit.
inline constexpr int kOutOfMemoryStatus = 3;

struct FrameHeader
{
    char kind = 0;
    std::uint32_t request = 0;
    std::uint32_t length = 0;
};

inline void put_header(char *out, const FrameHeader &header)
{
    out[0] = header.kind;
    std::memcpy(out + 1, &header.request, 4);
    std::memcpy(out + 5, &header.length, 4);
}

inline FrameHeader get_header(const char *in)
{
    FrameHeader header;
    header.kind = in[0];
    std::memcpy(&header.request, in + 1, 4);
    std::memcpy(&header.length, in + 5, 4);
    return header;
}

} // namespace orv::extract_protocol
