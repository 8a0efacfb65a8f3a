#!/usr/bin/env python3
"""readme_text_test.py README.md: README.txt, as the Windows zip holds it, begins with how to start
on Windows and leaves the technical details to the README of the source."""
import os
import re
import subprocess
import sys
import tempfile

readme = sys.argv[1]
maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                     "readme_text.py")
with tempfile.TemporaryDirectory() as work:
    out = os.path.join(work, "README.txt")
    subprocess.run([sys.executable, maker, "--user", readme, out], check=True)
    text = open(out, "rb").read().decode("utf-8-sig").replace("\r\n", "\n")
lines = text.split("\n")
start = "\n".join(lines[:40])
failures = []
# Within its first 40 lines: how to start, where the outputs go, Options, Results, the refusal
# a user meets first and where to see why, and --register.
for needed in ["velmora.exe", "Double-click", "Drop maps", "folders", "KW_", "File > Options",
               "File > Results", "NO TAVU Map !", "--register", "--unregister"]:
    if needed not in start:
        failures.append(f"the first 40 lines do not say {needed!r}")
for section in ["Start here on Windows", "Window", "On the terminal", "Bad input", "Windows"]:
    if section not in lines:
        failures.append(f"no section {section!r}")
if lines.index("On the terminal") < lines.index("Window"):
    failures.append("the terminal comes before the window")
# The technical details stay in the README of the source.
technical = re.compile(r'"op"|SIGPIPE|SIGTERM|SIGHUP|ulimit|cgroup|O_TMPFILE|RLIMIT|\.tmp\b|'
                       r'WriteConsoleW|MapViewOfFile|libxml2|scripts/|cmake')
for n, line in enumerate(lines, 1):
    if technical.search(line):
        failures.append(f"line {n} is a technical detail: {line.strip()}")
for failure in failures:
    print("FAILED:", failure, file=sys.stderr)
if not failures:
    print(f"readme_text_test: README.txt starts as it should ({len(lines)} lines)")
sys.exit(1 if failures else 0)
