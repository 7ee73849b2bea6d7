#!/usr/bin/env bash
# The master password in the memory of the real application, read as root
# reads any program (/proc/PID/mem): after the start-up unlock and after a
# Lock and its unlock, both typed with xdotool into the lock panel, the
# password is found neither as UTF-16 nor as UTF-8 or Latin-1 anywhere but in
# the mappings kept out of core dumps. Runs inside xvfb-run and dbus-run-session.
#   master-password-memory-x11.sh <kevrolin> <kevrolin-devtool> <kvapp_memory_scan>
set -euo pipefail
app=$(realpath "$1")
devtool=$(realpath "$2")
scan=$(realpath "$3")
command -v xdotool >/dev/null || { echo "master-password-memory: xdotool missing (scripts/install-deps)"; exit 1; }
# The application makes itself non-dumpable: only root reads its memory.
[ "$(id -u)" -eq 0 ] || { echo "master-password-memory: skipped, reading another program's memory needs root"; exit 77; }
source "$(dirname "$0")/x11-home.sh"
# Unusual enough to appear nowhere by chance; typed by xdotool, never given to the application otherwise.
password='Qv7-Ravelin*Moth!94'
echo "$password" | "$devtool" --create-sample-user 3 --password-stdin >/dev/null

type_into() { # window, text
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"
  xdotool type --delay 20 "$2"
  xdotool key Return
}
wait_gone() { # window id, what
  local end=$((SECONDS + 120))
  while xdotool search --onlyvisible --name '^Kevrolin$' 2>/dev/null | grep -qx "$1"; do
    [ "$SECONDS" -lt "$end" ] || { echo "master-password-memory: $2"; exit 1; }
    sleep 0.1
  done
}
scan_memory() { # when
  echo "-- $1"
  if ! "$scan" "$pid" "$password"; then
    echo "master-password-memory: the master password is in ordinary memory $1"
    exit 1
  fi
}

"$app" & pid=$!
panel=$(find_window '^Kevrolin$' 120)
[ -n "$panel" ] || { echo "master-password-memory: no lock panel"; exit 1; }
type_into "$panel" "$password"
wait_gone "$panel" "the lock panel stayed after the right password"
main=$(find_window '^Kevrolin - ' 120)
[ -n "$main" ] || { echo "master-password-memory: no main window after the unlock"; exit 1; }
scan_memory "after the start-up unlock"

# Lock, then unlock through the same panel.
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers ctrl+l
panel=$(find_window '^Kevrolin$' 120)
[ -n "$panel" ] || { echo "master-password-memory: Ctrl+L showed no lock panel"; exit 1; }
type_into "$panel" "$password"
wait_gone "$panel" "the lock panel stayed after the right password"
scan_memory "after a lock and its unlock"

kill -TERM "$pid"; wait "$pid" || true
pid=
echo "ok"
