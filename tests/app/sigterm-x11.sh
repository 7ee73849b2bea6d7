#!/usr/bin/env bash
# One SIGTERM ends the real application whatever is open: at the first run's
# password panel with an alert on top of it, the signal closes both and the
# process ends; so it does at the alert a read-only copy shows after its launch. Runs inside xvfb-run and dbus-run-session.
#   sigterm-x11.sh <kevrolin> <kevrolin-devtool>
set -euo pipefail
app=$(realpath "$1")
devtool=$(realpath "$2")
command -v xdotool >/dev/null || { echo "sigterm: xdotool missing (scripts/install-deps)"; exit 1; }
source "$(dirname "$0")/x11-home.sh"

"$app" & pid=$!
panel=$(timeout 120 xdotool search --sync --onlyvisible --name '^Welcome to Kevrolin$' | head -1)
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
timeout 60 xdotool search --sync --onlyvisible --name '^Kevrolin - ' >/dev/null || { echo "sigterm: no first window"; exit 1; }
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
deadline=$((SECONDS + 30))
while kill -0 "$second" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { echo "sigterm: the read-only copy still runs after one SIGTERM"; kill -9 "$second"; kill "$first"; exit 1; }
  sleep 0.1
done
wait "$session" || true
pid=$first
kill -TERM "$first"
wait "$first" || true
pid=
echo "ok"
