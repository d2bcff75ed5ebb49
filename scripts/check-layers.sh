#!/bin/bash
# The folders of src/ are floors: each includes only its own headers and those
# of the floors below it, so no include runs back up and none goes round in a
# circle. Lists every include that breaks the order and fails if there is one.
#
#   bash scripts/check-layers.sh [SRC_DIR]
set -euo pipefail

# From the bottom up.
readonly FLOORS=(host base output engine command frame)
src=${1:-"$(dirname "$0")/../src"}

floor_of() {
  local i
  for i in "${!FLOORS[@]}"; do
    if [[ ${FLOORS[$i]} == "$1" ]]; then
      echo "$i"
      return
    fi
  done
  echo -1
}

status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  own=$(floor_of "$folder")
  if ((own < 0)); then
    echo "src/$folder: a folder of no floor: give it its place in scripts/check-layers.sh"
    status=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"${rest#*:}")
    [[ $target == */* ]] || continue  # a header beside the file
    floor=$(floor_of "${target%%/*}")
    if ((floor < 0 || floor > own)); then
      echo "src/$folder/$(basename "$file"):$line includes $target: src/$folder may include only ${FLOORS[*]:0:own+1}"
      status=1
    fi
  done < <(grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"*.h "$dir"*.cpp 2>/dev/null || true)
done
exit "$status"
