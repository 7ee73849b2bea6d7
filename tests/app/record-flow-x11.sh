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
  win=$(find_window '^Kevrolin' 120)
  [ -n "$win" ] || { echo "record-flow-x11: no main window"; exit 1; }
  focus
}
# X delivers the events of one client in order, so keys and clicks need no pause
# between them; only a window that opens or closes is waited for.
focus() { xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"; }
keys() { xdotool key --clearmodifiers "$@"; }
type_text() { xdotool type --delay 5 "$1"; }
# Runs the command until it succeeds, for at most 120 s; then fails naming what did not happen.
wait_until() {
  local what=$1 end=$((SECONDS + 120))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || { echo "record-flow-x11: $what"; exit 1; }
    sleep 0.1
  done
}
visible_windows() { xdotool search --onlyvisible --name '.' 2>/dev/null | sort; }
# A visible window beyond the main window's own (the editor or a question).
new_window() { comm -13 <(echo "$base_windows") <(visible_windows) | head -1; }
has_new_window() { [ -n "$(new_window)" ]; }
no_new_window() { [ -z "$(new_window)" ]; }
# Waits for the editor or question to open and gives it the keyboard.
editor_open() {
  wait_until "no editor opened" has_new_window
  xdotool windowfocus --sync "$(new_window)" 2>/dev/null || true
}
editor_closed() { wait_until "the editor did not close" no_new_window; }
row() { # clicks row $1 (from 0) of the records list (20 points high with the default font)
  xdotool mousemove --window "$win" 350 $((138 + 20 * $1)) click 1
  # Apart from the next click by more than the double-click time (X stamps each click when it is sent).
  sleep 0.6
}
count() { grep -a -o "$1" "$file" | wc -l; }
count_is() { [ "$(count "$1")" -eq "$2" ]; }
quit() { focus; keys ctrl+q; wait "$pid" || true; pid=; }

start
base_windows=$(visible_windows)
# Add: the new record is a web login when no type is chosen.
keys ctrl+n; editor_open
type_text "Example Login"; keys Tab; type_text "anna"; keys Tab; type_text "s3cret"; keys Tab
type_text "https://example.org"; keys Return; editor_closed
focus; keys ctrl+f; type_text "Example Login"
# Edit with a double click.
focus; row 0; xdotool click --delay 80 --repeat 2 1; editor_open
keys Tab ctrl+a; type_text "anna-edited"; keys Return; editor_closed
# Duplicate.
focus; row 0; keys ctrl+d; editor_open; keys Return; editor_closed
wait_until "the copy was not stored" count_is 'Example Login Copy' 1
# Delete the copy (the second row), answering Yes.
focus; row 1; keys ctrl+BackSpace; editor_open; keys Tab space; editor_closed
quit
[ "$(count 'anna-edited')" -ge 1 ] || { echo "record-flow-x11: the edit is not in the file"; exit 1; }
[ "$(count 'Example Login Copy')" -eq 0 ] || { echo "record-flow-x11: the copy is still in the file"; exit 1; }
echo "added, edited, duplicated and deleted the copy"

start
quit
[ "$(count 'Example Login')" -ge 1 ] && [ "$(count 'anna-edited')" -ge 1 ] && [ "$(count 'Northwind Bank')" -ge 1 ] ||
  { echo "record-flow-x11: records lost after a second start"; exit 1; }
echo "the records are there after a second start"

# Deleting a custom icon in the icon grid of a record being edited quits
# Kevrolin: after the question, the unsaved edit is asked about, stored, and
# the process ends by its ordinary quit.
icons=$(dirname "$file")/Icons
mkdir -p "$icons"
python3 - "$icons/1000.png" <<'PY'
import struct, sys, zlib
w = h = 48
raw = b''.join(b'\x00' + b'\xff\x80\x00\xff' * w for _ in range(h))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
with open(sys.argv[1], 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
PY
# A visible window that is none of the given ones (nor the main window's own).
window_besides() { visible_windows | grep -vxF -f <(printf '%s\n' $base_windows "$@") | head -1; }
has_window_besides() { [ -n "$(window_besides "$@")" ]; }
gone() { ! kill -0 "$pid" 2>/dev/null; }
start
base_windows=$(visible_windows)
focus; row 0; xdotool click --delay 80 --repeat 2 1; editor_open
editor=$(new_window)
keys Tab ctrl+a; type_text "icon-quit-edit"
# The record's icon, top left in the editor, opens the grid.
xdotool mousemove --window "$editor" 37 37 click 1
wait_until "the icon grid did not open" has_window_besides "$editor"
grid=$(window_besides "$editor")
# The user's icon follows the 63 standard ones: the last cell of the eighth row;
# then the grid's Delete button.
xdotool mousemove --window "$grid" 292 252 click 1 mousemove --window "$grid" 140 316 click 1
wait_until "no question before the quit" has_window_besides "$editor" "$grid"
question=$(window_besides "$editor" "$grid")
xdotool windowfocus --sync "$question" 2>/dev/null || true
keys Return # Yes
wait_until "no question about the unsaved record" has_window_besides "$editor" "$grid" "$question"
xdotool windowfocus --sync "$(window_besides "$editor" "$grid" "$question")" 2>/dev/null || true
keys Return # Save
wait_until "Kevrolin did not quit after the icon delete" gone
status=0; wait "$pid" || status=$?; pid=
[ "$status" -eq 0 ] || { echo "record-flow-x11: Kevrolin ended with $status"; exit 1; }
[ "$(count 'icon-quit-edit')" -ge 1 ] || { echo "record-flow-x11: the edit was lost at the icon-delete quit"; exit 1; }
echo "the icon-delete quit stored the edited record first"
