#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Validates the desktop entry and the AppStream metainfo with the desktop's own
# validators. Hints are shown and accepted; warnings and errors fail.
#   check_desktop_files.sh DIST_DIR APP_ID
set -euo pipefail
. "$(dirname "$0")/common.sh"
dist=$1 id=$2
need_tool desktop-file-validate desktop-file-utils
need_tool appstreamcli appstream

desktop="$dist/$id.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || { echo "$out"; fail "desktop-file-validate rejects $desktop"; }
[[ -n "$out" ]] && echo "$out"
if grep -E ': (warning|error): ' <<<"$out"; then
    fail "desktop-file-validate warns about $desktop"
fi

metainfo="$dist/$id.metainfo.xml"
appstreamcli validate --no-net --strict --explain "$metainfo" || fail "appstreamcli rejects $metainfo"
echo "desktop entry and metainfo valid"
