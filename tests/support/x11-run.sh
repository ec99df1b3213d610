#!/usr/bin/env bash
# Runs one test program on a real X server of its own: Xvfb with the openbox
# window manager, so that stacking, focus, mapping and fonts behave as on an
# operator's desktop. Used by the tests that the offscreen platform cannot
# show (dortex_x11_test). Usage: x11-run.sh PROGRAM [ARGS...]
# X11_SCREEN (default 1280x1024x24) sets the screen.
set -u
screen="${X11_SCREEN:-1280x1024x24}"
dir="$(mktemp -d)"
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Xvfb picks a free display itself and writes its number to fd 3. The waits
# below end when the server and the manager are ready; their bound (60 s)
# only catches one that never starts: on a busy machine either may take
# several seconds, and a window shown before the manager runs is never
# given the focus.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
  3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 1 1200); do
  [ -s "$dir/display" ] && break
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "x11-run: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

openbox --sm-disable >"$dir/wm.log" 2>&1 &
wm=$!
# Ready once the manager announces itself on the root window.
ready=
for _ in $(seq 1 1200); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then ready=1; break; fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "x11-run: openbox did not start" >&2; cat "$dir/wm.log" >&2; exit 1
fi

"$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM INT
wait "$child"
