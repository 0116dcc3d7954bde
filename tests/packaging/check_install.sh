#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build tree into a temporary DESTDIR and checks that exactly the
# expected files arrive, that the desktop entry, icons and metainfo name each
# other, that the newest release of the metainfo and of the changelog is the
# project's version, that each program's manual page is its own, and that
# the installed helper has none of the tests' hostile mode.
#   check_install.sh CMAKE BUILD_DIR APP_ID VERSION
set -euo pipefail
. "$(dirname "$0")/common.sh"
cmake=$1 build=$2 id=$3 version=$4
need_tool appstreamcli appstream
need_tool file file
need_tool dpkg-parsechangelog dpkg-dev

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
log=$(DESTDIR="$dest" "$cmake" --install "$build" --prefix /usr 2>&1) \
    || { echo "$log"; fail "cmake --install failed"; }
root="$dest/usr"

actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
expected=$(installed_files "$id")
if [[ "$actual" != "$expected" ]]; then
    diff <(echo "$expected") <(echo "$actual") || true
    fail "installed files differ from the expected ones (< expected, > installed)"
fi

[[ -x "$root/bin/orv-search" ]] || fail "bin/orv-search is not executable"
file -b "$root/bin/orv-search" | grep -q '^ELF' || fail "bin/orv-search is not an ELF program"

# The tests build the helper again with a hostile mode and kernels made to
# look older (tests/sandbox/hostile_helper.cpp); the installed helper has
# none of it. The tests' build shows that the words would be found.
for word in 'hostile:' 'ORV_EXTRACT_TEST_SANDBOX'; do
    ! grep -aqF "$word" "$root/bin/orv-extract" || fail "the installed orv-extract has the tests' '$word'"
    hostile="$build/bin/hostile_extract_helper"
    [[ ! -e "$hostile" ]] || grep -aqF "$word" "$hostile" || fail "'$word' is not to be found in $hostile"
done

png="$root/share/icons/hicolor/256x256/apps/$id.png"
file -b "$png" | grep -q '^PNG image data, 256 x 256,' || fail "$png is not a 256x256 PNG: $(file -b "$png")"
grep -q '<svg' "$root/share/icons/hicolor/scalable/apps/$id.svg" || fail "the scalable icon is no SVG"

desktop="$root/share/applications/$id.desktop"
key() { sed -n "s/^$1=//p" "$desktop"; }
[[ "$(key Name)" == "ORV Text Search" ]] || fail "Name is '$(key Name)'"
[[ "$(key Comment)" == "Dokumente nach ihrem Text finden" ]] || fail "Comment is '$(key Comment)'"
[[ "$(key Categories)" == "Utility;Office;" ]] || fail "Categories is '$(key Categories)'"
[[ "$(key Exec)" == "orv-search" ]] || fail "Exec is '$(key Exec)'"
[[ -x "$root/bin/$(key Exec)" ]] || fail "Exec names no installed program"
[[ "$(key Icon)" == "$id" ]] || fail "Icon is '$(key Icon)', the installed icons are named $id"

metainfo="$root/share/metainfo/$id.metainfo.xml"
element() { sed -n "s|^ *<$1[^>]*>\(.*\)</$1>|\1|p" "$metainfo" | head -n 1; }
[[ "$(element id)" == "$id" ]] || fail "metainfo id is '$(element id)'"
[[ "$(element launchable)" == "$id.desktop" ]] || fail "metainfo launchable is '$(element launchable)'"
[[ "$(element binary)" == "$(key Exec)" ]] || fail "metainfo provides binary '$(element binary)'"
newest=$(sed -n 's|^ *<release version="\([^"]*\)".*|\1|p' "$metainfo" | head -n 1)
[[ "$newest" == "$version" ]] || fail "newest metainfo release is '$newest', the project is at $version"
changelog="$root/share/doc/orv-search/changelog.gz"
newest=$(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Version) || fail "$changelog is no Debian changelog"
[[ "$newest" == "$version" ]] || fail "newest changelog entry is '$newest', the project is at $version"

# Each program's manual page is about that program.
for program in "$root"/bin/*; do
    name=$(basename "$program")
    page="$root/share/man/man1/$name.1.gz"
    head=$(gzip -dc "$page" | sed -n '/^\.SH NAME/{n;p;q}')
    [[ "$head" == "$name \\- "* ]] || fail "the NAME of $(basename "$page") is '$head', not $name"
    gzip -dc "$page" | grep -q "^\.TH ${name^^} 1 " || fail "the title of $(basename "$page") is not ${name^^}"
done
# The validator's view of the installed tree: the launchable desktop entry
# must be there beside the metainfo.
appstreamcli validate-tree --no-net --strict "$dest" || fail "appstreamcli rejects the installed tree"

echo "install tree ok"
