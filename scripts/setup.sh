#!/usr/bin/env bash
# Shared by ./run and ./test: installs the Debian packages that are missing, then configures and
# builds a tree. Source it; do not run it.

VELMORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The packages every build needs; a script adds its own with VELMORA_EXTRA_PACKAGES.
VELMORA_PACKAGES=(cmake g++ make pkg-config libgtest-dev zlib1g-dev libxml2-dev
  qt6-base-dev fonts-dejavu-core desktop-file-utils help2man man-db shared-mime-info
  libglib2.0-bin git)

# The packages of "$@" that are not installed, one a line (one dpkg-query call for all of them).
velmora_missing_packages() {
  local installed
  installed="$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "$@" 2>/dev/null |
    awk '$2 == "ii" { print $1 }')" || true
  local pkg
  for pkg in "$@"; do
    # dpkg-query names a package asked for with its architecture (wine32:i386) without it.
    if ! grep -qxF "${pkg%%:*}" <<<"$installed"; then
      printf '%s\n' "$pkg"
    fi
  done
}

velmora_install_packages() {
  local missing
  mapfile -t missing < <(velmora_missing_packages "$@")
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
}

# velmora_build DIR [cmake options...]: configures DIR when needed and builds it. A build that
# succeeds leaves DIR/.velmora-built, dated when it began, for ./run to tell that DIR is current.
velmora_build() {
  local dir="$1"
  shift
  velmora_install_packages "${VELMORA_PACKAGES[@]}" ${VELMORA_EXTRA_PACKAGES[@]+"${VELMORA_EXTRA_PACKAGES[@]}"}
  mkdir -p "$dir"
  touch "$dir/.velmora-built.new"
  cmake -S "$VELMORA_ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
  mv -f "$dir/.velmora-built.new" "$dir/.velmora-built"
}
