#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a folder of real documents, laid out like a home folder, from what
# Debian's packages install: documentation PDFs, the kernel's and Python's
# manuals, the Debian reference, the packages' READMEs and changelogs, Python
# sources, manual pages, data files, office documents and e-books converted
# from those texts with pandoc and headless LibreOffice, and files the program
# skips (images, empty files). No text is made up, and no text is in the
# folder twice (identical contents are taken once; a page taken as HTML is not
# also taken as its reStructuredText source or as an office document).
#
#   bench/make_real_corpus.sh OUTDIR [--large]
#
# The medium corpus has about 5,000 files and 200 MB, the large one about
# 30,000 files and 700 MB (the same sources, more of each). Inputs are sorted
# and chosen by fixed rules, so the same packages give the same folder.
# OUTDIR must not exist or be empty. JOBS conversions run at once (default 8).
#
# It installs nothing. It needs these packages (apt-get install
# --no-install-recommends):
#   pandoc libreoffice-writer-nogui libreoffice-calc-nogui
#   libreoffice-impress-nogui python3
#   python3.11-doc linux-doc-6.1 debian-reference-en debian-reference-de
#   debian-reference-fr
#   texlive-latex-base-doc texlive-latex-recommended-doc
#   texlive-fonts-recommended-doc texlive-pictures-doc texlive-science-doc
#   texlive-humanities-doc texlive-metapost-doc r-doc-pdf asymptote-doc
#   gnuplot-doc octave-doc
set -euo pipefail
usage() { echo "usage: $0 OUTDIR [--large]" >&2; exit 2; }
[[ $# -ge 1 && $# -le 2 ]] || usage
size=medium
if [[ $# -eq 2 ]]; then
    [[ $2 == --large ]] || usage
    size=large
fi

pdf_packages=(texlive-latex-base-doc texlive-latex-recommended-doc texlive-fonts-recommended-doc
    texlive-pictures-doc texlive-science-doc texlive-humanities-doc texlive-metapost-doc
    r-doc-pdf asymptote-doc gnuplot-doc octave-doc)
text_packages=(python3.11-doc linux-doc-6.1 debian-reference-en debian-reference-de debian-reference-fr)
missing=()
for p in "${pdf_packages[@]}" "${text_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
for tool in pandoc soffice python3; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "missing: ${missing[*]} (see the packages this script's header lists)" >&2
    exit 1
fi

mkdir -p "$1"
out=$(cd "$1" && pwd)
if [[ -n $(ls -A "$out") ]]; then
    echo "$out is not empty" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

# The PDFs' list comes from dpkg, so files of other packages never slip in.
for p in "${pdf_packages[@]}"; do dpkg -L "$p"; done | grep '\.pdf$' | sort -u >"$work/pdfs"

exec python3 - "$out" "$size" "$work" "${JOBS:-8}" <<'PYTHON'
import concurrent.futures
import gzip
import hashlib
import os
import shutil
import subprocess
import sys
import time

out, size, work, jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
large = size == "large"
started = time.monotonic()

# How much of each source: (medium, large).
QUOTA = {
    "pdf": (655, 1000),
    "pdf_max_bytes": (400_000, 4_000_000),
    "kernel_pages": (1400, 3185),
    "kernel_txt": (300, 1944),
    "python_pages": (420, 530),
    "package_docs": (700, 4000),
    "package_doc_max_bytes": (300_000, 3_000_000),
    "python_sources": (500, 2036),
    "man": (650, 16500),
    "data": (40, 240),
    "office_scale": (1, 2),
    "images": (130, 900),
    "empty": (20, 60),
}


def quota(name):
    return QUOTA[name][1 if large else 0]


def spread(items, count):
    """count items taken evenly from a sorted list, always the same ones."""
    items = list(items)
    if count >= len(items):
        return items
    return [items[i * len(items) // count] for i in range(count)]


def walk(root, suffixes):
    found = []
    for base, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(base, name)
            if name.endswith(suffixes) and os.path.isfile(path) and not os.path.islink(path):
                found.append(path)
    return sorted(found)


seen = set()
written = []


def read_text(src):
    with open(src, "rb") as f:
        data = f.read()
    if src.endswith(".gz"):
        data = gzip.decompress(data)
    return data


def put(dest, data, allow_empty=False):
    """Writes data to OUT/dest unless the same content is there already."""
    if not data and not allow_empty:
        return False
    if data:
        digest = hashlib.sha1(data).digest()
        if digest in seen:
            return False
        seen.add(digest)
    path = os.path.join(out, dest)
    if os.path.exists(path):
        return False
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    written.append(dest)
    return True


def put_file(dest, src):
    try:
        return put(dest, read_text(src))
    except (OSError, EOFError, gzip.BadGzipFile):
        return False


def take(pairs, count):
    """Copies (dest, src) pairs, spread over the list, until count are in."""
    pairs = list(pairs)
    done = 0
    for dest, src in spread(pairs, count) + pairs:
        if done >= count:
            break
        if put_file(dest, src):
            done += 1
    return done


def note(what, count):
    print(f"{time.monotonic() - started:6.1f} s  {what}: {count}", flush=True)


# PDFs: the documentation packages' manuals, below the package's name.
with open(os.path.join(work, "pdfs")) as f:
    pdfs = [p.strip() for p in f if p.strip()]
pdfs = [p for p in pdfs if os.path.isfile(p) and os.path.getsize(p) <= quota("pdf_max_bytes")]
pairs = [("manuals/" + p.removeprefix("/usr/share/doc/").replace("/texlive-doc/", "/"), p) for p in pdfs]
note("pdf", take(pairs, quota("pdf")))

# The kernel's documentation: each page once, as HTML, as its source (.txt or
# .md), or as the source of an office document.
kernel = "/usr/share/doc/linux-doc-6.1/html"
pages = [p[len(kernel) + 1:-5] for p in walk(kernel, (".html",))
         if not p[len(kernel) + 1:].startswith(("_", "genindex", "search", "py-modindex"))]
pages = [p for p in pages if os.path.exists(f"{kernel}/_sources/{p}.rst.txt")]
pages = spread(pages, quota("kernel_pages"))
office_sources = {"kernel": [], "python": []}
count = 0
for i, page in enumerate(pages):
    kind = i % 8
    if kind == 7:
        office_sources["kernel"].append(f"{kernel}/_sources/{page}.rst.txt")
        continue
    if kind < 4:
        ok = put_file(f"kernel-doc/html/{page}.html", f"{kernel}/{page}.html")
    elif kind < 6:
        ok = put_file(f"kernel-doc/{page}.txt", f"{kernel}/_sources/{page}.rst.txt")
    else:
        ok = put_file(f"kernel-doc/{page}.md", f"{kernel}/_sources/{page}.rst.txt")
    count += ok
note("kernel pages", count)
documentation = "/usr/share/doc/linux-doc-6.1/Documentation"
pairs = [("kernel-doc/" + p[len(documentation) + 1:-3], p) for p in walk(documentation, (".txt.gz",))]
note("kernel text files", take(pairs, quota("kernel_txt")))

# Python's manual: HTML pages and the sources of others.
python = "/usr/share/doc/python3.11/html"
pages = [p[len(python) + 1:-5] for p in walk(python, (".html",))
         if not p[len(python) + 1:].startswith(("_", "genindex"))]
pages = [p for p in pages if os.path.exists(f"{python}/_sources/{p}.rst.txt")]
pages = spread(pages, quota("python_pages"))
count = 0
for i, page in enumerate(pages):
    kind = i % 6
    if kind == 5:
        office_sources["python"].append(f"{python}/_sources/{page}.rst.txt")
        continue
    if kind < 3:
        ok = put_file(f"python-doc/{page}.html", f"{python}/{page}.html")
    else:
        ok = put_file(f"python-doc/{page}.txt", f"{python}/_sources/{page}.rst.txt")
    count += ok
note("python pages", count)

# The Debian reference in three languages; German and French also as office
# documents below (different text from the HTML pages, which are English).
reference = "/usr/share/debian-reference"
reference_chapters = sorted(os.listdir(reference))
count = 0
for name in reference_chapters:
    if name.endswith(".en.html"):
        count += put_file(f"debian-reference/{name}", f"{reference}/{name}")
note("debian reference", count)

# The packages' own documentation: READMEs, NEWS, changelogs, Markdown.
docs = []
for base, dirs, names in os.walk("/usr/share/doc"):
    dirs.sort()
    rel = base[len("/usr/share/doc/"):]
    if rel.startswith(("linux-doc", "python3.11/html", "texlive-doc", "r-doc", "octave", "asymptote")):
        dirs.clear()
        continue
    for name in sorted(names):
        path = os.path.join(base, name)
        if os.path.islink(path) or not os.path.isfile(path) or os.path.getsize(path) > quota("package_doc_max_bytes"):
            continue
        lower = name.lower()
        stem = name[:-3] if name.endswith(".gz") else name
        if stem.endswith(".md"):
            docs.append((f"package-doc/{rel}/{stem}", path))
        elif stem.endswith(".html"):
            docs.append((f"package-doc/{rel}/{stem}", path))
        elif lower.startswith(("readme", "news", "changelog", "changes", "copyright", "todo", "authors",
                               "faq", "thanks", "bugs", "history")) or stem.endswith(".txt"):
            base_name = stem[:-4] if stem.endswith(".txt") else stem
            docs.append((f"package-doc/{rel}/{base_name}.txt", path))
note("package documentation", take(sorted(docs), quota("package_docs")))

# Python sources of the standard library and the installed modules.
sources = []
for root in ("/usr/lib/python3.11", "/usr/lib/python3"):
    for p in walk(root, (".py",)):
        if os.path.getsize(p) > 0:
            sources.append(("python-src/" + p[len("/usr/lib/"):], p))
note("python sources", take(sources, quota("python_sources")))

# Manual pages, decompressed; a page that only points to another is left out.
pages = []
for p in walk("/usr/share/man", (".gz",)):
    if os.path.getsize(p) < 200:
        continue
    rel = p[len("/usr/share/man/"):-3]
    parts = rel.split("/")
    if parts[0].startswith("man"):
        parts.insert(0, "en")
    pages.append(("man/" + "/".join(parts) + ".txt", p))
note("manual pages", take(pages, quota("man")))

# Data files: JSON, XML, INI and logs as the packages install them; CSV tables
# of the installed packages' files.
for suffix in (".json", ".xml"):
    data = [("data/" + p[len("/usr/"):], p) for p in walk("/usr/share", (suffix,))
            if 512 <= os.path.getsize(p) <= 4_000_000]
    note(suffix[1:] + " files", take(data, quota("data")))
data = [("data/" + p.lstrip("/"), p) for root in ("/usr/share", "/usr/lib", "/etc") for p in walk(root, (".ini",))]
note("ini files", take(data, quota("data")))
# The logs are the ones packages ship: /var/log differs from one machine to
# the next.
data = [("data/logs/" + p[len("/usr/share/doc/"):].removesuffix(".gz"), p)
        for p in walk("/usr/share/doc", (".log", ".log.gz"))]
note("log files", take(data, quota("data")))

packages = subprocess.run(["dpkg-query", "-W", "-f=${Package}\\t${Version}\\t${Installed-Size}\\n"],
                          capture_output=True, text=True, check=True).stdout.split("\n")
packages = sorted(line.split("\t") for line in packages if line)


def file_table(package):
    listed = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True).stdout.split("\n")
    rows = ["Pfad;Bytes;Geändert"]
    for path in listed:
        if path and os.path.isfile(path) and not os.path.islink(path):
            st = os.stat(path)
            stamp = time.strftime("%Y-%m-%d %H:%M", time.gmtime(st.st_mtime))
            rows.append(f"{path};{st.st_size};{stamp}")
    return ("\n".join(rows) + "\n").encode() if len(rows) > 3 else b""


tables = spread([p[0] for p in packages], 40 * quota("office_scale") + quota("data") // 3)
count = 0
for i, package in enumerate(tables):
    if i % 3 == 0:
        count += put(f"data/tables/{package}.csv", file_table(package))
note("csv tables", count)

# Office documents and e-books, from texts the folder does not hold otherwise.
scale = quota("office_scale")
office = os.path.join(out, "office")
conversions = []  # (output, inputs, input format)
kernel_src, python_src = office_sources["kernel"], office_sources["python"]


def name_of(src):
    rel = src.split("/_sources/")[1][:-8]
    return rel.replace("/", "-")


def tmp(name):
    return os.path.join(work, "lo-in", name)


os.makedirs(os.path.join(work, "lo-in"), exist_ok=True)
books = []
for i, src in enumerate(kernel_src + python_src):
    area = "kernel" if src in kernel_src else "python"
    kind = i % 6
    stem = f"{area}-{name_of(src)}"
    if kind in (0, 1):
        conversions.append((f"{office}/docx/{area}/{stem}.docx", [src], "rst"))
    elif kind == 2:
        conversions.append((f"{office}/odt/{area}/{stem}.odt", [src], "rst"))
    elif kind == 3:
        conversions.append((f"{office}/pptx/{area}/{stem}.pptx", [src], "rst"))
    elif kind == 4:
        # LibreOffice writes these: odt from a pandoc docx, odp from a pandoc pptx.
        target = "docx" if i % 12 < 6 else "pptx"
        conversions.append((tmp(f"{stem}.{target}"), [src], "rst"))
    else:
        books.append(src)
for n in range(0, len(books) - 2, 3):
    chapters = books[n:n + 3]
    conversions.append((f"{office}/epub/{name_of(chapters[0])}-book.epub", chapters, "rst"))
for lang in ("de", "fr"):
    names = [f"{reference}/{c}" for c in reference_chapters if c.endswith(f".{lang}.html")]
    conversions.append((f"{office}/epub/debian-reference.{lang}.epub", names, "html"))
    for j, chapter in enumerate(names):
        fmt = ("odt", "docx")[j % 2]
        conversions.append((f"{office}/{fmt}/debian-reference/{os.path.basename(chapter)[:-5]}.{fmt}",
                            [chapter], "html"))


def convert(job):
    output, inputs, fmt = job
    os.makedirs(os.path.dirname(output), exist_ok=True)
    result = subprocess.run(["pandoc", "-f", fmt, "--resource-path", os.path.dirname(inputs[0]), *inputs,
                             "-o", output], capture_output=True)
    if result.returncode != 0 and os.path.exists(output):
        os.remove(output)


with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    list(pool.map(convert, conversions))
note("pandoc documents", len(conversions))

# Spreadsheets from the packages' file tables the folder does not hold as CSV.
csv_dir = os.path.join(work, "csv")
os.makedirs(csv_dir, exist_ok=True)
for i, package in enumerate(tables):
    if i % 3 != 0:
        table = file_table(package)
        if table:
            with open(os.path.join(csv_dir, f"{package}.csv"), "wb") as f:
                f.write(table)


def soffice(batch, number, target, outdir, infilter=None):
    profile = f"file://{work}/profile-{number}"
    command = ["soffice", f"-env:UserInstallation={profile}", "--headless", "--norestore"]
    if infilter:
        command.append(f"--infilter={infilter}")
    command += ["--convert-to", target, "--outdir", outdir, *batch]
    subprocess.run(command, capture_output=True, timeout=1800)


lo_jobs = []
csvs = sorted(os.path.join(csv_dir, n) for n in os.listdir(csv_dir))
for i, path in enumerate(csvs):
    lo_jobs.append((path, ("xlsx", "ods")[i % 2], f"{office}/{('xlsx', 'ods')[i % 2]}/packages",
                    "CSV:59,34,76,1"))
lo_in = os.path.join(work, "lo-in")
for name in sorted(os.listdir(lo_in)):
    target = "odt" if name.endswith(".docx") else "odp"
    lo_jobs.append((os.path.join(lo_in, name), target, f"{office}/{target}/libreoffice", None))
groups = {}
for src, target, outdir, infilter in lo_jobs:
    groups.setdefault((target, outdir, infilter), []).append(src)
batches = []
for (target, outdir, infilter), srcs in sorted(groups.items(), key=lambda g: g[0][:2]):
    os.makedirs(outdir, exist_ok=True)
    step = max(1, (len(srcs) + 1) // 2)
    for n in range(0, len(srcs), step):
        batches.append((srcs[n:n + step], target, outdir, infilter))
with concurrent.futures.ThreadPoolExecutor(min(jobs, len(batches) or 1)) as pool:
    list(pool.map(lambda b: soffice(b[1][0], b[0], b[1][1], b[1][2], b[1][3]), enumerate(batches)))
note("libreoffice documents", len(lo_jobs))
for base, dirs, names in os.walk(office):
    for name in names:
        written.append(os.path.relpath(os.path.join(base, name), out))

# Files the program skips: pictures and empty files.
pictures = []
for p in walk("/usr/share", (".png", ".jpg")):
    if os.path.getsize(p) >= 2048 and not p.startswith("/usr/share/doc/"):
        pictures.append(("images/" + p[len("/usr/share/"):], p))
note("images", take(pictures, quota("images")))
for i in range(quota("empty")):
    folder, ext = (("notes", ".txt"), ("python-src/scratch", ".py"), ("data/logs", ".log"),
                   ("kernel-doc/drafts", ".md"))[i % 4]
    put(f"{folder}/empty-{i:03d}{ext}", b"", allow_empty=True)

# What the folder holds, on one line, and with MANIFEST=FILE every file's size
# and checksum and the packages it came from, to compare a rebuild with.
files, total, per_ext = [], 0, {}
for base, dirs, names in os.walk(out):
    for name in names:
        path = os.path.join(base, name)
        files.append(os.path.relpath(path, out))
        total += os.path.getsize(path)
        ext = os.path.splitext(name)[1].lstrip(".") or "(none)"
        per_ext[ext] = per_ext.get(ext, 0) + 1
exts = ", ".join(f"{e} {n}" for e, n in sorted(per_ext.items(), key=lambda item: (-item[1], item[0])))
print(f"{size}: {len(files)} files, {total / 1e6:.1f} MB ({total} bytes); {exts}")
if os.environ.get("MANIFEST"):
    with open(os.environ["MANIFEST"], "w") as f:
        for rel in sorted(files):
            path = os.path.join(out, rel)
            with open(path, "rb") as g:
                digest = hashlib.sha1(g.read()).hexdigest()
            f.write(f"{os.path.getsize(path)}\t{digest}\t{rel}\n")
        f.write("".join(f"package\t{p[0]}\t{p[1]}\n" for p in packages))
print(f"{time.monotonic() - started:.0f} s in all", flush=True)
PYTHON
