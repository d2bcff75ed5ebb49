#!/usr/bin/env bash
# End-to-end benchmarks: the built program next to the Unix tools, on the same
# data in the same run. Not part of the tests.
#
#   bash bench/e2e_bench.sh [[LABEL=]path/to/velta-copy ...]
#
# With several programs (say before=old/velta-copy after=build/velta-copy),
# each round runs every program and every tool of a case one after another,
# so that their figures and ratios come from the same moments of a shared,
# noisy machine. Times are medians of the rounds; a ratio is the median of
# the ratios of each round's pair.
#
# BENCH_DIR (default: a new directory under /tmp) holds the data; it needs
# about 5 GiB free. RUNS (default 5) rounds of each case, RUNS_LARGE (default
# 3) of the 100,000 files. SKIP_LARGE=1 leaves out the 1 GiB and the 100,000
# files cases.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
runs_large=${RUNS_LARGE:-3}
labels=()
programs=()
[ $# -gt 0 ] || set -- build/velta-copy
for arg in "$@"; do
  label=velta-copy
  path=$arg
  if [[ $arg == *=* ]]; then
    label=${arg%%=*}
    path=${arg#*=}
  fi
  [ -x "$path" ] || { echo "no program at $path; build it first" >&2; exit 1; }
  labels+=("$label")
  programs+=("$(realpath "$path")")
done

install_tool() {  # install_tool COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "installing the $2 package for $1" >&2
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get install -y -q "$2" >/dev/null 2>&1 || true
  command -v "$1" >/dev/null 2>&1
}
install_tool /usr/bin/time time || { echo "no /usr/bin/time" >&2; exit 1; }
have_strace=0
install_tool strace strace && have_strace=1

work=${BENCH_DIR:-$(mktemp -d /tmp/velta-bench-XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
export VELTA_DRIVE_C=$work VELTA_CONSOLE=raw
unset VELTA_MEMORY VELTA_SWITCHAR

median() { sort -g | awk '{v[NR] = $1} END {if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"-\" }"; }
verdict() { awk "BEGIN{ print ($1 <= $2) ? \"met\" : \"not met\" }"; }

# The commands of the case being measured: names, shell texts, and per round
# the seconds and the peak resident set of each.
names=()
commands=()
cmd_dirs=()
declare -A secs peak

# velta COMMAND-TEXT: the text that runs each program with that command tail.
add_programs() {
  local tail=$1 i
  for i in "${!programs[@]}"; do
    names+=("${labels[$i]}")
    commands+=("$(printf '%q %q' "${programs[$i]}" "$tail")")
  done
}
add_tool() {
  names+=("$1")
  commands+=("$2")
}

# measure ROUNDS SETUP DIR: runs every command of the case, after SETUP each,
# in DIR, ROUNDS times round robin; each round starts one command later, so
# that no command always follows the same other one.
measure() {
  local rounds=$1 setup=$2 dir=$3 n=${#commands[@]} round k i start end
  secs=()
  peak=()
  for round in $(seq "$rounds"); do
    for k in $(seq 0 $((n - 1))); do
      i=$(((k + round) % n))
      eval "$setup"
      sync
      start=$EPOCHREALTIME
      (cd "${cmd_dirs[$i]:-$dir}" && eval "/usr/bin/time -f %M -o \"$work/.rss\" ${commands[$i]}" >/dev/null)
      end=$EPOCHREALTIME
      secs[$i,$round]=$(awk "BEGIN{printf \"%.4f\", $end - $start}")
      peak[$i,$round]=$(tail -n 1 "$work/.rss")
    done
  done
  measured_rounds=$rounds
}

# The median seconds of command i, its largest peak in KiB, and the median of
# the ratios of i to j.
seconds_of() {
  local r
  for r in $(seq "$measured_rounds"); do echo "${secs[$1,$r]}"; done | median
}
peak_of() {
  local r
  for r in $(seq "$measured_rounds"); do echo "${peak[$1,$r]}"; done | sort -n | tail -n 1
}
ratio_of() {
  local r
  for r in $(seq "$measured_rounds"); do ratio "${secs[$1,$r]}" "${secs[$2,$r]}"; echo; done | median
}

report() {
  local i
  for i in "${!commands[@]}"; do
    printf "  %-24s %9.3f s %9s KiB\n" "${names[$i]}" "$(seconds_of "$i")" "$(peak_of "$i")"
  done
}

# goal_ratio TOOL-INDEX GOAL TEXT: each program against the tool.
goal_ratio() {
  local j=$1 goal=$2 text=$3 i r
  for i in "${!programs[@]}"; do
    r=$(ratio_of "$i" "$j")
    printf "  %-10s / %-14s = %5.2f  (goal %s or less: %s)\n" "${labels[$i]}" "$text" "$r" \
      "$goal" "$(verdict "$r" "$goal")"
  done
}

# syscalls DIR SETUP FILES TAIL: system calls a file of each program, with the
# calls that are made most.
syscalls() {
  local dir=$1 setup=$2 files=$3 tail=$4 i
  [ "$have_strace" = 1 ] || { echo "  (strace not installed: no system-call counts)"; return; }
  for i in "${!programs[@]}"; do
    eval "$setup"
    (cd "$dir" && strace -f -c -o "$work/.strace" "${programs[$i]}" "$tail" >/dev/null)
    local total top
    total=$(awk '$NF == "total" { print $4 }' "$work/.strace")
    top=$(awk -v files="$files" '$1 ~ /^[0-9.]+$/ && $NF != "total" { printf "%s %.1f\n", $NF, $4 / files }' \
      "$work/.strace" | sort -k2 -g -r | head -n 8 | tr '\n' ' ')
    printf "  %-10s %.1f system calls a file: %s\n" "${labels[$i]}" "$(awk "BEGIN{print $total / $files}")" "$top"
  done
}

echo "velta-copy end-to-end benchmark: $(nproc) CPUs, $(uname -r), medians of $runs rounds, data in $work"
echo "programs: $(for i in "${!programs[@]}"; do printf '%s=%s ' "${labels[$i]}" "${programs[$i]}"; done)"
echo

fill_dir() {  # fill_dir DIR COUNT SIZE NAME-FORMAT
  mkdir -p "$1"
  (cd "$1" && seq -f "$4" 1 "$2" | xargs -n 1000 sh -c 'size=$0; for f; do head -c "$size" /dev/urandom >"$f"; done' "$3")
}

# One large file, copied by the kernel where it can.
big_file() {
  local where=$1
  names=()
  commands=()
  add_programs 'big.dat out.dat'
  add_tool cp 'cp big.dat out.dat'
  add_tool "dd bs=60416" 'dd if=big.dat of=out.dat bs=60416 status=none'
  measure "$runs_large" "rm -f \"$where/out.dat\"" "$where"
  cmp -s "$where/big.dat" "$where/out.dat" || { echo "the copy of big.dat differs" >&2; exit 1; }
  report
  local n=${#programs[@]}
  goal_ratio "$n" 1.0 cp
  goal_ratio $((n + 1)) 1.1 "dd bs=60416"
}

# A sparse file of holes alone: its copy takes no more time and no more blocks
# than the peer's.
sparse_file() {
  local where=$1 i blocks_of
  truncate -s 3G "$where/sparse.dat"
  names=()
  commands=()
  add_programs 'sparse.dat out.dat'
  add_tool cp 'cp sparse.dat out.dat'
  measure "$runs" "rm -f \"$where/out.dat\"" "$where"
  echo "3 GiB sparse file (truncate -s 3G), 'sparse.dat out.dat'"
  report
  blocks_of() {  # blocks_of COMMAND...: KiB the copy takes on the disk
    rm -f "$where/out.dat"
    (cd "$where" && "$@" >/dev/null)
    cmp -s "$where/sparse.dat" "$where/out.dat" || { echo "the copy of sparse.dat differs" >&2; exit 1; }
    du -k "$where/out.dat" | cut -f 1
  }
  local cp_kib
  cp_kib=$(blocks_of cp sparse.dat out.dat)
  for i in "${!programs[@]}"; do
    local kib took
    kib=$(blocks_of "${programs[$i]}" 'sparse.dat out.dat')
    took=$(seconds_of "$i")
    printf "  %-10s %s s (goal 0.1 or less: %s), %d KiB on the disk, cp %d KiB (goal cp + 1024 or less: %s)\n" \
      "${labels[$i]}" "$took" "$(verdict "$took" 0.1)" "$kib" "$cp_kib" "$(verdict "$kib" $((cp_kib + 1024)))"
  done
  rm -f "$where/sparse.dat" "$where/out.dat"
}

if [ "${SKIP_LARGE:-0}" != 1 ]; then
  head -c $((1 << 30)) /dev/urandom >"$work/big.dat"
  echo "1 GiB file, 'big.dat out.dat' ($(df --output=fstype "$work" | tail -n 1))"
  big_file "$work"
  echo

  # The same on a file system that shares extents, where one can be made:
  # an XFS image on a loop device, mounted in a mount namespace of its own.
  if [ "$(id -u)" = 0 ] && install_tool mkfs.xfs xfsprogs && command -v unshare >/dev/null &&
    command -v filefrag >/dev/null; then
    truncate -s 3G "$work/xfs.img"
    if mkfs.xfs -q -m reflink=1 "$work/xfs.img" 2>/dev/null && mkdir -p "$work/xfs"; then
      echo "1 GiB file on XFS (an image on a loop device): time, and whether the copy shares its extents"
      export -f big_file measure report goal_ratio seconds_of peak_of ratio_of ratio verdict median add_programs add_tool
      export work runs runs_large
      unshare -m bash -c '
        set -euo pipefail
        mount -o loop "$work/xfs.img" "$work/xfs"
        cp --reflink=never "$work/big.dat" "$work/xfs/big.dat"
        sync
        # XFS frees a removed file'"'"'s blocks in the background; a freeze waits
        # for that, so the free space is that of the files there.
        free_kib() {
          fsfreeze -f "$work/xfs" && fsfreeze -u "$work/xfs"
          df --output=avail -k "$work/xfs" | tail -n 1
        }
        '"$(declare -p labels programs)"'
        declare -A secs peak
        big_file "$work/xfs"
        shares() {  # shares LABEL COMMAND...: free space the copy took, extents it shares
          local label=$1 before after shared
          shift
          rm -f "$work/xfs/out.dat"
          sync
          before=$(free_kib)
          (cd "$work/xfs" && "$@" >/dev/null)
          sync
          after=$(free_kib)
          shared=$(filefrag -v "$work/xfs/out.dat" | grep -c shared || true)
          printf "  %-10s the copy took %d MiB of free space; %d of its extents are shared\n" \
            "$label" $(((before - after) / 1024)) "$shared"
        }
        for i in "${!programs[@]}"; do shares "${labels[$i]}" "${programs[$i]}" "big.dat out.dat"; done
        shares cp cp big.dat out.dat
        umount "$work/xfs"
      ' || echo "  (the XFS image could not be used)"
      rm -f "$work/xfs.img"
      echo
    fi
  fi
  rm -f "$work/big.dat" "$work/out.dat"
fi

sparse_file "$work"
echo

# Joining 1,000 files, two and twelve directories below the drive's root.
shallow="$work/d1/d2"
deep="$work/d1/e2/e3/e4/e5/e6/e7/e8/e9/e10/e11/e12"
fill_dir "$shallow" 1000 4096 "f%04g.dat"
mkdir -p "$deep"
cp -p "$shallow"/*.dat "$deep"
names=()
commands=()
add_programs '/b *.dat all.dat'
add_tool cat 'sh -c "cat *.dat > all.dat"'
measure "$runs" "rm -f \"$shallow/all.dat\"" "$shallow"
cat "$shallow"/f*.dat | cmp -s - "$shallow/all.dat" || { echo "all.dat differs" >&2; exit 1; }
echo "joining 1,000 files of 4 KiB, '/b *.dat all.dat', 2 directories deep"
report
goal_ratio ${#programs[@]} 1.5 cat
syscalls "$shallow" "rm -f \"$shallow/all.dat\"" 1000 '/b *.dat all.dat'
echo

echo "the same join 12 directories deep against 2 deep"
names=()
commands=()
for i in "${!programs[@]}"; do
  names+=("${labels[$i]} at 2" "${labels[$i]} at 12")
  commands+=("$(printf '%q %q' "${programs[$i]}" '/b *.dat all.dat')")
  commands+=("${commands[-1]}")
  cmd_dirs+=("$shallow" "$deep")
done
# Cheap runs, close ratios: more rounds.
measure $((runs * 4)) "rm -f \"$shallow/all.dat\" \"$deep/all.dat\"" "$work"
report
cmd_dirs=()
for i in "${!programs[@]}"; do
  r=$(ratio_of $((2 * i + 1)) $((2 * i)))
  printf "  %-10s 12 deep / 2 deep = %5.2f  (goal 1.02 or less: %s)\n" "${labels[$i]}" "$r" "$(verdict "$r" 1.02)"
done
syscalls "$deep" "rm -f \"$deep/all.dat\"" 1000 '/b *.dat all.dat'
echo

# The same files reached through two links, as a release is deployed
# (data -> srv/current/data, current -> rel1), against the directory named
# as it is (srv\rel1\data).
rel="$work/r"
mkdir -p "$rel/srv/rel1/data"
cp -p "$shallow"/f*.dat "$rel/srv/rel1/data"
ln -s rel1 "$rel/srv/current"
ln -s srv/current/data "$rel/data"
echo "the same join through two links against the directory named as it is"
names=()
commands=()
for i in "${!programs[@]}"; do
  names+=("${labels[$i]} direct" "${labels[$i]} via links")
  commands+=("$(printf '%q %q' "${programs[$i]}" '/b srv\rel1\data\*.dat all.dat')")
  commands+=("$(printf '%q %q' "${programs[$i]}" '/b data\*.dat all.dat')")
done
measure $((runs * 4)) "rm -f \"$rel/all.dat\"" "$rel"
report
for i in "${!programs[@]}"; do
  r=$(ratio_of $((2 * i + 1)) $((2 * i)))
  printf "  %-10s via links / direct = %5.2f  (goal 1.02 or less: %s)\n" "${labels[$i]}" "$r" "$(verdict "$r" 1.02)"
done
syscalls "$rel" "rm -f \"$rel/all.dat\"" 1000 '/b data\*.dat all.dat'
rm -rf "$work/d1" "$rel"
echo

# Many small files into a directory; with "over", copied over the same files
# already there: each is then written as a new unnamed file that takes the
# name at its close, and the cost of that replace step is the cost a file
# against the copy into an empty directory (measured first).
declare -A per_file
many() {
  local count=$1 rounds=$2 over=${3:-} src="$work/src$1" i setup what us
  mkdir -p "$src"
  (cd "$src" && seq -f "f%06g.txt" 1 "$count" | xargs -n 1000 sh -c 'for f; do printf "%0100d" 0 >"$f"; done' _)
  names=()
  commands=()
  add_programs '*.* \dst'
  add_tool "cp -p" "cp -pr . $(printf %q "$work/dst")"
  setup="rm -rf \"$work/dst\"; mkdir \"$work/dst\""
  what="into a directory"
  if [ -n "$over" ]; then
    setup="rm -rf \"$work/dst\"; cp -pr \"$src\" \"$work/dst\""
    what="copied over existing ones"
  fi
  measure "$rounds" "$setup" "$src"
  [ "$(find "$work/dst" -type f | wc -l)" -eq "$count" ] || { echo "not every file was copied" >&2; exit 1; }
  echo "$count files of 100 bytes $what, '*.* \\dst'"
  report
  goal_ratio ${#programs[@]} 1.2 "cp -p"
  for i in "${!programs[@]}"; do
    us=$(awk "BEGIN{printf \"%.2f\", $(seconds_of "$i") * 1e6 / $count}")
    if [ -n "$over" ]; then
      printf "  %-10s %s us a file, %s into an empty directory: the replace step %s\n" \
        "${labels[$i]}" "$us" "${per_file[$i,$count]}" \
        "$(awk "BEGIN{printf \"%+.1f%%\", ($us / ${per_file[$i,$count]} - 1) * 100}")"
    else
      per_file[$i,$count]=$us
      printf "  %-10s %s us a file, peak %s KiB\n" "${labels[$i]}" "$us" "$(peak_of "$i")"
    fi
  done
  if [ "$count" -le 10000 ]; then
    syscalls "$src" "$setup" "$count" '*.* \dst'
  fi
  if [ -z "$over" ]; then
    peak_large=()
    for i in "${!programs[@]}"; do peak_large[$i]=$(peak_of "$i"); done
  fi
  rm -rf "$src" "$work/dst"
  echo
}
many 10000 "$runs"
many 10000 "$runs" over
if [ "${SKIP_LARGE:-0}" != 1 ]; then
  many 100000 "$runs_large"
  echo "100,000 files against 10,000"
  for i in "${!programs[@]}"; do
    r=$(ratio "${per_file[$i,100000]}" "${per_file[$i,10000]}")
    printf "  %-10s cost a file %5.2f of that at 10,000 (goal 1.1 or less: %s); peak %d KiB (goal 6144 or less: %s)\n" \
      "${labels[$i]}" "$r" "$(verdict "$r" 1.1)" "${peak_large[$i]}" \
      "$(verdict "${peak_large[$i]}" 6144)"
  done
fi
