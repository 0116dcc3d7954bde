#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the real binary headless in a fresh HOME and checks that it prints
# its database line, creates the database and keeps running.
set -euo pipefail
binary=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
out="$home/stdout"
HOME="$home" QT_QPA_PLATFORM=offscreen "$binary" >"$out" 2>"$home/stderr" &
pid=$!
for _ in $(seq 1 100); do
    grep -q "^Datenbank Pfad: " "$out" && break
    sleep 0.1
done
sleep 1
if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program ended on its own"; cat "$home/stderr"; exit 1
fi
kill "$pid"; wait "$pid" 2>/dev/null || true
expected="Datenbank Pfad: $home/.local/share/ORV_Search/orv_index.db"
if [[ "$(cat "$out")" != "$expected" ]]; then
    echo "standard output was:"; cat "$out"; echo "expected: $expected"; exit 1
fi
[[ -f "$home/.local/share/ORV_Search/orv_index.db" ]] || { echo "no database file"; exit 1; }
echo "smoke start ok"
