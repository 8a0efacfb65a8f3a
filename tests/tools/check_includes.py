#!/usr/bin/env python3
"""Holds the floors of the house: every "folder/..." include of a source file must name its own
folder or one the table below lets it use.
  platform/           the ground floor: includes nothing of ours;
  core/               what a converter stands on: platform/ and data/ only;
  mission/, project/  the converters: core/ and platform/ only;
  batch/              the batch: core/ and platform/, and a converter only in its format table
                      (batch/formats.cpp);
  cli/, ui/           the front ends: batch/, core/ and platform/ (and ui/);
  app/, win/          the windows: ui/, batch/, core/ and platform/.
Fails too when a source outside platform/ asks which system it is built for (#if on _WIN32,
__linux__, ...): that is the platform layer's."""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
CONVERTERS = {"mission", "project"}
FRONT = {"batch", "core", "platform"}
# Each folder and the folders it may include besides itself.
BELOW = {
    "data": set(),
    "platform": set(),
    "core": {"platform", "data"},
    "mission": {"core", "platform"},
    "project": {"core", "platform"},
    "batch": {"core", "platform"},
    "cli": FRONT,
    "ui": FRONT,
    "app": FRONT | {"ui"},
    "win": FRONT | {"ui"},
}
# The one source of a folder that may include more: the format table names every converter.
ALSO = {"batch/formats.cpp": CONVERTERS}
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
        name = source.relative_to(ROOT).as_posix()
        for included in INCLUDE.findall(source.read_text(encoding="latin-1")):
            if included != folder and included not in allowed | ALSO.get(name, set()):
                bad.append(f"{name} includes {included}/")
for folder in PORTABLE:
    for source in sources(folder):
        for match in SYSTEM_TEST.finditer(source.read_text(encoding="latin-1")):
            bad.append(f"{source.relative_to(ROOT)} asks for {match.group(1)}; platform/ does")
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
