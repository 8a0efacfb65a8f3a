#!/usr/bin/env bash
# install_test.sh BUILD_DIR: cmake --install of a built tree into a folder of its own holds the
# programs, the manual pages (which man renders without a warning), the desktop entry, the MIME
# file, the icons and the documents, and nothing else; the installed MIME file and icons then
# pass mime_test.sh.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$work/usr" >/dev/null
(cd "$work/usr" && find . -type f | sed 's|^\./||' | sort) >"$work/files.txt"
sort >"$work/want.txt" <<'FILES'
bin/velmora
bin/velmora-cli
share/applications/velmora.desktop
share/doc/velmora/changelog.gz
share/doc/velmora/copyright
share/icons/hicolor/48x48/mimetypes/application-x-tavu-mission.png
share/icons/hicolor/48x48/mimetypes/application-x-tavu-packed-project.png
share/icons/hicolor/48x48/mimetypes/application-x-tavu-project.png
share/icons/hicolor/64x64/apps/velmora.png
share/icons/hicolor/scalable/apps/velmora.svg
share/icons/hicolor/scalable/mimetypes/application-x-tavu-mission.svg
share/icons/hicolor/scalable/mimetypes/application-x-tavu-packed-project.svg
share/icons/hicolor/scalable/mimetypes/application-x-tavu-project.svg
share/man/man1/velmora-cli.1.gz
share/man/man1/velmora.1.gz
share/mime/packages/velmora.xml
FILES
diff -u "$work/want.txt" "$work/files.txt" >&2 || fail "the installed files differ"

for program in velmora velmora-cli; do
  page="$work/usr/share/man/man1/$program.1.gz"
  [ -f "$page" ] || continue
  text="$(LC_ALL=C MANWIDTH=200 man --warnings -l "$page" 2>"$work/man-warnings.txt")"
  [ ! -s "$work/man-warnings.txt" ] || fail "man $program: $(cat "$work/man-warnings.txt")"
  # The page is the program's own help: every option it lists is in it.
  for option in $("$work/usr/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "man $program lacks $option"
  done
  zcat "$page" | grep -qF "\"$("$work/usr/bin/$program" --version)\"" || fail "man $program: no version"
done
desktop-file-validate "$work/usr/share/applications/velmora.desktop" || fail "the desktop entry"

"$here/mime_test.sh" "$work/usr/share/mime/packages/velmora.xml" "$work/usr/share/icons/hicolor" ||
  fail "mime_test.sh on the installed files"
[ "$failures" -eq 0 ] && echo "install_test: the installation is whole"
exit "$((failures > 0))"
