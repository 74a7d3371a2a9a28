#!/usr/bin/env bash
# Builds the wlroots screen-cast portal backend from Debian's source package with
# scripts/portal-backend-shm-only.patch applied, and prints the path of the program.
#
# Debian's build refuses to start a screen cast when the compositor offers no GPU buffer
# format, which is always the case under software rendering (headless test machines, CI).
# The patch lets it cast from shared-memory buffers alone.
#
# The result is cached in $LUMO_DEPS_CACHE (default ~/.cache/lumo-deps), in a folder named
# after the installed package's version and the patch's checksum: a second run builds nothing.
#   usage: build-portal-backend.sh [--cached-only]
#     --cached-only  print the cached program's path, or fail, without building anything
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
patch=$here/portal-backend-shm-only.patch
pkg=xdg-desktop-portal-wlr
cache_root=${LUMO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumo-deps}

version=$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null || true)
[ -n "$version" ] || { echo "build-portal-backend: $pkg is not installed" >&2; exit 1; }
key="$pkg-${version//[^A-Za-z0-9.+~-]/_}-$(sha256sum "$patch" | cut -c1-12)"
out=$cache_root/$key
program=$out/xdg-desktop-portal-wlr
if [ -x "$program" ]; then echo "$program"; exit 0; fi
[ "${1:-}" = "--cached-only" ] && { echo "build-portal-backend: not built yet ($out)" >&2; exit 1; }

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)

# Source lines: apt-get source and build-dep need deb-src entries for the archive the
# machine already installs from. Add them beside the existing ones, once.
have_src() { grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; }
if ! have_src; then
  list=/etc/apt/sources.list.d/lumo-deb-src.sources
  echo "build-portal-backend: adding deb-src lines in $list" >&2
  tmp=$(mktemp)
  # deb822 files: repeat each stanza of Debian's archive with Types: deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$list" ] || continue
    awk 'BEGIN{RS=""; ORS="\n\n"} /URIs:[^\n]*debian/ && /Types:[^\n]*deb/ {sub(/Types:[^\n]*/, "Types: deb-src"); print}' "$f" >>"$tmp"
  done
  # one-line format: the same lines with deb-src.
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list >"$tmp.list"
    [ -s "$tmp.list" ] && $sudo cp "$tmp.list" /etc/apt/sources.list.d/lumo-deb-src.list
    rm -f "$tmp.list"
  fi
  [ -s "$tmp" ] && $sudo cp "$tmp" "$list"
  rm -f "$tmp"
  have_src || { echo "build-portal-backend: found no Debian archive to add deb-src lines for" >&2; exit 1; }
  $sudo "${apt[@]}" update >&2
fi

# dpkg-dev carries dpkg-source, which apt-get source needs to unpack.
$sudo "${apt[@]}" install -y --no-install-recommends dpkg-dev patch >&2
$sudo "${apt[@]}" build-dep -y --no-install-recommends "$pkg=$version" >&2

work=$(mktemp -d -t portal-backend-XXXX)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get -q source --download-only "$pkg=$version" >&2 && dpkg-source -x --no-check ./*.dsc src >&2)
patch -d "$work/src" -p1 --forward <"$patch" >&2
meson setup "$work/build" "$work/src" --buildtype=release -Dman-pages=disabled >&2
ninja -C "$work/build" xdg-desktop-portal-wlr >&2

mkdir -p "$cache_root"
staged=$(mktemp -d "$cache_root/.staging-XXXX")
cp "$work/build/xdg-desktop-portal-wlr" "$staged/"
cp "$patch" "$staged/applied.patch"
echo "$version" >"$staged/version"
# Another run may have finished first: the rename makes whichever lands first the result.
mv -T "$staged" "$out" 2>/dev/null || rm -rf "$staged"
echo "$program"
