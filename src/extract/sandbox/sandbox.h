// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sandbox of the extraction helper: once entered, the process can go on
// reading the documents it is handed as open descriptors, decoding them in
// memory and answering on its channel, and nothing else. It cannot open any
// path, create a file, make a socket, start a program, a process or a thread,
// signal or trace another process, or make memory executable.
//
// - A default-deny seccomp filter is the sandbox: the calls of the work are
//   allowed; opening or looking up a path fails with EACCES (so that a
//   library that looks for a font or a configuration file goes on without
//   it) and ioctl() with ENOTTY; a way out (running a program, a new process
//   or thread, a socket, another process reached, executable memory, the
//   process's own rights changed) kills the process with SIGSYS; every
//   other call fails with ENOSYS and is not made. no_new_privs comes with
//   it.
// - Landlock, where the kernel offers it, is a second wall: every
//   file-system access right the kernel knows is handled and none granted;
//   TCP bind and connect are denied (ABI 4 and later); abstract UNIX sockets
//   and signals stay inside the sandbox (ABI 6 and later).
// - Resource limits: no core files, no file may grow, a small descriptor
//   table, no new processes; descriptors beyond the channel are closed.
//
// Linux only; elsewhere enter() confines nothing and its report says so.

#include "extract/sandbox/report.h"

#include <sys/stat.h>

namespace orv::sandbox {

struct Settings
{
    // Descriptors below this stay open (standard input, output and error,
    // and the channel, 3); every other one is closed.
    int keep_descriptors = 4;
    // RLIMIT_NOFILE: no descriptor numbered this or higher can be made. Room
    // for standard input, output and error, the channel, the file in hand and
    // a few more.
    int max_descriptors = 8;
    // When false, enter() writes nothing to standard error.
    bool report_on_stderr = true;
};

// Confines the calling process for the rest of its life. Call it once, from
// the process's only thread, after every library is initialised and before
// the first input is read. Writes one line to standard error when the kernel
// lacks Landlock, or when the process could not be confined; a caller whose
// report is not confined() must not read any input.
//
// In a build with AddressSanitizer the leak check runs here, early, rather
// than at exit, where it would need calls the filter forbids.
Report enter(const Settings &settings = {});

// The layers, in the order enter() applies them; each records its outcome in
// `report` (and why it failed in `report.problem`). For tests and diagnosis:
// the helper calls enter().
void check_leaks_now();
void close_other_descriptors(int keep);
void set_no_new_privs(Report &report);
void restrict_file_system(Report &report);
void limit_resources(Report &report, const Settings &settings);
void install_syscall_filter(Report &report);

// Loads glibc's converter between two character encodings and keeps it
// loaded for the life of the process; false when there is none. glibc loads
// a converter from a file the first time it is asked for, which fails in the
// sandbox: poppler-cpp's page::text() and ustring::to_utf8() convert between
// UTF-8 and UTF-16 that way, and would give empty texts. Call before enter().
bool keep_conversion_loaded(const char *to, const char *from);

// The Landlock ABI of the running kernel, 0 when it offers none.
int landlock_abi();

// fstat() as the sandbox lets it through: glibc's own is newfstatat() with a
// path, which the filter refuses, as it cannot see that the path is empty.
int descriptor_status(int fd, struct stat *status);

} // namespace orv::sandbox
