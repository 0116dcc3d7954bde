#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs scripts/setup.sh against stand-ins for id, sudo, apt-get, apt-cache and
# dpkg-query, on a PATH that holds nothing else but the few real tools the
# script uses, and checks what it installs, through whom, with which debconf
# frontend, what it says before sudo may ask for a password, and what it says
# when it cannot. The stand-in sudo clears the environment as the real one
# does, and wants a password, and a terminal to ask on, unless told it needs
# none. Then derive-backports.sh on one-line and
# deb822 apt sources.
#   check_setup.sh SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/common.sh"
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real=$work/real fake=$work/fake log=$work/log state=$work/state
mkdir -p "$real" "$fake" "$state" "$work/tmp"
for tool in bash env grep awk sed mktemp dirname install rm cat; do
    ln -s "$(command -v "$tool")" "$real/$tool"
done
bash=$(command -v bash)

stand_in() {
    printf '#!%s\n%s\n' "$bash" "$2" >"$fake/$1"
    chmod +x "$fake/$1"
}
stand_in id "case \$1 in -u) cat $state/uid ;; -un) echo tester ;; esac"
stand_in dpkg-query "grep -qx \"\${@: -1}\" $state/missing && exit 1; echo 'install ok installed'"
stand_in apt-cache "[[ -e $state/no-candidate ]] && echo '  Candidate: (none)' || echo '  Candidate: 1.0'"
stand_in apt-get "echo \"apt-get \$* [\${DEBIAN_FRONTEND:-no frontend}]\" >>$log"
sudo_body="echo \"sudo \$*\" >>$log
n=no; [[ \$1 == -n ]] && { n=yes; shift; }
if [[ ! -e $state/sudo-nopasswd ]]; then
    [[ \$n == yes ]] && { echo 'sudo: a password is required' >&2; exit 1; }
    [[ -e $state/tty ]] || { echo 'sudo: a terminal is required to read the password' >&2; exit 1; }
    echo '[sudo] password for tester:'
    [[ -e $state/sudo-refuses ]] && exit 1
fi
[[ \$1 == -v || \$1 == true ]] && exit 0
exec env -i PATH=\"\$PATH\" \"\$@\""

apt=$work/apt
mkdir -p "$apt/sources.list.d"
cat >"$apt/sources.list.d/debian.sources" <<'EOF'
Types: deb
URIs: http://archive.invalid/debian
Suites: bookworm bookworm-updates
Components: main contrib
Enabled: no
Signed-By: /usr/share/keyrings/old.gpg

Types: deb
URIs: http://security.invalid/debian-security
Suites: bookworm-security
Components: main

Types: deb deb-src
URIs: http://mirror.invalid/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
backports_stanza='Types: deb
URIs: http://mirror.invalid/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'

failures=0
# check NAME EXPECTED_STATUS EXPECTED_LOG STDERR_PATTERN -- SETUP_ARGS...
# An empty pattern wants no standard error at all, any other exactly one line.
# The state (uid, missing packages, sudo, system) is set up before the call.
check() {
    local name=$1 want_status=$2 want_log=$3 want_err=$4
    shift 5
    : >"$log"
    local status=0
    env -i PATH="$fake:$real" HOME="$work" TMPDIR="$work/tmp" ORV_APT_DIR="$apt" \
        ORV_OS_RELEASE="$state/os-release" ORV_TTY="$state/tty" "$bash" "$src/scripts/setup.sh" "$@" \
        >"$work/out" 2>"$work/err" || status=$?
    local got_log
    got_log=$(cat "$log")
    local err_ok=yes
    if [[ -z $want_err ]]; then
        [[ -s "$work/err" ]] && err_ok=no
    elif ! grep -Eq -- "$want_err" "$work/err" || [[ $(wc -l <"$work/err") -ne 1 ]]; then
        err_ok=no
    fi
    if [[ $status != "$want_status" || "$got_log" != "$want_log" || $err_ok == no ]]; then
        echo "FAIL: $name: status $status (expected $want_status)"
        echo "--- commands run:"; echo "$got_log"
        echo "--- expected:"; echo "$want_log"
        echo "--- stdout:"; cat "$work/out"
        echo "--- stderr (expected ${want_err:+one line matching }'$want_err'):"; cat "$work/err"
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}
# The first line on standard output matches PATTERN.
first_said() {
    if ! head -n 1 "$work/out" | grep -Eq -- "$1"; then
        echo "FAIL: first line said: $(head -n 1 "$work/out") (expected '$1')"
        failures=$((failures + 1))
    fi
}
# SUDO: no (missing), nopasswd (no terminal), password (asks on a terminal),
# password-no-tty, refuses (on a terminal, after the password).
given() { # UID SUDO SYSTEM(debian|ubuntu) RAPIDFUZZ(yes|no) MISSING...
    rm -f "$fake/sudo" "$state"/* "$apt/sources.list.d/orv-search-backports.sources"
    echo "$1" >"$state/uid"
    [[ $2 != no ]] && stand_in sudo "$sudo_body"
    [[ $2 == nopasswd ]] && touch "$state/sudo-nopasswd"
    [[ $2 == password || $2 == refuses ]] && touch "$state/tty"
    [[ $2 == refuses ]] && touch "$state/sudo-refuses"
    printf 'ID=%s\nVERSION_CODENAME=%s\n' "$3" "$([[ $3 == debian ]] && echo bookworm || echo noble)" \
        >"$state/os-release"
    [[ $4 == no ]] && touch "$state/no-candidate"
    shift 4
    printf '%s\n' "$@" >"$state/missing"
}
ni='[noninteractive]'

given 1000 no debian yes
check "nothing missing: no sudo needed, nothing run" 0 "" '' -- --test

given 0 no debian yes cmake
check "root installs with apt-get directly" 0 "apt-get update -qq $ni
apt-get install -y -qq --no-install-recommends cmake $ni" '' --
first_said '^setup.sh: installing with apt-get, to build and run ORV Text Search: cmake$'

given 1000 nopasswd debian yes cmake qpdf
check "passwordless sudo without a terminal: no prompt, debconf noninteractive" 0 "sudo -n true
sudo -n DEBIAN_FRONTEND=noninteractive apt-get update -qq
apt-get update -qq $ni
sudo -n DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends cmake qpdf
apt-get install -y -qq --no-install-recommends cmake qpdf $ni" '' -- --test
first_said '^setup.sh: installing with apt-get, to build and run ORV Text Search: cmake; for its tests: qpdf$'

given 1000 password debian yes cmake
check "sudo with a password asks on the terminal, after saying what and why" 0 "sudo -n true
sudo -v
sudo DEBIAN_FRONTEND=noninteractive apt-get update -qq
apt-get update -qq $ni
sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends cmake
apt-get install -y -qq --no-install-recommends cmake $ni" '' --
first_said '^setup.sh: installing with apt-get, to build and run ORV Text Search: cmake$'

given 1000 password-no-tty debian yes cmake
check "sudo wants a password, no terminal: one line, nothing installed" 1 "sudo -n true" \
    "^setup.sh: installing cmake needs root, and sudo wants a password for tester with no terminal to ask on; as root, run: .*/scripts/setup.sh$" --

given 1000 no debian yes cmake qpdf
check "without sudo: one line, what to run as root" 1 "" \
    "^setup.sh: installing cmake qpdf needs root.*as root, run: .*/scripts/setup.sh --test$" -- --test

given 1000 refuses debian yes cmake
check "sudo refuses: one line, nothing installed" 1 "sudo -n true
sudo -v" \
    "^setup.sh: installing cmake needs root, and sudo refuses tester; as root, run: .*/scripts/setup.sh$" --

given 0 no debian no librapidfuzz-cpp-dev
check "Debian without rapidfuzz: backports from the enabled source" 0 "apt-get update -qq $ni
apt-get update -qq $ni
apt-get install -y -qq --no-install-recommends librapidfuzz-cpp-dev $ni" '' --
written=$(cat "$apt/sources.list.d/orv-search-backports.sources" 2>/dev/null || true)
if [[ "$written" != "$backports_stanza" ]]; then
    echo "FAIL: backports source is:"; echo "$written"; failures=$((failures + 1))
fi

given 0 no ubuntu no librapidfuzz-cpp-dev
check "Ubuntu without rapidfuzz: no backports, a hint instead" 1 "apt-get update -qq $ni" 'universe' --
[[ ! -e "$apt/sources.list.d/orv-search-backports.sources" ]] \
    || { echo "FAIL: an apt source was written on Ubuntu"; failures=$((failures + 1)); }

# One-line sources with options; the first line serving the suite wins.
oneline=$work/oneline
mkdir -p "$oneline/sources.list.d"
cat >"$oneline/sources.list" <<'EOF'
# deb http://commented.invalid/debian bookworm main
deb-src http://src.invalid/debian bookworm main
deb http://security.invalid/debian-security bookworm-security main
deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://mirror.invalid/debian bookworm main non-free-firmware
deb http://second.invalid/debian bookworm main
EOF
got=$(ORV_APT_DIR=$oneline "$src/scripts/derive-backports.sh" bookworm)
want='Types: deb
URIs: http://mirror.invalid/debian
Suites: bookworm-backports
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/k.gpg'
if [[ "$got" != "$want" ]]; then
    echo "FAIL: from one-line sources:"; echo "$got"; failures=$((failures + 1))
fi
got=$(ORV_APT_DIR=$oneline "$src/scripts/derive-backports.sh" trixie)
[[ -z "$got" ]] || { echo "FAIL: a stanza for a suite no source serves: $got"; failures=$((failures + 1)); }

[[ $failures -eq 0 ]] || fail "$failures of the checks above failed"
echo "set-up script ok"
