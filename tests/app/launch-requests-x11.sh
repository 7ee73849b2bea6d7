#!/usr/bin/env bash
# The real application on an X server and a private session bus: an
# add-web-login request sent on the bus while the start-up unlock is up opens
# the record editor only after the unlock; a second `kevrolin FILE.kvx` hands
# the file to the running copy and ends with 0, and the running copy asks
# before it imports. Runs inside xvfb-run and dbus-run-session.
#   launch-requests-x11.sh <kevrolin> <kevrolin-devtool> <sample.kvx>
set -euo pipefail
app=$(realpath "$1")
devtool=$(realpath "$2")
sample=$(realpath "$3")
command -v xdotool >/dev/null || { echo "launch-requests: xdotool missing (scripts/install-deps)"; exit 1; }
source "$(dirname "$0")/x11-home.sh"
# Waits up to 120 s for window $2 (among those named $1) to be no longer visible.
wait_gone() {
  local end=$((SECONDS + 120))
  while xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -qx "$2"; do
    [ "$SECONDS" -lt "$end" ] || { echo "launch-requests: $3"; exit 1; }
    sleep 0.1
  done
}
echo "tiger-77" | "$devtool" --create-sample-user 3 --password-stdin >/dev/null

"$app" & pid=$!
# The start-up unlock: the panel titled Kevrolin, before any main window.
panel=$(find_window '^Kevrolin$' 120)
[ -n "$panel" ] || { echo "launch-requests: no lock panel"; exit 1; }
gdbus call --session --dest com.morrowvale.Kevrolin --object-path /com/morrowvale/Kevrolin \
  --method org.freedesktop.Application.ActivateAction add-web-login "[<'https://shop.example/login'>]" {} >/dev/null
# Refused requests change nothing (a script address, a number).
gdbus call --session --dest com.morrowvale.Kevrolin --object-path /com/morrowvale/Kevrolin \
  --method org.freedesktop.Application.ActivateAction add-web-login "[<'javascript:alert(1)'>]" {} >/dev/null
# A later call the application ignores: it is answered only after the
# requests above have been served, so an editor they wrongly opened is up by
# then (the application maps a window before its loop turns again).
gdbus call --session --dest com.morrowvale.Kevrolin --object-path /com/morrowvale/Kevrolin \
  --method org.freedesktop.Application.ActivateAction no-such-action "[]" {} >/dev/null
if xdotool search --onlyvisible --name '^Record$' >/dev/null 2>&1; then
  echo "launch-requests: the editor opened over the lock panel"; exit 1
fi
xdotool windowfocus --sync "$panel"
xdotool type --delay 20 "tiger-77"
xdotool key Return
editor=$(find_window '^Record$' 120)
[ -n "$editor" ] || { echo "launch-requests: no record editor after the unlock"; exit 1; }
echo "record editor opened after the unlock"
xdotool windowfocus --sync "$editor"
xdotool key Escape
wait_gone '^Record$' "$editor" "the record editor did not close"

# A second copy hands the document over and ends with 0.
cp "$sample" "$home/records.kvx"
(cd "$home" && "$app" records.kvx)
echo "second copy handed over and ended with $?"
question=$(find_window '^Kevrolin$' 120)
[ -n "$question" ] || { echo "launch-requests: no question in the running copy"; exit 1; }
echo "the running copy asks before it imports"
xdotool windowfocus --sync "$question"
xdotool key Escape
kill -TERM "$pid"; wait "$pid" || true
pid=
echo "ok"
