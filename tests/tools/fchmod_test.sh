#!/usr/bin/env bash
# velmora-cli on a file system without permission bits: fchmod fails (preloaded SHIM) with
# ENOSYS, EPERM or ENOTSUP, and every output and side-file copy is written all the same, whole and
# with the mode new files get there; another failure (EIO, EROFS) still fails the write, with no
# stray file, and so does a write that fails (a file-size limit).
#   fchmod_test.sh SHIM VELMORA_CLI MAP
set -euo pipefail
shim="$1" cli="$2" map="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The sanitizer build's runtime must come first among the preloaded libraries; it need not here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
# New files are made 0644, and the map and its side file are private: an output that took their
# bits would be 0600 and 0640.
umask 022
failed=0
complain() {
  echo "fchmod_test: $*" >&2
  failed=1
}
arrange() {
  mkdir -p "$1"
  cp "$map" "$1/desert.bms"
  printf 'wac' >"$1/desert.wac"
  chmod 600 "$1/desert.bms"
  chmod 640 "$1/desert.wac"
}
modes() {
  stat -c %a "$1/KW_desert.bms" "$1/KW_desert.wac" | tr '\n' ' '
}

# Where fchmod works, the outputs take the bits of their sources.
reference="$work/reference"
arrange "$reference"
(cd "$reference" && "$cli" --yes desert.bms >/dev/null 2>&1) || complain "reference run failed"
[ "$(modes "$reference")" = "600 640 " ] || complain "reference modes $(modes "$reference")"

for err in ENOSYS EPERM ENOTSUP EIO EROFS; do
  dir="$work/$err"
  arrange "$dir"
  status=0
  (cd "$dir" && FCHMOD_ERRNO="$err" LD_PRELOAD="$shim" "$cli" --yes desert.bms >"$dir.out" 2>&1) ||
    status=$?
  case "$err" in
    EIO | EROFS)
      reason="Input/output error"
      [ "$err" = EROFS ] && reason="Read-only file system"
      expected="velmora-cli: KW_desert.bms: Cannot create file. $reason"
      if [ "$status" != 1 ] || [ "$(head -1 "$dir.out")" != "$expected" ] ||
        [ "$(ls -A "$dir")" != "$(printf 'desert.bms\ndesert.wac')" ]; then
        complain "$err: status $status, $(head -3 "$dir.out"), files: $(ls -A "$dir")"
      fi
      ;;
    *)
      if [ "$status" != 0 ] || ! cmp -s "$dir/KW_desert.bms" "$reference/KW_desert.bms" ||
        [ "$(cat "$dir/KW_desert.wac" 2>/dev/null)" != wac ]; then
        complain "$err: status $status, $(head -3 "$dir.out"), files: $(ls -A "$dir")"
      elif [ "$(modes "$dir")" != "644 644 " ]; then
        complain "$err: modes $(modes "$dir"), not the file system's 644"
      fi
      ;;
  esac
done

# A write that fails still fails the run: past a file-size limit (SIGXFSZ ignored, so that the
# write fails with EFBIG) the output is not made, and nothing is left.
dir="$work/limit"
arrange "$dir"
status=0
(
  cd "$dir"
  trap '' XFSZ
  ulimit -f 1
  FCHMOD_ERRNO=ENOSYS LD_PRELOAD="$shim" "$cli" --yes desert.bms >"$dir.out" 2>&1
) || status=$?
if [ "$status" != 1 ] || ! grep -q "File too large" "$dir.out" ||
  [ "$(ls -A "$dir")" != "$(printf 'desert.bms\ndesert.wac')" ]; then
  complain "file-size limit: status $status, $(head -3 "$dir.out"), files: $(ls -A "$dir")"
fi
exit "$failed"
