#!/usr/bin/env bash
# The real application on an X server, driven as a user: add a web login,
# edit it, duplicate it, delete the copy, quit, start again. The user has no
# master password, so the record file holds the texts as they are and the
# script reads them there. Runs inside xvfb-run and dbus-run-session.
set -euo pipefail
app=$1
devtool=$2
command -v xdotool >/dev/null || { echo "record-flow-x11: xdotool missing (scripts/install-deps)"; exit 1; }
source "$(dirname "$0")/x11-home.sh"
"$devtool" --create-sample-user 3 >/dev/null
# The rows clicked below are those of the list view.
python3 - "$XDG_CONFIG_HOME/kevrolin/com.morrowvale.kevrolin.plist" <<'PY'
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    p = plistlib.load(f)
p['Kevrolin selected display Mode'] = 1
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(p, f)
PY
file=$(find "$home" -name KevrolinDataBase.kvd | head -1)
[ -n "$file" ] || { echo "record-flow-x11: no record file"; exit 1; }

start() {
  "$app" & pid=$!
  win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kevrolin' | head -1)
  [ -n "$win" ] || { echo "record-flow-x11: no main window"; exit 1; }
  focus
}
focus() { xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"; sleep 0.3; }
keys() { xdotool key --clearmodifiers "$@"; sleep 0.5; }
type_text() { xdotool type --delay 5 "$1"; }
# Waits for the editor (a second visible window) to open, or for it to close.
editor_open() {
  for _ in $(seq 50); do
    [ "$(xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l)" -gt "$base_windows" ] && { sleep 0.3; return 0; }
    sleep 0.1
  done
  echo "record-flow-x11: no editor"; exit 1
}
row() { # clicks row $1 (from 0) of the records list (20 points high with the default font)
  xdotool mousemove --window "$win" 350 $((138 + 20 * $1)) click 1; sleep 0.4
}
count() { grep -a -o "$1" "$file" | wc -l; }
quit() { focus; keys ctrl+q; wait "$pid" || true; pid=; }

start
base_windows=$(xdotool search --onlyvisible --name '.' | wc -l)
# Add: the new record is a web login when no type is chosen.
keys ctrl+n; editor_open
type_text "Example Login"; keys Tab; type_text "anna"; keys Tab; type_text "s3cret"; keys Tab
type_text "https://example.org"; keys Return
focus; keys ctrl+f; type_text "Example Login"; sleep 0.5
# Edit with a double click.
focus; row 0; xdotool click --delay 80 --repeat 2 1; editor_open
keys Tab ctrl+a; type_text "anna-edited"; keys Return
# Duplicate.
focus; row 0; keys ctrl+d; editor_open; keys Return; sleep 0.5
[ "$(count 'Example Login Copy')" -eq 1 ] || { echo "record-flow-x11: the copy was not stored"; exit 1; }
# Delete the copy (the second row), answering Yes.
focus; row 1; keys ctrl+BackSpace; sleep 0.5; keys Tab space; sleep 0.5
quit
[ "$(count 'anna-edited')" -ge 1 ] || { echo "record-flow-x11: the edit is not in the file"; exit 1; }
[ "$(count 'Example Login Copy')" -eq 0 ] || { echo "record-flow-x11: the copy is still in the file"; exit 1; }
echo "added, edited, duplicated and deleted the copy"

start
quit
[ "$(count 'Example Login')" -ge 1 ] && [ "$(count 'anna-edited')" -ge 1 ] && [ "$(count 'Northwind Bank')" -ge 1 ] ||
  { echo "record-flow-x11: records lost after a second start"; exit 1; }
echo "the records are there after a second start"
