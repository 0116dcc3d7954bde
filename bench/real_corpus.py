#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds an index of real text for bench_search.

The documents come from text that the system ships: reStructuredText, HTML,
plain text and manual pages (gzip-compressed files are read decompressed),
named on the command line as folders or files, or found from installed
packages with --packages (their files as dpkg -L lists them). Identical texts
are taken once. When more documents are asked for than there are files, the
texts are cut at line ends into documents of log-normally distributed length
(median 6 kB, as office documents run), so that no text is used twice.

  real_corpus.py --cache DIR --documents N [--packages PKG ...] [SOURCE ...]

DIR must not exist; it gets the database file where the program, run with
HOME=DIR, looks for it, with the program's schema and N documents (or as many
as the texts give), and the marker bench_search --real looks for.
"""

import argparse
import gzip
import hashlib
import math
import os
import random
import sqlite3
import subprocess
import sys

EXTENSIONS = (".rst", ".txt", ".html", ".md", ".xml")


def package_files(packages):
    files = []
    for package in packages:
        listed = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=False)
        files.extend(line for line in listed.stdout.splitlines() if os.path.isfile(line))
    return files


def source_files(sources):
    for source in sources:
        if os.path.isfile(source):
            yield source
            continue
        for root, _dirs, names in os.walk(source):
            for name in sorted(names):
                yield os.path.join(root, name)


def is_text_name(path):
    name = path[:-3] if path.endswith(".gz") else path
    base = os.path.basename(name)
    # Manual pages: name.section, the section a digit.
    section = base.rsplit(".", 1)[-1] if "." in base else ""
    return name.endswith(EXTENSIONS) or (path.endswith(".gz") and section[:1].isdigit())


def read_text(path):
    try:
        if path.endswith(".gz"):
            with gzip.open(path, "rb") as f:
                data = f.read()
        else:
            with open(path, "rb") as f:
                data = f.read()
    except (OSError, EOFError, gzip.BadGzipFile):
        return None
    text = data.decode("utf-8", errors="ignore")
    return text if text.strip() else None


def pieces(text, rng, median):
    """Cuts a text at line ends into pieces of log-normal length."""
    out = []
    start = 0
    while start < len(text):
        want = int(min(max(rng.lognormvariate(math.log(median), 1.0), 300), 400_000))
        end = min(len(text), start + want)
        if end < len(text):
            line_end = text.find("\n", end)
            end = len(text) if line_end < 0 else line_end + 1
        piece = text[start:end]
        if piece.strip():
            out.append(piece)
        start = end
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--documents", type=int, required=True)
    parser.add_argument("--packages", nargs="*", default=[])
    parser.add_argument("--seed", type=int, default=20261221)
    parser.add_argument("sources", nargs="*")
    args = parser.parse_args()
    if os.path.exists(args.cache):
        sys.exit(f"{args.cache} exists already")
    data_dir = os.path.join(args.cache, ".local", "share", "ORV_Search")
    os.makedirs(data_dir)

    paths = sorted(set(p for p in package_files(args.packages) + list(source_files(args.sources))
                       if is_text_name(p)))
    seen = set()
    texts = []
    for path in paths:
        text = read_text(path)
        if text is None:
            continue
        digest = hashlib.sha1(text.encode("utf-8")).digest()
        if digest in seen:
            continue
        seen.add(digest)
        name = os.path.basename(path[:-3] if path.endswith(".gz") else path)
        texts.append((name, text))
    total = sum(len(t) for _, t in texts)
    print(f"{len(texts)} distinct texts, {total / 1e6:.1f} M characters", file=sys.stderr)

    rng = random.Random(args.seed)
    rng.shuffle(texts)
    documents = []
    if len(texts) >= args.documents:
        documents = texts[: args.documents]
    else:
        # The median that cuts the texts into about as many pieces as wanted
        # (a log-normal with sigma 1 has its mean at 1.65 x the median).
        median = max(300.0, total / args.documents / 1.65)
        for name, text in texts:
            parts = pieces(text, rng, median) if len(text) > median else [text]
            stem, dot, extension = name.rpartition(".")
            for i, part in enumerate(parts):
                part_name = name if len(parts) == 1 else f"{stem or extension}_{i + 1}{dot}{extension}"
                documents.append((part_name, part))
        rng.shuffle(documents)
        documents = documents[: args.documents]

    db = sqlite3.connect(os.path.join(data_dir, "orv_index.db"))
    db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS documents USING fts5(filename, path, content);")
    db.execute("CREATE TABLE IF NOT EXISTS folders ( path TEXT PRIMARY KEY, alias TEXT );")
    db.execute("INSERT INTO folders VALUES ('/srv/handbuch', 'handbuch')")
    with db:
        db.executemany(
            "INSERT INTO documents (filename, path, content) VALUES (?, ?, ?)",
            # Paths are unique, so that a benchmark can tell the documents apart.
            ((name, f"/srv/handbuch/{i // 1000:03d}/{i % 1000:03d}/{name}", text)
             for i, (name, text) in enumerate(documents)),
        )
    db.close()
    with open(os.path.join(args.cache, "complete"), "w", encoding="utf-8") as marker:
        marker.write("real\n")
    size = sum(len(t) for _, t in documents)
    print(f"{len(documents)} documents, {size / 1e6:.1f} M characters", file=sys.stderr)


if __name__ == "__main__":
    main()
