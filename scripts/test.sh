#!/usr/bin/env bash
# Installs what a fresh machine lacks, builds, and runs every test: once in a
# plain build with warnings as errors, once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# The servers installed above (smbd, cupsd) must start: a test that cannot
# start one fails here instead of being skipped.
export VELTA_REQUIRE_SERVERS=1

jobs=$(nproc)
python=$(bash scripts/find-python.sh)

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DVELTA_WERROR=ON -DVELTA_PYTHON="$python" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVELTA_SANITIZE=ON

# Fuzzing: the copy command on arbitrary texts, and with a failing request
# chosen by the input, for 60 seconds under libFuzzer and the sanitizers.
fuzzer_works() {
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
  local status=$?
  rm -rf "$probe"
  return $status
}
if ! command -v clang++ >/dev/null 2>&1 || ! fuzzer_works; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq clang libclang-rt-dev >/dev/null
fi
bash fuzz/run.sh 60 build-fuzz
