#!/usr/bin/env bash
# The README's commands as written: gst-launch-1.0 renders a song to raw PCM
# that is byte for byte what qxhost writes, also with a seek, passes, a fade
# and muted tracks; a bank with a FIFO where a waveform should be gives an
# error at once instead of a hang; and gst-discoverer-1.0 (when given as the
# fourth argument) shows the song's duration. Little-endian machines: the
# caps ask for S16LE, qxhost writes the machine's order.
set -euo pipefail
qxhost=$1
song=$2
bank=$3
discoverer=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

gst-launch-1.0 -q filesrc location="$song" ! decodebin ! audioconvert \
  ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! filesink location=demo.raw
"$qxhost" -q "$song" -o - >qxhost.raw
cmp demo.raw qxhost.raw
test -s demo.raw

# Two passes, a 2.5 s fade, tracks 0 and 3 muted.
gst-launch-1.0 -q filesrc location="$song" ! kestrunedec num-loops=1 fade=2.5 mute=9 \
  ! audioconvert ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! filesink location=set.raw
"$qxhost" -q --loops 2 --fade 2.5 --mute 0,3 "$song" -o - >qxhost-set.raw
cmp set.raw qxhost-set.raw
# The same tracks by their flags' names.
gst-launch-1.0 -q filesrc location="$song" ! kestrunedec num-loops=1 fade=2.5 \
  mute=track-0+track-3 ! audioconvert ! audio/x-raw,format=S16LE,channels=2,rate=44100 \
  ! filesink location=named.raw
cmp named.raw qxhost-set.raw

# A FIFO in the bank: kestrunedec names it at once and the pipeline stops.
# gst-launch-1.0 itself can miss an error posted before its main loop runs
# (a stock "identity error-after=1" shows the same) and then waits for
# ever: past the watchdog, the error must have been printed all the same.
mkdir fifo-bank
ln -s "$bank"/*.dat fifo-bank/
rm fifo-bank/005.dat # the demo's track 0
mkfifo fifo-bank/005.dat
status=0
timeout 10 gst-launch-1.0 filesrc location="$song" \
  ! kestrunedec wave-directory="$work/fifo-bank" ! fakesink >fifo.txt 2>&1 || status=$?
cat fifo.txt
test "$status" -eq 1 -o "$status" -eq 124
grep -E "kestrunedec0: waveform file .*/005\.dat of track 0 is not a regular file" fifo.txt

if [[ -n $discoverer ]]; then
  "$discoverer" "$song" >info.txt
  cat info.txt
  # A known, non-zero duration (unknown ones print as 99:99:99).
  grep -E 'Duration: [0-9]+:[0-9]{2}:[0-9]{2}\.[0-9]+' info.txt | grep -v -E '99:99:99|0:00:00\.0+$'
  # The song's tempo and loop, as the comment players show.
  "$discoverer" -v "$song" >tags.txt
  grep -E "comment: tempo [0-9]+ ms per beat, loop beats [0-9]+ to [0-9]+" tags.txt
fi
