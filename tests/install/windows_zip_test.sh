#!/usr/bin/env bash
# Reproducible bytes: two clones written at different times pack alike under SOURCE_DATE_EPOCH,
# and a malformed value is refused. The zip of scripts/package.sh: its 32-bit mksetup.exe packs
# under 32-bit Wine without --stub into the Linux packer's bytes, and the program made runs.
# Usage: windows_zip_test.sh SOURCE-TREE BUILD-ROOT VERSION
set -u
. "$(dirname "$0")/installed_checks.sh"
source_tree=$1 build_root=$2 version=$3
work=$(realpath "$(mktemp -d "$build_root/windows-zip-test.XXXXXX")")
trap 'rm -rf "$work"' EXIT
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

if ! bash "$source_tree/scripts/package.sh" "$build_root" >"$work/package.log" 2>&1; then
  cat "$work/package.log"
  fail "scripts/package.sh failed"
  finish
fi
zip=$(tail -n 2 "$work/package.log" | head -n 1)
[ "$(basename "$zip")" = "mksetup-$version-windows.zip" ] || fail "the release is named $(basename "$zip")"
unzip -q "$zip" -d "$work/x" || fail "unzip failed"
release=$work/x/mksetup-$version-windows
expected="./LICENSE ./README.md ./bin/mksetup.exe ./share/mksetup/setup.exe ./share/mksetup/setup64.exe"
[ -f "$source_tree/packaging/copyright" ] && expected="./LICENSE ./README.md ./bin/mksetup.exe ./copyright ./share/mksetup/setup.exe ./share/mksetup/setup64.exe"
[ "$(cd "$release" && find . -type f | sort | tr '\n' ' ')" = "$expected " ] ||
  fail "the release holds: $(cd "$release" && find . -type f | sort | tr '\n' ' ')"
[ "$(pe_machine "$release/bin/mksetup.exe")" = 014c ] || fail "bin/mksetup.exe is not for x86"
cmp -s "$release/share/mksetup/setup.exe" "$build_root/win32/src/shell/setup.exe" || fail "setup.exe is not the shipped stub"

linux=$build_root/package/tools/mksetup
stub=$release/share/mksetup/setup.exe
make_folder "$work/a"
cp "$build_root/win32/demo/welcome.exe" "$work/a/welcome.exe"
cp -r "$work/a" "$work/b"
find "$work/a" -exec touch -d '2026-03-01 10:00:00.1234567 UTC' {} +
find "$work/b" -exec touch -d '2026-04-02 11:00:00.7654321 UTC' {} +
epoch=$(date -d '2026-01-01 00:00:00 UTC' +%s)
pack_linux() { "$linux" pack "$1" -o "$2" --launch welcome.exe --stub "$stub" "${@:3}" >"$2.log" 2>&1 || fail "packing $1 failed: $(cat "$2.log")"; }

pack_linux "$work/a" "$work/a-plain.exe"
pack_linux "$work/b" "$work/b-plain.exe"
! cmp -s "$work/a-plain.exe" "$work/b-plain.exe" || fail "without SOURCE_DATE_EPOCH the clones' times did not reach the bytes"
SOURCE_DATE_EPOCH=$epoch pack_linux "$work/a" "$work/a.exe"
SOURCE_DATE_EPOCH=$epoch pack_linux "$work/b" "$work/b.exe"
cmp -s "$work/a.exe" "$work/b.exe" || fail "with SOURCE_DATE_EPOCH the clones packed into different bytes"
"$linux" list "$work/a.exe" --json >"$work/a.json" 2>&1
ticks=$(( (epoch + 11644473600) * 10000000 ))
[ "$(grep -o '[0-9]\{17,\}' "$work/a.json" | sort -u)" = "$ticks" ] || fail "the entries carry other times than $ticks: $(cat "$work/a.json")"
pe_stamp() { od -An -tu4 -j$(( $(od -An -tu4 -j60 -N4 "$1") + 8 )) -N4 "$1" | tr -d ' '; }
[ "$(pe_stamp "$work/a.exe")" -le "$epoch" ] || fail "the program's PE time stamp $(pe_stamp "$work/a.exe") is later than $epoch"

for value in "" "12a" "-5" "1e9" " 7" "99999999999999999"; do
  SOURCE_DATE_EPOCH=$value "$linux" pack "$work/a" -o "$work/refused.exe" --stub "$stub" >"$work/refused.out" 2>&1
  [ $? -eq 1 ] && grep -q '^mksetup: SOURCE_DATE_EPOCH: is ' "$work/refused.out" && [ ! -e "$work/refused.exe" ] ||
    fail "SOURCE_DATE_EPOCH=\"$value\" was not refused with exit code 1 and nothing written: $(cat "$work/refused.out")"
done

# The Windows packer under 32-bit Wine, without --stub; its last-write times stand in for birth
# times, and the epoch, older than every file, leaves neither packer a time of its own.
export SETUP_WINE32_SHARE=$work SETUP_TEST_TMP_ROOT=$work/wine-tmp
cd "$work" || exit 1
for setting in "9 1" "1 2" "6 3"; do
  read -r level threads <<<"$setting"
  SOURCE_DATE_EPOCH=$epoch pack_linux "$work/a" "$work/linux-$level-$threads.exe" --level "$level" --threads "$threads"
  SOURCE_DATE_EPOCH=$epoch "$source_tree/cmake/wine32-run.sh" "$release/bin/mksetup.exe" pack "$(winpath "$work/b")" \
    -o "$(winpath "$work/windows-$level-$threads.exe")" --launch welcome.exe --level "$level" --threads "$threads" \
    >"$work/windows.log" 2>&1 || fail "mksetup.exe pack --level $level --threads $threads failed: $(cat "$work/windows.log")"
  cmp -s "$work/linux-$level-$threads.exe" "$work/windows-$level-$threads.exe" ||
    fail "--level $level --threads $threads: the Windows packer's bytes differ from the Linux packer's"
done

mkdir -p "$work/tmp"
"$source_tree/cmake/wine32-run.sh" "$build_root/win32/demo/runner.exe" "$(winpath "$work/windows-9-1.exe")" \
  "$(winpath "$work/tmp")" "$(winpath "$work/dialog.bmp")" >"$work/run.log" 2>&1 ||
  fail "the program mksetup.exe made did not run to its end: $(cat "$work/run.log")"
grep -q 'welcome.exe ran in' "$work/run.log" || fail "the program mksetup.exe made did not open welcome.exe"

finish "SOURCE_DATE_EPOCH makes the bytes reproducible, and the Windows release packs them under Wine"
