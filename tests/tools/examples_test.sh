#!/usr/bin/env bash
# examples_test.sh MAKE_EXAMPLES VELMORA_CLI EXAMPLES_DIR: the maps in examples/ are those the
# map builders make (tests/tools/make_examples.cpp), byte for byte, and converting them all
# (velmora-cli --yes examples/*, what ./run examples/* does when the question is answered OK)
# shows and writes what the README promises.
set -euo pipefail
make_examples="$(realpath "$1")"
cli="$(realpath "$2")"
examples="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

"$make_examples" "$work/made"
for made in "$work/made"/*; do
  cmp -s "$made" "$examples/$(basename "$made")" ||
    fail "examples/$(basename "$made") is not what make_examples makes"
done
for kept in "$examples"/*; do
  name="$(basename "$kept")"
  case "$name" in KW_*) continue ;; esac  # outputs of an earlier ./run examples/*
  [ -e "$work/made/$name" ] || fail "examples/$name is not made by make_examples"
done

mkdir "$work/try"
cp "$work/made"/* "$work/try/"
cd "$work"
status=0
"$cli" --yes try/* >out.txt 2>err.txt </dev/null || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
cat >want-out.txt <<'OUT'
try/canyon.bms
Nothing changed !!!
the Map still original !!
do you want nevertheless save this Map with a KW_xxxx Name ?              
-> OK

wrote try/KW_canyon.bms
wrote try/KW_desert.npz (+2 side files)
skipped try/desert.til: not a map (.til)
skipped try/desert.wac: not a map (.wac)
try/ridge.npj
NO TAVU Map !

try/ridge.npj

Done !!

3 replaced
OUT
cat >want-err.txt <<'ERR'
refused    try/ridge.npj: NO TAVU Map !
5 files: 2 written, 1 refused, 2 skipped
ERR
# The question's own text holds a CR LF; its exact bytes are the save tests' concern.
tr -d '\r' <out.txt >out-lf.txt
diff -u want-out.txt out-lf.txt >&2 || fail "stdout differs"
diff -u want-err.txt err.txt >&2 || fail "stderr differs"
for output in KW_canyon.bms KW_desert.npz KW_desert.wac KW_desert.til; do
  [ -s "try/$output" ] || fail "no $output"
done
[ ! -e try/KW_ridge.npj ] || fail "the refused map was written"
cmp -s try/desert.wac try/KW_desert.wac || fail "the side file copy differs"

[ "$failures" -eq 0 ] && echo "examples_test: examples/ as made and as promised"
exit "$((failures > 0))"
