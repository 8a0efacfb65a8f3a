#!/usr/bin/env python3
"""Runs an earlier and a later velmora-cli over the cases diff_corpus.py wrote and reports every
difference a user could see.

  compare_outputs.py OLD_CLI NEW_CLI CASES_DIR [--jobs N] [--only TEXT] [--modes yes,no,...]
                     [--new-args=ARGS] [--out RESULTS.json]

Every run starts from a fresh copy of its case at the same path, so the paths in messages agree.
Compared: the exit status; stdout, in --json modes without the per-file ops (File, Outcome,
FileFailed) that only the later program prints; stderr; and every file the run leaves behind (name,
kind, link target, bytes, permission bits). A failure's message is compared after the earlier
shapes are rewritten into today's "PATH: what". A packed output whose text fills more than one
deflate block is compared by its header and unpacked text (its stream is only required to be
complete and valid), since the block-wise stream differs from one deflate call. Where the later
program prints Outcome ops, their outputs must be exactly the files the run wrote or would write;
and the later program's dry runs must foresee its real runs (each "replaces", no copy onto a file
that is there by then, the same files written).
Differences that a deliberate change explains are listed apart (EXPECTED). Exit status 1 when any
other difference was found."""
import argparse
import codecs
import difflib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import threading
import zlib
from concurrent.futures import ThreadPoolExecutor

BLOCK = 128 << 10
ADDED_OPS = {"File", "Outcome", "FileFailed"}
MODES = {
    "yes": ["--json", "--yes"],
    "no": ["--json", "--no"],
    "ask": ["--json"],  # no terminal on stdin: answered with Cancel
    "dry": ["--json", "--dry-run", "--yes"],
    "dryno": ["--json", "--dry-run", "--no"],
    "plain": ["--dry-run", "--yes"],
}
LARGE = 4 << 20  # cases this big run in the yes and dry modes only
LARGE_MODES = {"yes", "dry"}

# Cases (patterns of their names) whose outputs differ on purpose from those of 16ddebe; the last
# ones (and the whitespace cases: a text that holds more than blanks keeps all its blanks) from
# those of 9567cb1 too.
EXPECTED = {
    "batch_collision": "two inputs shortened to one output: the later one is refused",
    "batch_long_names": "two inputs shortened to one output: the later one is refused",
    "name_utf8_cut": "a UTF-8 name is shortened between characters",
    "name_unreadable": "outputs take the permission bits of their input",
    "side_mode": "outputs and copies take the permission bits of their source",
    "side_symlink": "a side file that is a symbolic link is not copied",
    "side_upper_ext": "side files are found in any letter case of their extension",
    "name_dir_given": "the usage text lists the newer options",
    "xv?1?_ws_combos_(any_dtd|mixed_dtd|preserve)": "kept whitespace between two CDATA sections no longer loses the second",
    "xv?1?_ws_combos(_elem_dtd|_nested|_root)?":
        "two CDATA sections are written as two, never joined; a text keeps the blanks at its ends",
    "v1_size_(300m|huge|max)": "a packed project may declare at most 256 MiB of text",
    "xv?1?_(err_error_long_utf8_line|esc_utf8_nchar)":
        "a parse error's source line is shown in the program's code page, cut after 40 characters",
    "batch_(twice_spelled|repeats_interleaved)|rtree_mixed_args":
        "a dry run knows a file named again under another spelling",
    "x_((attr|cdata|comment|text)_(9999999|10000001)|(attr_)?name_len_50001|depth_(257|300|object_256))":
        "a valid project past libxml2's own bounds (10 MB at once, 50,000-letter names, 256 levels) is converted",
    "x_depth_2000": "the program's own bound on nesting (1024 levels) refuses it in its own words",
    "(enc|encv0)_(ANSI_X3.4-1968|ASCII|Big5|EUC-JP|EUC-KR|GB2312|GBK|ISO-2022-JP|TIS-620|us-ascii|"
    "windows-125[37])|"
    "(npj|v0|v1)_cp1252_unassigned|xv?1?_err_bad_cp1252":
        "a byte the declared encoding has no character for is a parse error where it stands",
    "(npj|v0|v1)_utf7_billion|rtree_many":
        "entities that come to a thousand bytes are read, as libxml2 2.14 reads them",
    "batch_side_as_input|name_controls":
        "a file named that is not there is reported before the batch whatever its name (status 1)",
}
# A dry run reads each input as it is on disk, so it cannot foresee an input that an earlier output of
# the same batch would replace (a link to that output).
DRY_RUN_BLIND = re.compile(r"output_as_input")
# The internal subset's notations come out in an order that changes from run to run.
UNSTABLE = re.compile(r"notation")

# Earlier failure messages, rewritten into today's shape.
OLD_SHAPES = [
    (re.compile(r'(Error reading file|Cannot open file|Cannot create file) "([^"]*)"\. '), r"\2: \1. "),
    (re.compile(r"(\S+)(?<!data) is damaged: "), r"\1: packed data is damaged: "),
]


def old_shape(text):
    for pattern, replacement in OLD_SHAPES:
        text = pattern.sub(replacement, text)
    return text


def snapshot(root):
    """Every entry below root: (kind, link target or bytes, permission bits)."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                found[rel] = ("link", os.readlink(path), None)
            elif stat.S_ISDIR(st.st_mode):
                found[rel] = ("dir", None, stat.S_IMODE(st.st_mode))
            else:
                with open(path, "rb") as f:
                    found[rel] = ("file", f.read(), stat.S_IMODE(st.st_mode))
    return found


def unpack(data):
    """(header, text, stream complete) of a packed project, None for any other bytes."""
    kinds = {b"1ZPN": 524, b"0ZPN": 12}
    header = kinds.get(data[:4])
    if header is None or len(data) < header + 2:
        return None
    inflater = zlib.decompressobj()
    try:
        text = inflater.decompress(data[header:])
    except zlib.error as e:
        return (data[:header], None, str(e))
    return (data[:header], text, inflater.eof and not inflater.unused_data)


def remove(path):
    if os.path.lexists(path):
        subprocess.run(["chmod", "-R", "u+rwx", path], check=False)
        shutil.rmtree(path)


def run(cli, case_dir, scratch, options):
    remove(scratch)
    os.makedirs(os.path.dirname(scratch), exist_ok=True)
    subprocess.run(["cp", "-a", case_dir, scratch], check=True)  # keeps links, hard links and modes
    os.remove(os.path.join(scratch, "args"))
    with open(os.path.join(case_dir, "args"), encoding="utf-8", errors="surrogateescape") as f:
        args = [line.rstrip("\n") for line in f if line.rstrip("\n")]
    try:
        done = subprocess.run([cli] + options + args, cwd=scratch, capture_output=True, timeout=600,
                              stdin=subprocess.DEVNULL)
        result = (done.returncode, done.stdout, done.stderr)
    except subprocess.TimeoutExpired:
        result = ("timeout", b"", b"")
    left = snapshot(scratch)
    remove(scratch)
    return result, left


def json_lines(out):
    """The lines both programs print, with each failure's message set apart."""
    kept, failures = [], []
    for line in out.decode("utf-8", "replace").splitlines():
        try:
            op = json.loads(line)
        except ValueError:
            kept.append(line)
            continue
        if op.get("op") in ADDED_OPS:
            continue
        if op.get("op") == "Failure":
            failures.append(op.get("message"))
            line = '{"op":"Failure"}'
        kept.append(line)
    return kept, failures


def compare_files(old, new):
    found, notes = [], []
    for rel in sorted(set(old) | set(new)):
        a, b = old.get(rel), new.get(rel)
        if a is None or b is None:
            found.append("%s only in %s" % (rel, "old" if b is None else "new"))
        elif a[0] != b[0]:
            found.append("%s: %s against %s" % (rel, a[0], b[0]))
        elif a[0] == "link":
            if a[1] != b[1]:
                found.append("%s: links to %s against %s" % (rel, a[1], b[1]))
        else:
            if a[2] != b[2]:
                found.append("%s: mode %o against %o" % (rel, a[2], b[2]))
            if a[0] == "file" and a[1] != b[1]:
                found += compare_bytes(rel, a[1], b[1], notes)
    return found, notes


def compare_bytes(rel, a, b, notes):
    ua, ub = unpack(a), unpack(b)
    if ua and ub and ua[1] is not None:
        if ub[1] is None:
            return ["%s: the new stream does not inflate: %s" % (rel, ub[2])]
        if ua[0] != ub[0]:
            return ["%s: packed headers differ" % rel]
        if ua[1] != ub[1]:
            return ["%s: unpacked texts differ (%d against %d bytes)" % (rel, len(ua[1]), len(ub[1]))]
        if not ub[2]:
            return ["%s: the new stream is cut short or followed by other bytes" % rel]
        if len(ub[1]) <= BLOCK:
            return ["%s: a text of one block (%d bytes) but other packed bytes" % (rel, len(ub[1]))]
        notes.append("%s: %d bytes of text in blocks, same text" % (rel, len(ub[1])))
        return []
    n = min(len(a), len(b))
    first = next((i for i in range(n) if a[i] != b[i]), n)
    return ["%s: bytes differ (%d against %d bytes, first at %d)" % (rel, len(a), len(b), first)]


def _cp1252_for_bad_bytes(error):
    bad = error.object[error.start:error.end]
    return bad.decode("cp1252", errors="replace"), error.end


codecs.register_error("cp1252-fallback", _cp1252_for_bad_bytes)


def shown(rel):
    """A file name as the programs print it: UTF-8 sequences kept, other bytes read as windows-1252."""
    return os.fsencode(rel).decode("utf-8", errors="cp1252-fallback")


def outcome_check(out, left, case_dir, dry, scratch):
    """The Outcome ops must name exactly the files the run wrote (or, dry, would write)."""
    def rel(path):
        return os.path.relpath(os.path.normpath(os.path.join(scratch, path)), scratch)
    listed, would, seen = set(), set(), False
    for line in out.decode("utf-8", "replace").splitlines():
        try:
            op = json.loads(line)
        except ValueError:
            continue
        if op.get("op") == "Outcome":
            seen = True
            listed |= {rel(p) for p in op.get("outputs", [])}
        elif op.get("op") in ("WouldWrite", "WouldCopy"):
            would.add(rel(op["path"]))
    if not seen:
        return []
    before = snapshot(case_dir)
    made = would if dry else {shown(p) for p in left if p != "args" and before.get(p) != left[p]}
    if listed != made:
        return ["Outcome outputs %s, but the run %s %s" % (sorted(listed), "would write" if dry else "wrote",
                                                          sorted(made))]
    return []


def dry_run_check(out, case_dir, scratch, answer):
    """A dry run must foresee the real run: each "replaces" right, no copy onto a file that is
    there by then, and the same files in the end."""
    def rel(path):
        return os.path.relpath(os.path.normpath(os.path.join(scratch, path)), scratch)
    before = snapshot(case_dir)
    there = {shown(p) for p, e in before.items() if e[0] != "dir"}
    foreseen, found = set(), []
    for line in out.decode("utf-8", "replace").splitlines():
        try:
            op = json.loads(line)
        except ValueError:
            continue
        if op.get("op") == "WouldWrite":
            target = rel(op["path"])
            if bool(op.get("replaces")) != (target in there):
                found.append("dry run: %s %s" % ("would replace" if op.get("replaces") else "would write", op["path"]))
            there.add(target)
            foreseen.add(target)
        elif op.get("op") == "WouldCopy":
            target = rel(op["path"])
            if target in there:
                found.append("dry run: would copy onto %s, which is there by then" % op["path"])
            there.add(target)
            foreseen.add(target)
    (_, _, _), left = run(A.new, case_dir, scratch, ["--json", answer])
    made = {shown(p) for p in left if p != "args" and before.get(p) != left[p]}
    if foreseen != made and not found:
        found.append("dry run foresaw %s, the run wrote %s" % (sorted(foreseen), sorted(made)))
    return found


def check(case, mode, options_old, options_new, scratch):
    case_dir = os.path.join(A.cases, case)
    (rc_o, out_o, err_o), left_o = run(A.old, case_dir, scratch, options_old)
    (rc_n, out_n, err_n), left_n = run(A.new, case_dir, scratch, options_new)
    found = []
    if rc_o != rc_n:
        found.append("exit status %s against %s" % (rc_o, rc_n))
    if "--json" in options_old:
        ko, fo = json_lines(out_o)
        kn, fn = json_lines(out_n)
        if ko != kn:
            hunks = [h for h in difflib.SequenceMatcher(None, ko, kn, autojunk=False).get_opcodes()
                     if h[0] != "equal"]
            for _, i1, i2, j1, j2 in hunks[:4]:
                found.append("stdout old[%d:%d] %s | new[%d:%d] %s" % (i1, i2, ko[i1:i2][:3], j1, j2, kn[j1:j2][:3]))
        if [old_shape(m) for m in fo] != fn:
            found.append("failure messages %r against %r" % (fo, fn))
        if err_o != err_n:
            found.append("stderr %r against %r" % (err_o[-300:], err_n[-300:]))
        found += outcome_check(out_n, left_n, case_dir, "--dry-run" in options_new, scratch)
        if "--dry-run" in options_new and rc_n == 0 and not DRY_RUN_BLIND.search(case):
            found += dry_run_check(out_n, case_dir, scratch, "--no" if "--no" in options_new else "--yes")
    else:
        if out_o != out_n:
            lo, ln = out_o.decode("latin1").splitlines(), out_n.decode("latin1").splitlines()
            i = next((i for i in range(min(len(lo), len(ln))) if lo[i] != ln[i]), min(len(lo), len(ln)))
            found.append("stdout line %d: %r against %r" % (i, lo[i] if i < len(lo) else None,
                                                            ln[i] if i < len(ln) else None))
        if old_shape(err_o.decode("latin1")) != err_n.decode("latin1"):
            found.append("stderr %r against %r" % (err_o[-300:], err_n[-300:]))
    file_found, notes = compare_files(left_o, left_n)
    return dict(case=case, mode=mode, rc=[rc_o, rc_n], found=found + file_found, notes=notes)


def main():
    global A
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("cases")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--only", default="", help="only the cases whose name holds this text")
    ap.add_argument("--modes", default="yes,no,ask,dry,dryno",
                    help="plain (the terminal text of a dry run) is left out by default: it gained lines")
    ap.add_argument("--new-args", default="", help="options given to the new program only")
    ap.add_argument("--out", help="write every result as JSON here")
    ap.add_argument("--work", default=None, help="scratch folder (default: a temporary one)")
    A = ap.parse_args()
    A.old, A.new, A.cases = (os.path.abspath(p) for p in (A.old, A.new, A.cases))
    import tempfile
    work = A.work or tempfile.mkdtemp(prefix="velmora-compare-")
    jobs = []
    for case in sorted(c for c in os.listdir(A.cases) if A.only in c):
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(os.path.join(A.cases, case))
                   for f in fs if not os.path.islink(os.path.join(d, f)))
        jobs += [(case, m) for m in A.modes.split(",") if size <= LARGE or m in LARGE_MODES]
    lock = threading.Lock()
    slots = list(range(A.jobs))

    def one(job):
        with lock:
            slot = slots.pop()
        try:
            case, mode = job
            return check(case, mode, MODES[mode], A.new_args.split() + MODES[mode],
                         os.path.join(work, str(slot), case))
        finally:
            with lock:
                slots.append(slot)

    results, unexpected, expected = [], 0, 0
    with ThreadPoolExecutor(A.jobs) as pool:
        for r in pool.map(one, jobs):
            results.append(r)
            if not r["found"]:
                continue
            if any(re.fullmatch(p, r["case"]) for p in EXPECTED) or UNSTABLE.search(r["case"]):
                expected += 1
                continue
            unexpected += 1
            if unexpected <= 40:
                print("DIFF %s [%s] %s" % (r["case"], r["mode"], "; ".join(r["found"])[:1500]), flush=True)
            elif unexpected == 41:
                print("... (the rest in --out)", flush=True)
    shutil.rmtree(work, ignore_errors=True)
    if A.out:
        with open(A.out, "w") as f:
            json.dump(results, f, indent=1, default=lambda b: b.decode("latin1"))
    print("%d runs: %d with unexplained differences, %d with expected ones:\n  %s" %
          (len(results), unexpected, expected, "\n  ".join("%s: %s" % kv for kv in sorted(EXPECTED.items()))))
    sys.exit(1 if unexpected else 0)


if __name__ == "__main__":
    main()
