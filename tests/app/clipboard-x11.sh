#!/usr/bin/env bash
# The real application on an X server: a password copied from the selected
# record is readable by another process with its secret hint, and gone after
# the clearing time and after quit. Runs inside xvfb-run and dbus-run-session.
#   clipboard-x11.sh <kevrolin> <kevrolin-devtool>
set -euo pipefail
app=$1
devtool=$2
for tool in xclip xdotool; do
  command -v "$tool" >/dev/null || { echo "clipboard-x11: $tool missing (scripts/install-deps)"; exit 1; }
done
source "$(dirname "$0")/x11-home.sh"
"$devtool" --create-sample-user 5 >/dev/null
# Clearing after 0.2 minutes (12 s): longer than a loaded machine takes to read
# the copied text's hint below; the list view.
prefs=$XDG_CONFIG_HOME/kevrolin/com.morrowvale.kevrolin.plist
python3 - "$prefs" <<'PY'
import plistlib, sys
path = sys.argv[1]
with open(path, 'rb') as f:
    p = plistlib.load(f)
p.update({'ClearClipBoard': 1, 'ClearClipBoardType': 1, 'ClearClipBoardTime': 0.2,
          'Kevrolin selected display Mode': 1})
with open(path, 'wb') as f:
    plistlib.dump(p, f)
PY

# Polls up to 60 s for the clipboard text to equal $1 (with -n: to be anything but $1).
wait_for() {
  local want=$1 negate=${2:-} end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do
    got=$(xclip -o -selection clipboard 2>/dev/null || true)
    if [ -z "$negate" ] && [ "$got" = "$want" ]; then return 0; fi
    if [ -n "$negate" ] && [ "$got" != "$want" ]; then return 0; fi
    sleep 0.1
  done
  echo "clipboard-x11: clipboard holds '$got'"; return 1
}

# A number setting of the preference file, changed while Kevrolin is not running.
set_pref() {
  python3 - "$prefs" "$1" "$2" <<'PY'
import plistlib, sys
path, key, value = sys.argv[1], sys.argv[2], float(sys.argv[3])
with open(path, 'rb') as f:
    p = plistlib.load(f)
p[key] = int(value) if value.is_integer() else value
with open(path, 'wb') as f:
    plistlib.dump(p, f)
PY
}

start_app() {
  "$app" & pid=$!
  win=$(find_window '^Kevrolin' 120)
  [ -n "$win" ] || { echo "clipboard-x11: no main window"; exit 1; }
  xdotool windowfocus --sync "$win"
}

copy_password() {
  xdotool windowfocus --sync "$win"
  xdotool key ctrl+shift+c
  wait_for "placeholder" -n
  hint=$(xclip -o -selection clipboard -t x-kde-passwordManagerHint)
  [ "$hint" = "secret" ] || { echo "clipboard-x11: hint '$hint'"; exit 1; }
  targets=$(xclip -o -selection clipboard -t TARGETS)
  echo "$targets" | grep -qx 'x-kde-passwordManagerHint'
}

# The fonts library keeps its caches to the end of the process: not a leak of ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
echo -n "placeholder" | xclip -selection clipboard
"$app" & pid=$!
win=$(find_window '^Kevrolin' 120)
[ -n "$win" ] || { echo "clipboard-x11: no main window"; exit 1; }
xdotool windowfocus --sync "$win"
# Into the list and onto the first record; the password (Field 3) is copied by its key.
# X delivers these keys in order, before those of the copy.
xdotool key Tab Down
copy_password
echo "copied: $(xclip -o -selection clipboard | wc -c) bytes with the secret hint"
wait_for ""  # the clearing timer
echo "cleared after the clearing time"

# Clearing at quit, with a clearing time no loaded machine reaches first: the
# short one above could empty the clipboard while its hint is still being read.
kill -TERM "$pid"; wait "$pid" || true
set_pref ClearClipBoardTime 10
start_app
xdotool key Tab Down
echo -n "placeholder" | xclip -selection clipboard
copy_password
kill -TERM "$pid"; wait "$pid" || true
got=$(xclip -o -selection clipboard 2>/dev/null || true)
[ -z "$got" ] || { echo "clipboard-x11: '$got' left after quit"; exit 1; }
echo "cleared at quit"

# Another client's text, copied after Kevrolin copied a password and while
# Kevrolin is the active window, is not Kevrolin's to wipe at quit. Clearing
# only at quit, so no timer takes it first. The watch and the quit say on the
# error output what they decided (never the clipboard's text): the test waits
# until the watch has taken the other client's copy up, as it would count it
# for its own, and sees the quit look at the clipboard and leave it.
set_pref ClearClipBoardType 0
log=$home/app.log
export QT_LOGGING_RULES="kevrolin.clipboard.debug=true"
start_app 2>"$log"
xdotool key Tab Down
echo -n "placeholder" | xclip -selection clipboard
copy_password
# xclip stays in the background as the selection's owner.
echo -n "their words" | xclip -selection clipboard
wait_for "their words"
xdotool windowfocus --sync "$win"
for _ in $(seq 600); do
  grep -q "the watch took up a new content (not our copy)" "$log" && break
  sleep 0.1
done
grep -q "the watch took up a new content (not our copy)" "$log" || {
  echo "clipboard-x11: the watch never took up the other client's copy"; cat "$log"; exit 1; }
kill -TERM "$pid"; wait "$pid" || true
got=$(xclip -o -selection clipboard 2>/dev/null || true)
[ "$got" = "their words" ] || { echo "clipboard-x11: another client's text became '$got' at quit"; exit 1; }
grep -q "quit: the clipboard holds no copy of ours; left as it is" "$log" || {
  echo "clipboard-x11: the quit did not look at the clipboard"; cat "$log"; exit 1; }
if grep -q "their words" "$log"; then echo "clipboard-x11: clipboard text in the log"; exit 1; fi
echo "another client's text kept at quit"
