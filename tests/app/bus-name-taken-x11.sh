#!/usr/bin/env bash
# The real application started while another program holds its name on the
# session bus: whether that program answers nothing there or answers the
# application's calls (Activate, an add-web-login request) in its place, the
# application hands it nothing, tells the user in a window, and ends with 1
# once the window is closed. Runs inside xvfb-run and dbus-run-session.
#   bus-name-taken-x11.sh <kevrolin> <name-holder>
set -euo pipefail
app=$(realpath "$1")
holder=$(realpath "$2")
command -v xdotool >/dev/null || { echo "bus-name-taken: xdotool missing (scripts/install-deps)"; exit 1; }
source "$(dirname "$0")/x11-home.sh"
holder_pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null; rm -rf "$home"' EXIT
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.morrowvale.Kevrolin 2>/dev/null | grep -q true
}

# run_case <what> <holder's environment> [application arguments...]
run_case() {
  local what=$1 holder_env=$2
  shift 2
  : >"$home/holder.log"
  env $holder_env KV_FAKE_APP_LOG="$home/holder.log" "$holder" & holder_pid=$!
  local end=$((SECONDS + 120))
  until owned; do
    [ "$SECONDS" -lt "$end" ] || { echo "bus-name-taken: the holder never took the name ($what)"; exit 1; }
    sleep 0.1
  done

  "$app" "$@" 2>"$home/stderr" & pid=$!
  # The message window, unless the application ends without one.
  local window= status
  end=$((SECONDS + 120))
  while [ -z "$window" ]; do
    window=$(xdotool search --onlyvisible --pid "$pid" --name '^Kevrolin$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" && status=0 || status=$?
      echo "bus-name-taken: ended with $status without a window ($what): $(cat "$home/stderr")"; exit 1
    fi
    [ "$SECONDS" -lt "$end" ] || { echo "bus-name-taken: no window ($what)"; exit 1; }
    sleep 0.1
  done
  echo "$what: the application shows a window while the name is held"
  # It waits for the user: still running with the window up.
  kill -0 "$pid" || { echo "bus-name-taken: ended before the window was closed ($what)"; exit 1; }
  xdotool windowfocus --sync "$window"
  xdotool key Return
  wait "$pid" && status=0 || status=$?
  pid=
  [ "$status" -eq 1 ] || { echo "bus-name-taken: ended with $status, expected 1 ($what)"; exit 1; }
  grep -q "another program holds its name on the session bus" "$home/stderr" ||
    { echo "bus-name-taken: no reason on standard error ($what): $(cat "$home/stderr")"; exit 1; }
  # Nothing was handed to the holder: it logs every add-web-login it takes.
  [ ! -s "$home/holder.log" ] || { echo "bus-name-taken: the holder got $(cat "$home/holder.log") ($what)"; exit 1; }
  echo "$what: closed; ended with 1"
  kill "$holder_pid" 2>/dev/null || true
  wait "$holder_pid" 2>/dev/null || true
  holder_pid=
  end=$((SECONDS + 120))
  while owned; do
    [ "$SECONDS" -lt "$end" ] || { echo "bus-name-taken: the holder kept the name ($what)"; exit 1; }
    sleep 0.1
  done
}

run_case "a holder that answers nothing" "KV_FAKE_APP_SILENT=1"
run_case "a holder that answers Activate" ""
run_case "a holder that answers add-web-login" "" --add-web-login https://shop.example/login
echo "ok"
