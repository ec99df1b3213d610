#!/usr/bin/env bash
# One entry for people and CI:
#   scripts/dortex.sh run [database]  install what is missing, build, start Dortex
#   scripts/dortex.sh test            install what is missing, build, run every test
set -euo pipefail

BUILD_DIR="${DORTEX_BUILD_DIR:-build}"

# Makes the database when it is missing and registers it in DortexDb's list
# of databases, as the database chooser would, so the chooser lists it.
prepare_database() {
  local db="$1"
  mkdir -p "$(dirname "$db")"
  if [ ! -e "$db" ]; then
    # A fresh database (embedded engine); Dortex creates its tables at start.
    printf "create database '%s' page_size 4096 default character set WIN1251;\ncreate table INFOBASE (NAME VARCHAR(256));\ninsert into INFOBASE (NAME) values ('Дортекс');\ncommit;\n" \
      "$db" | isql-fb -q -ch UTF8 -user SYSDBA
  fi
  if ! "$BUILD_DIR/bin/DortexDb" --register "$db"; then
    echo "The database $db is not in DortexDb's list; Dortex starts on it all the same" >&2
  fi
}

main() {
  cd "$(dirname "$0")/.."
  local mode="${1:-run}"

  bash scripts/install-deps.sh

  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$BUILD_DIR" --parallel "$(nproc)"

  case "$mode" in
    run)
      local db="${2:-${XDG_DATA_HOME:-$HOME/.local/share}/Dortex/dortex.fdb}"
      db="$(realpath -m "$db")"
      if [ ! -x "$BUILD_DIR/bin/Dortex" ]; then
        echo "Dortex is not built yet; it would start on the database $db"
        exit 0
      fi
      prepare_database "$db"
      if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        exec xvfb-run -a "$BUILD_DIR/bin/Dortex" "$db"
      fi
      exec "$BUILD_DIR/bin/Dortex" "$db"
      ;;
    test)
      export QT_QPA_PLATFORM=offscreen
      ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 600
      ;;
    *)
      echo "usage: scripts/dortex.sh run [database] | test" >&2
      exit 2
      ;;
  esac
}

# Sourced (by its tests) the script only defines its steps.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
fi
