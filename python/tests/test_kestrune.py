"""The Python module against qxhost and the library's own rules: the
shipped songs' PCM, seeks, settings, errors as exception classes with
their details, banks in memory, and threads rendering at once."""

import ast
import errno
import io
import os
import pathlib
import shutil
import threading
import time

import numpy
import pytest

import kestrune


@pytest.fixture
def bank(wave_dir):
    return kestrune.Bank.from_directory(wave_dir)


def whole(song, dtype=numpy.int16):
    return numpy.concatenate(list(song.blocks(10000, dtype)))


def test_the_songs_render_as_qxhost_renders_them(bank, qxhost_pcm, demo):
    for path in sorted(demo.parent.glob("*.org")):
        song = kestrune.Song.open(path, bank)
        pcm = song.read(song.length)
        assert pcm.dtype == numpy.int16 and pcm.shape == (song.length, 2)
        assert pcm.tobytes() == qxhost_pcm(path), path.name
        assert song.ended and song.read(10).shape == (0, 2)


def test_passes_fade_and_mute_render_as_qxhost_options(bank, qxhost_pcm, demo):
    song = kestrune.Song.open(demo.read_bytes(), bank)
    song.passes = 2
    song.fade = 1.5
    song.muted = 0xFF00  # the drums left out
    assert song.length == song.info.length(2, 1.5)
    expected = qxhost_pcm(demo, "--loops", "2", "--fade", "1.5", "--mute", "8-15")
    assert whole(song).tobytes() == expected
    assert (song.passes, song.fade, song.muted) == (2, 1.5, 0xFF00)


def test_floats_are_the_samples_over_32768_and_seeks_land_exactly(bank, demo):
    song = kestrune.Song.open(demo, bank)
    reference = whole(song)
    for frame in (0, 1, 44099, 1_000_003, song.length - 5):
        song.seek(frame)
        assert song.position == frame
        got = song.read(4096, numpy.float32)
        assert got.dtype == numpy.float32
        numpy.testing.assert_array_equal(got, reference[frame:frame + 4096] / numpy.float32(32768))
    song.seek(song.length + 10)
    assert song.ended and song.position == song.length


def test_endless_songs_and_limits(bank, demo):
    song = kestrune.Song.open(demo, bank)
    song.passes = 0
    assert song.length is None and song.limit is None
    song.limit = 50_000
    assert song.length == 50_000
    assert sum(len(b) for b in song) == 50_000
    song.limit = None
    assert song.length is None and not song.ended


def test_what_a_song_holds(bank, two_tracks):
    song = kestrune.Song.open(two_tracks, bank)
    info = song.info
    assert (info.tempo, info.loop_end, info.note_total) == (100, 8, 3)
    assert info.tracks[9].wave_file == 105 and info.tracks[0].note_count == 2
    notes = song.notes(0)
    assert notes.dtype == kestrune.NOTE_DTYPE
    assert notes["key"].tolist() == [48, 52] and notes["start"].tolist() == [0, 4]
    assert len(song.notes(5)) == 0
    with pytest.raises(IndexError):
        song.notes(16)
    assert song.warning is None
    assert kestrune.Song.open(two_tracks[:-3], bank).warning.startswith("truncated")
    song.read(3000)
    now = song.now
    assert now.pass_number == 1 and now.tracks[0].sounding and now.tracks[0].key == 48
    assert kestrune.probe(two_tracks).tempo == 100 and kestrune.probe(b"RIFF....") is None
    assert kestrune.wave_name(7) == "007.dat" and kestrune.wave_file(9, 5) == 105
    assert kestrune.__version__ == kestrune.version_string()


def test_verdicts_and_the_notes_a_cut_song_holds(bank, two_tracks):
    cut = two_tracks[:122]  # the header and track 0's two starts, not their keys
    cases = [
        (two_tracks, None, "song"),
        (two_tracks + b"xyz", None, "trailing"),
        (cut, None, "truncated"),
        (two_tracks[:114], kestrune.SIZE_UNKNOWN, "song_start"),
        (b"RIFF\0\0\0\0", None, "not_a_song"),
        (b"Org-02", None, "magic_only"),
    ]
    for data, file_size, kind in cases:
        verdict = kestrune.judge(data, file_size)
        assert verdict.kind == kind, (kind, verdict.reason)
        assert verdict.playable == (kind not in ("not_a_song", "magic_only", "impossible")), kind
        assert verdict.reason, kind
    song = kestrune.Song.open(cut, bank)
    assert (song.notes_present(0), len(song.notes(0))) == (0, 2)
    assert song.warning == kestrune.judge(cut).reason
    assert kestrune.Song.open(two_tracks, bank).notes_present(0) == 2
    with pytest.raises(kestrune.NotASongError) as refused:
        kestrune.Song.open(b"Org-02", bank)
    assert str(refused.value) == kestrune.judge(b"Org-02").reason


def test_failures_raise_the_class_of_their_kind_with_the_details(wave_dir, two_tracks, tmp_path):
    shutil.copy(wave_dir / "001.dat", tmp_path / "001.dat")
    partial = kestrune.Bank.from_directory(tmp_path)
    with pytest.raises(kestrune.WaveMissingError) as missing:
        kestrune.Song.open(two_tracks, partial)
    e = missing.value
    assert (e.track, e.wave_file, e.path) == (9, 105, str(tmp_path / "105.dat"))
    assert "track 9" in str(e) and isinstance(e, kestrune.Error)

    cases = [
        (tmp_path / "absent.org", kestrune.SongMissingError),
        (b"RIFF\0\0\0\0", kestrune.NotASongError),
        (b"", kestrune.EmptySongError),
    ]
    for source, cls in cases:
        with pytest.raises(cls) as raised:
            kestrune.Song.open(source, partial)
        assert type(raised.value) is cls and raised.value.track is None
    with pytest.raises(kestrune.SongMissingError) as absent:
        kestrune.Song.open(tmp_path / "absent.org", partial)
    assert absent.value.errno == errno.ENOENT and absent.value.path == str(tmp_path / "absent.org")
    with pytest.raises(kestrune.IOFailureError) as no_dir:
        kestrune.Bank.from_directory(tmp_path / "none")
    assert no_dir.value.errno == errno.ENOENT

    song = kestrune.Song.open(two_tracks, kestrune.Bank.from_directory(wave_dir))
    with pytest.raises(kestrune.InvalidArgumentError):
        song.rate = 1
    with pytest.raises(ValueError):  # one too, for those who catch those
        song.fade = kestrune.FADE_MAX_SECONDS + 1
    assert song.rate == kestrune.NATIVE_RATE and song.fade == 0
    with pytest.raises(TypeError):
        song.read(10, numpy.int32)


def test_a_bank_in_memory_plays_as_the_directory(wave_dir, demo, bank):
    files = {n: (wave_dir / kestrune.wave_name(n)).read_bytes() for n in range(256)}
    as_list = [files[n] for n in range(256)]
    expected = whole(kestrune.Song.open(demo, bank))
    for given in (files, as_list):
        song = kestrune.Song.open(demo, kestrune.Bank.from_memory(given))
        numpy.testing.assert_array_equal(whole(song), expected)
    with pytest.raises(kestrune.WaveMissingError):
        kestrune.Song.open(demo, kestrune.Bank.from_memory({}))
    with pytest.raises(ValueError):
        kestrune.Bank.from_memory({256: b""})


def test_mono_and_planar_reads_rearrange_the_stereo_frames(bank, demo):
    song = kestrune.Song.open(demo, bank)
    stereo = whole(song).astype(numpy.int32)
    total = stereo[:, 0] + stereo[:, 1]
    song.seek(0)
    mono = song.read_mono(song.length)
    assert mono.dtype == numpy.int16 and mono.shape == (song.length,)
    numpy.testing.assert_array_equal(mono, total >> 1)  # halved, rounded down
    song.seek(0)
    numpy.testing.assert_array_equal(song.read_mono(song.length, numpy.float32),
                                     total.astype(numpy.float32) / numpy.float32(65536))
    song.seek(0)
    planar = song.read_planar(song.length)
    assert planar.dtype == numpy.float32 and planar.shape == (2, song.length)
    numpy.testing.assert_array_equal(planar, stereo.T.astype(numpy.float32) / numpy.float32(32768))
    song.seek(song.length - 5)  # a short read at the end keeps both rows
    numpy.testing.assert_array_equal(song.read_planar(100), planar[:, -5:])
    assert song.read_mono(10).shape == (0,)


def test_passes_beats_seconds_and_gains(bank, demo, two_tracks):
    song = kestrune.Song.open(two_tracks, bank)  # beats of 100 ms: 4,410 frames
    assert (song.pass_frame(1), song.pass_frame(0)) == (0, None)
    assert (song.beat_frame(1, 4), song.beat_frame(1, 99)) == (4 * 4410, None)
    song.seek_beat(1, 4)
    assert song.position == 4 * 4410
    with pytest.raises(kestrune.InvalidArgumentError):
        song.seek_beat(1, 99)
    song.seek_seconds(0.5)
    assert song.position == 22050

    sounding = whole(kestrune.Song.open(two_tracks, bank))
    assert sounding.any()
    for track_volumes, gain in (({0: 0.0, 9: 0.0}, 1.0), ({}, 0.0)):
        song = kestrune.Song.open(two_tracks, bank)
        for track, volume in track_volumes.items():
            song.set_track_volume(track, volume)
        song.gain = gain
        assert not whole(song).any(), (track_volumes, gain)
        assert song.gain == gain and song.track_volumes[0] == track_volumes.get(0, 1.0)
    with pytest.raises(ValueError):
        song.gain = kestrune.GAIN_MAX + 1
    with pytest.raises(IndexError):
        song.set_track_volume(16, 1.0)
    assert song.gain == 0.0

    # The second pass begins where the loop wraps, at its first beat.
    song = kestrune.Song.open(demo, bank)
    song.passes = 2
    reference = whole(song)
    start = song.pass_frame(2)
    assert start == song.beat_frame(2, song.info.loop_start) and 0 < start < song.length
    song.seek_beat(2, song.info.loop_start)
    numpy.testing.assert_array_equal(song.read(4096), reference[start:start + 4096])

    info = song.info
    assert info.length(rate=kestrune.NATIVE_RATE) == info.length()
    with pytest.raises(ValueError):
        info.length(rate=1)
    if kestrune.rates_available():
        song.rate = 48000
        assert song.length == info.length(2, 0.0, 48000)
    path, reason = kestrune.mix_path()
    assert path in ("plain", "avx2", "avx512") and reason in ("best", "named", "refused")


def test_a_song_from_a_file_object(bank, demo, qxhost_pcm):
    with open(demo, "rb") as file:
        assert whole(kestrune.Song.open(file, bank)).tobytes() == qxhost_pcm(demo)
    assert whole(kestrune.Song.open(io.BytesIO(demo.read_bytes()), bank)).tobytes() == qxhost_pcm(demo)

    class Failing(io.RawIOBase):
        def read(self, size=-1):
            raise OSError(errno.EIO, "the disk went away")

    class Text:
        def read(self, size=-1):
            return "Org-02"

    with pytest.raises(OSError) as failed:  # the file's own exception
        kestrune.Song.open(Failing(), bank)
    assert failed.value.errno == errno.EIO
    with pytest.raises(TypeError):
        kestrune.Song.open(Text(), bank)


def test_songs_on_threads_render_at_once_and_alike(bank, demo, qxhost_pcm):
    expected = qxhost_pcm(demo)
    results = [None] * 4

    def render(i):
        song = kestrune.Song.open(demo, bank)
        results[i] = song.read(song.length).tobytes()

    threads = [threading.Thread(target=render, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == expected for r in results)

    # The GIL is released while a read renders: this thread runs meanwhile.
    song = kestrune.Song.open(demo, bank)
    song.passes = 0
    span = {}

    def long_read():
        span["start"] = time.monotonic()
        song.read(20 * 2_714_796)
        span["end"] = time.monotonic()

    reader = threading.Thread(target=long_read)
    ticks = []
    reader.start()
    while reader.is_alive():
        ticks.append(time.monotonic())
        time.sleep(0.001)
    reader.join()
    during = [t for t in ticks if span["start"] < t < span["end"]]
    assert len(during) >= 3, f"{len(during)} ticks during a {span['end'] - span['start']:.3f} s read"

    # One song shared by threads: they take turns and read it all once.
    song = kestrune.Song.open(demo, bank)
    frames = []
    readers = [threading.Thread(target=lambda: frames.extend(len(b) for b in song.blocks(1000)))
               for _ in range(4)]
    for t in readers:
        t.start()
    for t in readers:
        t.join()
    assert sum(frames) == song.length


@pytest.mark.parametrize("options, args", [
    ({}, []),
    ({"loop": kestrune.MIDI_PASSES, "passes": 3, "muted": 1 << 3 | 1 << 9}, ["--loops", "3", "--mute", "3,9"]),
    ({"loop": kestrune.MIDI_ENDLESS, "limit_ms": 20000}, ["--loops", "0", "--max-seconds", "20"]),
    ({"limit_ms": 5000}, ["--max-seconds", "5"]),
    ({"program": [81, 0, 0, 5], "drum_key": [36]}, ["--midi-program", "0=81,3=5", "--midi-drum", "8=36"]),
])
def test_midi_files_are_those_qxhost_writes(bank, demo, qxhost_midi, options, args):
    song = kestrune.Song.open(demo, bank)
    midi = song.write_midi(**options)
    assert midi[:4] == b"MThd"
    assert midi == qxhost_midi(demo, *args)


def test_midi_files_keep_the_song_as_it_was_and_refuse_what_is_out_of_range(bank, two_tracks):
    song = kestrune.Song.open(two_tracks, bank)
    plain = song.write_midi()
    song.passes = 4
    song.muted = 0xFFFF
    song.seek(1000)
    assert song.write_midi() == plain
    assert song.position == 1000
    for options in [{"loop": kestrune.MIDI_ENDLESS}, {"loop": 3}, {"loop": kestrune.MIDI_PASSES},
                    {"program": [129]}, {"drum_key": [128]}]:
        with pytest.raises(kestrune.InvalidArgumentError):
            song.write_midi(**options)
    for options in [{"program": [1] * 9}, {"drum_key": [256]}, {"program": [-1]}]:
        with pytest.raises(ValueError):
            song.write_midi(**options)
    with pytest.raises(TypeError):
        song.write_midi(kestrune.MIDI_PASSES)  # the options are named


def test_the_stubs_name_what_the_module_has():
    stub = ast.parse(pathlib.Path(kestrune.__file__).with_name("__init__.pyi").read_text())
    stubbed = {n.name for n in stub.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    stubbed |= {n.target.id for n in stub.body if isinstance(n, ast.AnnAssign)}
    assert stubbed - {"__version__"} == set(kestrune.__all__)
    for node in stub.body:
        if not isinstance(node, ast.ClassDef) or issubclass(getattr(kestrune, node.name), Exception):
            continue
        runtime = getattr(kestrune, node.name)
        members = {m.name for m in node.body if isinstance(m, ast.FunctionDef)}
        members |= {m.target.id for m in node.body if isinstance(m, ast.AnnAssign)}
        public = {name for name in dir(runtime) if not name.startswith("_")}
        assert {m for m in members if not m.startswith("_")} == public, node.name
        for name in public:
            assert getattr(runtime, name).__doc__, f"{node.name}.{name} has no docstring"
