#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Generates the corpus of office documents and e-books that bench_office reads:
# real documents installed with Debian's documentation packages, converted with
# pandoc (docx, odt, epub, pptx) and headless LibreOffice (docx and odt written
# by LibreOffice, odp from the presentations, xlsx and ods from tables of the
# installed packages and files and from documentation pages). The selection is
# fixed, so two runs on the same system make the same corpus.
#
#   bench/make_office_corpus.sh DIR        (takes 10 to 20 minutes)
#
# Sources, overridable from the environment: PYTHON_HTML (python3-doc),
# KERNEL_HTML (linux-doc), DEBREF_HTML (debian-reference-en); JOBS conversions
# run at once (default 4).
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
out=$(mkdir -p "$1" && cd "$1" && pwd)
python_html=${PYTHON_HTML:-/usr/share/doc/python3-doc/html}
kernel_html=${KERNEL_HTML:-/usr/share/doc/linux-doc/html}
debref_html=${DEBREF_HTML:-/usr/share/debian-reference}
jobs=${JOBS:-4}
for tool in pandoc soffice dpkg-query; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
for dir in "$python_html" "$kernel_html" "$debref_html"; do
    [[ -d $dir ]] || { echo "$dir is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"/{docx,odt,epub,pptx,xlsx,ods,odp}
# LibreOffice gets a profile of its own, so it never meets another instance.
soffice_cmd=(soffice -env:UserInstallation="file://$work/profile" --headless)
# soffice_run ARGS... [< file list]: one LibreOffice for all files named.
soffice_run() { xargs "${soffice_cmd[@]}" "$@" >/dev/null 2>&1; }

# Every STEP-th line of a sorted listing, starting at FIRST.
every() { awk -v step="$1" -v first="${2:-1}" 'NR >= first && (NR - first) % step == 0'; }
# The lines of a listing as one line of paths below DIR.
paths_in() { sed "s|^|$1/|" | paste -sd ' '; }

# pandoc conversions, JOBS at a time: lines "OUTPUT INPUT..." on stdin.
convert_all() {
    xargs -P "$jobs" -L 1 sh -c 'out=$1; shift; [ -s "$out" ] || pandoc --resource-path="$(dirname "$1")" "$@" -o "$out" 2>/dev/null || rm -f "$out"' sh
}

python_pages=$(cd "$python_html" && find library howto tutorial reference using faq extending c-api \
    -name '*.html' | LC_ALL=C sort)
kernel_pages=$(cd "$kernel_html" && find . -name '*.html' -size +8k | sed 's|^\./||' | LC_ALL=C sort)
debref_pages=$(cd "$debref_html" && find . -maxdepth 1 -name '*.en.html' | sed 's|^\./||' | LC_ALL=C sort)

echo "docx, pptx: pages of the Python documentation"
{
    echo "$python_pages" | every 5 1 | while read -r p; do
        echo "$out/docx/py-$(echo "${p%.html}" | tr / -).docx $python_html/$p"
    done
    echo "$python_pages" | every 7 3 | while read -r p; do
        echo "$out/pptx/py-$(echo "${p%.html}" | tr / -).pptx $python_html/$p"
    done
    # Long documents: many pages in one file.
    for area in library howto reference c-api; do
        echo "$out/docx/py-$area-long.docx $(echo "$python_pages" | grep "^$area/" | every 3 1 | head -30 |
            paths_in "$python_html")"
        echo "$out/pptx/py-$area-long.pptx $(echo "$python_pages" | grep "^$area/" | every 4 2 | head -20 |
            paths_in "$python_html")"
    done
    echo "$out/docx/debian-reference.docx $(echo "$debref_pages" | paths_in "$debref_html")"
} | convert_all

echo "odt, epub: pages of the kernel documentation and the Debian reference"
{
    echo "$kernel_pages" | every 60 1 | head -80 | while read -r p; do
        echo "$out/odt/kernel-$(echo "${p%.html}" | tr / -).odt $kernel_html/$p"
    done
    echo "$out/odt/debian-reference.odt $(echo "$debref_pages" | paths_in "$debref_html")"
    for area in admin-guide filesystems networking; do
        echo "$out/odt/kernel-$area-long.odt $(echo "$kernel_pages" | grep "^$area/" | every 2 1 | head -30 |
            paths_in "$kernel_html")"
    done
    # E-books: a book per documentation area, chapters as separate files.
    for area in tutorial howto reference using faq extending c-api; do
        echo "$out/epub/py-$area.epub $(echo "$python_pages" | grep "^$area/" | head -40 |
            paths_in "$python_html")"
    done
    for area in admin-guide process filesystems networking core-api driver-api; do
        echo "$out/epub/kernel-$area.epub $(echo "$kernel_pages" | grep "^$area/" | every 3 1 | head -40 |
            paths_in "$kernel_html")"
    done
    echo "$out/epub/debian-reference.epub $(echo "$debref_pages" | paths_in "$debref_html")"
} | convert_all

echo "docx and odt written by LibreOffice"
# LibreOffice's own OOXML and ODF differ from pandoc's: styles, revision ids,
# soft page breaks.
mkdir -p "$work/lo-docx" "$work/lo-odt"
ls "$out"/odt/*.odt | every 3 1 | soffice_run --convert-to docx --outdir "$work/lo-docx" || true
for f in "$work"/lo-docx/*.docx; do [[ -e $f ]] && mv "$f" "$out/docx/lo-$(basename "$f")"; done
ls "$out"/docx/py-*.docx | every 3 2 | soffice_run --convert-to odt --outdir "$work/lo-odt" || true
for f in "$work"/lo-odt/*.odt; do [[ -e $f ]] && mv "$f" "$out/odt/lo-$(basename "$f")"; done

echo "odp from the presentations"
ls "$out"/pptx/*.pptx | soffice_run --convert-to odp --outdir "$out/odp" || true

echo "xlsx and ods: tables"
tables=$work/tables
mkdir -p "$tables"
# The installed packages: names, versions, sizes (numbers), descriptions.
{
    printf 'Paket\tVersion\tGröße (KiB)\tPriorität\tBereich\tBeschreibung\n'
    dpkg-query -W -f='${Package}\t${Version}\t${Installed-Size}\t${Priority}\t${Section}\t${binary:Summary}\n' |
        LC_ALL=C sort
} >"$tables/packages.csv"
# Documentation files: paths, sizes and modification times (dates).
docs_listing() {
    printf 'Datei\tBytes\tGeändert\n'
    find "$1/" -type f -printf '%P\t%s\t%TY-%Tm-%Td %TH:%TM:%.2TS\n' | LC_ALL=C sort | head -n "$2"
}
docs_listing "$python_html" 3000 >"$tables/python-files.csv"
docs_listing "$kernel_html" 20000 >"$tables/kernel-files.csv"
docs_listing /usr/share/doc 60000 >"$tables/doc-files.csv"
docs_listing /usr/share 200000 >"$tables/share-files.csv"
[[ -r /usr/share/zoneinfo/zone1970.tab ]] && grep -v '^#' /usr/share/zoneinfo/zone1970.tab >"$tables/zones.csv"
[[ -r /etc/services ]] && grep -v '^#' /etc/services | sed 's/[[:space:]]\+/\t/g' >"$tables/services.csv"
# Slices of the package table, so that sizes range from a few rows up.
for rows in 10 40 150 500; do
    head -n $((rows + 1)) "$tables/packages.csv" >"$tables/packages-$rows.csv"
done
csv_filter="CSV:9,34,76,1,,0,false,true,true"
for fmt in xlsx ods; do
    ls "$tables"/*.csv | soffice_run --infilter="$csv_filter" --convert-to "$fmt" --outdir "$out/$fmt" || true
done
# Documentation pages as spreadsheets: paragraphs and tables in cells.
echo "$python_pages" | grep '^library/' | every 12 4 | sed "s|^|$python_html/|" >"$work/sheet-pages"
for fmt in xlsx ods; do
    soffice_run --infilter=calc_HTML_WebQuery --convert-to "$fmt" --outdir "$out/$fmt" <"$work/sheet-pages" || true
done

for fmt in docx odt epub pptx xlsx ods odp; do
    printf '%-5s %4d files %8s\n' "$fmt" "$(ls "$out/$fmt" | wc -l)" "$(du -sh "$out/$fmt" | cut -f1)"
done
