#!/usr/bin/env bash
# The main window on a small screen under a real window manager (openbox on the
# X server xvfb-run gives): the window with its frame, and so its status bar at
# the bottom of it, lies on the screen, and so does the record editor's. First
# the real application, measured from outside with xwininfo and the frame's
# extents; then the same launch in the developer tool, which reports the status
# bar's rectangle on the screen.
# Runs inside xvfb-run (the screen size is the test's) and dbus-run-session;
# QT_SCALE_FACTOR may be set.
set -euo pipefail
app=$1
devtool=$2
for tool in openbox xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "small-screen-x11: $tool missing (scripts/install-deps)"; exit 1; }
done
source "$(dirname "$0")/x11-home.sh"
wm=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$wm" ] && kill "$wm" 2>/dev/null; rm -rf "$home"' EXIT

fail() { echo "small-screen-x11: $*"; exit 1; }
# Runs the command until it succeeds, for at most $2 seconds; then fails naming what did not happen.
wait_until() {
  local what=$1 end=$((SECONDS + $2))
  shift 2
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || fail "$what"
    sleep 0.1
  done
}

openbox --sm-disable & wm=$!
# The available area: the screen less what panels keep (none here), as the window manager says
# once it runs.
work_area() {
  read -r ax ay aw ah < <(xprop -root _NET_WORKAREA 2>/dev/null |
    awk -F' = ' 'NF > 1 {split($2, a, ", "); print a[1], a[2], a[3], a[4]}')
  [ -n "${ah:-}" ]
}
wait_until "openbox did not start" 60 work_area
echo "available area ${aw}x${ah}+${ax}+${ay}"

"$devtool" --create-sample-user 3 >/dev/null

# x y w h of the client window, from the X server.
client_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                           /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}
inside() { # x y w h: within the available area
  [ "$1" -ge "$ax" ] && [ "$2" -ge "$ay" ] && [ $(($1 + $3)) -le $((ax + aw)) ] && [ $(($2 + $4)) -le $((ay + ah)) ]
}
# The main window framed by the window manager, the frame (and the client's bottom edge,
# where the status bar is) on the screen.
framed_inside() {
  local extents x y w h l r t b
  extents=$(xprop -id "$win" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ',')
  [ -n "$extents" ] || return 1
  read -r l r t b <<<"$extents"
  read -r x y w h < <(client_of "$win")
  last="client ${w}x${h}+${x}+${y}, frame extents $l $r $t $b"
  [ $((t + b)) -gt 0 ] && inside $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}

"$app" & pid=$!
win=$(find_window '^Kevrolin' 120)
[ -n "$win" ] || fail "no main window"
last=
end=$((SECONDS + 30))
until framed_inside; do
  [ "$SECONDS" -lt "$end" ] || fail "the framed main window is not on the screen: $last"
  sleep 0.1
done
echo "kevrolin: $last"
# The record editor, a window of its own, framed on the screen as well.
main=$win
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers ctrl+n
other_window() { xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$main" | head -1; }
has_other_window() { win=$(other_window); [ -n "$win" ]; }
wait_until "Ctrl+N opened no editor" 120 has_other_window
end=$((SECONDS + 30))
until framed_inside; do
  [ "$SECONDS" -lt "$end" ] || fail "the framed record editor is not on the screen: $last"
  sleep 0.1
done
echo "record editor: $last"
kill "$pid"; wait "$pid" || true; pid=

# The same launch in the developer tool, which tells where the status bar is.
report=$home/report
"$devtool" --window-report >"$report" & pid=$!
bar_inside() {
  local line
  line=$(grep '^window-report' "$report" | tail -1)
  [ -n "$line" ] || return 1
  last=$line
  # window-report frame X Y W H client X Y W H statusbar X Y W H available X Y W H framed F barshown S
  read -r _ _ fx fy fw fh _ _ _ _ _ _ sx sy sw sh _ _ _ _ _ _ framed _ shown <<<"$line"
  [ "$framed" = 1 ] && [ "$shown" = 1 ] && [ "$sh" -gt 0 ] && inside "$fx" "$fy" "$fw" "$fh" &&
    inside "$sx" "$sy" "$sw" "$sh"
}
# The tool reports in the application's coordinates (a scale factor divides them): its
# rectangles are checked against the available area it reports.
area_from_report() {
  local line
  line=$(grep '^window-report' "$report" | tail -1)
  [ -n "$line" ] || return 1
  read -r _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ ax ay aw ah _ <<<"$line"
}
wait_until "the developer tool reported no window" 120 area_from_report
end=$((SECONDS + 30))
until area_from_report && bar_inside; do
  [ "$SECONDS" -lt "$end" ] || fail "the status bar is not on the screen: $last"
  sleep 0.1
done
echo "devtool: $last"
kill "$pid"; wait "$pid" || true; pid=
echo "the main window and its status bar lie on the screen"

# With KV_SCREENSHOT_DIR set: the picture of the window after its first record, as the screen
# shows it (frame and status bar), for the documentation. A user of its own, with no records.
if [ -n "${KV_SCREENSHOT_DIR:-}" ]; then
  export XDG_CONFIG_HOME=$home/picture/.config XDG_DATA_HOME=$home/picture/.local/share
  "$devtool" --create-sample-user 0 >/dev/null
  "$devtool" --screenshot "$KV_SCREENSHOT_DIR/first-record-1024x600.png" --screenshot-frame \
    --screenshot-on-status & pid=$!
  win=$(find_window '^Kevrolin' 120)
  [ -n "$win" ] || fail "no main window for the picture"
  main=$win
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  xdotool key --clearmodifiers ctrl+n
  wait_until "Ctrl+N opened no editor for the picture" 120 has_other_window
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool type --delay 5 "Northwind Bank"; xdotool key Tab; xdotool type --delay 5 "anna@example.org"
  xdotool key Tab Tab; xdotool type --delay 5 "https://www.northwind.example/login"; xdotool key Return
  no_other_window() { [ -z "$(other_window)" ]; }
  wait_until "the editor did not close for the picture" 120 no_other_window
  wait "$pid" || true; pid=
  [ -s "$KV_SCREENSHOT_DIR/first-record-1024x600.png" ] || fail "no picture"
fi
