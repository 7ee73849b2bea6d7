#!/usr/bin/env bash
# Every signal that ends a desktop program (TERM, INT, HUP: a closed terminal
# sends the last) takes the usual quit path in the real application: with
# the record editor open and typed into, the record is stored and logged as
# added (as OK does), the quit backup and the event log are written, and no
# decrypted attachment copy is left in the runtime folder. The user has no master password, so the record
# file holds the texts as they are and the script reads them there.
# Runs inside xvfb-run and dbus-run-session.
#   end-signals-x11.sh <kevrolin> <kevrolin-devtool>
set -euo pipefail
app=$(realpath "$1")
devtool=$(realpath "$2")
for tool in xdotool xclip; do
  command -v $tool >/dev/null || { echo "end-signals: $tool missing (scripts/install-deps)"; exit 1; }
done
source "$(dirname "$0")/x11-home.sh"

visible_windows() { xdotool search --onlyvisible --name '.' 2>/dev/null | sort; }
new_window() { comm -13 <(echo "$base_windows") <(visible_windows) | head -1; }
has_new_window() { [ -n "$(new_window)" ]; }
focus() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; }
# Runs the command until it succeeds, for at most 60 s; then fails naming what did not happen.
wait_until() {
  local what=$1 end=$((SECONDS + 60))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || { echo "end-signals: $what"; exit 1; }
    sleep 0.1
  done
}
copies=$XDG_RUNTIME_DIR/kevrolin/attachments

for sig in TERM INT HUP; do
  rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$home/Documents" "$XDG_RUNTIME_DIR/kevrolin"
  "$devtool" --create-sample-user 2 >/dev/null
  file=$(find "$home" -name KevrolinDataBase.kvd | head -1)
  [ -n "$file" ] || { echo "end-signals: no record file"; exit 1; }
  "$app" 2>"$home/stderr" & pid=$!
  win=$(find_window '^Kevrolin - ' 120)
  [ -n "$win" ] || { echo "end-signals: no main window ($sig)"; tail -n 40 "$home/stderr"; exit 1; }
  # A decrypted copy as Open With leaves one for the application it started:
  # in a sub-folder of its own, removed at the next clearing (the quit).
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR/kevrolin" "$copies" "$copies/copy-open"
  echo "decrypted statement" >"$copies/copy-open/statement.txt"
  focus "$win"
  base_windows=$(visible_windows)
  xdotool key --clearmodifiers ctrl+n
  wait_until "no record editor ($sig)" has_new_window
  editor=$(new_window)
  focus "$editor"
  typed="Typed before SIG$sig"
  xdotool type --delay 5 "$typed"
  # Copied from the field: once the clipboard holds it, every key before has reached the editor.
  xdotool key --clearmodifiers ctrl+a ctrl+c
  wait_until "the typing did not reach the editor ($sig)" \
    bash -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" = "$0" ]' "$typed"
  kill -s "$sig" "$pid"
  end=$((SECONDS + 60))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $end ] || { echo "end-signals: still running 60 s after one SIG$sig"; kill -9 "$pid"; exit 1; }
    sleep 0.1
  done
  wait "$pid" || true
  pid=
  grep -a -q "$typed" "$file" ||
    { echo "end-signals: the typed record is not in the record file after SIG$sig"; cat "$home/stderr"; exit 1; }
  [ -n "$(find "$home" -name 'Backup *.kvx' | head -1)" ] || { echo "end-signals: no quit backup after SIG$sig"; exit 1; }
  log=$home/Documents/Kevrolin/KevrolinLogFile.plist
  grep -q "<string>$typed</string>" "$log" 2>/dev/null || { echo "end-signals: the event log does not hold the added record after SIG$sig"; exit 1; }
  left=$(find "$copies" -mindepth 1 2>/dev/null | head -1)
  [ -z "$left" ] || { echo "end-signals: a decrypted copy stayed after SIG$sig: $left"; exit 1; }
  echo "SIG$sig: record stored, backup and log written, no decrypted copy left"
done
echo "ok"
