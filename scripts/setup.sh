#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every package the build, the tests and the tools need, on Debian 12
# (tested) or Ubuntu 24.04 (expected to work, not tested). Quick and silent
# when everything is already installed: the package lists are only refreshed
# when something is missing. Before it asks anything it says in one line
# which packages it installs and why. As root it installs with apt-get, as
# anyone else through sudo: without a prompt where sudo needs no password
# (with or without a terminal), otherwise sudo asks on the terminal; where
# sudo is missing or refuses, or wants a password with no terminal to ask
# on, it says what to run as root and fails.
#
#   scripts/setup.sh          packages to build and run the program
#   scripts/setup.sh --test   also the packages the tests use
#
# ORV_APT_DIR, ORV_OS_RELEASE and ORV_TTY stand in for /etc/apt,
# /etc/os-release and /dev/tty (for the tests of this script).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
apt_dir=${ORV_APT_DIR:-/etc/apt}
os_release=${ORV_OS_RELEASE:-/etc/os-release}
tty=${ORV_TTY:-/dev/tty}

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
    # The README's screenshots (docs/screenshots.sh).
    xdotool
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

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=() for_program=() for_tests=()
for p in "${want[@]}"; do
    installed "$p" && continue
    missing+=("$p")
    if [[ " ${runtime_pkgs[*]} " == *" $p "* ]]; then for_program+=("$p"); else for_tests+=("$p"); fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# What and why, before sudo may ask for a password.
why=()
[[ ${#for_program[@]} -gt 0 ]] && why+=("to build and run ORV Text Search: ${for_program[*]}")
[[ ${#for_tests[@]} -gt 0 ]] && why+=("for its tests: ${for_tests[*]}")
line="setup.sh: installing with apt-get, ${why[0]}"
[[ ${#why[@]} -gt 1 ]] && line+="; ${why[1]}"
echo "$line"

# sudo resets the environment, so debconf's frontend goes on its command line.
if [[ $(id -u) -eq 0 ]]; then
    as_root=(env DEBIAN_FRONTEND=noninteractive)
else
    refused() {
        echo "setup.sh: installing ${missing[*]} needs root, and $1; as root, run: $here/setup.sh${2:+ $2}" >&2
        exit 1
    }
    command -v sudo >/dev/null || refused "sudo is missing" "${1:-}"
    if sudo -n true 2>/dev/null; then
        # No password needed: never a prompt, terminal or not.
        as_root=(sudo -n DEBIAN_FRONTEND=noninteractive)
    elif ! (: <"$tty") 2>/dev/null; then
        refused "sudo wants a password for $(id -un) with no terminal to ask on" "${1:-}"
    elif ! sudo -v; then
        refused "sudo refuses $(id -un)" "${1:-}"
    else
        as_root=(sudo DEBIAN_FRONTEND=noninteractive)
    fi
fi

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
