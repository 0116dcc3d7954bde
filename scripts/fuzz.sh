#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets with clang and libFuzzer (plus ASan and UBSan) and
# runs each for RUNS executions or SECONDS seconds, whichever comes first, on
# a scratch copy of the seed corpus. Prints libFuzzer's final statistics.
#
#   scripts/fuzz.sh [RUNS] [SECONDS]      defaults: 1000000 600
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000000}
seconds=${2:-600}
scripts/setup.sh --test
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORV_FUZZ=ON -DORV_SANITIZE=ON -DORV_BUILD_BENCH=OFF >/dev/null
targets=$(sed -n 's/^foreach(target IN ITEMS \(.*\))$/\1/p' tests/fuzz/CMakeLists.txt)
cmake --build build/fuzz --parallel "$(nproc)" --target $targets
for target in $targets; do
    corpus=$(mktemp -d)
    cp tests/fuzz/seeds/"${target#fuzz_}"/* "$corpus"/
    # Typed queries are short; the scoring's cost grows with the query's
    # length times the documents', so longer inputs only measure that.
    max_len=4096
    [[ $target == fuzz_search ]] && max_len=512
    echo "== $target: up to $runs runs or $seconds s, inputs up to $max_len bytes"
    QT_QPA_PLATFORM=offscreen build/fuzz/bin/"$target" "$corpus" -runs="$runs" -max_len="$max_len" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 2>&1 |
        grep -E '^(#[0-9]+[[:space:]]+DONE|stat::|==[0-9]+==|SUMMARY|Done)' || true
    echo "corpus grew to $(ls "$corpus" | wc -l) inputs"
    rm -rf "$corpus"
done
