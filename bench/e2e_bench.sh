#!/usr/bin/env bash
# End-to-end benchmarks: the built program next to the Unix tools, on the same
# data in the same run. Not part of the tests.
#
#   bash bench/e2e_bench.sh [path/to/velta-copy]
#
# BENCH_DIR (default: a new directory under /tmp) holds the data; it needs
# about 3.5 GiB free. RUNS (default 3) runs of each command; the best is shown.
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(realpath "${1:-build/velta-copy}")
runs=${RUNS:-3}
[ -x "$program" ] || { echo "no program at $program; build it first" >&2; exit 1; }

if [ ! -x /usr/bin/time ]; then
  echo "installing the time package for /usr/bin/time" >&2
  if [ "$(id -u)" = 0 ]; then apt-get install -y -q time >/dev/null; else sudo apt-get install -y -q time >/dev/null; fi
fi

work=${BENCH_DIR:-$(mktemp -d /tmp/velta-bench-XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export VELTA_DRIVE_C=$work VELTA_CONSOLE=raw
unset VELTA_MEMORY VELTA_SWITCHAR

# measure SETUP DIR COMMAND...: runs SETUP, then COMMAND in DIR, RUNS times;
# leaves the shortest elapsed time in best_time and the largest resident set
# in best_kb.
best_time=0
best_kb=0
measure() {
  local setup=$1 dir=$2; shift 2
  best_time=999999
  best_kb=0
  for _ in $(seq "$runs"); do
    eval "$setup"
    sync
    # Wall time from the shell's clock (time's own is in hundredths); the
    # resident set from time.
    local start end kb t
    start=$EPOCHREALTIME
    kb=$(cd "$dir" && /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -n 1)
    end=$EPOCHREALTIME
    t=$(awk "BEGIN{printf \"%.3f\", $end - $start}")
    if awk "BEGIN{exit !($t < $best_time)}"; then best_time=$t; fi
    if [ "$kb" -gt "$best_kb" ]; then best_kb=$kb; fi
  done
}

ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"-\" }"; }
row() { printf "%-34s %9s s %8s KiB\n" "$1" "$2" "$3"; }

echo "velta-copy end-to-end benchmark: $(nproc) CPUs, best of $runs, data in $work"
echo

# One large file.
head -c $((1 << 30)) /dev/urandom >"$work/big.dat"
measure 'rm -f "$work/out.dat"' "$work" "$program" 'big.dat out.dat'
v_big=$best_time; v_big_kb=$best_kb
cmp -s "$work/big.dat" "$work/out.dat" || { echo "the copy of big.dat differs" >&2; exit 1; }
measure 'rm -f "$work/out.dat"' "$work" cp big.dat out.dat
cp_big=$best_time
measure 'rm -f "$work/out.dat"' "$work" dd if=big.dat of=out.dat bs=60416 status=none
dd_big=$best_time
rm -f "$work/big.dat" "$work/out.dat"
echo "1 GiB file"
row "velta-copy 'big.dat out.dat'" "$v_big" "$v_big_kb"
row "cp" "$cp_big" ""
row "dd bs=60416" "$dd_big" ""
echo "  velta-copy / dd = $(ratio "$v_big" "$dd_big") (goal 1.1 or less)"
echo

# Joining 1,000 files.
mkdir -p "$work/join"
for i in $(seq -w 1 1000); do head -c 4096 /dev/urandom >"$work/join/f$i.dat"; done
measure 'rm -f "$work/join/all.dat"' "$work/join" "$program" '/b *.dat all.dat'
v_join=$best_time; v_join_kb=$best_kb
cat "$work"/join/f*.dat | cmp -s - "$work/join/all.dat" || { echo "all.dat differs" >&2; exit 1; }
measure 'rm -f "$work/join/all.dat"' "$work/join" sh -c 'cat f*.dat > all.dat'
cat_join=$best_time
rm -rf "$work/join"
echo "joining 1,000 files of 4 KiB"
row "velta-copy '/b *.dat all.dat'" "$v_join" "$v_join_kb"
row "cat *.dat > all.dat" "$cat_join" ""
echo "  velta-copy / cat = $(ratio "$v_join" "$cat_join") (goal 1.5 or less)"
echo

# Many small files into a directory.
many() {
  local count=$1 src="$work/src$1"
  mkdir -p "$src"
  (cd "$src" && seq -f "f%06g.txt" 1 "$count" | xargs -n 1000 sh -c 'for f; do printf "%0100d" 0 >"$f"; done' _)
  measure "rm -rf \"$work/dst\"; mkdir \"$work/dst\"" "$src" "$program" '*.* \dst'
  v_many=$best_time; v_many_kb=$best_kb
  [ "$(ls "$work/dst" | wc -l)" -eq "$count" ] || { echo "not every file was copied" >&2; exit 1; }
  measure "rm -rf \"$work/dst\"; mkdir \"$work/dst\"" "$src" cp -pr . "$work/dst"
  cp_many=$best_time
  rm -rf "$src" "$work/dst"
  echo "$count files of 100 bytes into a directory"
  row "velta-copy '*.* \\dst'" "$v_many" "$v_many_kb"
  row "cp -p" "$cp_many" ""
  echo "  velta-copy / cp -p = $(ratio "$v_many" "$cp_many") (goal 1.5 or less)"
  echo "  velta-copy per file: $(awk "BEGIN{printf \"%.1f\", $v_many * 1e6 / $count}") us"
  echo
}
many 10000
per_10k=$(awk "BEGIN{print $v_many / 10000}")
many 100000
per_100k=$(awk "BEGIN{print $v_many / 100000}")
echo "cost per file, 100,000 against 10,000 files: $(ratio "$per_100k" "$per_10k") (goal: flat, about 1)"
