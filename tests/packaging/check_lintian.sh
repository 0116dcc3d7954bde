#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Judges the package that check_deb.sh built (and unpacked) as Debian's
# maintainers do: lintian must report no error and no warning (its
# informational and pedantic tags are shown), and hardening-check must find
# the hardening of Debian 12's dpkg-buildflags in every program. Skipped
# (status 77) without lintian; the hardening check is left out without
# hardening-check.
#   check_lintian.sh WORK_DIR VERSION
set -euo pipefail
. "$(dirname "$0")/common.sh"
work=$1 version=$2
if ! command -v lintian >/dev/null; then
    echo "SKIP: lintian is missing (Debian package lintian; scripts/setup.sh --test installs it)"
    exit 77
fi
debs=("$work/build/orv-search_${version}"_*.deb)
[[ -f "${debs[0]}" ]] || fail "no package orv-search_${version}_*.deb in $work/build"
deb=${debs[0]}

echo "== lintian $(basename "$deb")"
status=0
# lintian warns on stderr when run as root, as CI does; that is no finding.
out=$(lintian --display-info --pedantic --display-experimental "$deb" 2>&1) || status=$?
echo "$out"
if grep -E '^[EW]: ' <<<"$out" >/dev/null; then
    fail "lintian reports errors or warnings (the E: and W: lines above)"
fi
# 0: no error tags, 2: tags at error level; anything else is lintian failing.
[[ $status -eq 0 || $status -eq 2 ]] || fail "lintian failed with status $status"

if command -v hardening-check >/dev/null; then
    echo "== hardening-check"
    # Fortify Source is left out: like lintian (whose tag is only
    # information), it counts a program whose fortifiable calls were all
    # proven safe at compile time as unfortified. Control-flow protection is
    # no Debian 12 default.
    hardening-check --nofortify --nocfprotection "$work"/root/usr/bin/* \
        || fail "a program lacks a hardening feature (above)"
else
    echo "hardening-check is missing (Debian package devscripts): hardening not checked"
fi
echo "lintian clean"
