#!/usr/bin/env bash
# One entry for people and CI:
#   scripts/dortex.sh run [database]  install what is missing, build, start Dortex
#   scripts/dortex.sh test            install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-run}"

bash scripts/install-deps.sh

BUILD_DIR="${DORTEX_BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

case "$mode" in
  run)
    db="${2:-${XDG_DATA_HOME:-$HOME/.local/share}/Dortex/dortex.fdb}"
    mkdir -p "$(dirname "$db")"
    if [ ! -x "$BUILD_DIR/bin/Dortex" ]; then
      echo "Dortex is not built yet; it would start on the database $db"
      exit 0
    fi
    if [ ! -e "$db" ]; then
      # A fresh database (embedded engine); Dortex creates its tables at start.
      printf "create database '%s' page_size 4096 default character set WIN1251;\ncreate table INFOBASE (NAME VARCHAR(256));\ninsert into INFOBASE (NAME) values ('Дортекс');\ncommit;\n" \
        "$db" | isql-fb -q -ch UTF8 -user SYSDBA
    fi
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
