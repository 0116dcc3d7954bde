#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A manual check, to run as root (too slow and too privileged for CTest):
# makes a minimal Debian 12 system with debootstrap, installs the package into
# it with apt, as a user would, and starts the program there headless once.
# What the package fails to pull in shows up here and nowhere else: the build
# machine has everything installed.
#
#   tests/packaging/try_in_chroot.sh DEB [DIR]
#
# DIR (default: a new temporary directory) receives the chroot and is kept,
# so that a second run skips debootstrap; a fresh one is the true test. The
# archive is the first configured apt source that serves bookworm (or
# ORV_MIRROR). Recommended packages are left out: the program must start with
# what Depends brings. Needs debootstrap (Debian package debootstrap); with
# Xvfb and ImageMagick on the host it also starts the program on an X server
# and takes a screenshot.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$(realpath "$1")
dir=${2:-$(mktemp -d)}
suite=bookworm
[[ $(id -u) -eq 0 ]] || { echo "run this as root" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debootstrap is missing (Debian package debootstrap)" >&2; exit 1; }

mirror=${ORV_MIRROR:-$("$here/../../scripts/derive-backports.sh" "$suite" | sed -n 's/^URIs: *\([^ ]*\).*/\1/p')}
[[ -n "$mirror" ]] || { echo "no apt source serves $suite; set ORV_MIRROR" >&2; exit 1; }

if [[ ! -x "$dir/usr/bin/apt-get" ]]; then
    echo "== debootstrap --variant=minbase $suite into $dir"
    debootstrap --variant=minbase "$suite" "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 \
        || { tail -n 20 "$dir.debootstrap.log"; exit 1; }
fi
mount -t proc proc "$dir/proc"
mkdir -p "$dir/tmp/.X11-unix"
xvfb_pid=""
cleanup() {
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
    mountpoint -q "$dir/tmp/.X11-unix" && umount "$dir/tmp/.X11-unix"
    umount "$dir/proc"
}
trap cleanup EXIT
in_root() { chroot "$dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

cp "$deb" "$dir/root/"
echo "== apt-get install ./$(basename "$deb") (without recommended packages)"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall --no-install-recommends \
    "./root/$(basename "$deb")" | grep -E '^(The following|Recommended|Suggested|  |Setting up orv-search)' || true
in_root dpkg-query -W orv-search

echo "== libraries the programs cannot find"
for bin in $(in_root dpkg-query -L orv-search | grep '^/usr/bin/'); do
    in_root ldd "$bin" | grep 'not found' && echo "  (by $bin)" || true
done

echo "== orv-search, headless, for 5 seconds"
in_root mkdir -p /root/home
status=0
in_root env HOME=/root/home QT_QPA_PLATFORM=offscreen timeout 5 orv-search \
    >"$dir/root/stdout" 2>"$dir/root/stderr" || status=$?
echo "-- standard output:"; cat "$dir/root/stdout"
echo "-- standard error:"; cat "$dir/root/stderr"
if [[ $status -eq 124 && "$(cat "$dir/root/stdout")" == "Datenbank Pfad: /root/home/.local/share/ORV_Search/orv_index.db" ]] \
    && [[ -f "$dir/root/home/.local/share/ORV_Search/orv_index.db" ]]; then
    echo "started, printed its database path, created the database and kept running"
else
    echo "FAIL: the program ended with status $status (124 means it kept running)"
    exit 1
fi

# The platform plugin of a real desktop, on an X server of the host; the
# screenshot shows what the installed fonts draw.
if command -v Xvfb >/dev/null && command -v import >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir.display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do [[ -s "$dir.display" ]] && break; sleep 0.1; done
    display=:$(cat "$dir.display")
    mount --bind /tmp/.X11-unix "$dir/tmp/.X11-unix"
    echo "== orv-search on Xvfb $display (xcb), for 6 seconds"
    in_root env HOME=/root/home DISPLAY="$display" timeout 6 orv-search >/dev/null 2>"$dir/root/stderr" &
    sleep 4
    DISPLAY=$display import -window root "$dir.png"
    wait $! && status=0 || status=$?
    echo "-- standard error:"; cat "$dir/root/stderr"
    [[ $status -eq 124 ]] || { echo "FAIL: on X the program ended with status $status"; exit 1; }
    echo "kept running; screenshot: $dir.png"
fi
