// SPDX-License-Identifier: GPL-3.0-or-later
// fake_extract_helper: a stand-in for orv-extract that speaks its protocol on
// the same channel, in the same sandbox, but reads no format: each
// document's bytes are its text, sent in pieces of at most the protocol's
// longest.
// A document that begins with one of these words makes it misbehave instead:
//   garbage          bytes that are no frame, and it carries on
//   half-frame       half of a text frame, and it ends
//   wrong-request    a complete answer, numbered for the next request
//   oversized-frame  a text frame longer than the protocol allows, then waits
//   no-report        as the first document: its answer without the report
//                    of the sandbox that must come first
//   grow-and-wait    three pieces of the longest kind, then waits
//   empty-pieces     an empty piece every 50 ms, forever
//   expand N         a text of N bytes ('e'), from a file of a few bytes
// (The report is sent with the first answer, so that the first document can
// leave it out.)
#include "extract/descriptor_message.h"
#include "extract/protocol.h"
#include "extract/sandbox/sandbox.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace protocol = orv::extract_protocol;

void send_all(const void *data, size_t bytes)
{
    const char *p = static_cast<const char *>(data);
    while (bytes > 0) {
        const ssize_t n = ::send(protocol::kChannelFd, p, bytes, MSG_NOSIGNAL);
        if (n <= 0)
            ::_exit(1);
        p += n;
        bytes -= size_t(n);
    }
}

void send_frame(char kind, std::uint32_t request, std::string_view payload, std::uint32_t length)
{
    char header[protocol::kFrameHeaderBytes];
    protocol::put_header(header, {kind, request, length});
    send_all(header, sizeof header);
    send_all(payload.data(), payload.size());
}

void send_frame(char kind, std::uint32_t request, std::string_view payload = {})
{
    send_frame(kind, request, payload, std::uint32_t(payload.size()));
}

// The next request's number and document; false when the channel ended.
bool receive(std::uint32_t &request, int &document)
{
    char bytes[protocol::kFrameHeaderBytes + 1];
    // The worker sends a request in one piece, and nothing else meanwhile.
    const orv::ReceivedMessage message =
        orv::receive_with_descriptor(protocol::kChannelFd, bytes, sizeof bytes, MSG_WAITALL);
    if (message.bytes != ssize_t(sizeof bytes) || message.fd < 0 || message.unexpected)
        return false;
    document = message.fd;
    request = protocol::get_header(bytes).request;
    return true;
}

std::string read_all(int fd)
{
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, size_t(n));
    ::close(fd);
    return bytes;
}

bool begins(const std::string &text, std::string_view word)
{
    return text.compare(0, word.size(), word) == 0;
}

} // namespace

int main()
{
    const std::uint32_t sandbox = orv::sandbox::enter().to_flags();
    std::uint32_t request = 0;
    int document = -1;
    while (receive(request, document)) {
        const std::string text = read_all(document);
        if (request == 1 && !begins(text, "no-report"))
            send_frame(protocol::kSandbox, 0,
                       std::string_view(reinterpret_cast<const char *>(&sandbox), sizeof sandbox));
        if (begins(text, "garbage")) {
            send_all("\x7fnot a frame at all", 19);
        } else if (begins(text, "half-frame")) {
            send_frame(protocol::kText, request, "half-frame", 100);
            ::_exit(0);
        } else if (begins(text, "wrong-request")) {
            send_frame(protocol::kText, request + 1, text);
            send_frame(protocol::kEnd, request + 1);
        } else if (begins(text, "oversized-frame")) {
            send_frame(protocol::kText, request, {}, protocol::kMaxPieceBytes + 1);
            std::this_thread::sleep_for(std::chrono::hours(1));
        } else if (begins(text, "grow-and-wait")) {
            const std::string piece(protocol::kMaxPieceBytes, 'x');
            for (int i = 0; i < 3; ++i)
                send_frame(protocol::kText, request, piece);
            std::this_thread::sleep_for(std::chrono::hours(1));
        } else if (begins(text, "empty-pieces")) {
            for (;;) {
                send_frame(protocol::kText, request);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        } else if (begins(text, "expand ")) {
            const std::string all(std::stoul(text.substr(7)), 'e');
            for (size_t at = 0; at < all.size(); at += protocol::kMaxPieceBytes)
                send_frame(protocol::kText, request,
                           std::string_view(all).substr(at, protocol::kMaxPieceBytes));
            send_frame(protocol::kEnd, request);
        } else {
            const std::string_view all = text;
            for (size_t at = 0; at < all.size(); at += protocol::kMaxPieceBytes)
                send_frame(protocol::kText, request, all.substr(at, protocol::kMaxPieceBytes));
            send_frame(protocol::kEnd, request);
        }
    }
    return 0;
}
