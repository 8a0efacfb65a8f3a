# Sourced by bench/run and bench/floors after scripts/setup.sh.
# reference_cli REV: the path of velmora-cli built from a clean export of the git revision REV,
# built once into bench/reference/REV/; empty (with a warning) when it cannot be had.
reference_cli() {
  local rev="$1" dir="$VELMORA_ROOT/bench/reference/$1"
  if [ ! -x "$dir/build/bin/velmora-cli" ]; then
    echo "Building velmora-cli of $rev in $dir" >&2
    rm -rf "$dir/src"
    mkdir -p "$dir/src"
    if git -C "$VELMORA_ROOT" archive "$rev" | tar -x -C "$dir/src"; then
      cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release \
        -DVELMORA_BUILD_APP=OFF -DVELMORA_BUILD_TESTS=OFF >/dev/null &&
        cmake --build "$dir/build" -j 8 --target velmora-cli >/dev/null ||
        echo "warning: velmora-cli of $rev does not build; it is left out" >&2
    else
      echo "warning: no revision $rev here; it is left out" >&2
    fi
  fi
  if [ -x "$dir/build/bin/velmora-cli" ]; then echo "$dir/build/bin/velmora-cli"; fi
}
