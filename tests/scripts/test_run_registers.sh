#!/usr/bin/env bash
# The run command of scripts/dortex.sh makes its database and registers it in
# DortexDb's list (the settings file the chooser reads), once.
#   test_run_registers.sh <source folder> <build folder>
set -euo pipefail
src="$1"
build="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export DORTEX_SETTINGS_DIR="$tmp/settings" XDG_DOCUMENTS_DIR="$tmp/docs" HOME="$tmp/home"
mkdir -p "$DORTEX_SETTINGS_DIR" "$XDG_DOCUMENTS_DIR" "$HOME"

# shellcheck source=/dev/null
source "$src/scripts/dortex.sh"
BUILD_DIR="$build"

fail() { echo "FAIL: $*" >&2; exit 1; }
conf="$DORTEX_SETTINGS_DIR/registry.conf"
db="$tmp/data/dortex.fdb"

prepare_database "$db"
[ -f "$db" ] || fail "the database was not made"
[ -f "$conf" ] || fail "nothing was registered"
paths=$(grep -c "^DBPath[0-9_]*=sz:$db\$" "$conf" || true)
[ "$paths" = 1 ] || fail "the database is listed $paths times"
suffix=$(grep "^DBPath[0-9_]*=sz:$db\$" "$conf" | sed 's/^DBPath\([0-9_]*\)=.*/\1/')
grep -qx "DBName$suffix=sz:Дортекс" "$conf" || fail "the entry has not the database's own name"
grep -qx "DBOrder$suffix=dword:1" "$conf" || fail "the entry is not the first of the list"

# The next run finds the database made and listed: nothing is added.
prepare_database "$db"
paths=$(grep -c "^DBPath" "$conf" || true)
[ "$paths" = 1 ] || fail "a second run added an entry ($paths entries)"
echo "ok"
