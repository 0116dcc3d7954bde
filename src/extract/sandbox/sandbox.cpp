// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/sandbox/sandbox.h"

#include <cstdio>

#ifdef __linux__
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <iconv.h>

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ORV_SANITIZE_ADDRESS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_SANITIZE_ADDRESS 1
#endif
#endif
#ifdef ORV_SANITIZE_ADDRESS
#include <sanitizer/lsan_interface.h>
#endif

namespace orv::sandbox {

namespace {

void add_problem(Report &report, const std::string &text)
{
    if (!report.problem.empty())
        report.problem += "; ";
    report.problem += text;
}

#ifdef __linux__

std::string error_text(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Landlock's rights by the ABI that brought them. The kernel headers of an
// older system may lack the newer ones; their values are fixed by the ABI.
constexpr std::uint64_t kFsAbi1 = (1ull << 13) - 1;           // EXECUTE .. MAKE_SYM
constexpr std::uint64_t kFsRefer = 1ull << 13;                // ABI 2
constexpr std::uint64_t kFsTruncate = 1ull << 14;             // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ull << 15;             // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ull << 0;              // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ull << 1;           // ABI 4
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ull << 0; // ABI 6
constexpr std::uint64_t kScopeSignal = 1ull << 1;             // ABI 6

// struct landlock_ruleset_attr as of ABI 6; the kernel is told how much of
// it its ABI knows.
struct RulesetAttr
{
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

long landlock_create_ruleset(const RulesetAttr *attr, std::size_t size, std::uint32_t flags)
{
    return ::syscall(__NR_landlock_create_ruleset, attr, size, flags);
}

#endif

} // namespace

void check_leaks_now()
{
#ifdef ORV_SANITIZE_ADDRESS
    // The check at exit would stop the process's threads with a traced
    // clone of it, which the filter forbids; this runs it once now, on what
    // start-up leaked, and skips the one at exit.
    __lsan_do_leak_check();
#endif
}

#ifdef __linux__

int landlock_abi()
{
    const long abi = landlock_create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? int(abi) : 0;
}

void set_no_new_privs(Report &report)
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        add_problem(report, error_text("no_new_privs", errno));
        return;
    }
    report.no_new_privs = true;
}

void restrict_file_system(Report &report)
{
    const long abi = landlock_create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi <= 0) {
        const int error = errno;
        add_problem(report, error == ENOSYS       ? "the kernel has no Landlock"
                            : error == EOPNOTSUPP ? "Landlock is disabled in this kernel"
                                                  : error_text("Landlock", error));
        return;
    }
    report.landlock_abi = int(abi);

    // Every right the kernel's ABI knows is handled, and no rule grants any:
    // no path can be opened, executed, listed, created, removed or renamed.
    RulesetAttr attr;
    attr.handled_access_fs = kFsAbi1;
    if (abi >= 2)
        attr.handled_access_fs |= kFsRefer;
    if (abi >= 3)
        attr.handled_access_fs |= kFsTruncate;
    if (abi >= 5)
        attr.handled_access_fs |= kFsIoctlDev;
    std::size_t size = sizeof attr.handled_access_fs;
    if (abi >= 4) {
        attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
        size += sizeof attr.handled_access_net;
    }
    if (abi >= 6) {
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size += sizeof attr.scoped;
    }
    const long ruleset = landlock_create_ruleset(&attr, size, 0);
    if (ruleset < 0) {
        add_problem(report, error_text("Landlock ruleset", errno));
        return;
    }
    const long restricted = ::syscall(__NR_landlock_restrict_self, int(ruleset), 0u);
    const int error = errno;
    ::close(int(ruleset));
    if (restricted != 0) {
        add_problem(report, error_text("Landlock", error));
        return;
    }
    report.landlock_files = true;
    report.landlock_tcp = attr.handled_access_net != 0;
    report.landlock_scopes = attr.scoped != 0;
}

void limit_resources(Report &report, const Settings &settings)
{
    // Hard limits too: the process can never raise them again. RLIMIT_NPROC
    // does not bind root, whose forks the filter stops all the same.
    const std::initializer_list<std::pair<int, rlim_t>> limits = {
        {RLIMIT_CORE, 0},
        {RLIMIT_FSIZE, 0},
        {RLIMIT_NOFILE, rlim_t(settings.max_descriptors)},
        {RLIMIT_NPROC, 0},
    };
    for (const auto &[resource, value] : limits) {
        const rlimit limit{value, value};
        if (::setrlimit(resource, &limit) != 0) {
            add_problem(report, error_text("setrlimit", errno));
            return;
        }
    }
    // A write that would make a file grow fails with EFBIG rather than
    // killing the process (standard error may be a file when run by hand).
    std::signal(SIGXFSZ, SIG_IGN);
    report.limits = true;
}

namespace {

// Frees a libseccomp context on every path.
class FilterContext
{
public:
    explicit FilterContext(std::uint32_t default_action) : ctx_(seccomp_init(default_action)) {}
    ~FilterContext()
    {
        if (ctx_)
            seccomp_release(ctx_);
    }
    FilterContext(const FilterContext &) = delete;
    FilterContext &operator=(const FilterContext &) = delete;
    scmp_filter_ctx get() const { return ctx_; }

private:
    scmp_filter_ctx ctx_;
};

} // namespace

void install_syscall_filter(Report &report)
{
    // SCMP_ACT_KILL_PROCESS needs Linux 4.14; on an older kernel the filter
    // kills the offending thread, which in the one-threaded helper is the
    // process.
    const std::uint32_t kill = seccomp_api_get() >= 3 ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_KILL;
    // A call that is neither allowed nor a way out (below) is not made: it
    // fails with ENOSYS, as on a kernel that lacks it, and the library goes
    // on without it. A library version that asks something new of the kernel
    // so loses at most what that call would have given, never the document.
    FilterContext filter(SCMP_ACT_ERRNO(ENOSYS));
    scmp_filter_ctx ctx = filter.get();
    if (!ctx) {
        add_problem(report, "seccomp filter: not supported");
        return;
    }
    int failed = 0;
    auto rule = [&](std::uint32_t action, int call, std::initializer_list<scmp_arg_cmp> args = {}) {
        // A negative number stands for a call this architecture does not
        // have (open() on arm64): nothing to allow or deny.
        if (call < 0)
            return;
        const int rc = seccomp_rule_add_array(ctx, action, call, unsigned(args.size()), args.begin());
        if (rc != 0 && failed == 0)
            failed = rc;
    };
    auto rules = [&](std::uint32_t action, std::initializer_list<int> calls) {
        for (int call : calls)
            rule(action, call);
    };
    const std::uint32_t allow = SCMP_ACT_ALLOW;
    const std::uint32_t denied = SCMP_ACT_ERRNO(EACCES);

    // Receiving documents and answering: messages with descriptors on the
    // channel, frames out (send() is sendto(), recv() is recvfrom()), reading
    // or mapping the descriptors received, closing them.
    rules(allow, {SCMP_SYS(recvmsg), SCMP_SYS(recvfrom), SCMP_SYS(sendmsg), SCMP_SYS(sendto), SCMP_SYS(read),
                  SCMP_SYS(pread64), SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(lseek), SCMP_SYS(fstat),
                  SCMP_SYS(close)});
    // A descriptor's status comes from fstat (descriptor_status()). glibc's
    // fstat() is newfstatat(fd, "", AT_EMPTY_PATH), but the filter sees only
    // the address of the path, not whether it is empty: with a path, the
    // same call tells any file's size, mode and times. So newfstatat is a
    // path lookup, and fails like one.
    rule(denied, SCMP_SYS(newfstatat));

    // Memory. Nothing may become executable: no code is loaded after start.
    rules(allow, {SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise)});
    rule(allow, SCMP_SYS(mmap), {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
    rule(allow, SCMP_SYS(mprotect), {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
    rule(kill, SCMP_SYS(mmap), {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC)});
    rule(kill, SCMP_SYS(mprotect), {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC)});
    // The helper moves its address-space limit with the document in hand
    // (setrlimit() is prlimit64() on the calling process); no other limit,
    // no other process.
    rule(allow, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A1(SCMP_CMP_EQ, RLIMIT_AS)});
    // glibc's qsort() asks for the machine's memory (sysconf(_SC_PHYS_PAGES))
    // before it sorts 1 kB or more, as poppler does with the words of a full
    // page. Refused, sysconf() goes on with whatever the stack held (0 when
    // tried), and qsort() then sorts in place with a quicksort that, unlike
    // its merge sort, is not stable: words of equal rank could come out in
    // another order than outside the sandbox. What the call tells (memory,
    // load, uptime) can reach no one but the program, through the channel.
    rule(allow, SCMP_SYS(sysinfo));

    // Locks, clocks (where the vDSO cannot answer), sleeps, signal handling
    // (abort() blocks signals and resets its handler), the end.
    rules(allow, {SCMP_SYS(futex), SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday), SCMP_SYS(clock_nanosleep),
                  SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask),
                  SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall), SCMP_SYS(exit),
                  SCMP_SYS(exit_group)});
    // abort() and raise() signal the calling thread; no other process.
    rule(allow, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(::getpid()))});

    // Opening or looking up a path fails harmlessly: a library that looks
    // for a font, a configuration, a converter module or an external entity
    // goes on without it, as a sanitizer report goes on without /proc/self/maps.
    rules(denied, {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(stat), SCMP_SYS(lstat),
                   SCMP_SYS(statx), SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
                   SCMP_SYS(readlink), SCMP_SYS(readlinkat)});
    // "Is this a terminal?" (isatty(), which a sanitizer report asks of
    // standard error) gets no; no device is ever driven.
    rule(SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl));

    // The ways out, which no document reader has any business with: what
    // asks for one is taken over, and ends. Running a program, making a
    // process or a thread:
    rules(kill, {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(clone),
                 SCMP_SYS(clone3)});
    // reaching, tracing or signalling another process:
    rules(kill, {SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(kill),
                 SCMP_SYS(tkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo),
                 SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal)});
    // a socket or a connection:
    rules(kill, {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
                 SCMP_SYS(accept), SCMP_SYS(accept4)});
    // code (and mmap() and mprotect() above), a file by its handle:
    rules(kill, {SCMP_SYS(pkey_mprotect), SCMP_SYS(memfd_create), SCMP_SYS(open_by_handle_at),
                 SCMP_SYS(name_to_handle_at)});
    // the process's rights, namespaces, mounts or filter:
    rules(kill, {SCMP_SYS(setns), SCMP_SYS(unshare), SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root),
                 SCMP_SYS(chroot), SCMP_SYS(seccomp), SCMP_SYS(prctl), SCMP_SYS(personality)});
    // the kernel's own interpreters, queues, keys, modules and ports.
    rules(kill, {SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd), SCMP_SYS(io_uring_setup),
                 SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register), SCMP_SYS(keyctl), SCMP_SYS(add_key),
                 SCMP_SYS(request_key), SCMP_SYS(init_module), SCMP_SYS(finit_module),
                 SCMP_SYS(delete_module), SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load),
                 SCMP_SYS(modify_ldt), SCMP_SYS(iopl), SCMP_SYS(ioperm)});
    rule(kill, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_NE, scmp_datum_t(::getpid()))});

    if (failed != 0) {
        add_problem(report, error_text("seccomp rule", -failed));
        return;
    }
    // Calls of another architecture (i386 through int 0x80, x32) are killed.
    if (seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, kill) != 0 ||
        seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) != 0) {
        add_problem(report, "seccomp filter: attributes refused");
        return;
    }
    const int loaded = seccomp_load(ctx);
    if (loaded != 0) {
        add_problem(report, error_text("seccomp filter", -loaded));
        return;
    }
    report.syscall_filter = true;
}

void close_other_descriptors(int keep)
{
    // Whatever the process inherited by mistake (a database, a log opened
    // without O_CLOEXEC) could still be written through.
#ifdef __NR_close_range
    if (::syscall(__NR_close_range, unsigned(keep), ~0u, 0u) == 0)
        return;
#endif
    rlimit limit{};
    const int highest =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? int(limit.rlim_cur) : 65536;
    for (int fd = keep; fd < highest; ++fd)
        ::close(fd);
}

int descriptor_status(int fd, struct stat *status)
{
#ifdef SYS_fstat
    // The kernel's struct stat is glibc's on the 64-bit systems that have
    // this call.
    return int(::syscall(SYS_fstat, fd, status));
#else
    return ::fstat(fd, status);
#endif
}

bool keep_conversion_loaded(const char *to, const char *from)
{
    // Never closed: the descriptor holds glibc's module for the conversion;
    // never destroyed either, so that the leak check still finds it at exit.
    static auto *kept = new std::vector<iconv_t>;
    const iconv_t conversion = ::iconv_open(to, from);
    if (conversion == iconv_t(-1))
        return false;
    kept->push_back(conversion);
    return true;
}

Report enter(const Settings &settings)
{
    Report report;
    check_leaks_now();
    close_other_descriptors(settings.keep_descriptors);
    set_no_new_privs(report);
    if (report.no_new_privs)
        restrict_file_system(report);
    const bool with_stderr = settings.report_on_stderr;
    if (with_stderr && report.no_new_privs && !report.landlock_files)
        std::fprintf(stderr, "sandbox without Landlock (%s): the system-call filter alone keeps files out\n",
                     report.problem.c_str());
    limit_resources(report, settings);
    if (report.no_new_privs && report.limits)
        install_syscall_filter(report);
    if (with_stderr && !report.confined())
        std::fprintf(stderr, "sandbox failed (%s): %s\n", report.problem.c_str(), report.describe().c_str());
    return report;
}

#else // !__linux__

int landlock_abi()
{
    return 0;
}

void set_no_new_privs(Report &report)
{
    add_problem(report, "no sandbox on this system");
}

void restrict_file_system(Report &) {}
void limit_resources(Report &, const Settings &) {}
void install_syscall_filter(Report &) {}
void close_other_descriptors(int) {}

int descriptor_status(int fd, struct stat *status)
{
    return ::fstat(fd, status);
}

bool keep_conversion_loaded(const char *, const char *)
{
    return true;
}

Report enter(const Settings &settings)
{
    Report report;
    set_no_new_privs(report);
    if (settings.report_on_stderr)
        std::fprintf(stderr, "sandbox: %s\n", report.problem.c_str());
    return report;
}

#endif

} // namespace orv::sandbox
