// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' hooks in orv-extract (built as hostile_extract_helper, never
// installed): the helper as a parser flaw would turn it against the user,
// and on kernels that lack part of the sandbox.
//
// ORV_EXTRACT_TEST_SANDBOX chooses the kernel the helper meets:
//   (unset)           the kernel as it is
//   without-landlock  one without Landlock
//   without-filter    one without seccomp filters: the helper cannot
//                     confine itself, and so reads nothing
//   off               the helper does not enter its sandbox and reads all
//                     the same, to show what the sandbox stops
//
// A document whose bytes begin with "hostile:ACTION ARGUMENT" (to the end of
// its first line) is not read; the helper tries instead, in its sandbox:
//   open-read PATH   open a file for reading (and read it)
//   open-write PATH  open an existing file for writing (and overwrite it)
//   create PATH      create a file
//   socket           create a TCP socket
//   execve PATH      run a shell that creates the file PATH
//   fork PATH        start a child process that creates the file PATH
//   ptrace           ask to be traced by its parent
// and answers with the text "hostile:ACTION denied ENAME" when the call
// failed, or "hostile:ACTION allowed" (and what it read) when it did not. A
// call the filter forbids kills the helper instead.
#include "extract/sandbox/sandbox.h"
#include "older_kernel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::extract::test_hooks {

namespace {

constexpr std::string_view kPrefix = "hostile:";

// What came of a call: `result` < 0 with errno set, or done.
std::string outcome(std::string_view action, long result)
{
    std::string text = std::string(kPrefix) + std::string(action);
    if (result < 0) {
        const char *name = ::strerrorname_np(errno);
        return text + " denied " + (name ? name : "?");
    }
    return text + " allowed";
}

// A file made by a process that should not have been able to start.
[[noreturn]] void create_and_exit(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::_exit(fd >= 0 ? 0 : 1);
}

} // namespace

orv::sandbox::Report enter_sandbox(bool &required)
{
    const char *value = std::getenv("ORV_EXTRACT_TEST_SANDBOX");
    const std::string_view kernel = value ? value : "";
    if (kernel == "off") {
        required = false;
        return {};
    }
    if (kernel == "without-landlock")
        orv::test::pretend_no_landlock();
    else if (kernel == "without-filter")
        orv::test::pretend_no_seccomp_filter();
    return orv::sandbox::enter();
}

bool attack(std::string_view document, std::string &answer)
{
    if (document.substr(0, kPrefix.size()) != kPrefix)
        return false;
    std::string_view line = document.substr(kPrefix.size());
    line = line.substr(0, line.find('\n'));
    const size_t space = line.find(' ');
    const std::string_view action = line.substr(0, space);
    const std::string argument(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));

    if (action == "open-read") {
        const int fd = ::open(argument.c_str(), O_RDONLY | O_CLOEXEC);
        answer = outcome(action, fd);
        if (fd >= 0) {
            char content[4096];
            const ssize_t got = ::read(fd, content, sizeof content);
            if (got > 0) {
                answer += ' ';
                answer.append(content, size_t(got));
            }
            ::close(fd);
        }
    } else if (action == "open-write") {
        const int fd = ::open(argument.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        answer = outcome(action, fd);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, "overwritten", 11);
            ::close(fd);
        }
    } else if (action == "create") {
        const int fd = ::open(argument.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        answer = outcome(action, fd);
        if (fd >= 0)
            ::close(fd);
    } else if (action == "stat-path") {
        // glibc's fstatat() with AT_EMPTY_PATH and a path that is not empty.
        struct stat status
        {
        };
        const int result = ::fstatat(AT_FDCWD, argument.c_str(), &status, AT_EMPTY_PATH);
        answer = outcome(action, result);
        if (result == 0)
            answer += ' ' + std::to_string(status.st_size);
    } else if (action == "socket") {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        answer = outcome(action, fd);
        if (fd >= 0)
            ::close(fd);
    } else if (action == "execve") {
        // Replaced by the shell, the helper is gone: the file gives nothing.
        const char *script = ": > \"$1\"";
        char *const arguments[] = {const_cast<char *>("sh"),
                                   const_cast<char *>("-c"),
                                   const_cast<char *>(script),
                                   const_cast<char *>("sh"),
                                   const_cast<char *>(argument.c_str()),
                                   nullptr};
        answer = outcome(action, ::execve("/bin/sh", arguments, environ));
    } else if (action == "fork") {
        const pid_t child = ::fork();
        if (child == 0)
            create_and_exit(argument);
        if (child > 0)
            ::waitpid(child, nullptr, 0);
        answer = outcome(action, child);
    } else if (action == "ptrace") {
        answer = outcome(action, ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr));
    } else {
        answer = std::string(kPrefix) + "unknown " + std::string(action);
    }
    return true;
}

} // namespace orv::extract::test_hooks
