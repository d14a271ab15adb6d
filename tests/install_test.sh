#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as an outside program
# would: the examples built through pkg-config and through find_package, the
# installed qxhost run from another directory. Every way must give the same
# PCM as qxhost renders.
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER IN_TREE_EXAMPLE [PYTHON PYTHON_DIR]
# PYTHON, the interpreter the Python module is built for, is empty when it
# is not built; PYTHON_DIR is its folder in the prefix.
set -euo pipefail
build=$1 source=$2 work=$3 cc=$4 in_tree_example=$5 python=${6:-} python_dir=${7:-}
prefix=$work/prefix

fail() {
    echo "install_test: $*" >&2
    exit 1
}
expect_file() {
    [[ -e $prefix/$1 ]] || fail "not installed: $1"
}

rm -rf "$work"
mkdir -p "$work/elsewhere/songs"
cmake=${CMAKE:-cmake}
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

for f in lib/libkestrune.so.1 lib/libkestrune.so lib/libkestrune.a include/org_decoder.h include/kestrune.h include/kestrune.hpp \
    lib/pkgconfig/kestrune.pc lib/cmake/kestrune/kestrune-config.cmake \
    share/kestrune/organya/000.dat share/kestrune/organya/255.dat share/man/man1/qxhost.1 \
    bin/qxhost lib/qxhost/qxhost-device.so lib/qxhost/Plugins/QX_Organya.qxplug \
    lib/qxhost/Plugins/data/organya/105.dat; do
    expect_file "$f"
done
waves=$(find "$prefix/share/kestrune/organya" -name '*.dat' | wc -l)
((waves == 256)) || fail "$waves waveforms installed, not 256"
readelf -d "$prefix/lib/libkestrune.so.1" | grep -q 'SONAME.*\[libkestrune\.so\.1\]' ||
    fail "libkestrune.so.1 has no soname libkestrune.so.1"

# Through pkg-config, which must see this prefix only.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
wave_dir=$(pkg-config --variable=wavedir kestrune)
[[ -f $wave_dir/000.dat ]] || fail "pkg-config's wavedir $wave_dir holds no bank"
# shellcheck disable=SC2046 # the flags are words
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/render_pcm_pkgconfig" \
    "$source/examples/render_pcm.c" $(pkg-config --cflags --libs kestrune)
readelf -d "$work/render_pcm_pkgconfig" | grep -q 'NEEDED.*\[libkestrune\.so\.1\]' ||
    fail "the example does not link libkestrune.so.1"

# pkg-config --static: the archive, and no shared kestrune at run time.
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/render_pcm_pkgconfig_static" \
    "$source/examples/render_pcm.c" $(pkg-config --static --cflags --libs kestrune)
! readelf -d "$work/render_pcm_pkgconfig_static" | grep -q 'NEEDED.*libkestrune' ||
    fail "pkg-config --static gave a link to the shared library"

usage=$(LD_LIBRARY_PATH=$prefix/lib "$work/render_pcm_pkgconfig" 2>&1 || true)
[[ $usage == *"(kestrune $(pkg-config --modversion kestrune))"* ]] ||
    fail "the library's version differs from the package's: $usage"

# Through find_package, the shared and the static library.
"$cmake" -S "$source/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" >"$work/examples.log"
"$cmake" --build "$work/examples" >>"$work/examples.log"

cp "$source"/songs/*.org "$work/elsewhere/songs/"
cd "$work/elsewhere"
"$prefix/bin/qxhost" -q songs/demo.org -o x.wav
[[ $(head -c 4 x.wav) == RIFF ]] || fail "the installed qxhost wrote no WAV file"
# The sound device through the module installed beside the program.
SDL_AUDIODRIVER=dummy "$prefix/bin/qxhost" -q songs/demo.org --max-seconds 1 ||
    fail "the installed qxhost cannot play on the sound device"
for song in songs/*.org; do
    "$prefix/bin/qxhost" -q "$song" -o - >expected.pcm
    [[ -s expected.pcm ]] || fail "the installed qxhost rendered nothing for $song"
    LD_LIBRARY_PATH=$prefix/lib "$work/render_pcm_pkgconfig" "$song" "$wave_dir" >pkgconfig.pcm
    "$work/examples/render_pcm" "$song" "$wave_dir" >cmake.pcm
    "$work/examples/render_pcm_static" "$song" "$wave_dir" >static.pcm
    "$work/render_pcm_pkgconfig_static" "$song" "$wave_dir" >pkgconfig_static.pcm
    "$in_tree_example" "$song" "$wave_dir" >in_tree.pcm
    for pcm in pkgconfig pkgconfig_static cmake static in_tree; do
        cmp expected.pcm $pcm.pcm || fail "$song: $pcm.pcm differs from qxhost's PCM"
    done
done

# The playback example through pkg-config: N passes as qxhost --loops N
# renders them, a seek that lands on the same frames, and a missing waveform
# reported with its track.
# shellcheck disable=SC2046 # the flags are words
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/play_passes" \
    "$source/examples/play_passes.c" $(pkg-config --cflags --libs kestrune)
# Linked in, with the C compiler alone: the flags name what the library's
# C++ needs of its run-time.
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/play_passes_static" \
    "$source/examples/play_passes.c" $(pkg-config --static --cflags --libs kestrune)
! readelf -d "$work/play_passes_static" | grep -q 'NEEDED.*libkestrune' ||
    fail "pkg-config --static gave play_passes a link to the shared library"
for song in songs/*.org; do
    for passes in 1 2; do
        "$prefix/bin/qxhost" -q --loops $passes "$song" -o - >loops.pcm
        LD_LIBRARY_PATH=$prefix/lib "$work/play_passes" "$song" "$wave_dir" $passes >passes.pcm
        cmp loops.pcm passes.pcm || fail "$song: play_passes $passes differs from qxhost --loops $passes"
        for static in "$work/play_passes_static" "$work/examples/play_passes_static"; do
            "$static" "$song" "$wave_dir" $passes >static.pcm
            cmp loops.pcm static.pcm || fail "$song: $static $passes differs from qxhost --loops $passes"
        done
        start=100003
        LD_LIBRARY_PATH=$prefix/lib "$work/play_passes" "$song" "$wave_dir" $passes $start >sought.pcm
        tail -c +$((4 * start + 1)) loops.pcm | cmp - sought.pcm ||
            fail "$song: play_passes from frame $start differs from the whole render"
    done
done
mkdir -p no-waves
if LD_LIBRARY_PATH=$prefix/lib "$work/play_passes" songs/demo.org no-waves >/dev/null 2>missing.txt; then
    fail "play_passes played without waveforms"
fi
grep -q "track [0-9]" missing.txt || fail "play_passes did not name the track: $(cat missing.txt)"

# The C++ wrapper is header-only: the example builds with the prefix's
# include folder and the library alone, and its WAV holds qxhost's PCM.
cxx=${CXX:-c++}
"$cxx" -std=c++17 -Wall -Wextra -Werror -I"$prefix/include" -o "$work/render_wav" \
    "$source/examples/render_wav.cpp" -L"$prefix/lib" -lkestrune -Wl,-rpath,"$prefix/lib"
for passes in 1 2; do
    "$prefix/bin/qxhost" -q --loops $passes songs/demo.org -o - >loops.pcm
    "$work/render_wav" songs/demo.org "$wave_dir" demo.wav $passes
    [[ $(head -c 4 demo.wav) == RIFF ]] || fail "render_wav wrote no WAV file"
    tail -c +45 demo.wav | cmp - loops.pcm || fail "render_wav $passes differs from qxhost --loops $passes"
done
"$work/examples/render_wav" songs/demo.org "$wave_dir" cmake.wav
tail -c +45 cmake.wav | cmp - <("$prefix/bin/qxhost" -q songs/demo.org -o -) ||
    fail "the CMake-built render_wav differs from qxhost"
echo keep >kept.wav
if "$work/render_wav" songs/demo.org no-waves kept.wav 2>/dev/null; then
    fail "render_wav rendered without waveforms"
fi
[[ $(cat kept.wav) == keep ]] || fail "a failed render_wav replaced its output"

# The Python module from the prefix's site folder, as the README says, with
# nothing of the build tree on the path.
if [[ -n $python ]]; then
    for f in kestrune/__init__.py kestrune/__init__.pyi kestrune/py.typed; do
        expect_file "$python_dir/$f"
    done
    export PYTHONPATH=$prefix/$python_dir
    "$python" -c "import kestrune; assert kestrune.version_string() == '$(pkg-config --modversion kestrune)'" ||
        fail "the installed Python module does not import"
    "$python" "$source/examples/render_numpy.py" songs/demo.org "$wave_dir" numpy.wav 2
    "$prefix/bin/qxhost" -q --loops 2 songs/demo.org -o - >loops.pcm
    tail -c +45 numpy.wav | cmp - loops.pcm || fail "render_numpy.py differs from qxhost --loops 2"
    unset PYTHONPATH
fi

# The man page names every option that --help lists.
man_page=$(sed 's/\\-/-/g' "$prefix/share/man/man1/qxhost.1")
for option in $("$prefix/bin/qxhost" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$man_page" || fail "qxhost.1 does not describe $option"
done
echo "install_test: passed"
