#!/usr/bin/env bash
# mksetup's CMake package from a throwaway prefix, in a mingw-w64 program's project made here: its
# setup programs from mksetup_add_setup_program and from cpack run under Wine (in an X display)
# and open the program in the extraction folder.
# Usage: downstream_test.sh SOURCE-TREE BUILD-TREE
set -u
. "$(dirname "$0")/installed_checks.sh"
source_tree=$1 tree=$2
work=$(realpath "$(mktemp -d "$tree/downstream-test.XXXXXX")")
export WINEPREFIX=$work/wineprefix
trap '"$source_tree/cmake/wine-prefix.sh" stop; rm -rf "$work"' EXIT

if ! cmake --install "$tree" --prefix "$work/prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install $tree failed"
  finish
fi

project=$work/project
mkdir -p "$project"
cat >"$project/hello.c" <<'CODE'
#include <stdio.h>
#include <windows.h>
int main(void) {
  char directory[MAX_PATH] = {0};
  FILE* note = fopen("hello-ran.txt", "w");
  GetCurrentDirectoryA(sizeof(directory), directory);
  return note && fprintf(note, "hello.exe ran in %s\n", directory) > 0 && fclose(note) == 0 ? 0 : 1;
}
CODE
echo "Hello, read me." >"$project/readme.txt"
cat >"$project/CMakeLists.txt" <<'CODE'
cmake_minimum_required(VERSION 3.20)
project(hello VERSION 1.2.3 LANGUAGES C)
find_package(mksetup CONFIG REQUIRED)
add_executable(hello hello.c)
set(stage ${CMAKE_BINARY_DIR}/stage)
add_custom_command(TARGET hello POST_BUILD COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:hello> ${CMAKE_SOURCE_DIR}/readme.txt ${stage}/)
mksetup_add_setup_program(hello_setup DIRECTORY ${stage} LAUNCH hello.exe STUB 64
  VERSION "ProductName=Hello" DEPENDS hello)
install(TARGETS hello RUNTIME DESTINATION .)
install(FILES readme.txt DESTINATION .)
set(CPACK_PACKAGE_VENDOR "Hello Makers")
set(CPACK_MKSETUP_LAUNCH hello.exe)
set(CPACK_MKSETUP_STUB 64)
include(MksetupCPack)
include(CPack)
CODE

build=$work/build
if cmake -S "$project" -B "$build" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc \
     -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" 2>&1 &&
   cmake --build "$build" >"$work/build.log" 2>&1; then
  "$work/prefix/bin/mksetup" list "$build/hello_setup.exe" >"$work/list.log" 2>&1 || fail "list failed: $(cat "$work/list.log")"
  grep -q 'hello.exe' "$work/list.log" && grep -q 'readme.txt' "$work/list.log" ||
    fail "hello_setup.exe does not carry hello.exe and readme.txt: $(cat "$work/list.log")"
  cmake --build "$build" >"$work/rebuild.log" 2>&1
  ! grep -q 'Packing' "$work/rebuild.log" || fail "nothing changed, yet the setup program was packed again"
  touch "$project/hello.c"
  cmake --build "$build" >"$work/touched.log" 2>&1
  grep -q 'Packing' "$work/touched.log" || fail "hello changed, yet the setup program was not packed again"
else
  cat "$work/configure.log" "$work/build.log"
  fail "the downstream project did not build"
fi

cpacked=$build/hello-1.2.3-win64.exe
(cd "$build" && cpack) >"$work/cpack.log" 2>&1 || fail "cpack failed: $(cat "$work/cpack.log")"
version_texts=$(wrestool -x --raw -t 16 "$cpacked" 2>/dev/null | tr -d '\0')
for text in "ProductNamehello" "CompanyNameHello Makers" "FileVersion1.2.3.0" "ProductVersion1.2.3.0"; do
  [[ "$version_texts" == *"$text"* ]] || fail "the cpack program's version block lacks $text"
done

# cpack_refuses LAUNCH EXPECTED: with CPACK_MKSETUP_LAUNCH as LAUNCH, cpack fails saying EXPECTED.
cpack_refuses() {
  sed "s/^set(CPACK_MKSETUP_LAUNCH .*/set(CPACK_MKSETUP_LAUNCH \"$1\")/" "$build/CPackConfig.cmake" >"$work/refused.cmake"
  (cd "$build" && cpack --config "$work/refused.cmake") >"$work/refused.log" 2>&1 && fail "cpack with launch \"$1\" succeeded"
  grep -qF -- "$2" "$work/refused.log" || fail "cpack with launch \"$1\" did not say \"$2\": $(cat "$work/refused.log")"
}
cpack_refuses "" "mksetup: CPACK_MKSETUP_LAUNCH is not set"
cpack_refuses missing.exe "missing.exe: is not one of the files"

# A fresh prefix per run of this test; each program's extraction folder is looked for in it.
"$source_tree/cmake/wine-prefix.sh" start || fail "the Wine prefix did not start"
extraction_folder() { find "$WINEPREFIX/drive_c/users" -maxdepth 6 -type d -name '{93BE7657-D655-425A-8E7A-F7D9392A5939}'; }
for program in "$build/hello_setup.exe" "$cpacked"; do
  rm -rf "$(extraction_folder)"
  /usr/lib/wine/wine64 "$program" >"$work/run.log" 2>&1
  rc=$?
  [ $rc -eq 18 ] || fail "$(basename "$program") ended with $rc, not 18"
  # The setup program does not wait for what it opens; the note proves that it ran.
  for ((wait = 0; wait < 300; wait++)); do
    folder=$(extraction_folder)
    [ -n "$folder" ] && [ -s "$folder/hello-ran.txt" ] && break
    sleep 0.1
  done
  tr -d '\r' <"$folder/hello-ran.txt" 2>/dev/null | grep -q '^hello.exe ran in .*{93BE7657-D655-425A-8E7A-F7D9392A5939}$' ||
    fail "$(basename "$program") did not open hello.exe in the extraction folder"
done

# Refusals at configure time, with the message that names what is wrong.
configure_refuses() {
  local name=$1 expected=$2 body=$3 prefix=${4:-$work/prefix}
  mkdir -p "$work/$name"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(p LANGUAGES NONE)\nfind_package(mksetup CONFIG REQUIRED)\n%s\n' \
    "$body" >"$work/$name/CMakeLists.txt"
  cmake -S "$work/$name" -B "$work/$name/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/$name.log" 2>&1 &&
    fail "$name: configuring succeeded"
  tr -s ' \n' ' ' <"$work/$name.log" | grep -qF -- "$expected" || fail "$name: no \"$expected\" in: $(cat "$work/$name.log")"
}
cp -r "$work/prefix" "$work/stubless"
rm "$work/stubless/share/mksetup/setup64.exe"
configure_refuses missing_stub "mksetup: $work/stubless/share/mksetup/setup64.exe is missing" "" "$work/stubless"
configure_refuses no_directory "DIRECTORY is required" "mksetup_add_setup_program(s LAUNCH a.exe)"
configure_refuses unknown_keyword 'unknown argument "STUBB;64"' "mksetup_add_setup_program(s DIRECTORY d LAUNCH a.exe STUBB 64)"

finish "a project found mksetup in a prefix and made setup programs with it and with cpack that ran under Wine"
