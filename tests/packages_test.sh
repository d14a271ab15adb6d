#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree in WORK (so that
# dpkg-buildpackage, which writes beside the tree it builds, writes nothing
# outside WORK), checks them with lintian, unpacks them into a throwaway root
# (never the machine's own /usr) and plays the demo there through every
# packaged front end: gst-discoverer-1.0 and gst-launch-1.0 with the packaged
# GStreamer plug-in, Audacious with the packaged plug-in, cvlc with the
# packaged module, each on the packaged bank and against the packaged qxhost;
# and xdg-mime with the packaged media type.
#   tests/packages_test.sh WORK
set -uo pipefail
if [[ ${1:-} == -h || ${1:-} == --help || $# != 1 ]]; then
    echo "usage: tests/packages_test.sh WORK"
    echo "  Builds the Debian packages from a copy of the tree in WORK (with"
    echo "  QX_PACKAGE_JOBS jobs, 4 by default), runs lintian, unpacks them into"
    echo "  WORK/root and plays the demo there through every packaged front end."
    [[ $# == 1 ]] && exit 0 || exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=${QX_PACKAGE_JOBS:-4}
failed=0
fail() { echo "FAILED: $*"; failed=1; }

rm -rf "$work/src" "$work/root" "$work"/*.deb "$work"/*.ddeb "$work"/*.changes "$work"/*.buildinfo
mkdir -p "$work/src"
# The tree as it is, without build folders or anything git ignores.
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -I{} sh -c 'test -e "{}" && printf "%s\0" "{}"') |
    tar -C "$source_dir" --null -T - -cf - | tar -C "$work/src" -xf - || exit 1

echo "== dpkg-buildpackage"
start=$SECONDS
(cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
    dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1) ||
    { tail -50 "$work/build.log"; echo "FAILED: dpkg-buildpackage (log: $work/build.log)"; exit 1; }
echo "built in $((SECONDS - start)) s:"
(cd "$work" && ls -1 *.deb)
expected=(libkestrune1 libkestrune-dev kestrune-data qxhost gstreamer1.0-kestrune
    audacious-plugin-kestrune vlc-plugin-kestrune)
for package in "${expected[@]}"; do
    compgen -G "$work/${package}_*.deb" >/dev/null || fail "no package $package"
done

echo "== lintian"
changes=$(ls "$work"/*.changes)
lintian --fail-on error,warning "$changes" \
    >"$work/lintian.log" 2>&1
lintian_status=$?
cat "$work/lintian.log"
((lintian_status == 0)) || fail "lintian reports errors or warnings"

echo "== the packages' contents and dependencies"
root=$work/root
for deb in "$work"/*.deb; do
    case $(basename "$deb") in *-dbgsym_*) continue ;; esac
    dpkg-deb -x "$deb" "$root"
done
depends() { dpkg-deb -f "$work/$1"_*.deb Depends; }
for plugin in gstreamer1.0-kestrune audacious-plugin-kestrune vlc-plugin-kestrune qxhost; do
    [[ $(depends $plugin) == *kestrune-data* ]] || fail "$plugin does not depend on kestrune-data"
done
[[ $(depends libkestrune-dev) == *"libkestrune1 (= "* ]] || fail "libkestrune-dev: $(depends libkestrune-dev)"
[[ $(dpkg-deb -f "$work"/gstreamer1.0-kestrune_*.deb GStreamer-Decoders) == *audio/x-organya* ]] ||
    fail "gstreamer1.0-kestrune has no GStreamer-Decoders: audio/x-organya"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=$root/usr/lib/$multiarch
for binary in "$lib"/libkestrune.so.1 "$lib"/gstreamer-1.0/libgstkestrune.so \
    "$lib"/audacious/Input/kestrune.so "$lib"/vlc/plugins/demux/libkestrune_plugin.so \
    "$lib"/qxhost/qxhost; do
    if [[ ! -e $binary ]]; then
        fail "$binary is not packaged"
    elif file -L "$binary" | grep -q "not stripped"; then
        fail "$binary is not stripped"
    fi
done
for page in "$root"/usr/share/man/man1/qxhost.1.gz "$root"/usr/share/man/man3/kestrune.3.gz; do
    [[ -f $page ]] || fail "no manual page $page"
done

song=$source_dir/songs/demo.org
export LD_LIBRARY_PATH=$lib
qxhost=$root/usr/bin/qxhost
"$qxhost" -q "$song" -o - >"$work/qxhost.raw" || fail "the packaged qxhost does not render"
cmp -s "$work/qxhost.raw" <("$source_dir/build/bin/qxhost" -q "$song" -o - 2>/dev/null) ||
    [[ ! -x $source_dir/build/bin/qxhost ]] || fail "the packaged qxhost renders other samples than the build's"
frames=$(($(stat -c %s "$work/qxhost.raw") / 4))

echo "== GStreamer"
# The packaged plug-in and only the distribution's plug-ins the pipelines use
# (a kestrune installed on the machine is never loaded), on a fresh registry.
distribution=$work/gst-distribution
rm -rf "$distribution" "$work/gst-registry.bin" && mkdir -p "$distribution"
for plugin in coreelements playback audioconvert typefindfunctions; do
    ln -s "$(pkg-config --variable=pluginsdir gstreamer-1.0)/libgst$plugin.so" "$distribution/"
done
export GST_REGISTRY_1_0=$work/gst-registry.bin
export GST_PLUGIN_SYSTEM_PATH_1_0=$lib/gstreamer-1.0:$distribution
unset GST_PLUGIN_PATH GST_PLUGIN_PATH_1_0
want_ns=$(( (frames * 1000000000 + 44099) / 44100 ))
discovered=$(gst-discoverer-1.0 "$song" 2>&1)
duration=$(sed -nE 's/^ *Duration: ([0-9]+):([0-9]+):([0-9]+)\.([0-9]{9})$/\1 \2 \3 \4/p' <<<"$discovered")
if [[ -z $duration ]]; then
    fail "gst-discoverer-1.0 found no duration: $discovered"
else
    read -r h m s ns <<<"$duration"
    got_ns=$(( ((10#$h * 60 + 10#$m) * 60 + 10#$s) * 1000000000 + 10#$ns ))
    ((got_ns == want_ns)) && echo "gst-discoverer-1.0: $got_ns ns" ||
        fail "gst-discoverer-1.0 says $got_ns ns, qxhost renders $want_ns"
fi
gst-launch-1.0 -q filesrc location="$song" ! decodebin ! filesink location="$work/gst.raw" &&
    cmp "$work/gst.raw" "$work/qxhost.raw" && echo "gst-launch-1.0: equal to qxhost" ||
    fail "the packaged GStreamer plug-in does not render as qxhost does"
unset GST_REGISTRY_1_0 GST_PLUGIN_SYSTEM_PATH_1_0

echo "== Audacious and VLC"
players=$source_dir/tests/players_test.py
aud_subdir=$(realpath --relative-to="$(pkg-config --variable=prefix audacious)" \
    "$(pkg-config --variable=plugin_dir audacious)")
python3 "$players" --qxhost "$qxhost" --audacious-plugin "$lib/audacious/Input/kestrune.so" \
    --audacious-plugin-dir "$(pkg-config --variable=plugin_dir audacious)" \
    --audacious-plugin-subdir "$aud_subdir" \
    --audacious-data "$(pkg-config --variable=data_dir audacious)" audacious-play "$song"
case $? in 0 | 77) ;; *) fail "the packaged Audacious plug-in" ;; esac
VLC_PLUGIN_PATH=$lib/vlc/plugins python3 "$players" --qxhost "$qxhost" vlc-play "$song"
case $? in 0 | 77) ;; *) fail "the packaged VLC module" ;; esac

echo "== the media type"
mime=$work/mime
rm -rf "$mime" && mkdir -p "$mime/mime/packages"
cp "$root/usr/share/mime/packages/kestrune.xml" "$mime/mime/packages/"
update-mime-database "$mime/mime" >/dev/null 2>&1 || fail "update-mime-database"
cp "$song" "$work/song.bin"
for file in "$song" "$work/song.bin"; do
    type=$(env -i PATH="$PATH" HOME="$work" XDG_DATA_HOME="$mime" XDG_DATA_DIRS=/usr/share \
        xdg-mime query filetype "$file" 2>/dev/null)
    [[ $type == audio/x-organya ]] && echo "$(basename "$file"): $type" ||
        fail "xdg-mime says $type for $file"
done
exit $failed
