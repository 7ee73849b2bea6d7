#!/usr/bin/env bash
# The real application given 10,000 files it cannot import on its command
# line shows one alert after its launch that names them and why (they do not
# exist), not one alert per file; one Open call on the bus with 1,025
# addresses takes 20 and tells in one alert how many it did not take. A
# request sent after an alert is the next window: no other alert came
# between. Runs inside xvfb-run and dbus-run-session.
#   many-requests-x11.sh <kevrolin> <kevrolin-devtool>
set -euo pipefail
app=$(realpath "$1")
devtool=$(realpath "$2")
command -v xdotool >/dev/null || { echo "many-requests: xdotool missing (scripts/install-deps)"; exit 1; }
source "$(dirname "$0")/x11-home.sh"
"$devtool" --create-sample-user 2 >/dev/null
mkdir "$home/in"
arguments=()
for i in $(seq 0 9999); do arguments+=("$home/in/missing-$i.kvx"); done
uris=()
for i in $(seq 0 1024); do
  printf 'Kevrolin Export File\r' >"$home/in/records-$i.csv"
  uris+=("'file://$home/in/records-$i.csv'")
done
open_files() { # the bus's Open, as a file manager or a second start sends it
  gdbus call --session --dest com.morrowvale.Kevrolin --object-path /com/morrowvale/Kevrolin \
    --method org.freedesktop.Application.Open "[$(IFS=,; echo "$*")]" {} >/dev/null
}
# The alert or question on top, once it is up. The search may list the main
# window too (its title is "Kevrolin - <user>"): it is left out by its id.
alert_up() {
  local end=$((SECONDS + 120)) id
  while :; do
    id=$(xdotool search --onlyvisible --pid "$pid" --name '^Kevrolin$' 2>/dev/null | grep -vx "$main" | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ "$SECONDS" -lt "$end" ] || return 0
    sleep 0.1
  done
}
gone() {
  local end=$((SECONDS + 120))
  while xdotool search --onlyvisible --pid "$pid" --name '^Kevrolin$' 2>/dev/null | grep -qx "$1"; do
    [ "$SECONDS" -lt "$end" ] || { echo "many-requests: a window did not close"; exit 1; }
    sleep 0.1
  done
}
told() { grep -c "$1" "$home/stderr" || true; }

"$app" "${arguments[@]}" 2>"$home/stderr" & pid=$!
main=$(find_window '^Kevrolin - ' 120)
[ -n "$main" ] || { echo "many-requests: no main window"; exit 1; }
alert=$(alert_up)
[ -n "$alert" ] || { echo "many-requests: no alert for the files given"; exit 1; }
[ "$(told '10,000 files Kevrolin was asked to open were not imported')" -eq 1 ] ||
  { echo "many-requests: not one alert for the 10,000 files"; head -c 2000 "$home/stderr"; exit 1; }
grep -q "missing-0.kvx: it does not exist" "$home/stderr" || { echo "many-requests: the cause is not named"; exit 1; }
echo "one alert names the 10,000 files given and why"
xdotool windowfocus --sync "$alert"
xdotool key Return
gone "$alert"
# The next window is the question about a file sent now: no other alert was waiting.
open_files "${uris[0]}"
question=$(alert_up)
[ -n "$question" ] || { echo "many-requests: no question for the file sent"; exit 1; }
[ "$(grep -c "not imported" "$home/stderr")" -eq 1 ] || { echo "many-requests: more than one alert"; exit 1; }
xdotool windowfocus --sync "$question"
xdotool key Escape
gone "$question"
echo "then the question about the next file, no other alert"

# One Open call with 1,025 addresses.
open_files "${uris[@]}"
alert=$(alert_up)
[ -n "$alert" ] || { echo "many-requests: no alert for the 1,025 addresses"; exit 1; }
[ "$(told '1,005 more requests to open files were not taken')" -eq 1 ] ||
  { echo "many-requests: the requests not taken are not counted"; tail -c 2000 "$home/stderr"; exit 1; }
echo "one alert counts the 1,005 addresses not taken"
xdotool windowfocus --sync "$alert"
xdotool key Return
gone "$alert"
question=$(alert_up)
[ -n "$question" ] || { echo "many-requests: no question for the files taken"; exit 1; }
[ "$(told 'were not taken')" -eq 1 ] || { echo "many-requests: more than one alert for the call"; exit 1; }
echo "then the questions about the 20 files taken"
kill -TERM "$pid"
wait "$pid" || true
pid=
echo "ok"
