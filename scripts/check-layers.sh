#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a higher layer, or a
# target links a library of a higher layer (scripts/layers.txt gives the
# layer of each folder). Prints each offence as file:line.
#   scripts/check-layers.sh [tree]      (default: the tree this script is in)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
map=scripts/layers.txt
[ -f "$map" ] || { echo "check-layers: $map is missing" >&2; exit 2; }

# Sources first, then the CMake files; awk does the bookkeeping.
{
  find src -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print0 |
    xargs -0 -r grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true
  echo "@@CMAKE@@"
  find src -name CMakeLists.txt -print0 | sort -z | xargs -0 -r awk '
    { line = $0; sub(/#.*/, "", line); if (line ~ /^[ \t]*$/) next; print FILENAME ":" FNR ":" line }'
} | awk -v mapfile="$map" '
  function layer(path,   best, bl, p) {
    best = ""; bl = 0
    for (p in L) if ((path == p || index(path, p "/") == 1) && length(p) > length(best)) { best = p; bl = L[p] }
    return bl
  }
  function dirname(f) { sub(/\/[^\/]*$/, "", f); return f }
  BEGIN {
    while ((getline ln < mapfile) > 0) {
      sub(/#.*/, "", ln); n = split(ln, a, /[ \t]+/)
      if (a[1] == "" && n > 1) { a[1] = a[2]; a[2] = a[3] }
      if (a[1] != "" && a[2] != "") L[a[1]] = a[2] + 0
    }
    bad = 0; mode = "src"
  }
  $0 == "@@CMAKE@@" { mode = "cmake"; next }
  mode == "src" {
    # file:line:#include "x"
    split($0, f, ":"); file = f[1]; lno = f[2]
    inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
    if (system("test -e \"src/" inc "\"") == 0) target = "src/" inc
    else next                       # a header beside the file, or a system one
    lf = layer(file); lt = layer(target)
    if (lf == 0) { print file ":" lno ": the folder has no layer in " mapfile; bad = 1; next }
    if (lt > lf) { printf "%s:%s: includes \"%s\" (layer %d) from layer %d\n", file, lno, inc, lt, lf; bad = 1 }
    next
  }
  mode == "cmake" {
    split($0, f, ":"); file = f[1]; lno = f[2]
    text = $0; sub(/^[^:]*:[^:]*:/, "", text)
    dir = dirname(file)
    if (match(text, /(add_library|add_executable|dortex_module|dortex_plugin)\([ \t]*[A-Za-z0-9_]+/)) {
      t = substr(text, RSTART, RLENGTH); sub(/^[^(]*\([ \t]*/, "", t)
      TL[t] = layer(dir)
    }
    if (match(text, /target_link_libraries\([ \t]*[A-Za-z0-9_]+/)) {
      t = substr(text, RSTART, RLENGTH); sub(/^[^(]*\([ \t]*/, "", t)
      rest = substr(text, RSTART + RLENGTH)
      LINKS[++nl] = file ":" lno "\t" t "\t" rest
      cur = t; curfile = file; curline = lno
      open = (rest !~ /\)/)
      next
    }
    if (open) {
      LINKS[++nl] = file ":" lno "\t" cur "\t" text
      if (text ~ /\)/) open = 0
    }
  }
  END {
    for (i = 1; i <= nl; i++) {
      split(LINKS[i], p, "\t"); where = p[1]; t = p[2]
      if (!(t in TL)) continue
      n = split(p[3], w, /[ \t()]+/)
      for (j = 1; j <= n; j++)
        if ((w[j] in TL) && TL[w[j]] > TL[t]) {
          printf "%s: target %s (layer %d) links %s (layer %d)\n", where, t, TL[t], w[j], TL[w[j]]; bad = 1
        }
    }
    exit bad
  }'
