#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the sanitizers, and runs
# both side by side for a while: fuzz/run.sh [seconds] [build directory].
# The seeds are fuzz/corpus (commands of the end-to-end tests and the
# README); what the fuzzers learn is kept in the build directory, and inputs
# that fail land in its fuzz/artifacts. Exits non-zero when either finds one.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
dir=${2:-build-fuzz}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz/run.sh: clang++ is needed (Debian: clang and libclang-rt-dev)" >&2
  exit 1
fi
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELTA_FUZZ=ON -DVELTA_SANITIZE=ON -DVELTA_TESTS=OFF -DVELTA_WERROR=ON >/dev/null
cmake --build "$dir" -j 4 --target copy_command_fuzz copy_command_fault_fuzz

# Absolute: the targets change their working directory into their tree.
out=$(realpath "$dir")/fuzz
seeds=$(realpath fuzz/corpus)
mkdir -p "$out/corpus-plain" "$out/corpus-fault" "$out/seeds-fault" "$out/artifacts"
# The fault target reads two bytes before the command: which request fails,
# and how. Each seed goes in front of a few of them.
for seed in "$seeds"/*; do
  name=$(basename "$seed")
  for prefix in '\001\000' '\005\003' '\011\015' '\020\011' '\030\016' '\040\203'; do
    { printf "$prefix"; cat "$seed"; } >"$out/seeds-fault/$name-$(printf "$prefix" | od -An -tx1 | tr -d ' ')"
  done
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
flags=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -len_control=0
       -artifact_prefix="$out/artifacts/")
"$out/copy_command_fuzz" "${flags[@]}" -max_len=127 "$out/corpus-plain" "$seeds" \
  >"$out/plain.log" 2>&1 &
plain=$!
"$out/copy_command_fault_fuzz" "${flags[@]}" -max_len=129 "$out/corpus-fault" \
  "$out/seeds-fault" >"$out/fault.log" 2>&1 &
fault=$!
status=0
wait $plain || status=1
wait $fault || status=1

for log in plain fault; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$log.log" | tail -1)
  echo "fuzz: copy_command ($log): ${runs:-?} executions"
done
if [ $status -ne 0 ]; then
  echo "fuzz: a finding; see $out/plain.log, $out/fault.log and $out/artifacts" >&2
  tail -n 40 "$out/plain.log" "$out/fault.log" >&2
fi
exit $status
