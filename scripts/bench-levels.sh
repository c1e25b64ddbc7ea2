#!/usr/bin/env bash
# Benchmarks `mksetup payload` at levels 1, 6, 9 and 12 against `pigz -9 -z`, `pigz -11 -z` (zopfli)
# and one zlib level-9 stream, on three trees: the generated tree of scripts/bench-large.sh (half
# random bytes, half text), the PE files that Debian's wine64 package installs, and C and C++
# headers from /usr/include (very redundant text). Every yardstick gets the packer's own data file
# (header, entry table, contents), so all sides compress the same bytes. Each tree is measured
# whole (without pigz -11, too slow for it) and as a slice of a few MiB (with it), in interleaved
# rounds under /usr/bin/time: wall, CPU and peak memory, medians. Writes <root>/RESULTS.md.
#
# Environment: BENCH_LEVELS_MIB (size of each tree, default 64), BENCH_LEVELS_SLICE_MIB (default 6),
# BENCH_LEVELS_ROUNDS (default 3), BENCH_LEVELS_THREADS (default 2), BENCH_LEVELS_ROOT (default
# build/bench-levels). The native Release tree is build/bench-large-release, shared with bench-large.sh.
set -eu
cd "$(dirname "$0")/.."
mib=${BENCH_LEVELS_MIB:-64}
slice_mib=${BENCH_LEVELS_SLICE_MIB:-6}
rounds=${BENCH_LEVELS_ROUNDS:-3}
threads=${BENCH_LEVELS_THREADS:-2}
root=${BENCH_LEVELS_ROOT:-build/bench-levels}
native=build/bench-large-release
mksetup=$native/tools/mksetup
levels=(1 6 9 12)

step() { echo "bench-levels.sh: $*" >&2; }
fail() { echo "bench-levels.sh: $*" >&2; exit 1; }

# The benchmark's own tools; the tests need none of them, so install-deps.sh leaves them out.
if ! command -v pigz >/dev/null || [ ! -x /usr/bin/time ] || [ ! -d /usr/lib/x86_64-linux-gnu/wine/x86_64-windows ]; then
  step "installing pigz, time and wine64"
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get -o DPkg::Lock::Timeout=900 update >/dev/null
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y pigz time wine64 >/dev/null
fi
scripts/install-deps.sh >/dev/null

step "building mksetup in the native Release tree $native"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DSETUP_SANITIZE=OFF -DSETUP_TESTS=OFF \
  >"$native.configure.log" 2>&1 || { tail -n 40 "$native.configure.log"; exit 1; }
nice cmake --build "$native" --target mksetup -j2 >"$native.build.log" 2>&1 || { tail -n 40 "$native.build.log"; exit 1; }
"$mksetup" --version >&2

# Copies regular files of SOURCE, in name order, into DEST until LIMIT bytes, leaving out names
# that differ from an earlier one only in case, which a setup program cannot carry.
copy_tree() {
  python3 - "$@" <<'EOF'
import os, shutil, sys
source, dest, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
total, seen = 0, set()
for folder, dirs, files in os.walk(source):
    dirs.sort()
    for name in sorted(files):
        path = os.path.join(folder, name)
        relative = os.path.relpath(path, source)
        size = os.lstat(path).st_size
        if not os.path.isfile(path) or os.path.islink(path) or size == 0 or relative.lower() in seen:
            continue
        if total + size > limit:
            continue
        seen.add(relative.lower())
        os.makedirs(os.path.dirname(os.path.join(dest, relative)), exist_ok=True)
        shutil.copyfile(path, os.path.join(dest, relative))
        total += size
EOF
}

make_trees() {
  local name=$1 size=$2 dir=$root/trees/$1
  [ -f "$dir.done" ] && return
  rm -rf "$dir" && mkdir -p "$dir"
  case $name in
    generated*) python3 bench/large_tree.py 20240601 "$size" "$dir" >/dev/null;;
    dlls*) copy_tree /usr/lib/x86_64-linux-gnu/wine/x86_64-windows "$dir" $((size << 20));;
    headers*) copy_tree /usr/include "$dir" $((size << 20));;
  esac
  touch "$dir.done"
}

timed() {
  local name=$1 input=$2 output=$3
  shift 3
  /usr/bin/time -f '%e %U %S %M' -o "$logs/time" "$@" <"$input" >"$output" 2>"$logs/err" ||
    { cat "$logs/err" >&2; fail "$name failed: $*"; }
  echo "$tree $name $(cat "$logs/time") $(stat -c %s "$output_file")" >>"$samples"
}

run_side() {
  local side=$1
  case $side in
    mksetup-*) output_file=$root/out.$side
      timed "$side" /dev/null /dev/null "$mksetup" payload "$root/trees/$tree" -o "$output_file" \
        --threads "$threads" --level "${side#mksetup-}";;
    pigz-9) output_file=$root/out.$side; timed "$side" "$merge" "$output_file" pigz -9 -z -p "$threads";;
    pigz-11) output_file=$root/out.$side; timed "$side" "$merge" "$output_file" pigz -11 -z -p "$threads";;
    zlib-9) output_file=$root/out.$side
      timed "$side" /dev/null /dev/null python3 bench/zlib_level9.py "$merge" "$output_file";;
  esac
}

mkdir -p "$root" "$root/logs"
logs=$root/logs
samples=$root/samples.txt
: >"$samples"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for tree in generated dlls headers generated-slice dlls-slice headers-slice; do
  case $tree in *-slice) make_trees "$tree" "$slice_mib";; *) make_trees "$tree" "$mib";; esac
  sides=()
  for level in "${levels[@]}"; do sides+=("mksetup-$level"); done
  sides+=(pigz-9 zlib-9)
  case $tree in *-slice) sides+=(pigz-11);; esac
  "$mksetup" payload "$root/trees/$tree" -o "$root/out.first" --threads "$threads" >/dev/null
  merge=$root/merge.bin
  pigz -d -z <"$root/out.first" >"$merge"
  step "$tree: $(stat -c %s "$merge") bytes, ${#sides[@]} sides, $rounds rounds"
  for ((round = 0; round < rounds; round++)); do
    for ((i = 0; i < ${#sides[@]}; i++)); do run_side "${sides[(round + i) % ${#sides[@]}]}"; done
  done
  for side in "${sides[@]}"; do
    pigz -d -z <"$root/out.$side" | cmp -s - "$merge" || fail "$tree: $side's output does not inflate to the data file"
  done
  echo "$tree input $(stat -c %s "$merge")" >>"$root/inputs.txt.new"
done
mv "$root/inputs.txt.new" "$root/inputs.txt"
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# One row per tree and side: medians of wall and CPU time, the largest peak, the output's size,
# and the ratios against pigz -9 (and pigz -11 on the slices).
python3 - "$samples" "$root/inputs.txt" "$load_start" "$load_end" "$threads" "$rounds" >"$root/RESULTS.md" <<'EOF'
import statistics, sys
samples, inputs, load_start, load_end, threads, rounds = sys.argv[1:]
rows = {}
for line in open(samples):
    tree, side, wall, user, system, peak, size = line.split()
    rows.setdefault(tree, {}).setdefault(side, []).append((float(wall), float(user) + float(system), int(peak), int(size)))
sizes = dict((line.split()[0], int(line.split()[2])) for line in open(inputs))
print("# Levels benchmark\n")
print(f"Threads: {threads}; rounds: {rounds}; load (1, 5, 15 min) at start {load_start}, at end {load_end}.\n")
print("| tree (input bytes) | side | wall s | CPU s | peak MiB | output B | size vs pigz -9 | wall vs pigz -9 | size vs pigz -11 | wall vs pigz -11 |")
print("|---|---|---|---|---|---|---|---|---|---|")
for tree, sides in rows.items():
    med = {side: (statistics.median(s[0] for s in v), statistics.median(s[1] for s in v), max(s[2] for s in v), v[0][3])
           for side, v in sides.items()}
    def against(side, base):
        if base not in med: return ("", "")
        return (f"{(med[side][3] - med[base][3]) * 100 / med[base][3]:+.2f} %", f"{med[side][0] / med[base][0]:.2f}")
    for side, (wall, cpu, peak, size) in med.items():
        p9, p11 = against(side, "pigz-9"), against(side, "pigz-11")
        print(f"| {tree} ({sizes[tree]:,}) | {side} | {wall:.2f} | {cpu:.2f} | {peak / 1024:.1f} | {size:,} | {p9[0]} | {p9[1]} | {p11[0]} | {p11[1]} |")
EOF
cat "$root/RESULTS.md"
