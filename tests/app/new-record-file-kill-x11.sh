#!/usr/bin/env bash
# The real application on an X server, a user whose record file (under a
# password) went missing: New Record File... opens the first-password panel
# with nothing written yet; the process is killed (SIGKILL, as a power cut)
# while that panel is up. Every later launch tells again that the file is
# missing, and quitting there writes nothing: no record file without a
# password is made or opened, and the backups of the records stay as they
# were. Runs inside xvfb-run and dbus-run-session.
#   new-record-file-kill-x11.sh <kevrolin> <kevrolin-devtool>
set -euo pipefail
app=$(realpath "$1")
devtool=$(realpath "$2")
command -v xdotool >/dev/null || { echo "new-record-file-kill: xdotool missing (scripts/install-deps)"; exit 1; }
source "$(dirname "$0")/x11-home.sh"
fail() { echo "new-record-file-kill: $*"; exit 1; }
# Runs the command until it succeeds, for at most 120 s; then fails naming what did not happen.
wait_until() {
  local what=$1 end=$((SECONDS + 120))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || fail "$what"
    sleep 0.1
  done
}
focus() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
# The missing-file panel: the window titled Kevrolin that says the file is missing. No main window
# ("Kevrolin - <user>") may show meanwhile: that would be a record file opened in place of the lost one.
missing_panel() {
  local end=$((SECONDS + 120)) id
  while :; do
    xdotool search --onlyvisible --name '^Kevrolin - ' >/dev/null 2>&1 && fail "a record file was opened ($1)"
    ended && fail "the application ended before its panel ($1)"
    id=$(xdotool search --onlyvisible --name '^Kevrolin$' 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ "$SECONDS" -lt "$end" ] || fail "no missing-file panel ($1)"
    sleep 0.1
  done
}
backups_digest() { (cd "$XDG_DATA_HOME" && find . -path '*Backup*' -type f -print0 | sort -z | xargs -0 sha256sum); }

echo "tiger-77" | "$devtool" --create-sample-user 5 --password-stdin >/dev/null
file=$(find "$home" -name KevrolinDataBase.kvd | head -1)
[ -n "$file" ] || fail "no record file"

# One ordinary session: unlock, quit; the quit writes the rotating backup of the five records.
"$app" & pid=$!
panel=$(find_window '^Kevrolin$' 120)
[ -n "$panel" ] || fail "no lock panel"
focus "$panel"
xdotool type --delay 20 "tiger-77"
xdotool key Return
win=$(find_window '^Kevrolin - ' 120)
[ -n "$win" ] || fail "no main window after the unlock"
focus "$win"
xdotool key --clearmodifiers ctrl+q
wait_until "the application did not quit" ended
wait "$pid" || true
pid=
backups=$(backups_digest)
[ -n "$backups" ] || fail "no backup written at the quit"
echo "a backup of the five records: $(echo "$backups" | wc -l) files"

# The record file goes missing. New Record File...: the first-password panel, and nothing on disk yet.
rm -f "$file"
"$app" & pid=$!
panel=$(missing_panel "first launch")
focus "$panel"
# The panel opens with Quit focused; Shift+Tab goes round to Restore from Backup..., then to New Record File...
xdotool key --clearmodifiers shift+Tab shift+Tab space
welcome=$(find_window '^Welcome to Kevrolin$' 120)
[ -n "$welcome" ] || fail "no first-password panel after New Record File..."
[ -e "$file" ] && fail "a record file was written before its password was chosen"
[ -z "$(find "$(dirname "$file")" -maxdepth 1 -name '*.kvd')" ] || fail "a record file lies in the data folder"
echo "first-password panel up, no record file on disk"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
echo "killed with SIGKILL at the first-password panel"

# Launches and quits afterwards: each tells of the missing file again; Quit (Escape) writes nothing.
for launch in 1 2 3; do
  "$app" & pid=$!
  panel=$(missing_panel "launch $launch after the kill")
  focus "$panel"
  xdotool key Escape
  wait_until "the application did not end after Quit on the missing-file panel" ended
  wait "$pid" || true
  pid=
  [ -e "$file" ] && fail "launch $launch made a record file"
  [ "$(backups_digest)" = "$backups" ] || fail "launch $launch changed the backups"
  echo "launch $launch: the missing-file panel again, nothing written"
done
echo "ok"
