#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails when a relative link or picture in a Markdown file of the repository leads
nowhere: the file it names is missing, or the heading its #anchor names is
not in that file (anchors made as GitHub makes them from headings). Links to
other sites are not followed.

Usage: tools/check-links.py
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose_lines(text):
    """The lines outside fenced code blocks, inline code blanked out."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"`[^`]*`", lambda m: " " * len(m.group(0)), line)


def anchors(path):
    """The anchors of the headings of the Markdown file at path."""
    found, seen = set(), {}
    with open(path, encoding="utf-8") as f:
        text = f.read()
    fenced = False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if fenced or not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def documents():
    """The repository's Markdown files: git's list, or where git is missing (a
    fresh machine given a copy) the tree's, but for the build folders."""
    try:
        listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard", "*.md"], cwd=ROOT, check=True,
                                capture_output=True).stdout.decode().split("\0")
        return [name for name in listed if name]
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, subfolders, names in os.walk(ROOT):
            subfolders[:] = [d for d in subfolders
                             if d != ".git" and not (folder == ROOT and d.startswith("build"))]
            found += [os.path.relpath(os.path.join(folder, n), ROOT)
                      for n in names if n.endswith(".md")]
        return sorted(found)


def main():
    files = documents()
    if not files:
        print("tools/check-links.py: no documents found", file=sys.stderr)
        return 1
    broken = 0
    for name in filter(None, files):
        source = os.path.join(ROOT, name)
        with open(source, encoding="utf-8") as f:
            text = f.read()
        for number, line in prose_lines(text):
            for match in LINK.finditer(line):
                target = match.group(1)
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(source), path)) \
                    if path else source
                problem = None
                if not os.path.exists(resolved):
                    problem = f"{path} does not exist"
                elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                    problem = f"{os.path.relpath(resolved, ROOT)} has no heading #{anchor}"
                if problem:
                    print(f"{name}:{number}: link {target}: {problem}", file=sys.stderr)
                    broken += 1
    if broken:
        print(f"{broken} link(s) lead nowhere", file=sys.stderr)
        return 1
    print("Every relative link in the documents leads somewhere")
    return 0


if __name__ == "__main__":
    sys.exit(main())
