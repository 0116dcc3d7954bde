#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the program without sanitizers in a scratch build tree, packs it with
# cpack -G DEB and checks the package: its name and control fields, its files,
# and that Depends names the package of every library the binaries link and,
# beyond those, only the packages of data the program loads. Then unpacks it
# into a scratch root and starts the unpacked binary headless.
#   check_deb.sh SOURCE_DIR WORK_DIR CMAKE CPACK GENERATOR CXX APP_ID VERSION SMOKE_SCRIPT
set -euo pipefail
here=$(dirname "$0")
. "$here/common.sh"
src=$1 work=$2 cmake=$3 cpack=$4 generator=$5 cxx=$6 id=$7 version=$8 smoke=$9
need_tool dpkg-deb dpkg
need_tool dpkg-shlibdeps dpkg-dev
need_tool readelf binutils

build="$work/build"
run() {
    local log
    log=$("$@" 2>&1) || { echo "$log"; fail "$* failed"; }
}
# The scratch tree is kept between runs, so a rerun builds only what changed.
run "$cmake" -S "$src" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DORV_BUILD_BENCH=OFF -DORV_SANITIZE=OFF
run "$cmake" --build "$build" --parallel "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && run "$cpack" -G DEB)

deb="$build/orv-search_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || { ls "$build"/*.deb 2>/dev/null; fail "no $(basename "$deb")"; }
echo "== dpkg-deb -I $(basename "$deb")"
dpkg-deb -I "$deb"

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == "orv-search" ]] || fail "Package is '$(field Package)'"
[[ "$(field Version)" == "$version" ]] || fail "Version is '$(field Version)'"
[[ "$(field Section)" == "utils" ]] || fail "Section is '$(field Section)'"
[[ -n "$(field Maintainer)" ]] || fail "no Maintainer"
[[ -n "$(field Description)" ]] || fail "no Description"

echo "== dpkg-deb -c $(basename "$deb")"
contents=$(dpkg-deb -c "$deb")
echo "$contents"
# Regular files only, as paths below the prefix.
actual=$(awk '$1 ~ /^-/ { print $6 }' <<<"$contents" | sed 's|^\./usr/||' | LC_ALL=C sort)
expected=$(installed_files "$id")
if [[ "$actual" != "$expected" ]]; then
    diff <(echo "$expected") <(echo "$actual") || true
    fail "packaged files differ from the expected ones (< expected, > packaged)"
fi
grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/orv-search$' <<<"$contents" \
    || fail "usr/bin/orv-search is not an executable owned by root"

root="$work/root"
rm -rf "$root"
dpkg-deb -x "$deb" "$root"

# Depends lists packages, alternatives separated by '|', each maybe versioned.
depends=$(field Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g' | grep . | LC_ALL=C sort -u)
echo "== Depends: $(echo $depends)"
has_dep() { grep -qx "$1" <<<"$depends"; }

# Every library a packaged binary links must come from a package in Depends,
# and every package in Depends must give one of those libraries.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
providers=""
linked=""
for bin in "$root"/usr/bin/*; do
    for lib in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        linked+="$lib"$'\n'
        owners=$(dpkg-query -S "*/$multiarch/$lib" 2>/dev/null | grep -v '^diversion' \
            | sed 's/: .*//' | tr ',' '\n' | sed 's/^ *//; s/:.*//' | LC_ALL=C sort -u) \
            || fail "no installed package holds $lib, which $(basename "$bin") links"
        found=no
        for p in $owners; do has_dep "$p" && found=yes && providers+="$p"$'\n'; done
        [[ $found == yes ]] || fail "$(basename "$bin") links $lib from $(echo $owners), which Depends lacks"
    done
done
# Data the program loads at run time, by the package that ships it: Qt's
# German translations.
data_depends=(qt6-translations-l10n:qtbase_de.qm)
for entry in "${data_depends[@]}"; do
    p=${entry%%:*} file=${entry#*:}
    has_dep "$p" || fail "Depends lacks $p, which ships $file"
    # Listed first: grep -q on a pipe would stop reading early, and pipefail
    # would count the lister's broken pipe as a failure.
    shipped=$(dpkg-query -L "$p" 2>/dev/null || true)
    grep -q "/$file\$" <<<"$shipped" || fail "$p does not ship $file (is it installed?)"
    providers+="$p"$'\n'
done
for p in $depends; do
    grep -qx "$p" <<<"$providers" || fail "Depends names $p, which gives no library the binaries link"
done
# The emoji of the window's texts are drawn from a colour emoji font.
recommends=$(field Recommends | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g' | grep . || true)
echo "== Recommends: $(echo $recommends)"
grep -qx fonts-noto-color-emoji <<<"$recommends" || fail "Recommends lacks fonts-noto-color-emoji"
# The toolkit and the database by the program, poppler by its PDF helper, so
# their packages are in Depends (by the check above; their names differ
# between releases: Ubuntu 24.04 renamed many library packages with a t64
# suffix).
for lib in libQt6Widgets.so.6 libsqlite3.so.0 libpoppler-cpp.so.0; do
    grep -qx "$lib" <<<"$linked" || fail "no packaged program links $lib"
done

"$smoke" "$root/usr/bin/orv-search"
echo "package ok"
