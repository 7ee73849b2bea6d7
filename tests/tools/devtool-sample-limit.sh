#!/usr/bin/env bash
# Asking the developer tool for more records than the record file holds makes
# as many as fit, says how many and why, and exits with status 3; the file it
# saved is full, and the running application lists exactly that many.
#   devtool-sample-limit.sh <kevrolin-devtool>
#
# The record map is filled beforehand with deleted records, which keep their
# places in it, so only the last few hundred places are made by the tool: the
# limit is the real one without 65,000 records built by a sanitizer build.
set -euo pipefail
tool=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

# A user without records: the file holds its types and categories only.
out=$("$tool" --create-sample-user 0)
echo "$out"
file=$(echo "$out" | sed -n 1p)
[ -s "$file" ] || { echo "no record file at $file"; exit 1; }
echo "$out" | grep -qx 'made 0 records'

# Deleted records (a record header of kind 3 and no data) up to 300 places short of the limit.
deleted=64700
python3 - "$file" "$deleted" <<'PY'
import sys
record = bytearray(54)
record[5] = 3
with open(sys.argv[1], 'ab') as f:
    f.write(bytes(record) * int(sys.argv[2]))
PY

status=0
out=$("$tool" --create-sample-user 65000) || status=$?
echo "$out"
[ "$status" -eq 3 ] || { echo "exit status $status, not 3"; exit 1; }
line=$(echo "$out" | grep -E '^made [0-9]+ of 65000 records: the record file holds at most 65000 entries, and [0-9]+ of them are its types, categories and the records it held before$') ||
  { echo "no count line"; exit 1; }
made=$(echo "$line" | sed -E 's/^made ([0-9]+) of.*/\1/')
held=$(echo "$line" | sed -E 's/.*, and ([0-9]+) of them.*/\1/')
[ $((made + held)) -eq 65000 ] || { echo "made $made beside $held"; exit 1; }
[ "$held" -gt "$deleted" ] && [ "$made" -gt 200 ] && [ "$made" -lt 300 ] || { echo "made $made beside $held"; exit 1; }

# The saved file is full: not one more record fits.
status=0
out=$("$tool" --create-sample-user 1) || status=$?
echo "$out"
[ "$status" -eq 3 ] || { echo "exit status $status, not 3"; exit 1; }
echo "$out" | grep -q '^made 0 of 1 records: the record file holds at most 65000 entries, and 65000 of them' ||
  { echo "the saved file is not full"; exit 1; }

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
