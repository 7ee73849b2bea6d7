#!/usr/bin/env bash
# One SIGTERM ends the real application whatever is open: at the first run's
# password panel with an alert on top of it, the signal closes both and the
# process ends; so it does at the alert a read-only copy shows after its
# launch; so it does when closing a window opens another inside that close
# (the record editor whose save failed, Imported Items opening Find
# Duplicates). Runs inside xvfb-run and dbus-run-session.
#   sigterm-x11.sh <kevrolin> <kevrolin-devtool> <sample.kvx>
set -euo pipefail
app=$(realpath "$1")
devtool=$(realpath "$2")
sample=$(realpath "$3")
command -v xdotool >/dev/null || { echo "sigterm: xdotool missing (scripts/install-deps)"; exit 1; }
source "$(dirname "$0")/x11-home.sh"

"$app" & pid=$!
panel=$(find_window '^Welcome to Kevrolin$' 120)
[ -n "$panel" ] || { echo "sigterm: no first-password panel"; exit 1; }
# Two passwords that differ: the panel answers with an alert over itself.
xdotool windowfocus --sync "$panel"
xdotool type --delay 20 "first-one"
xdotool key Tab
xdotool type --delay 20 "second-one"
xdotool key Return
deadline=$((SECONDS + 60))
until xdotool search --onlyvisible --name '^Kevrolin$' >/dev/null 2>&1; do
  [ $SECONDS -lt $deadline ] || { echo "sigterm: no alert over the panel"; exit 1; }
  sleep 0.1
done
echo "alert over the first-password panel"
kill -TERM "$pid"
deadline=$((SECONDS + 60))
while kill -0 "$pid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { echo "sigterm: still running after one SIGTERM"; exit 1; }
  sleep 0.1
done
wait "$pid" || true
pid=
echo "ended after one SIGTERM"

# A second Kevrolin (on a bus of its own, so it does not hand over to the
# first) opens the record file read-only and says so in an alert after its
# launch, before its main loop runs: one SIGTERM there ends it too.
rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
"$devtool" --create-sample-user 2 >/dev/null
"$app" & first=$!
[ -n "$(find_window '^Kevrolin - ')" ] || { echo "sigterm: no first window"; exit 1; }
dbus-run-session -- "$app" & session=$!
deadline=$((SECONDS + 60))
until xdotool search --onlyvisible --name 'read-only' >/dev/null 2>&1 &&
      xdotool search --onlyvisible --name '^Kevrolin$' >/dev/null 2>&1; do
  [ $SECONDS -lt $deadline ] || { echo "sigterm: no read-only alert"; kill "$first"; exit 1; }
  sleep 0.1
done
echo "read-only alert after the second launch"
second=$(pgrep -P "$session" kevrolin | head -1)
[ -n "$second" ] || { echo "sigterm: no second process"; kill "$first"; exit 1; }
kill -TERM "$second"
deadline=$((SECONDS + 60))
while kill -0 "$second" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { echo "sigterm: the read-only copy still runs after one SIGTERM"; kill -9 "$second"; kill "$first"; exit 1; }
  sleep 0.1
done
wait "$session" || true
pid=$first
kill -TERM "$first"
wait "$first" || true
pid=

# Runs the command until it succeeds, for at most 60 s; then fails naming what did not happen.
wait_until() {
  local what=$1 end=$((SECONDS + 60))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || { echo "sigterm: $what"; exit 1; }
    sleep 0.1
  done
}
visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
visible_windows() { xdotool search --onlyvisible --name '.' 2>/dev/null | sort; }
new_window() { comm -13 <(echo "$base_windows") <(visible_windows) | head -1; }
has_new_window() { [ -n "$(new_window)" ]; }
focus() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; }
start_main() {
  "${as_user[@]}" "$app" 2>"$home/stderr" & pid=$!
  win=$(find_window '^Kevrolin - ' 120)
  [ -n "$win" ] || { echo "sigterm: no main window"; exit 1; }
  focus "$win"
}
# One SIGTERM: the process must end within 60 s.
terminate_once() {
  kill -TERM "$pid"
  local end=$((SECONDS + 60))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $end ] || { echo "sigterm: still running 60 s after one SIGTERM ($1)"; kill -9 "$pid"; exit 1; }
    sleep 0.1
  done
  wait "$pid" || true
  pid=
  echo "ended after one SIGTERM ($1)"
}
as_user=()

# The record editor whose save failed, its alert up: the record file's folder
# cannot be written. As root the application runs without the rights that
# would write there anyway.
rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
"$devtool" --create-sample-user 2 >/dev/null
file=$(find "$home" -name KevrolinDataBase.kvd | head -1)
[ -n "$file" ] || { echo "sigterm: no record file"; exit 1; }
folder=$(dirname "$file")
if [ "$(id -u)" -eq 0 ]; then
  drop=-dac_override,-dac_read_search,-fowner
  setpriv --inh-caps=$drop --bounding-set=$drop true ||
    { echo "sigterm: cannot run without root's file rights here"; exit 1; }
  as_user=(setpriv --inh-caps=$drop --bounding-set=$drop)
fi
stored=$(sha256sum <"$file")
start_main
chmod a-w "$folder"
base_windows=$(visible_windows)
xdotool key --clearmodifiers ctrl+n
wait_until "no record editor" has_new_window
editor=$(new_window)
focus "$editor"
xdotool type --delay 5 "Never stored"
xdotool key Return
wait_until "no alert that the record could not be saved" visible '^Kevrolin$'
echo "the record editor's failed save, its alert up"
terminate_once "record editor with its failed save"
chmod u+w "$folder"
grep -q "could not be saved" "$home/stderr" || { echo "sigterm: the failed save was not told"; cat "$home/stderr"; exit 1; }
[ "$(sha256sum <"$file")" = "$stored" ] || { echo "sigterm: the record file changed"; exit 1; }
as_user=()

# Imported Items up after a second import of the same file: closing it runs
# the duplicate finder, whose window opens inside that close.
rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
"$devtool" --create-sample-user 2 >/dev/null
cp "$sample" "$home/records.kvx"
start_main
import_sample() {
  (cd "$home" && "$app" records.kvx)
  local question
  question=$(find_window '^Kevrolin$' 60)
  [ -n "$question" ] || { echo "sigterm: no import question"; exit 1; }
  focus "$question"
  xdotool key Return
  items=$(find_window '^Imported Items$' 60)
  [ -n "$items" ] || { echo "sigterm: no Imported Items"; exit 1; }
}
import_sample
focus "$items"
xdotool key Return
wait_until "Imported Items did not close" eval '! visible "^Imported Items$"'
import_sample
echo "Imported Items up with duplicates to find"
terminate_once "Imported Items opening Find Duplicates"
echo "ok"
