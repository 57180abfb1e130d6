#!/usr/bin/env python3
"""Fails when src/README.md names a file or folder of the repository that is not there.

Every text in backticks that starts with src/, tests/, bench/, frontend/, scripts/ or
tools/ is a path relative to the repository's root: a file, or a folder when it ends in
"/". A "*" in it, and a placeholder in angle brackets ("<id>"), stand for any part of one
name; such a path must match at least one entry. A text with a space in it is no path
(a command line, say) and is skipped, as is anything outside backticks.

Usage: check-source-map.py [MAP [ROOT]]   (default: src/README.md of the repository
above this script's folder, and that repository)
Each missing path is printed with its line ("src/README.md:12: src/audio/gone.h"); the
exit status is 1 when one is missing, else 0.
"""
import glob
import os
import re
import sys

PREFIXES = ("src/", "tests/", "bench/", "frontend/", "scripts/", "tools/")
CODE = re.compile(r"`([^`\n]+)`")
PLACEHOLDER = re.compile(r"<[^<>/]*>")


def named_paths(text):
    """(line number, path) of every path the map names, in order."""
    for number, line in enumerate(text.splitlines(), 1):
        for match in CODE.finditer(line):
            candidate = match.group(1).strip()
            if candidate.startswith(PREFIXES) and " " not in candidate:
                yield number, candidate


def exists(root, path):
    folder = path.endswith("/")
    pattern = PLACEHOLDER.sub("*", path.rstrip("/"))
    if "*" not in pattern:
        full = os.path.join(root, pattern)
        return os.path.isdir(full) if folder else os.path.exists(full)
    hits = glob.glob(os.path.join(root, pattern))
    return any(os.path.isdir(hit) for hit in hits) if folder else bool(hits)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, ".."))
    map_file = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src", "README.md")
    try:
        with open(map_file, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        print(f"cannot read the map {map_file}: {e.strerror}")
        return 1
    shown = os.path.relpath(map_file, root) if os.path.abspath(map_file).startswith(root + os.sep) else map_file
    missing = []
    count = 0
    for number, path in named_paths(text):
        count += 1
        if not exists(root, path):
            missing.append(f"{shown}:{number}: {path}")
    for line in missing:
        print(line)
    if missing:
        print(f"{len(missing)} of the {count} paths named in {shown} do not exist")
        return 1
    print(f"{shown}: all {count} paths named exist")
    return 0


if __name__ == "__main__":
    sys.exit(main())
