#!/usr/bin/env bash
# The layer check passes on the tree and names the file and line of an
# upward include and of an upward link planted in a copy.
set -euo pipefail
src_root="$1"
check="$src_root/scripts/check-layers.sh"

bash "$check" "$src_root" || { echo "the tree itself breaks the layers"; exit 1; }

tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/scripts" "$tmp/src/runtime" "$tmp/src/platform/db" "$tmp/src/common/ui"
cp "$src_root/scripts/layers.txt" "$tmp/scripts/"
printf '#pragma once\n' > "$tmp/src/platform/db/Database.h"
printf '#pragma once\n' > "$tmp/src/runtime/Text.h"
printf '#pragma once\n#include "runtime/Text.h"\n' > "$tmp/src/common/ui/Dialog.h"
printf 'add_library(dortexdb SHARED Database.cpp)\n' > "$tmp/src/platform/db/CMakeLists.txt"
printf 'add_library(dortexrt SHARED Text.cpp)\n' > "$tmp/src/runtime/CMakeLists.txt"
bash "$check" "$tmp" || { echo "a clean tree was refused"; exit 1; }

printf '#include <string>\n#include "runtime/Text.h"\n#include "platform/db/Database.h"\n' > "$tmp/src/runtime/Dates.cpp"
if out=$(bash "$check" "$tmp"); then echo "an upward include passed"; exit 1; fi
grep -q '^src/runtime/Dates.cpp:3: includes "platform/db/Database.h"' <<<"$out" || { echo "unexpected: $out"; exit 1; }
rm "$tmp/src/runtime/Dates.cpp"

printf 'target_link_libraries(dortexrt\n  PUBLIC dortexdb)\n' >> "$tmp/src/runtime/CMakeLists.txt"
if out=$(bash "$check" "$tmp"); then echo "an upward link passed"; exit 1; fi
grep -q 'src/runtime/CMakeLists.txt:3: target dortexrt (layer 1) links dortexdb (layer 2)' <<<"$out" || { echo "unexpected: $out"; exit 1; }
echo "layer check ok"
