#!/usr/bin/env bash
# The README's commands as written: gst-launch-1.0 renders a song to raw PCM
# that is byte for byte what qxhost writes, and gst-discoverer-1.0 (when
# given as the third argument) shows its duration. Little-endian machines:
# the caps ask for S16LE, qxhost writes the machine's order.
set -euo pipefail
qxhost=$1
song=$2
discoverer=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

gst-launch-1.0 -q filesrc location="$song" ! decodebin ! audioconvert \
  ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! filesink location=demo.raw
"$qxhost" -q "$song" -o - >qxhost.raw
cmp demo.raw qxhost.raw
test -s demo.raw

if [[ -n $discoverer ]]; then
  "$discoverer" "$song" >info.txt
  cat info.txt
  # A known, non-zero duration (unknown ones print as 99:99:99).
  grep -E 'Duration: [0-9]+:[0-9]{2}:[0-9]{2}\.[0-9]+' info.txt | grep -v -E '99:99:99|0:00:00\.0+$'
fi
