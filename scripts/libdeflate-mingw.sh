#!/usr/bin/env bash
# Builds, once per machine, the static libdeflate of Debian 12 (the release the native packer links)
# for both mingw-w64 targets, so that the Linux and the Windows packer of one release write the same
# bytes. The source comes from Debian's source package through a private apt state, leaving the
# host's apt sources untouched, and is built with its own Makefile.
#   scripts/libdeflate-mingw.sh ensure   builds what is missing and prints the folder
#   scripts/libdeflate-mingw.sh path     prints the folder, or fails if it is not complete
# The folder, /var/cache/selfextract/libdeflate-HASH (SETUP_LIBDEFLATE_CACHE moves the base), holds
# i686/ and x86_64/, each with libdeflatestatic.lib and libdeflate.h; it is named after a hash of this
# script, so a changed recipe makes a new one, and counts as whole only with a marker written last.
set -eu
base=${SETUP_LIBDEFLATE_CACHE:-/var/cache/selfextract}
recipe=$(sha256sum "$0" | cut -c1-16)
cache=$base/libdeflate-$recipe
marker=$cache/complete
lock=$base/libdeflate.lock
mirror=http://deb.debian.org/debian
version=1.14

fail() { echo "libdeflate-mingw: $*" >&2; exit 1; }

fetch_source() {
  local apt=$cache/apt
  mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$cache/src"
  echo "deb-src $mirror bookworm main" >"$apt/sources.list"
  local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt" -o "Dir::Cache::archives=$apt/archives"
              -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" -qq update >>"$cache.log" 2>&1 || return 1
  (cd "$cache/src" && apt-get "${opts[@]}" -qq source "libdeflate=$version-1" >>"$cache.log" 2>&1) || return 1
  rm -rf "$apt"
}

# The library alone: its Makefile names the Windows archive libdeflatestatic.lib.
build_arch() {
  local arch=$1 tree
  tree=$(find "$cache/src" -maxdepth 1 -type d -name "libdeflate-$version*" | head -n 1)
  [ -n "$tree" ] || return 1
  rm -rf "$cache/build-$arch" && cp -a "$tree" "$cache/build-$arch"
  make -C "$cache/build-$arch" -j2 CC="$arch-w64-mingw32-gcc" AR="$arch-w64-mingw32-ar" \
    libdeflatestatic.lib >>"$cache.log" 2>&1 || return 1
  mkdir -p "$cache/$arch"
  cp "$cache/build-$arch/libdeflatestatic.lib" "$cache/build-$arch/libdeflate.h" "$cache/$arch/"
  rm -rf "$cache/build-$arch"
}

make_cache() {
  echo "libdeflate-mingw: building libdeflate $version for mingw-w64 in $cache (once; log: $cache.log)" >&2
  rm -rf --one-file-system "$cache" "$cache.log"
  mkdir -p "$cache" || fail "cannot create $cache"
  command -v dpkg-source >/dev/null || fail "dpkg-dev is missing (scripts/install-deps.sh installs it)"
  fetch_source || fail "could not fetch Debian's libdeflate $version source; see $cache.log"
  for arch in i686 x86_64; do
    build_arch "$arch" || fail "building libdeflate for $arch failed; see $cache.log"
  done
  rm -rf "$cache/src"
  echo "$recipe" >"$marker"
}

is_ready() { [ -f "$marker" ] && [ -f "$cache/i686/libdeflatestatic.lib" ] && [ -f "$cache/x86_64/libdeflatestatic.lib" ]; }

case "${1:-}" in
  path)
    is_ready || fail "no mingw-w64 libdeflate in $cache; build it with: $0 ensure"
    echo "$cache"
    ;;
  ensure)
    mkdir -p "$base" && exec 9>"$lock" || fail "cannot create $lock"
    flock -x 9
    is_ready || make_cache
    echo "$cache"
    ;;
  *) echo "usage: $0 ensure|path" >&2; exit 2 ;;
esac
