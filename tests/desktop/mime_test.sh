#!/usr/bin/env bash
# mime_test.sh MIME_XML ICON_DIR: the MIME file as shared-mime-info's own tools read it. It is
# compiled with update-mime-database into a folder of its own, and gio, looking only there and at
# the system's database, must tell each map kind by its name and, renamed, by its first bytes: a
# project with and without an XML declaration and a UTF-8 byte-order mark, both packed kinds, a
# mission. Plain XML and a text that only mentions the root element further on stay what they
# are. Each type must have its own icon in ICON_DIR (the hicolor theme's mimetypes folders).
set -euo pipefail
mime_xml="$1"
icon_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/share/mime/packages" "$work/home" "$work/maps"
cp "$mime_xml" "$work/share/mime/packages/velmora.xml"
export XDG_DATA_DIRS="$work/share:/usr/share" XDG_DATA_HOME="$work/home"
update-mime-database "$work/share/mime"

failures=0
type_of() {
  gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
}
expect() {  # expect TYPE FILE
  local got
  got="$(type_of "$2")"
  if [ "$got" != "$1" ]; then
    echo "FAILED: $(basename "$2"): $got, expected $1" >&2
    failures=$((failures + 1))
  fi
}

bom=$'\xef\xbb\xbf'
decl='<?xml version="1.0" encoding="ISO-8859-1"?>'
project='<NILE_PROJECT><MISSION_NAME>Oasis</MISSION_NAME></NILE_PROJECT>'
cd "$work/maps"
printf '%s\r\n' "$project" >bare
printf '%s\r\n%s\r\n' "$decl" "$project" >declared
printf '%s%s\r\n' "$bom" "$project" >bom-bare
printf '%s%s\r\n%s\r\n' "$bom" "$decl" "$project" >bom-declared
printf '%s\r\n<!-- made by hand -->\r\n%s\r\n' "$decl" "$project" >commented
printf '1ZPN\x10\x00\x00\x00' >packed-v1 && head -c 516 /dev/zero >>packed-v1
printf '0ZPN\x10\x00\x00\x00\x00\x00\x00\x00\x78\x9c' >packed-v0
printf 'BMS\x13Oasis' >mission && head -c 611 /dev/zero >>mission
printf '%s\r\n<OTHER_ROOT/>\r\n' "$decl" >plain-xml
{ printf 'notes\n'; head -c 2000 /dev/zero | tr '\0' ' '; printf '<NILE_PROJECT>\n'; } >far-text

# By content: the maps renamed to names that say nothing.
for f in bare declared bom-bare bom-declared commented; do
  expect application/x-tavu-project "$f"
done
expect application/x-tavu-packed-project packed-v1
expect application/x-tavu-packed-project packed-v0
expect application/x-tavu-mission mission
expect application/xml plain-xml
expect text/plain far-text

# By name: the same files under their own extensions, in either letter case, and files whose
# bytes say nothing.
cp declared oasis.npj && cp bom-bare OASIS.NPJ
cp packed-v1 oasis.npz && cp packed-v0 OASIS.NPZ
cp mission oasis.bms && cp mission OASIS.BMS
for f in unknown.npj unknown.npz unknown.bms; do printf '\x00\x01\x02\xff damaged' >"$f"; done
for f in oasis.npj OASIS.NPJ unknown.npj; do expect application/x-tavu-project "$f"; done
for f in oasis.npz OASIS.NPZ unknown.npz; do expect application/x-tavu-packed-project "$f"; done
for f in oasis.bms OASIS.BMS unknown.bms; do expect application/x-tavu-mission "$f"; done

# One icon per type of the MIME file, found where the theme looks for the type's icon name.
for type in $(grep -o '<mime-type type="[^"]*"' "$mime_xml" | sed 's/.*type="\(.*\)"/\1/'); do
  icon="${type/\//-}"
  for file in "$icon_dir/scalable/mimetypes/$icon.svg" "$icon_dir/48x48/mimetypes/$icon.png"; do
    if [ ! -s "$file" ]; then
      echo "FAILED: no icon $file for $type" >&2
      failures=$((failures + 1))
    fi
  done
done

[ "$failures" -eq 0 ] && echo "mime_test: all map kinds recognised"
exit "$((failures > 0))"
