#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the source tree: every C++ file is formatted as .clang-format says
# (mode "format"), every source, CMake and shell file names its licence by an
# SPDX identifier in its first lines (mode "spdx"). In a git checkout the
# files are the tracked and the new unignored ones, elsewhere all below the
# source directory except build trees. Without clang-format 14 the format
# check is skipped (status 77).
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
    # Other major versions of clang-format format the same file differently,
    # so only version 14 can judge the tree.
    clang_format=$(command -v clang-format-14 || true)
    if [[ -z "$clang_format" ]] && command -v clang-format >/dev/null \
        && clang-format --version | grep -Eq 'version 14\.'; then
        clang_format=$(command -v clang-format)
    fi
    if [[ -z "$clang_format" ]]; then
        echo "SKIP: the tree is formatted with clang-format 14, which is missing" \
            "(Debian and Ubuntu package clang-format-14; found: $(clang-format --version 2>/dev/null || echo none))"
        exit 77
    fi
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
