#!/usr/bin/env python3
"""Fails when a folder includes a folder above it: every "folder/..." include of a source file must
name its own folder or one of the folders below it."""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
# Each folder and the folders it may include besides itself.
BELOW = {
    "data": set(),
    "core": {"data"},
    "mission": {"core", "data"},
    "project": {"core", "data"},
    "batch": {"mission", "project", "core", "data"},
    "cli": {"batch", "mission", "project", "core", "data"},
    "ui": {"batch", "mission", "project", "core", "data"},
    "app": {"ui", "batch", "mission", "project", "core", "data"},
    "win": {"ui", "batch", "mission", "project", "core", "data"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)

bad = []
for folder, allowed in BELOW.items():
    for source in sorted((ROOT / folder).glob("*.[ch]*")):
        for included in INCLUDE.findall(source.read_text(encoding="latin-1")):
            if included != folder and included not in allowed:
                bad.append(f"{source.relative_to(ROOT)} includes {included}/")
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
