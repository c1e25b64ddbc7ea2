#!/usr/bin/env bash
# Makes the Debian package of the packer, BUILD/package/mksetup_VERSION_amd64.deb (BUILD is build/
# unless named): mksetup built natively as a release without sanitizers, with the shipped 32-bit
# stub of BUILD/win32 and the 64-bit twin of BUILD/win64, each built first as scripts/test.sh
# builds it. Also makes the Windows release, BUILD/package/mksetup-VERSION-windows.zip: the 32-bit
# mksetup.exe with the two stubs where it finds them by default. Prints the zip's path, then the
# package's path last.
# Usage: scripts/package.sh [BUILD]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
mkdir -p "${1:-build}"
build_root=$(realpath "${1:-build}")

# build DIR TARGETS CMAKE-ARGUMENT...; a Windows tree that exists keeps how it was configured.
build() {
  local dir=$1 targets=$2; shift 2
  if [ ! -f "$dir/CMakeCache.txt" ] || [ "$dir" = "$build_root/package" ]; then
    cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { tail -n 40 "$dir.configure.log"; exit 1; }
  fi
  # $targets splits into its words on purpose.
  cmake --build "$dir" -j "$jobs" --target $targets >"$dir.build.log" 2>&1 || { tail -n 40 "$dir.build.log"; exit 1; }
}

build "$build_root/win32" setup_stub -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
build "$build_root/win32" mksetup
build "$build_root/win64" setup_stub -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The installed packer finds its stubs relative to itself, so it carries no path of this machine.
# It is built with Debian's hardening flags, all of them (immediate binding included), which map
# the source folder away as well.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
build "$build_root/package" "mksetup mksetup_man_page mksetup_changelog" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DSETUP_SANITIZE=OFF -DSETUP_TESTS=OFF \
  -DMKSETUP_BUILD_TREE_STUB= -DMKSETUP_STUB_32="$build_root/win32/src/shell/setup.exe" \
  -DMKSETUP_STUB_64="$build_root/win64/src/shell/setup.exe"

# The Windows release unpacks into one folder laid out as an install prefix: mksetup.exe in bin\
# finds its stubs in share\mksetup\ without --stub.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_root/package/CMakeCache.txt")
release=mksetup-$version-windows
stage=$build_root/package/windows-zip
rm -rf "$stage" "$build_root/package/$release.zip"
mkdir -p "$stage/$release/bin" "$stage/$release/share/mksetup"
i686-w64-mingw32-strip -o "$stage/$release/bin/mksetup.exe" "$build_root/win32/tools/mksetup.exe"
cp "$build_root/win32/src/shell/setup.exe" "$stage/$release/share/mksetup/setup.exe"
cp "$build_root/win64/src/shell/setup.exe" "$stage/$release/share/mksetup/setup64.exe"
cp README.md LICENSE "$stage/$release/"
if [ -f packaging/copyright ]; then cp packaging/copyright "$stage/$release/"; fi
(cd "$stage" && zip -q -X -r "$build_root/package/$release.zip" "$release")
echo "$build_root/package/$release.zip"

rm -f "$build_root"/package/mksetup_*.deb
(cd "$build_root/package" && cpack -G DEB) >"$build_root/package.cpack.log" 2>&1 ||
  { tail -n 40 "$build_root/package.cpack.log"; exit 1; }
ls "$build_root"/package/mksetup_*.deb
