#!/usr/bin/env bash
# cmake --install puts the plug-in in the prefix's GStreamer plug-in folder,
# and the installed plug-in takes its waveforms from the bank installed with
# kestrune: it plays a song as qxhost renders it.
set -euo pipefail
build=$1
qxhost=$2
song=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
plugin=$(find "$prefix/lib" -path '*/gstreamer-1.0/libgstkestrune.so')
test -n "$plugin"

# Only the installed plug-in, on a registry of this test's own.
export GST_PLUGIN_PATH_1_0=$(dirname "$plugin")
export GST_REGISTRY_1_0=$work/registry.bin
gst-inspect-1.0 kestrunedec >"$work/inspect.txt" 2>&1 || { cat "$work/inspect.txt"; exit 1; }
grep -F "Filename                 $plugin" "$work/inspect.txt"
grep -F "Default: \"$prefix/share/kestrune/organya\"" "$work/inspect.txt"

gst-launch-1.0 -q filesrc location="$song" ! decodebin ! filesink location="$work/installed.raw"
"$qxhost" -q "$song" -o - >"$work/qxhost.raw"
cmp "$work/installed.raw" "$work/qxhost.raw"
