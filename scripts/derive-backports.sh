#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints a deb822 source stanza for the suite CODENAME-backports, built from the
# first configured apt source that serves CODENAME itself (its URIs, components
# and keyring). Prints nothing when no such source exists. ORV_APT_DIR stands
# in for /etc/apt (for the tests).
set -euo pipefail
codename=$1
apt_dir=${ORV_APT_DIR:-/etc/apt}

# deb822 files first; the first stanza printed is the answer. (The filter reads
# to the end, so that no writer before it dies of a closed pipe.)
for f in "$apt_dir"/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    awk -v suite="$codename" '
        function flush() {
            if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uris != "" && enabled != "no" && !done) {
                print "Types: deb"
                print "URIs: " uris
                print "Suites: " suite "-backports"
                print "Components: " comps
                if (signed != "") print "Signed-By: " signed
                print ""
                done = 1
            }
            types = ""; uris = ""; suites = ""; comps = ""; signed = ""; enabled = ""
        }
        /^[[:space:]]*#/ { next }
        /^[[:space:]]*$/ { flush(); next }
        /^Types:/      { sub(/^Types:[[:space:]]*/, "");      types = $0 }
        /^URIs:/       { sub(/^URIs:[[:space:]]*/, "");       uris = $0 }
        /^Suites:/     { sub(/^Suites:[[:space:]]*/, "");     suites = $0 }
        /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
        /^Signed-By:/  { sub(/^Signed-By:[[:space:]]*/, "");  signed = $0 }
        /^Enabled:/    { sub(/^Enabled:[[:space:]]*/, "");    enabled = tolower($0) }
        END { flush() }
    ' "$f"
done | awk 'NF == 0 { done = 1 } !done { print }' | grep . && exit 0

# One-line sources: "deb [options] URI SUITE COMPONENTS..."
for f in "$apt_dir"/sources.list "$apt_dir"/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    awk -v suite="$codename" '
        $1 == "deb" {
            i = 2; opts = ""
            if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
            if ($(i + 1) == suite) {
                signed = ""
                if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
                comps = ""
                for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
                print "Types: deb"; print "URIs: " $i; print "Suites: " suite "-backports"
                print "Components: " comps
                if (signed != "") print "Signed-By: " signed
                exit
            }
        }
    ' "$f" | grep . && exit 0
done
exit 0
