// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The helper's end of its channel to the worker (protocol.h): the requests
// that come and the frames that answer them. Every function here ends the
// helper when the worker is gone or breaks the protocol.

#include "extract/protocol.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::extract {

// The worker is gone, the channel broke or the worker broke the protocol:
// nothing left to answer.
[[noreturn]] void lost_worker();

struct Request
{
    std::uint32_t number = 0;
    extract_protocol::Format format{};
#ifdef _WIN32
    std::string path;
#else
    int fd = -1;
#endif
};

// The next request; false when the channel ended.
bool read_request(Request &request);

// Writes one frame; `request` is the number of the request it answers.
void write_frame(char kind, std::uint32_t request, std::string_view payload = {});

// Sends what was written (on Windows the channel is a buffered stream).
void flush_frames();

} // namespace orv::extract
