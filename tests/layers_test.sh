#!/bin/bash
# The include order of src/ holds, and the check of it finds what breaks it:
# an include that runs up a floor, and a folder that has no floor.
set -uo pipefail
root=${1:?usage: layers_test.sh SOURCE_DIR}
check="$root/scripts/check-layers.sh"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

bash "$check" "$root/src" || fail "src/ breaks the include order (above)"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/base" "$tree/src/engine" "$tree/src/command"
printf '#include "base/a.h"\n#include "host/host.h"\n' >"$tree/src/engine/e.cpp"
printf '#include "engine/e.h"\n#include "c.h"\n' >"$tree/src/command/c.cpp"
bash "$check" "$tree/src" >/dev/null || fail "a tree in order is refused"

printf '  #  include "command/c.h"\n' >"$tree/src/engine/e.h"
out=$(bash "$check" "$tree/src") && fail "an include up a floor passes"
grep -q 'src/engine/e.h:1 includes command/c.h' <<<"$out" || fail "the include up is not named: $out"
rm "$tree/src/engine/e.h"

mkdir "$tree/src/extra"
printf '#include "base/a.h"\n' >"$tree/src/extra/x.cpp"
out=$(bash "$check" "$tree/src") && fail "a folder of no floor passes"
grep -q 'src/extra: a folder of no floor' <<<"$out" || fail "the folder is not named: $out"

exit $((failures == 0 ? 0 : 1))
