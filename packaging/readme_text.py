#!/usr/bin/env python3
"""Turns the project's Markdown into the plain text (CR LF line ends) that the Windows zip holds.

Usage: readme_text.py [--user] IN.md OUT.txt

--user keeps only the user's part of the README, for the Windows zip: what Velmora does, how to
start on Windows, the window, the terminal program with its examples, bad input and what differs
on Windows, leaving out whatever is about building, testing or the source tree (a block that
names scripts/, tests/, ./test, a build folder, cmake and the like), what concerns the Qt window
alone, and the technical details a user of the programs does not need (the JSON lines, signals,
limits, temporary files, the system calls), which stay in the README. Without it the whole file
is converted (CHANGES.md).
"""
import re
import sys
import textwrap

WIDTH = 100  # a table wider than this has its last column wrapped

# The README's sections a user of the programs reads, in the order README.txt gives them; the
# untitled part before the first "##" heading comes first.
USER_SECTIONS = ["Start here on Windows", "Window", "On the terminal", "Bad input", "Windows"]
# A block naming any of these is about the source tree, not about using the programs.
DEVELOPER = re.compile(r"scripts/|tests?/|fuzz/|\./test|\./run|build/|build-\w+/|\bcmake\b|"
                       r"QtTest|make_icon|ARCHITECTURE|CTest|xdotool")
# A block about the Qt window alone (its options, its file dialog) says nothing to a user of the
# Windows programs the zip holds.
QT_ONLY = re.compile(r"\bQt\b")
# A block (or a table's row) naming any of these is a technical detail: the JSON lines, signals,
# limits, temporary files, the system's calls and libraries.
TECHNICAL = re.compile(r"\"op\"|\bSIG[A-Z]{3,}|\bsignal|ulimit|cgroup|RLIMIT|"
                       r"address space|affinity|O_TMPFILE|\.tmp\b|temporary|libxml2|iconv|"
                       r"\b[A-Z][a-z]+[A-Z]\w*W\b|\bmingw|\bDLLs?\b|fchmod|digest|\bjq\b|"
                       r"\bmmap|mapped|\\\\\?\\|nohup|kernel|pseudo-terminal|-j N")
# In "Bad input", what follows this is how the promises are tested.
TESTED = "How the promises are tested"


def blocks(lines):
    """Splits lines into blocks: a heading, a paragraph, a list item, a code block, a table."""
    out, cur, kind = [], [], None

    def close():
        nonlocal cur, kind
        if cur:
            out.append((kind, cur))
        cur, kind = [], None

    for line in lines:
        if not line.strip():
            if kind == "code":
                cur.append(line)
            else:
                close()
            continue
        if line.startswith("#"):
            close()
            out.append(("heading", [line]))
        elif line.startswith("    ") and kind in (None, "code"):
            kind = "code"
            cur.append(line)
        elif line.startswith("|"):
            if kind != "table":
                close()
                kind = "table"
            cur.append(line)
        elif re.match(r"^- ", line):
            close()
            kind = "item"
            cur.append(line)
        else:
            if kind == "code":
                close()
            if kind is None:
                kind = "para"
            cur.append(line)
    close()
    # Trailing blank lines of a code block are not part of it.
    return [(k, b if k != "code" else strip_tail(b)) for k, b in out]


def strip_tail(lines):
    while lines and not lines[-1].strip():
        lines = lines[:-1]
    return lines


def inline(text):
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\1", text)
    text = text.replace("\\|", "\x00")
    text = re.sub(r"`([^`]*)`", r"\1", text)
    return text.replace("\x00", "|").replace("▸", ">").replace("~/velmora/run", "velmora-cli")


def table(lines, drop=None):
    rows = []
    for n, line in enumerate(lines):
        if n > 0 and drop is not None and drop.search(line):
            continue
        cells = [inline(c.strip()) for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        if all(re.fullmatch(r":?-+:?", c) for c in cells):
            continue
        rows.append(cells)
    if len(rows) < 2:
        return []  # every row a technical detail: nothing left to show
    widths = [max(len(r[i]) for r in rows if i < len(r)) for i in range(len(rows[0]))]
    lead = sum(widths[:-1]) + 2 * (len(widths) - 1)
    widths[-1] = min(widths[-1], max(30, WIDTH - lead))
    out = []
    for n, r in enumerate(rows):
        last = textwrap.wrap(r[-1], widths[-1]) or [""]
        out.append("  ".join(c.ljust(widths[i]) for i, c in enumerate(r[:-1] + last[:1])).rstrip())
        out.extend(" " * (lead + 2) + more for more in last[1:])
        if n == 0:
            out.append("  ".join("-" * w for w in widths))
    return out


def render(kind, lines, user=False):
    if kind == "heading":
        level = len(lines[0]) - len(lines[0].lstrip("#"))
        title = inline(lines[0].lstrip("#").strip())
        return [title, ("=" if level == 1 else "-" if level == 2 else "~") * len(title)]
    if kind == "code":
        return [line.replace("~/velmora/run", "velmora-cli") for line in lines]
    if kind == "table":
        return table(lines, TECHNICAL if user else None)
    return inline("\n".join(lines)).split("\n")


def user_part(parsed):
    sections, current = {"": []}, ""
    for kind, lines in parsed:
        if kind == "heading" and lines[0].startswith("## "):
            current = lines[0][3:].strip()
            sections[current] = []
        sections[current].append((kind, lines))
    chosen = sections[""]
    for title in USER_SECTIONS:
        if title not in sections:
            sys.exit(f"readme_text.py: the README has no section \"{title}\"")
        for kind, lines in sections[title]:
            if title == "Bad input" and lines[0].startswith(TESTED):
                break
            chosen.append((kind, lines))
    kept = []
    for k, b in chosen:
        text = "\n".join(b)
        if k == "heading" or (k == "table" and not TECHNICAL.search(b[0])):
            kept.append((k, b))  # a table's rows are sifted as it is rendered
        elif not (DEVELOPER.search(text) or QT_ONLY.search(text) or TECHNICAL.search(text)):
            kept.append((k, b))
    # A heading left with nothing under it goes too.
    return [(k, b) for i, (k, b) in enumerate(kept)
            if k != "heading" or (i + 1 < len(kept) and kept[i + 1][0] != "heading") or
            b[0].startswith("## ")]


def main():
    args = sys.argv[1:]
    user = args[0] == "--user"
    if user:
        args = args[1:]
    source, target = args
    parsed = blocks(open(source, encoding="utf-8").read().splitlines())
    if user:
        parsed = user_part(parsed)
    out = []
    previous = None
    for kind, lines in parsed:
        shown = render(kind, lines, user)
        if not shown:
            continue
        if out and not (kind == "item" and previous == "item"):
            out.append("")
        out.extend(shown)
        previous = kind
    text = "\r\n".join(line.rstrip() for line in out) + "\r\n"
    # Notepad reads a text with a byte-order mark as UTF-8, one without as the ANSI code page.
    data = text.encode("utf-8")
    if not text.isascii():
        data = b"\xef\xbb\xbf" + data
    with open(target, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
