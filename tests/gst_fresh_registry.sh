#!/usr/bin/env bash
# gst_fresh_registry.sh COMMAND...: runs a GStreamer program on a registry
# made afresh in a temporary folder of its own, removed afterwards, so the
# outcome never depends on a registry an earlier run left behind.
set -uo pipefail
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
export GST_REGISTRY_1_0=$work/registry.bin
"$@"
