#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every package the build, the tests and the tools need, on Debian 12
# or Ubuntu 24.04. Quick and silent when everything is already installed: the
# package lists are only refreshed when something is missing.
#
#   scripts/setup.sh          packages to build and run the program
#   scripts/setup.sh --test   also the packages the tests use
set -euo pipefail

runtime_pkgs=(
    build-essential cmake pkg-config
    qt6-base-dev libsqlite3-dev
    libpoppler-cpp-dev librapidfuzz-cpp-dev
    libzip-dev libxml2-dev zlib1g-dev
    fonts-dejavu-core
)
test_pkgs=(
    qpdf clang libclang-rt-dev clang-format
    desktop-file-utils appstream dpkg-dev file
    xvfb x11-apps imagemagick
    librsvg2-bin
    libminizip-dev libpugixml-dev libexpat1-dev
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

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq

# Debian 12 carries rapidfuzz-cpp only in its backports suite. Enable that suite
# from the sources the system already uses: same archive, same keyring.
candidate() { apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}'; }
if [[ " ${missing[*]} " == *" librapidfuzz-cpp-dev "* ]] \
    && [[ -z "$(candidate librapidfuzz-cpp-dev)" || "$(candidate librapidfuzz-cpp-dev)" == "(none)" ]]; then
    . /etc/os-release
    codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
    target=/etc/apt/sources.list.d/orv-search-backports.sources
    tmp=$(mktemp)
    "$(dirname "$0")/derive-backports.sh" "$codename" >"$tmp"
    if [[ ! -s "$tmp" ]]; then
        echo "No apt source for suite $codename found; cannot enable $codename-backports." >&2
        exit 1
    fi
    "${sudo[@]}" install -m 0644 "$tmp" "$target"
    rm -f "$tmp"
    echo "Enabled $codename-backports in $target"
    "${sudo[@]}" apt-get update -qq
fi

DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
