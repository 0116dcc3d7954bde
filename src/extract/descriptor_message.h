// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One message on a Unix socket that carries an open file descriptor beside
// its bytes (SCM_RIGHTS): how the program hands a document to a helper
// without the helper opening anything. POSIX only.

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/types.h>

namespace orv {

// Sends `size` bytes and the descriptor `fd` in one message, retrying when
// a signal interrupts. What sendmsg returns: the bytes sent, or -1.
inline ssize_t send_with_descriptor(int socket, const void *data, std::size_t size, int fd)
{
    iovec io{const_cast<void *>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

struct ReceivedMessage
{
    // What recvmsg returned: the bytes read, 0 at the end, -1 on failure.
    ssize_t bytes = -1;
    // The descriptor that came with them, or -1.
    int fd = -1;
    // More than room for one descriptor came, or a control message of
    // another kind: the sender is not what it should be. (The kernel closes
    // descriptors that did not fit.)
    bool unexpected = false;
};

// Receives up to `size` bytes and the descriptor sent with them. `flags` as
// for recvmsg (MSG_CMSG_CLOEXEC, MSG_WAITALL); a signal's interruption is
// retried.
inline ReceivedMessage receive_with_descriptor(int socket, void *data, std::size_t size, int flags)
{
    iovec io{data, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ReceivedMessage received;
    do {
        received.bytes = ::recvmsg(socket, &message, flags);
    } while (received.bytes < 0 && errno == EINTR);
    if (received.bytes < 0)
        return received;
    received.unexpected = (message.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
            header->cmsg_len != CMSG_LEN(sizeof(int)) || received.fd >= 0) {
            received.unexpected = true;
            continue;
        }
        std::memcpy(&received.fd, CMSG_DATA(header), sizeof received.fd);
    }
    return received;
}

} // namespace orv
