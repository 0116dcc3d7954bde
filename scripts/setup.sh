#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every package the build, the tests and the tools need, on Debian 12
# (tested) or Ubuntu 24.04 (expected to work, not tested). Quick and silent
# when everything is already installed: the package lists are only refreshed
# when something is missing. As root it installs with apt-get, as anyone else
# through sudo; where sudo is missing or refuses, it says what to run as root
# and fails.
#
#   scripts/setup.sh          packages to build and run the program
#   scripts/setup.sh --test   also the packages the tests use
#
# ORV_APT_DIR and ORV_OS_RELEASE stand in for /etc/apt and /etc/os-release
# (for the tests of this script).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
apt_dir=${ORV_APT_DIR:-/etc/apt}
os_release=${ORV_OS_RELEASE:-/etc/os-release}

runtime_pkgs=(
    build-essential
    cmake
    pkg-config
    qt6-base-dev
    libsqlite3-dev
    libpoppler-cpp-dev
    librapidfuzz-cpp-dev
    libseccomp-dev
    libzip-dev
    libxml2-dev
    zlib1g-dev
    fonts-dejavu-core
    qt6-translations-l10n
    fonts-noto-color-emoji
)
test_pkgs=(
    qpdf
    clang
    libclang-rt-dev
    # The tree is formatted with version 14; a newer clang-format formats
    # differently.
    clang-format-14
    desktop-file-utils
    appstream
    dpkg-dev
    file
    lintian
    # hardening-check
    devscripts
    xvfb
    x11-apps
    imagemagick
    librsvg2-bin
    # The benchmark's comparison of ZIP and XML libraries (bench_office
    # --libraries), and the sandbox's tests, which parse ZIP and XML inside it.
    libminizip-dev
    libpugixml-dev
    libexpat1-dev
)

want=("${runtime_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then
    want+=("${test_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# sudo resets the environment, so debconf's frontend goes on its command line.
if [[ $(id -u) -eq 0 ]]; then
    as_root=(env DEBIAN_FRONTEND=noninteractive)
else
    if ! command -v sudo >/dev/null || ! sudo -v; then
        echo "setup.sh: installing ${missing[*]} needs root, and sudo is missing or refuses $(id -un); as root, run: $here/setup.sh${1:+ $1}" >&2
        exit 1
    fi
    as_root=(sudo DEBIAN_FRONTEND=noninteractive)
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq

# Debian 12 carries rapidfuzz-cpp only in its backports suite. Enable that suite
# from the sources the system already uses: same archive, same keyring. Other
# systems (Ubuntu) carry it in their archive.
candidate() { apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}'; }
if [[ " ${missing[*]} " == *" librapidfuzz-cpp-dev "* ]] \
    && [[ -z "$(candidate librapidfuzz-cpp-dev)" || "$(candidate librapidfuzz-cpp-dev)" == "(none)" ]]; then
    . "$os_release"
    if [[ "${ID:-}" != debian ]]; then
        echo "setup.sh: no apt source offers librapidfuzz-cpp-dev; enable the archive area that carries it (on Ubuntu: main or universe)" >&2
        exit 1
    fi
    codename=${VERSION_CODENAME:?no VERSION_CODENAME in $os_release}
    target=$apt_dir/sources.list.d/orv-search-backports.sources
    tmp=$(mktemp)
    ORV_APT_DIR=$apt_dir "$here/derive-backports.sh" "$codename" >"$tmp"
    if [[ ! -s "$tmp" ]]; then
        echo "No apt source for suite $codename found; cannot enable $codename-backports." >&2
        exit 1
    fi
    "${as_root[@]}" install -m 0644 "$tmp" "$target"
    rm -f "$tmp"
    echo "Enabled $codename-backports in $target"
    "${as_root[@]}" apt-get update -qq
fi

"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
