#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The shared libraries the built programs load: the extraction helper none of
# Qt, the program no document library and not the sandbox's libseccomp (see
# cmake/LinkRules.cmake, which checks the same on the targets when
# configuring).
#   check_links.sh ORV_EXTRACT ORV_SEARCH
set -euo pipefail
. "$(dirname "$0")/common.sh"
helper=$1 program=$2
need_tool ldd libc-bin

loaded() {
    ldd "$1" | awk '{print $1}'
}

# A check that cannot see the libraries proves nothing.
loaded "$helper" | grep -q '^libc\.so' || fail "ldd lists no libc for $helper"
loaded "$program" | grep -q '^libQt6Core\.so' || fail "ldd lists no Qt for $program"

if qt=$(loaded "$helper" | grep -i 'qt'); then
    fail "$helper loads Qt: $qt"
fi
if documents=$(loaded "$program" | grep -Ei 'poppler|libzip|minizip|libxml2|pugixml|seccomp'); then
    fail "$program loads a library only the helper may: $documents"
fi
echo "orv-extract loads no Qt; orv-search no document library"
