#!/usr/bin/env python3
"""Every test of the build tree has a time limit, so that a hang fails it by name.

Usage: time_limits_test.py BUILD_DIR
"""
import json
import subprocess
import sys

listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=sys.argv[1], check=True,
                         capture_output=True, text=True).stdout
missing = [test["name"] for test in json.loads(listing)["tests"]
           if not any(p["name"] == "TIMEOUT" for p in test.get("properties", []))]
for name in missing:
    print(f"{name}: no TIMEOUT")
sys.exit(1 if missing else 0)
