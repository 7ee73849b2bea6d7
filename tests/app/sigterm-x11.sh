#!/usr/bin/env bash
# One SIGTERM ends the real application whatever is open: at the first run's
# password panel with an alert on top of it, the signal closes both and the
# process ends. Runs inside xvfb-run and dbus-run-session.
#   sigterm-x11.sh <kevrolin>
set -euo pipefail
app=$(realpath "$1")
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
echo "ok"
