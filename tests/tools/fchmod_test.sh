#!/usr/bin/env bash
# velmora-cli on a file system without permission bits: fchmod fails (preloaded SHIM) with
# ENOSYS, EPERM or ENOTSUP, and every output and side-file copy is written all the same; another
# failure (EIO) still fails the write, with no stray file.
#   fchmod_test.sh SHIM VELMORA_CLI MAP
set -euo pipefail
shim="$1" cli="$2" map="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The sanitizer build's runtime must come first among the preloaded libraries; it need not here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
failed=0
for err in ENOSYS EPERM ENOTSUP EIO; do
  dir="$work/$err"
  mkdir -p "$dir"
  cp "$map" "$dir/desert.bms"
  printf 'wac' >"$dir/desert.wac"
  status=0
  (cd "$dir" && FCHMOD_ERRNO="$err" LD_PRELOAD="$shim" "$cli" --yes desert.bms >"$dir.out" 2>&1) ||
    status=$?
  if [ "$err" = EIO ]; then
    expected="velmora-cli: KW_desert.bms: Cannot create file. Input/output error"
    if [ "$status" != 1 ] || [ "$(head -1 "$dir.out")" != "$expected" ] ||
      [ "$(ls -A "$dir")" != "$(printf 'desert.bms\ndesert.wac')" ]; then
      echo "fchmod_test: $err: status $status, $(head -3 "$dir.out"), files: $(ls -A "$dir")" >&2
      failed=1
    fi
  elif [ "$status" != 0 ] || [ ! -f "$dir/KW_desert.bms" ] || [ "$(cat "$dir/KW_desert.wac" 2>/dev/null)" != wac ]; then
    echo "fchmod_test: $err: status $status, $(head -3 "$dir.out"), files: $(ls -A "$dir")" >&2
    failed=1
  fi
done
exit "$failed"
