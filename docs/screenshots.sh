#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshots from the real binary under Xvfb: the first
# start, a run in progress, a result page and the list of files that were not
# read. Needs xvfb-run, xdotool and ImageMagick's
# import (and fonts-noto-color-emoji for the emoji on the buttons).
#
#   docs/screenshots.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:?usage: docs/screenshots.sh BUILD_DIR}")/bin/orv-search
out=$(pwd)/docs
# A neutral home directory, so the pictures show no path of the machine
# that took them.
work=/home/anna
if [[ -e "$work" ]]; then
    echo "$work exists; it is used as a scratch home and must not" >&2
    exit 1
fi
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# A small folder of German documents, and a large one so that a run lasts.
docs="$work/Dokumente"
mkdir -p "$docs/Verträge" "$docs/Notizen" "$work/Archiv"
cat >"$docs/Verträge/Mietvertrag Wohnung.txt" <<'TXT'
Mietvertrag zwischen Anna Berger (Vermieterin) und Jonas Keller (Mieter) über die
Wohnung im zweiten Stock. Die monatliche Miete beträgt 850 Euro zuzüglich Nebenkosten.
Die Kündigungsfrist beträgt drei Monate zum Monatsende.
TXT
cat >"$docs/Verträge/Kündigung Stromvertrag.txt" <<'TXT'
Hiermit kündige ich den Stromvertrag fristgerecht zum nächstmöglichen Termin.
Bitte bestätigen Sie mir die Kündigung und den Zeitpunkt des Vertragsendes schriftlich.
TXT
cat >"$docs/Notizen/Umzug.md" <<'TXT'
# Umzug im März
- Mietvertrag unterschreiben
- Kündigung der alten Wohnung abschicken
- Nachsendeauftrag bei der Post
TXT
cat >"$docs/Notizen/Wohnungsübergabe.txt" <<'TXT'
Übergabe der Wohnung am 28. Februar: Zählerstände notiert, alle Schlüssel zurückgegeben.
Die Kaution wird nach der Kündigung innerhalb von sechs Monaten erstattet.
TXT
cat >"$docs/Verträge/Kündigungsbestätigung Fitnessstudio.txt" <<'TXT'
Wir bestätigen den Eingang Ihrer Kündigung. Ihre Mitgliedschaft endet am 31. März.
TXT
cat >"$docs/Notizen/Einkauf.txt" <<'TXT'
Äpfel, Brot, Käse, Milch und Kaffee für das erste Wochenende in der neuen Wohnung.
TXT
cat >"$docs/Rechnung Handwerker.html" <<'TXT'
<html><body><h1>Rechnung Nr. 2024-117</h1><p>Reparatur der Heizung in der Wohnung, Material und
Arbeitszeit: 312,40 Euro. Zahlbar innerhalb von 14 Tagen.</p></body></html>
TXT
# Two files that are not read: a picture, and a text file named as a PDF.
printf '\xff\xd8\xff\xe0' >"$docs/Notizen/Grundriss.jpg"
echo "Nur eine Notiz, kein PDF." >"$docs/Verträge/Scan Mietvertrag.pdf"
for i in $(seq 1 30000); do
    printf 'Protokoll %d\nEintrag ohne besondere Bedeutung, Zeile für Zeile.\n' "$i" >"$work/Archiv/protokoll-$i.log"
done

home="$work"
cat >"$work/drive.sh" <<DRIVE
#!/usr/bin/env bash
set -euo pipefail
binary='$binary' out='$out' work='$work' docs='$docs' home='$home'
DRIVE
cat >>"$work/drive.sh" <<'DRIVE'
    export HOME="$home"
    "$binary" >/dev/null 2>&1 &
    pid=$!
    sleep 2
    import -window root "$out/screenshot-start.png"
    # Without a window manager the window sits at the top left corner.
    xdotool mousemove 134 337 click 1   # " + Hinzufügen"
    sleep 1
    # The directory dialog: type the path and press Return.
    xdotool type --delay 5 "$work/Archiv"
    xdotool key Return
    sleep 1.5
    import -window root "$out/screenshot-run.png"
    sleep 6
    xdotool key Return                  # close the "Fertig" box
    sleep 0.5
    xdotool mousemove 134 337 click 1
    sleep 1
    xdotool type --delay 5 "$docs"
    xdotool key Return
    sleep 2
    xdotool key Return
    sleep 0.5
    xdotool mousemove 570 36 click 1    # the search field
    xdotool type --delay 20 "wohnung kaution"
    xdotool key Return
    sleep 1
    import -window root "$out/screenshot-results.png"
    # The folder list's context menu on "Dokumente", its third entry.
    xdotool mousemove 100 54 click 3
    sleep 1
    xdotool mousemove 200 108 click 1
    sleep 1
    import -window root "$out/screenshot-unread.png"
    kill "$pid"
DRIVE
xvfb-run -a -s "-screen 0 1000x700x24" bash "$work/drive.sh"
echo "wrote $out/screenshot-{start,run,results,unread}.png"
