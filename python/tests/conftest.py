"""Fixtures of the Python module's tests: the build tree they test (its
package, qxhost and waveform bank, from KESTRUNE_BUILD_DIR, else build/),
the shipped songs, and small songs laid out in code."""

import os
import pathlib
import struct
import subprocess

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KESTRUNE_BUILD_DIR", SOURCE / "build")).resolve()


@pytest.fixture(scope="session")
def wave_dir():
    return BUILD / "bin" / "Plugins" / "data" / "organya"


@pytest.fixture(scope="session")
def demo():
    return SOURCE / "songs" / "demo.org"


@pytest.fixture(scope="session")
def qxhost_pcm():
    """qxhost's raw PCM of a song, with its options."""
    cache = {}

    def render(song, *options):
        key = (str(song),) + options
        if key not in cache:
            cache[key] = subprocess.run(
                [str(BUILD / "bin" / "qxhost"), "-q", *options, str(song), "-o", "-"],
                check=True, stdout=subprocess.PIPE).stdout
        return cache[key]

    return render


@pytest.fixture
def qxhost_midi(tmp_path):
    """The MIDI file qxhost -o SONG.mid writes of a song file, with its options."""

    def write(song, *options):
        out = tmp_path / "qxhost.mid"
        subprocess.run([str(BUILD / "bin" / "qxhost"), "-q", *options, str(song), "-o", str(out)],
                       check=True)
        return out.read_bytes()

    return write


def song_bytes(tempo=100, loop_start=0, loop_end=8, tracks=None):
    """An "Org-02" song: `tracks` maps a track number to (wave, notes), each
    note (start, key, length, volume, pan)."""
    tracks = tracks or {}
    out = bytearray(b"Org-02") + struct.pack("<HBBII", tempo, 4, 4, loop_start, loop_end)
    for t in range(16):
        wave, notes = tracks.get(t, (0, []))
        out += struct.pack("<HBBH", 1000, wave, 0, len(notes))
    for t in range(16):
        _, notes = tracks.get(t, (0, []))
        out += b"".join(struct.pack("<I", n[0]) for n in notes)
        for field in range(1, 5):
            out += bytes(n[field] for n in notes)
    return bytes(out)


@pytest.fixture
def two_tracks():
    """Track 0 plays 001.dat, drum track 9 plays 105.dat (wave 5)."""
    return song_bytes(tracks={0: (1, [(0, 48, 4, 200, 6), (4, 52, 3, 180, 2)]),
                              9: (5, [(1, 30, 1, 200, 6)])})
