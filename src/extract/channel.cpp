// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/channel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include "extract/descriptor_message.h"

#include <sys/socket.h>
#include <sys/types.h>
#endif

namespace orv::extract {

namespace {

namespace protocol = orv::extract_protocol;

#ifdef _WIN32

bool read_exact(void *out, size_t bytes)
{
    // fread waits until the whole count has arrived or the stream ends, so a stream cut in
    // mid-frame gives false just like one that ended cleanly.
    return std::fread(out, 1, bytes, stdin) == bytes;
}

void write_all(const void *data, size_t bytes)
{
    if (bytes > 0 && std::fwrite(data, 1, bytes, stdout) != bytes)
        lost_worker();
}

#else

// Reads exactly `bytes`; the descriptor that comes with them, if any, lands
// in `received`. False when the channel ends before the first byte.
bool read_exact(void *out, size_t bytes, int *received = nullptr)
{
    size_t got = 0;
    // One receive may return only part of a frame, so the loop continues at the offset reached:
    // with 10 bytes wanted and 4 received, the next call asks for 6.
    while (got < bytes) {
        const orv::ReceivedMessage message = orv::receive_with_descriptor(
            protocol::kChannelFd, static_cast<char *>(out) + got, bytes - got, MSG_CMSG_CLOEXEC);
        // Only an end before the first byte is a normal close. Once part of the data is in, a zero
        // falls through to the check below and ends the helper.
        if (message.bytes == 0 && got == 0)
            return false;
        if (message.bytes <= 0 || message.unexpected)
            lost_worker();
        if (message.fd >= 0) {
            // At most one descriptor is accepted per read, and only if the caller gave a place for
            // it that still holds -1.
            if (!received || *received >= 0)
                lost_worker(); // a descriptor where none belongs
            *received = message.fd;
        }
        got += size_t(message.bytes);
    }
    return true;
}

void write_all(const void *data, size_t bytes)
{
    const char *p = static_cast<const char *>(data);
    while (bytes > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, so the exit
        // goes through lost_worker().
        const ssize_t n = ::send(protocol::kChannelFd, p, bytes, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            lost_worker();
        p += n;
        bytes -= size_t(n);
    }
}

#endif

} // namespace

void lost_worker()
{
    // _Exit runs no static destructors or atexit handlers.
    std::_Exit(1);
}

void flush_frames()
{
#ifdef _WIN32
    if (std::fflush(stdout) != 0)
        lost_worker();
#endif
}

void write_frame(char kind, std::uint32_t request, std::string_view payload)
{
    char header[protocol::kFrameHeaderBytes];
    // The length goes in the header because the payload follows without a delimiter; an empty
    // payload sends the header alone.
    protocol::put_header(header, {kind, request, std::uint32_t(payload.size())});
    write_all(header, sizeof header);
    write_all(payload.data(), payload.size());
}

bool read_request(Request &request)
{
    char header_bytes[protocol::kFrameHeaderBytes];
#ifdef _WIN32
    if (!read_exact(header_bytes, sizeof header_bytes))
        return false;
#else
    // The caller reuses one Request for the whole loop, so the last request's descriptor number
    // must be cleared or read_exact would take the new one for a second.
    request.fd = -1;
    if (!read_exact(header_bytes, sizeof header_bytes, &request.fd))
        return false;
#endif
    const protocol::FrameHeader header = protocol::get_header(header_bytes);
    // Checked before the allocation below, which it bounds; the minimum of 1 guarantees that
    // payload[0], the format id, exists.
    if (header.kind != protocol::kRequest || header.length < 1 || header.length > protocol::kMaxRequestBytes)
        lost_worker();
    std::string payload(header.length, '\0');
    // No place for a descriptor is passed here: it must come with the header. The channel ending
    // now is a broken request, not a normal close.
    if (!read_exact(payload.data(), payload.size()))
        lost_worker();
    request.number = header.request;
    request.format = protocol::Format(static_cast<unsigned char>(payload[0]));
#ifdef _WIN32
    request.path = payload.substr(1);
#else
    if (request.fd < 0 || payload.size() != 1)
        lost_worker();
#endif
    return true;
}

} // namespace orv::extract
