#!/usr/bin/env bash
# Asking the developer tool for more records than the record file holds makes
# as many as fit, says how many and why, and exits with status 3; the running
# application then lists exactly that many.
#   devtool-sample-limit.sh <kevrolin-devtool>
set -euo pipefail
tool=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

status=0
out=$("$tool" --create-sample-user 65000) || status=$?
echo "$out"
[ "$status" -eq 3 ] || { echo "exit status $status, not 3"; exit 1; }
line=$(echo "$out" | grep -E '^made [0-9]+ of 65000 records: the record file holds at most 65000 entries') ||
  { echo "no count line"; exit 1; }
made=$(echo "$line" | sed -E 's/^made ([0-9]+) of.*/\1/')
[ "$made" -lt 65000 ] && [ "$made" -gt 64000 ] || { echo "made $made"; exit 1; }

# The rows counted are those of the list view.
python3 - "$XDG_CONFIG_HOME/kevrolin/com.morrowvale.kevrolin.plist" <<'PY'
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    p = plistlib.load(f)
p['Kevrolin selected display Mode'] = 1
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(p, f)
PY
timing=$("$tool" --startup-timing)
echo "$timing"
echo "$timing" | grep -qE "^first-painted-list-ms [0-9.]+ rows $made\$" || { echo "the file does not hold $made"; exit 1; }

# A count that fits is made whole and ends with status 0.
rm -rf "$home/config" "$home/data"
out=$("$tool" --create-sample-user 7)
echo "$out" | grep -qx 'made 7 records'
