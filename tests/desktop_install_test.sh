#!/usr/bin/env bash
# Installed as a distribution installs it (--prefix /usr into a DESTDIR), each
# player's plug-in lands in the folder that player's pkg-config file names, and
# the media type and metadata land where the desktop reads them. With the
# installed media type in an XDG_DATA_HOME of the test's own, xdg-mime and gio
# call a song audio/x-organya by its name and by its content, and an Emacs Org
# file (text/org, by name alone) stays text/org.
#   desktop_install_test.sh BUILD SONG
set -euo pipefail
for tool in xdg-mime gio update-mime-database mimetype; do
    if ! command -v $tool >/dev/null; then
        echo "skipped: no $tool (xdg-utils, libglib2.0-bin, shared-mime-info, libfile-mimeinfo-perl)"
        exit 77
    fi
done
build=$1
song=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
failed=0
fail() { echo "FAILED: $*"; failed=1; }

DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log"

# Each player's folder, where its pkg-config file says (none: not built).
check_plugin() {
    local module=$1 variable=$2 subfolder=$3 file=$4 folder
    if ! grep -q "/$file\$" "$work/install.log"; then
        echo "$file: not built, not checked"
        return
    fi
    folder=$(pkg-config --variable="$variable" "$module")$subfolder
    if [[ -f $root$folder/$file ]]; then
        echo "$file: in $folder"
    else
        fail "$file is not in $folder: $(grep -F "/$file" "$work/install.log")"
    fi
}
check_plugin gstreamer-1.0 pluginsdir "" libgstkestrune.so
check_plugin audacious plugin_dir /Input kestrune.so
check_plugin vlc-plugin pluginsdir /demux libkestrune_plugin.so

data=$root/usr/share
[[ -f $data/mime/packages/kestrune.xml ]] || fail "no media type in $data/mime/packages"
for metainfo in "$data"/metainfo/*.metainfo.xml; do
    [[ -e $metainfo ]] || continue
    if command -v appstreamcli >/dev/null; then
        appstreamcli validate --no-net "$metainfo" >"$work/validate.log" 2>&1 ||
            fail "$metainfo: $(cat "$work/validate.log")"
    fi
    echo "$(basename "$metainfo"): installed"
done

# The media type as the desktop sees it: only the installed file and the
# system's own definitions, no desktop session (xdg-mime asks File::MimeInfo).
mkdir -p "$work/home/mime/packages"
cp "$data/mime/packages/kestrune.xml" "$work/home/mime/packages/"
update-mime-database "$work/home/mime" >/dev/null 2>&1 || fail "update-mime-database failed"
cp "$song" "$work/song.org"
cp "$song" "$work/song.bin"
printf '#+TITLE: Notes\n* Songs to write\n** a fanfare\n' >"$work/notes.org"
desktop_env=(env -i PATH="$PATH" HOME="$work" XDG_DATA_HOME="$work/home" XDG_DATA_DIRS=/usr/share)
for case in song.org:audio/x-organya song.bin:audio/x-organya notes.org:text/org; do
    file=${case%%:*} want=${case#*:}
    by_xdg=$("${desktop_env[@]}" xdg-mime query filetype "$work/$file" 2>/dev/null)
    by_gio=$("${desktop_env[@]}" gio info -a standard::content-type "$work/$file" |
        sed -n 's/^ *standard::content-type: //p')
    if [[ $by_xdg == "$want" && $by_gio == "$want" ]]; then
        echo "$file: $want"
    else
        fail "$file: xdg-mime says $by_xdg, gio says $by_gio, not $want"
    fi
done
exit $failed
