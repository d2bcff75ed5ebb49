#!/usr/bin/env bash
# Installs what a fresh machine lacks, builds, and runs every test: once in a
# plain build with warnings as errors, once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Any user may run it: what is missing is
# installed with sudo, everything else runs as that user. In CI (CI=true, as
# root) the plain build's tests also run once as an unprivileged user.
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
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd="sudo"
    echo "installing with sudo what the fuzzing needs: clang libclang-rt-dev" >&2
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq clang libclang-rt-dev >/dev/null
fi
bash fuzz/run.sh 60 build-fuzz

# CI runs this script as root: the tests run once more as a user who is not,
# from a copy of the sources of that user's own, as someone who cloned the
# repository would run them.
if [ "${CI:-}" = "true" ] && [ "$(id -u)" -eq 0 ]; then
  user=velta-ci
  id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
  home=$(getent passwd "$user" | cut -d: -f6)
  copy="$home/velta-copy"
  rm -rf "$copy"
  mkdir -p "$copy"
  tar --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C "$copy"
  chown -R "$user:" "$copy"
  as_user() { runuser -u "$user" -- env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin \
    LANG=C.UTF-8 TERM="${TERM:-xterm}" CI=true VELTA_REQUIRE_SERVERS=1 "$@"; }
  # The user's python3 needs pexpect too; the one root found may be its own.
  as_user bash "$copy/scripts/find-python.sh" >/dev/null 2>&1 ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-pexpect >/dev/null
  as_user bash -c 'cd "$0" && python=$(bash scripts/find-python.sh) &&
    cmake -S . -B build -DVELTA_WERROR=ON -DVELTA_PYTHON="$python" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build -j "$1" && cd build && ctest --output-on-failure -j "$1"' \
    "$copy" "$jobs"
fi
