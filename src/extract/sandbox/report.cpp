// SPDX-License-Identifier: GPL-3.0-or-later
#include "extract/sandbox/report.h"

namespace orv::sandbox {

namespace {

// Packs a sandbox report into one 32-bit word, unpacks it, and puts it into words. Bits 0 to 5
// each hold one layer's outcome and the top byte holds the Landlock ABI. Both directions share
// these constants, so a writer and a reader built with different values would misread each other.
enum Flag : std::uint32_t {
    kNoNewPrivs = 1u << 0,
    kSyscallFilter = 1u << 1,
    kLimits = 1u << 2,
    kLandlockFiles = 1u << 3,
    kLandlockTcp = 1u << 4,
    kLandlockScopes = 1u << 5,
};
constexpr int kAbiShift = 24;

} // namespace

std::uint32_t Report::to_flags() const
{
    std::uint32_t flags = 0;
    if (no_new_privs)
        flags |= kNoNewPrivs;
    if (syscall_filter)
        flags |= kSyscallFilter;
    if (limits)
        flags |= kLimits;
    if (landlock_files)
        flags |= kLandlockFiles;
    if (landlock_tcp)
        flags |= kLandlockTcp;
    if (landlock_scopes)
        flags |= kLandlockScopes;
    // Clamped to fit the top byte: -1 becomes 0 and 300 becomes 255. ABI 6 with all six flags set
    // gives 0x0600003F.
    const int abi = landlock_abi < 0 ? 0 : landlock_abi > 255 ? 255 : landlock_abi;
    return flags | std::uint32_t(abi) << kAbiShift;
}

Report Report::from_flags(std::uint32_t flags)
{
    Report report;
    report.no_new_privs = flags & kNoNewPrivs;
    report.syscall_filter = flags & kSyscallFilter;
    report.limits = flags & kLimits;
    report.landlock_files = flags & kLandlockFiles;
    report.landlock_tcp = flags & kLandlockTcp;
    report.landlock_scopes = flags & kLandlockScopes;
    // The shift is unsigned, so the result stays within 0 to 255.
    report.landlock_abi = int(flags >> kAbiShift);
    return report;
}

std::string Report::describe() const
{
    std::string text;
    auto add = [&](bool on, const char *what) {
        if (!on)
            return;
        if (!text.empty())
            text += ", ";
        text += what;
    };
    add(syscall_filter, "seccomp filter");
    add(no_new_privs, "no_new_privs");
    add(limits, "limits");
    if (landlock_files) {
        // Only the label goes through add(), which would put a comma before the number.
        add(true, "Landlock ABI ");
        text += std::to_string(landlock_abi) + " (files";
        if (landlock_tcp)
            text += ", TCP";
        if (landlock_scopes)
            text += ", scopes";
        text += ")";
    } else if (confined()) {
        add(true, "no Landlock");
    }
    // Comes last because it wraps the finished list: limits alone gives "not confined (only
    // limits)".
    if (!confined())
        text = text.empty() ? "not confined" : "not confined (only " + text + ")";
    return text;
}

} // namespace orv::sandbox
