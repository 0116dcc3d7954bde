// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a process is confined, as orv::sandbox::enter() reports it, and the
// one word in which the extraction helper tells the program. No system
// calls here: the program, which confines nothing, reads the helper's word
// with it.

#include <cstdint>
#include <string>

namespace orv::sandbox {

// What a process established by entering the sandbox.
struct Report
{
    bool no_new_privs = false;
    // The Landlock ABI the kernel offers; 0 when it has none or it is off.
    int landlock_abi = 0;
    bool landlock_files = false;  // every file-system access denied
    bool landlock_tcp = false;    // TCP bind and connect denied
    bool landlock_scopes = false; // abstract UNIX sockets and signals scoped
    bool syscall_filter = false;
    bool limits = false;
    // Why a layer is missing, empty when every layer the kernel offers is up.
    std::string problem;

    // The system-call filter, no_new_privs and the limits are in force. They
    // are the sandbox; Landlock, where the kernel has it, is a second wall.
    bool confined() const { return no_new_privs && syscall_filter && limits; }

    // The report in one word, for the helper's first frame to the program,
    // and back; `problem` is not carried.
    std::uint32_t to_flags() const;
    static Report from_flags(std::uint32_t flags);

    // One line, e.g. "seccomp filter, no_new_privs, limits, Landlock ABI 6
    // (files, TCP, scopes)".
    std::string describe() const;
};

} // namespace orv::sandbox
