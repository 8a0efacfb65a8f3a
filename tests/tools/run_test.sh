#!/usr/bin/env bash
# run_test.sh SOURCE_DIR: ./run with no display says in one line that no window can open and how
# to convert on the terminal, exits with status 1, and sets up and builds nothing (its copy here
# sits beside a scripts/setup.sh that leaves a mark when sourced).
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$1/run" "$work/run"
echo 'touch "$VELMORA_TEST_MARK"; velmora_build() { :; }' >"$work/scripts/setup.sh"
export VELMORA_TEST_MARK="$work/sourced"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$work/run" >"$work/out" 2>"$work/err" || status=$?
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
[ ! -s "$work/out" ] || fail "stdout: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "stderr is not one line: $(cat "$work/err")"
grep -q "no window can open" "$work/err" || fail "stderr does not say no window can open"
grep -qF "./run FILE..." "$work/err" || fail "stderr does not point to ./run FILE..."
[ ! -e "$work/sourced" ] || fail "it set up or built something first"
[ "$failures" -eq 0 ] && echo "run_test: $(cat "$work/err")"
exit "$((failures > 0))"
