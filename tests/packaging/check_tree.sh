#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the source tree: every C++ file is formatted as .clang-format says
# (mode "format"), every source, CMake and shell file names its licence by an
# SPDX identifier in its first lines (mode "spdx"). In a git checkout the
# files are the tracked and the new unignored ones, elsewhere all below the
# source directory except build trees.
#   check_tree.sh format|spdx SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/common.sh"
mode=$1 src=$2
cd "$src"

list() {
    if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard -- "$@"
    else
        local names=()
        for pattern in "$@"; do names+=(-o -name "$pattern"); done
        find . \( -name .git -o -name build -o -name 'build-*' \) -prune \
            -o -type f \( "${names[@]:1}" \) -print | sed 's|^\./||'
    fi | while read -r f; do [[ -f "$f" ]] && echo "$f"; done | LC_ALL=C sort -u
}

case $mode in
format)
    clang_format=$(command -v clang-format-14 || command -v clang-format || true)
    [[ -n "$clang_format" ]] || fail "clang-format is missing (Debian package clang-format)"
    mapfile -t files < <(list '*.cpp' '*.h')
    [[ ${#files[@]} -gt 0 ]] || fail "no C++ files found in $src"
    "$clang_format" --dry-run --Werror "${files[@]}" \
        || fail "not formatted; run: clang-format -i on the files above ($("$clang_format" --version))"
    echo "${#files[@]} C++ files formatted"
    ;;
spdx)
    mapfile -t files < <(list '*.cpp' '*.h' '*.sh' '*.cmake' '*CMakeLists.txt')
    missing=()
    for f in "${files[@]}"; do
        head -n 3 "$f" | grep -q 'SPDX-License-Identifier: ' || missing+=("$f")
    done
    [[ ${#missing[@]} -eq 0 ]] || fail "no SPDX-License-Identifier in: ${missing[*]}"
    echo "${#files[@]} files carry an SPDX identifier"
    ;;
*) fail "unknown mode $mode" ;;
esac
