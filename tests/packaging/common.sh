# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the checks in this folder.

# The files a complete installation holds, relative to the prefix, in sorted
# order. A new installed file (such as a further program in bin) is added here;
# each program in bin comes with its manual page.
installed_files() {
    local id=$1
    printf '%s\n' \
        "bin/orv-extract" \
        "bin/orv-search" \
        "share/applications/$id.desktop" \
        "share/doc/orv-search/changelog.gz" \
        "share/doc/orv-search/copyright" \
        "share/icons/hicolor/256x256/apps/$id.png" \
        "share/icons/hicolor/scalable/apps/$id.svg" \
        "share/metainfo/$id.metainfo.xml" | with_manual_pages | LC_ALL=C sort
}

with_manual_pages() {
    sed 'p; s|^bin/\(.*\)|share/man/man1/\1.1.gz|; t; d'
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

need_tool() {
    command -v "$1" >/dev/null || fail "$1 is missing (Debian package $2; scripts/setup.sh --test installs it)"
}
