# Sourced by the scripts that drive the real application on an X server: the
# X platform, a scratch home folder with its XDG folders (removed at exit, with
# the application whose process id is in $pid stopped), no leak report from
# the fonts library's caches.
export QT_QPA_PLATFORM=xcb
home=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
# Prints the first visible window whose name matches $1, waiting up to $2
# seconds (120 if not given); prints nothing when none comes. A window closing
# while xdotool walks the window tree makes that walk fail with BadWindow; the
# walk is then just repeated, since another window may be the one awaited.
find_window() {
  local end=$((SECONDS + ${2:-120})) id
  while :; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ "$SECONDS" -lt "$end" ] || return 0
    sleep 0.1
  done
}
