#!/usr/bin/env python3
"""Every path that docs/architecture.md names exists, so a rename that forgets the map fails.

A name in backticks counts as a path when it holds a slash or ends like a source file. Paths are read
from the repository's root, from src/ (the map names modules' files as "capture/capture.cpp") and, for
a bare file name, anywhere in the tree; a `*` matches as in a shell glob. Placeholders (<preset>, …)
are not paths.
usage: map_paths.py [REPO_ROOT] [MAP]"""
import fnmatch
import os
import re
import subprocess
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
doc = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "docs", "architecture.md")
suffixes = (".cpp", ".h", ".ts", ".tsx", ".mjs", ".js", ".cmake", ".md", ".sh", ".txt", ".in")

tracked = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard"],
                         capture_output=True, text=True, check=True).stdout.split()
# Folders count as named when a tracked file lies below them.
folders = {os.path.dirname(p) for p in tracked}
for f in list(folders):
    while f:
        f = os.path.dirname(f)
        folders.add(f)
known = set(tracked) | folders


def candidates(name):
    name = name.rstrip("/")
    if "/" not in name:
        return [p for p in known if fnmatch.fnmatch(os.path.basename(p), name)]
    out = []
    for base in ("", "src/", "ui/"):
        pattern = base + name
        out += [p for p in known if fnmatch.fnmatch(p, pattern)]
    return out


def names(text):
    for line_no, line in enumerate(text.splitlines(), 1):
        for token in re.findall(r"`([^`]+)`", line):
            token = token.strip()
            if " " in token or "<" in token or "…" in token or "(" in token or token.startswith(("-", "http")):
                continue
            if not re.fullmatch(r"[A-Za-z0-9_.*/-]+", token):
                continue
            if "/" in token or token.endswith(suffixes):
                yield line_no, token


def main():
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    checked, missing = 0, []
    for line_no, token in names(text):
        checked += 1
        if not candidates(token):
            missing.append((line_no, token))
    for line_no, token in missing:
        print(f"{os.path.relpath(doc, root)}:{line_no}: `{token}` names nothing in the tree")
    print(f"map paths: {checked} checked, {len(missing)} missing")
    return 1 if missing or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
