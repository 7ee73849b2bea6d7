#!/usr/bin/env bash
# The product binary offers only the user's options; the developer tool makes a
# sample user under a password and starts the real application on it.
#   devtool-smoke.sh <kevrolin> <kevrolin-devtool>
set -euo pipefail
app=$1
tool=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

help=$("$app" --help)
echo "$help"
[ "$(echo "$help" | sed -n 1p)" = "Kevrolin keeps your passwords and private records encrypted on this computer." ]
for option in --add-web-login --help --version; do
  echo "$help" | grep -q -- "$option" || { echo "missing $option"; exit 1; }
done
if echo "$help" | grep -E -- '--(screenshot|startup-timing|create-sample-user|password-stdin|render-icon|icon-size|gapplication-service)'; then
  echo "kevrolin --help lists a developer option"
  exit 1
fi
"$app" --version | grep -qE '^Kevrolin [0-9]+\.[0-9]+\.[0-9]+$'
if "$app" --screenshot x.png 2>/dev/null; then
  echo "kevrolin accepted a developer option"
  exit 1
fi

echo 'smoke-pass-7' | "$tool" --create-sample-user 20 --password-stdin
# The rows counted are those of the list view: the user's display mode is set to it.
python3 - "$XDG_CONFIG_HOME/kevrolin/com.morrowvale.kevrolin.plist" <<'PY'
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    p = plistlib.load(f)
p['Kevrolin selected display Mode'] = 1
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(p, f)
PY
timing=$(echo 'smoke-pass-7' | "$tool" --startup-timing --password-stdin)
echo "$timing"
echo "$timing" | grep -qE '^first-painted-list-ms [0-9.]+ rows 20$'
"$tool" --render-icon "$home/icon.png" --icon-size 64
[ -s "$home/icon.png" ]
