# Sourced by the scripts that drive the real application on an X server: the
# X platform, a scratch home folder with its XDG folders (removed at exit, with
# the application whose process id is in $pid stopped), no leak report from
# the fonts library's caches.
export QT_QPA_PLATFORM=xcb
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
