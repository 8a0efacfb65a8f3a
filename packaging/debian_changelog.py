#!/usr/bin/env python3
"""Writes CHANGES.md's entries as a Debian changelog, the form the package's
/usr/share/doc/velmora/changelog.gz takes.

Usage: debian_changelog.py CHANGES.md MAINTAINER EPOCH OUT
EPOCH (seconds) dates every entry, so the file depends on its inputs alone.
"""
import email.utils
import re
import sys
import textwrap


def entries(text):
    """(version, [bullet text]) for each "## VERSION" section, newest first."""
    out = []
    for block in re.split(r"^## ", text, flags=re.M)[1:]:
        head, _, body = block.partition("\n")
        bullets = []
        for item in re.split(r"^- ", body, flags=re.M)[1:]:
            bullets.append(" ".join(item.split()).replace("`", ""))
        out.append((head.strip(), bullets))
    return out


def main():
    changes, maintainer, epoch, out = sys.argv[1:5]
    date = email.utils.formatdate(int(epoch), usegmt=False).replace("-0000", "+0000")
    lines = []
    for version, bullets in entries(open(changes, encoding="utf-8").read()):
        lines.append(f"velmora ({version}) unstable; urgency=medium")
        lines.append("")
        for bullet in bullets:
            wrapped = textwrap.wrap(bullet, 76)
            lines.append("  * " + wrapped[0])
            lines.extend("    " + w for w in wrapped[1:])
        lines.append("")
        lines.append(f" -- {maintainer}  {date}")
        lines.append("")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
