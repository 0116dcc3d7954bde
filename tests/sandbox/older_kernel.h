// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Makes the running kernel look older to this process and what it starts,
// for the rest of its life: a permissive seccomp filter of its own answers
// the newer calls as a kernel without them does. Call before entering the
// sandbox; sets no_new_privs. For tests only.
namespace orv::test {

// Landlock's calls fail with ENOSYS, as before Linux 5.13.
void pretend_no_landlock();

// Installing a seccomp filter fails (seccomp() with ENOSYS, the prctl() with
// EINVAL), as on a kernel built without seccomp filters.
void pretend_no_seccomp_filter();

} // namespace orv::test
