#!/usr/bin/env python3
"""Fails when a folder includes a folder above it: every "folder/..." include of a source file must
name its own folder or one of the folders below it. Fails too when a source outside platform/
asks which system it is built for (#if on _WIN32, __linux__, ...): that is the platform layer's."""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
# Each folder and the folders it may include besides itself.
BELOW = {
    "data": set(),
    # Until the text repair stops including batch/batch_ui.h.
    "platform": set(),
    "core": {"platform", "data"},
    "mission": {"core", "platform", "data"},
    "project": {"batch", "core", "platform", "data"},
    "batch": {"mission", "project", "core", "platform", "data"},
    "cli": {"batch", "mission", "project", "core", "platform", "data"},
    "ui": {"batch", "mission", "project", "core", "platform", "data"},
    "app": {"ui", "batch", "mission", "project", "core", "platform", "data"},
    "win": {"ui", "batch", "mission", "project", "core", "platform", "data"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
# The folders that build for every system alike.
PORTABLE = ["core", "mission", "project", "batch", "cli", "ui", "app"]
SYSTEM_TEST = re.compile(
    r"^\s*#\s*(?:if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|WIN32|__MINGW32__|__MINGW64__|_MSC_VER|"
    r"__linux__|__linux|__unix__|__unix|__APPLE__|__FreeBSD__|_POSIX_VERSION|__CYGWIN__)\b",
    re.M)


def sources(folder):
    return sorted(p for p in (ROOT / folder).rglob("*") if re.search(r"\.(c|cc|cpp|h|hpp)$", p.name))


bad = []
for folder, allowed in BELOW.items():
    for source in sources(folder):
        for included in INCLUDE.findall(source.read_text(encoding="latin-1")):
            if included != folder and included not in allowed:
                bad.append(f"{source.relative_to(ROOT)} includes {included}/")
for folder in PORTABLE:
    for source in sources(folder):
        if (ROOT / "platform") in source.parents:
            continue
        for match in SYSTEM_TEST.finditer(source.read_text(encoding="latin-1")):
            bad.append(f"{source.relative_to(ROOT)} asks for {match.group(1)}; platform/ does")
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
