// SPDX-License-Identifier: GPL-3.0-or-later
#include "older_kernel.h"

#include <seccomp.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include <linux/seccomp.h>
#include <sys/prctl.h>

namespace orv::test {

namespace {

// Every call allowed but the ones `add` names; ends the process when the
// filter cannot be had, as the test would mean nothing then.
template <typename Add> void load_filter(Add add)
{
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx)
        std::_Exit(6);
    add(ctx);
    if (seccomp_load(ctx) != 0)
        std::_Exit(6);
    seccomp_release(ctx);
}

} // namespace

void pretend_no_landlock()
{
    load_filter([](scmp_filter_ctx ctx) {
        for (const char *name : {"landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self"})
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), seccomp_syscall_resolve_name(name), 0);
    });
}

void pretend_no_seccomp_filter()
{
    load_filter([](scmp_filter_ctx ctx) {
        seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(seccomp), 0);
        seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1,
                         SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
    });
}

} // namespace orv::test
