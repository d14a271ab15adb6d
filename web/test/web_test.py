#!/usr/bin/env python3
"""The web player in headless Chromium: its self-check against qxhost's render
of every shipped song, a message for each kind of bad file, mutes and solos
in the exported WAV against qxhost's WAV for the same options, exports
written as a stream, cancelled and failing, exact seeks, the keys, hostile
songs at frame rate, playlists, song links, remembered settings, touch,
steady sound under a slowed CPU, an accessibility check (axe-core), the
page from file://, the server's compression, and screenshots of the page at
a desktop's and a phone's width."""
import argparse
import base64
import gzip
import hashlib
import json
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request
import wave
import zlib

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools"))
sys.path.insert(0, str(HERE))
from serve import Handler, make_server  # noqa: E402
from webdriver import Browser, WaitTimedOut, WebDriverError  # noqa: E402

# The test's server leaves this waveform out of the bank.
MISSING_WAVE = 77
# ... and serves this one larger than a waveform may be.
OVERSIZE_WAVE = 78
OVERSIZE_BYTES = 16 * 1024 * 1024 + 2
ALL_TRACKS = 0xFFFF
DRUM_WAVE_OFFSET = 100
MELODY_TRACKS = 8
NOTE_LIMIT = 65535
HEADER_BYTES = 114
# The most bytes of a song the page reads: the header and 65,535 notes on
# each track.
SONG_BYTES_MAX = HEADER_BYTES + 8 * 16 * NOTE_LIMIT
AXE = HERE / "node_modules" / "axe-core" / "axe.min.js"
# Frames per second a page showing a song must keep.
FPS_MIN = 30


class TestHandler(Handler):
    waves_asked = set()  # the waveform numbers the page has fetched
    asked = []  # every path asked for, in order
    sent = []  # (path, status) of every answer, in order: 200 sent the file, 304 let the browser use its copy

    def do_GET(self):
        path = self.path.split("?")[0]
        TestHandler.asked.append(path)
        if path.startswith("/waves/"):
            TestHandler.waves_asked.add(int(path[len("/waves/"):].split(".")[0]))
        if path == f"/waves/{MISSING_WAVE:03}.dat":
            self.send_error(404)
            return
        if path == f"/waves/{OVERSIZE_WAVE:03}.dat":
            body = bytes(OVERSIZE_BYTES)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except ConnectionError:
                pass  # the browser went before it was all sent
            return
        super().do_GET()

    def log_request(self, code="-", size="-"):
        TestHandler.sent.append((self.path.split("?")[0], int(getattr(code, "value", code))))
        super().log_request(code, size)


def org_song(tempo, loop_start, loop_end, tracks):
    """Song bytes; `tracks` maps a track number to (wave, [(start, key, length, volume, pan)])."""
    out = b"Org-02" + struct.pack("<HBBII", tempo, 4, 4, loop_start, loop_end)
    for t in range(16):
        wave_number, notes = tracks.get(t, (0, []))
        out += struct.pack("<HBBH", 1000, wave_number, 0, len(notes))
    for t in range(16):
        notes = tracks.get(t, (0, []))[1]
        out += b"".join(struct.pack("<I", n[0]) for n in notes)
        for field in range(1, 5):
            out += bytes(n[field] for n in notes)
    return out


def wave_files(song):
    """The waveform file numbers a song's tracks with notes load."""
    numbers = set()
    for t in range(16):
        _, wave_number, _, count = struct.unpack_from("<HBBH", song, 18 + 6 * t)
        if count:
            numbers.add(wave_number if t < MELODY_TRACKS else (wave_number + DRUM_WAVE_OFFSET) % 256)
    return numbers


def format_samples(samples):
    """m:ss.mmm, as the page and qxhost show a time."""
    ms = samples * 1000 // 44100
    return f"{ms // 60000}:{ms // 1000 % 60:02}.{ms % 1000:03}"


def track_list(mask):
    return ",".join(str(t) for t in range(16) if mask >> t & 1)


def cpu_seconds(pids):
    """User and system CPU time the processes have used, in seconds."""
    ticks = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks / os.sysconf("SC_CLK_TCK")


def dense_song():
    """All 16 tracks with a note on every beat at 20 beats a second."""
    tracks = {}
    for t in range(16):
        notes = [(b, 36 + (b * 5 + t * 7) % 48, 2, 160 + t, (b + t) % 13) for b in range(1024)]
        tracks[t] = (t * 5 + 1, notes)
    return org_song(50, 0, 1024, tracks)


class CpuQuota:
    """A CPU cgroup holding the given processes (every thread) to a share of
    one core; out of it again on leaving. None when this machine lets the
    test make none."""

    def __init__(self, pids, share):
        self.pids = pids
        self.share = share
        self.path = None

    def __enter__(self):
        period = 100000
        name = f"web-test-{os.getpid()}-{time.monotonic_ns()}"
        for root, limit in (("/sys/fs/cgroup/cpu", None), ("/sys/fs/cgroup", "cpu.max")):
            path = pathlib.Path(root) / name
            try:
                path.mkdir()
            except OSError:
                continue
            try:
                if limit:
                    (path / limit).write_text(f"{int(period * self.share)} {period}")
                else:
                    (path / "cpu.cfs_period_us").write_text(str(period))
                    (path / "cpu.cfs_quota_us").write_text(str(int(period * self.share)))
                for pid in self.pids:
                    (path / "cgroup.procs").write_text(str(pid))
            except OSError:
                self._leave(path)
                continue
            self.path = path
            return self
        return None

    def _leave(self, path):
        parent = path.parent / "cgroup.procs"
        try:
            for pid in (path / "cgroup.procs").read_text().split():
                try:
                    parent.write_text(pid)
                except OSError:
                    pass
        except OSError:
            pass
        for _ in range(50):
            try:
                path.rmdir()
                return
            except OSError:
                time.sleep(0.1)

    def __exit__(self, *exc):
        if self.path:
            self._leave(self.path)


class WebTest:
    def __init__(self, args):
        self.args = args
        self.out = pathlib.Path(args.out)
        self.out.mkdir(parents=True, exist_ok=True)
        self.temp = pathlib.Path(tempfile.mkdtemp(prefix="web-test-"))
        self.downloads = self.temp / "downloads"
        self.downloads.mkdir()
        self.server = make_server(args.site, handler=TestHandler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.browser = Browser(self.downloads)
        self.failures = []

    def close(self):
        self.browser.close()
        self.server.shutdown()
        shutil.rmtree(self.temp, ignore_errors=True)

    # ---- helpers

    def check(self, ok, what):
        print(f"  {'ok  ' if ok else 'FAIL'} {what}", flush=True)
        if not ok:
            self.failures.append(what)

    def check_until(self, script, what, timeout=30):
        """A check that the page reaches a state within `timeout` seconds: passes when
        `script` returns something true in time, fails (and the test goes on) when not."""
        try:
            self.browser.wait_for(script, timeout=timeout, what=what)
            ok = True
        except WaitTimedOut:
            ok = False
        self.check(ok, what)
        return ok

    def load_page(self, fragment="", fresh=True):
        """Opens the page; `fresh` forgets the settings and playlist of earlier tests first."""
        if fresh:
            self.browser.open(self.url + "favicon.svg")
            self.browser.run("localStorage.clear()")
            self.browser.run_async("""
                await new Promise((done) => {
                  const r = indexedDB.deleteDatabase('kestrune');
                  r.onsuccess = r.onerror = r.onblocked = done;
                });""")
        self.browser.open(self.url + fragment)
        self.browser.wait_for("return document.body.dataset.ready === 'true'", what="the page to start")

    def without_file_picker(self):
        """Exports then take the download path, as in a browser that cannot write files."""
        self.browser.run("window.showSaveFilePicker = undefined")

    def picker_into_private_files(self):
        """The file picker answers with a file in the origin's private file system."""
        self.browser.run_async("""
            const root = await navigator.storage.getDirectory();
            for await (const name of root.keys()) await root.removeEntry(name);
            window.showSaveFilePicker = async (options) =>
              root.getFileHandle(options.suggestedName, {create: true});""")

    def private_file(self, name):
        """The SHA-256 and size of a file in the origin's private file system."""
        return self.browser.run_async("""
            const root = await navigator.storage.getDirectory();
            const file = await (await root.getFileHandle(args[0])).getFile();
            const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
            return {size: file.size,
                    sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('')};""",
            name)

    def fps(self, milliseconds=2000):
        """Animation frames per second the page draws over `milliseconds`."""
        return self.browser.run_async("""
            let frames = 0;
            const started = performance.now();
            await new Promise((done) => {
              const tick = (now) => { ++frames; if (now - started < args[0]) requestAnimationFrame(tick); else done(); };
              requestAnimationFrame(tick);
            });
            return frames * 1000 / (performance.now() - started);""", milliseconds)

    def drop_files(self, files):
        """Drops files ({name: bytes}) on the page as a drag and drop does."""
        self.browser.run("""
            const transfer = new DataTransfer();
            for (const [name, bytes] of arguments[0])
              transfer.items.add(new File([Uint8Array.from(bytes)], name));
            document.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));""",
            [[name, list(data)] for name, data in files.items()])

    def playlist_names(self):
        return self.browser.run(
            "return [...document.querySelectorAll('#playlist li .entry')].map((b) => b.textContent)")

    def playing(self):
        return self.browser.run("return document.getElementById('play').getAttribute('aria-label') === 'Pause'")

    def text(self, css):
        return self.browser.run("return document.querySelector(arguments[0]).textContent", css)

    def muted_mask(self):
        return self.browser.run(
            "return [...document.querySelectorAll('.lane')].reduce("
            "(m, b, t) => m | (b.getAttribute('aria-pressed') === 'true' ? 1 << t : 0), 0)")

    def set_option(self, css, value):
        self.browser.run("const e = document.querySelector(arguments[0]); e.value = arguments[1];"
                         "e.dispatchEvent(new Event('change'))", css, str(value))

    def open_file(self, name, data):
        path = self.temp / name
        path.write_bytes(data)
        self.browser.type("#file", str(path))

    def wait_message(self, what):
        return self.browser.wait_for(
            "const m = document.getElementById('message'); return !m.hidden && m.textContent",
            what=what)

    def native_pcm(self, song, passes=1, fade=0, mask=0, solo=None):
        """What qxhost writes for the song with these options, as raw PCM."""
        wav = self.temp / "native.wav"
        command = [self.args.qxhost, str(song), "-q", "--loops", str(passes), "-o", str(wav)]
        if fade:
            command += ["--fade", str(fade)]
        if solo is not None:
            command += ["--solo", str(solo)]
        elif mask:
            command += ["--mute", track_list(mask)]
        subprocess.run(command, check=True)
        with wave.open(str(wav)) as w:
            return w.readframes(w.getnframes())

    # ---- the tests

    def test_selftest(self):
        print("self-check against the native render of each shipped song")
        for song in sorted(pathlib.Path(self.args.songs).glob("*.org")):
            native = subprocess.run([self.args.qxhost, str(song), "-o", "-"], check=True,
                                    capture_output=True).stdout
            expected = f"sha256={hashlib.sha256(native).hexdigest()} samples={len(native) // 4}"
            fragment = "#selftest" if song.name == "demo.org" else f"#selftest={song.name}"
            self.browser.open(self.url + fragment)
            got = self.browser.wait_for(
                "const t = document.getElementById('selftest').textContent; return t", what="the hash")
            self.check(got == expected, f"{song.name}: {got} (native {expected})")

    def test_bad_files(self):
        print("bad files: one message each, the player stays usable")
        demo = (pathlib.Path(self.args.songs) / "demo.org").read_bytes()
        for shipped in pathlib.Path(self.args.songs).glob("*.org"):
            assert not {MISSING_WAVE, OVERSIZE_WAVE} & wave_files(shipped.read_bytes()), shipped
        missing = org_song(120, 0, 16, {0: (MISSING_WAVE, [(0, 48, 4, 200, 6)])})
        oversize = org_song(120, 0, 16, {3: (OVERSIZE_WAVE, [(0, 48, 4, 200, 6)])})
        cases = [
            # name, bytes, text the message holds, song open afterwards
            ("not-a-song.org", b"RIFF....WAVEfmt " * 8, "not an Organya song", "demo.org"),
            ("empty-file.org", b"", "not an Organya song: the file is empty", "demo.org"),
            ("missing-wave.org", missing, f"{MISSING_WAVE:03}.dat", "demo.org"),
            # the library's own message
            ("oversize-wave.org", oversize, f"{OVERSIZE_WAVE:03}.dat of track 3 is larger than 16 MiB",
             "demo.org"),
            # kestrune's verdict, in its words: junk that begins with the magic is
            # refused, a song cut short plays with a warning, trailing bytes are ignored
            ("head.org", demo[:100], "not an Organya song: 100 bytes, fewer than the 114",
             "demo.org"),
            ("junk.org", b"Org-02" + bytes(range(256)) * 20, "not an Organya song: ",
             "demo.org"),
            ("text.org", b"Org-02 hello, this is text\n", "not an Organya song: 27 bytes",
             "demo.org"),
            ("magic-only.org", b"Org-02", 'not an Organya song: "Org-02" and nothing after it',
             "demo.org"),
            ("cut.org", demo[:-100], f"truncated: {len(demo) - 100:,} of {len(demo):,} bytes",
             "cut.org"),
            ("no-notes.org", org_song(120, 0, 16, {}), "no notes", "no-notes.org"),
        ]
        self.load_page()
        for name, data, expected, open_after in cases:
            self.browser.run("document.getElementById('message').hidden = true")
            self.open_file(name, data)
            message = self.wait_message(f"the message for {name}")
            self.check(expected in message, f"{name}: {message!r}")
            song = self.text("#song-name")
            usable = self.browser.run("return !document.getElementById('play').disabled")
            self.check(song == open_after and usable, f"{name}: {song} open and playable after it")
        self.set_option("#shipped", "demo.org")
        self.check_until("return document.getElementById('song-name').textContent === 'demo.org'"
                         " && document.getElementById('message').hidden", "a shipped song opens after them")

    def test_exports(self):
        print("mute, solo and the exported WAV against qxhost --loops/--fade/--mute/--solo")
        song = pathlib.Path(self.args.songs) / "demo.org"
        cases = [
            # actions on lanes, loops, fade seconds, mask, solo track
            ([("click", 3)], 1, 0, 1 << 3, None),
            ([("shift", 9)], 2, 0, ALL_TRACKS & ~(1 << 9), 9),
            ([("key", 0), ("key", 12), ("click", 12), ("click", 5)], 2, 1.5, 1 << 0 | 1 << 5, None),
            ([], 3, 0.25, 0, None),
        ]
        for actions, passes, fade, mask, solo in cases:
            label = f"{actions or 'no mutes'}, loops {passes}, fade {fade}"
            self.load_page()
            self.without_file_picker()
            self.set_option("#loops", passes)
            self.set_option("#fade", fade)
            for kind, t in actions:
                lane = f".lane[data-track='{t}']"
                if kind == "click":
                    self.browser.click(lane)
                elif kind == "shift":
                    self.browser.shift_click(lane)
                else:
                    self.browser.type(lane, "m")
            self.check(self.muted_mask() == mask, f"{label}: lanes show mask {mask:#06x}")
            for old in self.downloads.iterdir():
                old.unlink()
            self.browser.click("#download")
            wav = self.downloads / "demo.wav"
            deadline = time.monotonic() + 60
            while not wav.exists() and time.monotonic() < deadline:
                time.sleep(0.1)
            if not wav.exists():
                self.check(False, f"{label}: demo.wav downloaded")
                continue
            with wave.open(str(wav)) as w:
                shape = (w.getnchannels(), w.getsampwidth(), w.getframerate())
                frames = w.readframes(w.getnframes())
            native = self.native_pcm(song, passes, fade, mask, solo)
            self.check(shape == (2, 2, 44100) and frames == native,
                       f"{label}: WAV equals qxhost's ({len(frames) // 4} samples,"
                       f" qxhost {len(native) // 4})")

    def test_verdict_exports(self):
        print("a song with a byte appended and one cut 100 bytes short: as qxhost plays them")
        demo = (pathlib.Path(self.args.songs) / "demo.org").read_bytes()
        cases = [
            # name, bytes, the warning shown (None: no message)
            ("trailing.org", demo + b"\0", None),
            ("cut.org", demo[:-100], f"truncated: {len(demo) - 100:,} of {len(demo):,} bytes"),
        ]
        for name, data, warning in cases:
            self.load_page()
            self.without_file_picker()
            self.open_file(name, data)
            self.check_until(f"return document.getElementById('song-name').textContent === '{name}'",
                             f"{name} opens")
            message = self.browser.run(
                "const m = document.getElementById('message'); return m.hidden ? null : m.textContent")
            self.check(message == warning if warning is None else warning in (message or ""),
                       f"{name}: message {message!r}")
            for old in self.downloads.iterdir():
                old.unlink()
            self.browser.click("#download")
            wav = self.downloads / name.replace(".org", ".wav")
            deadline = time.monotonic() + 60
            while not wav.exists() and time.monotonic() < deadline:
                time.sleep(0.1)
            if not wav.exists():
                self.check(False, f"{name}: {wav.name} downloaded")
                continue
            with wave.open(str(wav)) as w:
                frames = w.readframes(w.getnframes())
            native = self.native_pcm(self.temp / name)
            self.check(frames == native, f"{name}: WAV equals qxhost's ({len(frames) // 4} samples,"
                       f" qxhost {len(native) // 4})")

    def test_midi(self):
        print("Download MIDI against qxhost -o SONG.mid --loops/--mute, byte for byte")
        for name, actions, passes, mask in [
                ("demo.org", [], 1, 0),
                ("demo.org", [3, 9], 2, 1 << 3 | 1 << 9),
                ("fanfare.org", [], 1, 0)]:
            label = f"{name}, loops {passes}, mask {mask:#06x}"
            self.load_page(f"#song={name}")
            self.browser.wait_for("return document.getElementById('song-name').textContent === arguments[0]",
                                  name, what=f"{name} to open")
            self.without_file_picker()
            self.set_option("#loops", passes)
            for t in actions:
                self.browser.click(f".lane[data-track='{t}']")
            for old in self.downloads.iterdir():
                old.unlink()
            self.browser.click("#download-midi")
            midi = self.downloads / name.replace(".org", ".mid")
            deadline = time.monotonic() + 30
            while not midi.exists() and time.monotonic() < deadline:
                time.sleep(0.1)
            if not midi.exists():
                self.check(False, f"{label}: {midi.name} downloaded")
                continue
            native = self.temp / "native.mid"
            command = [self.args.qxhost, str(pathlib.Path(self.args.songs) / name), "-q",
                       "--loops", str(passes), "-o", str(native)]
            if mask:
                command += ["--mute", track_list(mask)]
            subprocess.run(command, check=True)
            got, want = midi.read_bytes(), native.read_bytes()
            self.check(got == want and got[:4] == b"MThd",
                       f"{label}: {midi.name} equals qxhost's ({len(got)} bytes, qxhost {len(want)})")
        # 10 s beats, the loop 400 beats: cut at the 3,600 s limit, as qxhost cuts it, and said.
        long_song = org_song(10000, 0, 400, {0: (0, [(0, 48, 3, 200, 6), (395, 60, 2, 150, 3)])})
        path = self.temp / "long-midi.org"
        path.write_bytes(long_song)
        self.load_page()
        self.open_file(path.name, long_song)
        self.browser.wait_for("return document.getElementById('song-name').textContent === arguments[0]",
                              path.name, what=path.name)
        self.set_option("#loops", 1)
        for old in self.downloads.iterdir():
            old.unlink()
        self.browser.click("#download-midi")
        message = self.browser.wait_for(
            "const m = document.getElementById('message').textContent;"
            "return m.includes('long-midi.mid') ? m : ''", what="the MIDI file's message")
        midi = self.downloads / "long-midi.mid"
        deadline = time.monotonic() + 30
        while not midi.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        native = self.temp / "native-long.mid"
        subprocess.run([self.args.qxhost, str(path), "-q", "-o", str(native)], check=True)
        self.check(midi.exists() and midi.read_bytes() == native.read_bytes()
                   and "cut at the limit of 3600 s" in message,
                   f"a song past the limit: cut as qxhost cuts it, {message!r}")

    def test_seeking(self):
        print("seeking: the samples after a seek are those of a render from the start")
        self.load_page()
        # Two passes and a fade: targets before and after the loop's wraps and in the fade.
        mismatches = self.browser.run_async("""
            const engine = await import('./engine.mjs');
            const module = await engine.loadEngine();
            const bytes = new Uint8Array(await (await fetch('songs/demo.org')).arrayBuffer());
            await engine.fetchWaves(module, engine.readSongInfo(module, bytes));
            const whole = new engine.Session(module, bytes, 2, 1.0, 0);
            const full = whole.renderAll();
            whole.destroy();
            const end = full.length / 2;
            const targets = [0, 1, 123457, 2709503, 2709504, 2709505, 3000001, 5080319, 5080320,
                             end - 44100, end - 1];
            const wrong = [];
            for (const target of targets) {
              const session = new engine.Session(module, bytes, 2, 1.0, 0);
              session.seek(target);
              const got = session.render(2048);
              const want = full.subarray(2 * target, 2 * target + 4096);
              if (got.length !== want.length || got.some((v, i) => v !== want[i])) wrong.push(target);
              session.destroy();
            }
            return {end, wrong};""")
        self.check(isinstance(mismatches, dict) and not mismatches["wrong"],
                   f"seeks to 11 targets up to the fade's end match: {mismatches}")

    def test_playing(self):
        print("playing, keys and the page's layout")
        self.browser.set_size(1280, 1000)
        # Away from the pages before, whose last fetches may still arrive.
        self.browser.open(self.url + "favicon.svg")
        time.sleep(0.5)
        self.load_page()
        # The page's own fetches (the service worker keeps the whole bank for
        # offline use, apart from them).
        asked = set(self.browser.run(
            "return performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname)"
            ".filter((p) => p.startsWith('/waves/')).map((p) => parseInt(p.slice(7), 10))"))
        needed = wave_files((pathlib.Path(self.args.songs) / "demo.org").read_bytes())
        self.check(asked == needed,
                   f"only the waveforms the demo needs are fetched ({len(needed)} of 256;"
                   f" more: {sorted(asked - needed)}, fewer: {sorted(needed - asked)})")
        # The duration shown is the length of what plays: qxhost's render.
        rendered = subprocess.run([self.args.qxhost, str(pathlib.Path(self.args.songs) / "demo.org"), "-o", "-"],
                                  check=True, capture_output=True).stdout
        duration = format_samples(len(rendered) // 4)
        shown = self.text("#duration")
        self.check(shown == duration, f"duration {shown}, the length of qxhost's render ({duration})")
        self.browser.click("#play")
        media = self.browser.wait_for(
            "const m = navigator.mediaSession;"
            "return m.playbackState === 'playing' && [m.metadata && m.metadata.title, m.playbackState]",
            what="the media session")
        self.check(media == ["demo", "playing"], f"the media session shows {media}")
        position = "return document.getElementById('position').textContent"
        self.check_until(position + " > '0:01'", "playback moves on")
        self.browser.type("body", " ")
        self.check(self.browser.wait_for("return document.getElementById('play')"
                                         ".getAttribute('aria-label') === 'Play'", what="pause"),
                   "space pauses")
        before = self.browser.run(position)
        self.browser.type("body", "\ue014")  # arrow right
        after = self.browser.run(position)
        self.check(after > before and after >= "0:11", f"→ moves on 10 s: {before} to {after}")
        self.browser.type("body", " ")
        self.browser.wait_for(position + " > arguments[0]", after, what="playing again")
        time.sleep(0.5)  # let the meters and the roll show a moment of the song
        self.browser.screenshot(self.out / "page.png")
        self.browser.set_size(390, 844)
        time.sleep(0.3)
        overflow = self.browser.run(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        self.check(overflow <= 0, f"no sideways scrolling at a phone's width ({overflow} px over)")
        self.browser.screenshot(self.out / "page-phone.png")
        print(f"  screenshots: {self.out / 'page.png'}, {self.out / 'page-phone.png'}")

    def test_server(self):
        print("the server: text compressed, the favicon")
        request = urllib.request.Request(self.url + "player.mjs", headers={"Accept-Encoding": "gzip"})
        with urllib.request.urlopen(request) as response:
            encoding = response.headers.get("Content-Encoding")
            body = response.read()
        plain = (pathlib.Path(self.args.site) / "player.mjs").read_bytes()
        self.check(encoding == "gzip" and gzip.decompress(body) == plain,
                   f"player.mjs sent gzip-compressed ({len(body)} of {len(plain)} bytes)")
        # A file is sent compressed when that makes it smaller: a drum's
        # waveform is, a melody's 512 bytes are not.
        for name, compressed in (("waves/100.dat", True), ("waves/000.dat", False), ("kestrune.wasm", True),
                                 ("manifest.webmanifest", True)):
            request = urllib.request.Request(self.url + name, headers={"Accept-Encoding": "gzip"})
            with urllib.request.urlopen(request) as response:
                encoding = response.headers.get("Content-Encoding")
                body = response.read()
            plain = (pathlib.Path(self.args.site) / name).read_bytes()
            if compressed:
                self.check(encoding == "gzip" and gzip.decompress(body) == plain and len(body) < len(plain),
                           f"{name} sent gzip-compressed ({len(body)} of {len(plain)} bytes)")
            else:
                self.check(encoding is None and body == plain,
                           f"{name} sent as it is, as gzip would not make it smaller ({len(plain)} bytes)")
        self.load_page()
        icon = self.browser.run("return document.querySelector('link[rel=icon]').href")
        with urllib.request.urlopen(icon) as response:
            self.check(response.status == 200 and response.headers.get("Content-Type") == "image/svg+xml",
                       f"the favicon {icon} is served")
        self.check(self.browser.run("return !document.getElementById('boot')"),
                   "the start-up message is gone once the player runs")

    def test_file_url(self):
        print("opened from file://: the page says what to do")
        page = pathlib.Path(self.args.site).resolve() / "index.html"
        self.browser.open(page.as_uri())
        time.sleep(1.5)
        text = self.browser.run(
            "const b = document.getElementById('boot'); return b && b.checkVisibility() && b.innerText")
        self.check(bool(text) and "scripts/web --serve" in text, f"file:// shows {text!r}")
        shown = self.browser.run("return [...document.querySelectorAll('main > section, #status')]"
                                 ".filter((e) => e.checkVisibility()).map((e) => e.className || e.id)")
        self.check(shown == [], f"file:// shows none of the controls that cannot work there: {shown}")

    def test_hostile_songs(self):
        print("hostile songs keep the page at frame rate; the next song opens at once")
        header = b"Org-02" + struct.pack("<HBBII", 65535, 4, 4, 0, 1)
        header += struct.pack("<HBBH", 1000, 0, 0, NOTE_LIMIT) * 16
        junk = random.Random(25)
        cases = [
            ("hostile-full.org", header + bytes(16 * NOTE_LIMIT * 8)),  # every note there, zeros
        ]
        # Every note missing, and noise after the magic: kestrune refuses them at once.
        refused = [
            ("hostile.org", header),
            ("junk.org", b"Org-02" + bytes(junk.randrange(256) for _ in range(3000))),
        ]
        self.load_page()
        for name, data in refused:
            self.browser.run("document.getElementById('message').hidden = true")
            self.open_file(name, data)
            message = self.wait_message(f"the message for {name}")
            self.check("not an Organya song" in message, f"{name}: {message!r}")
        self.browser.click("#play")
        baseline = self.fps()
        print(f"  the demo playing: {baseline:.0f} fps")
        for name, data in cases:
            self.open_file(name, data)
            self.browser.wait_for("return document.getElementById('song-name').textContent === arguments[0]",
                                  name, what=f"{name} to open")
            if not self.playing():
                self.browser.click("#play")
            fps = self.fps()
            self.check(fps >= min(FPS_MIN, baseline * 0.8), f"{name} ({len(data)} bytes) playing: {fps:.0f} fps")
            started = time.monotonic()
            self.set_option("#shipped", "demo.org")
            self.browser.wait_for("return document.getElementById('song-name').textContent === 'demo.org'",
                                  what="the demo after it")
            took = time.monotonic() - started
            self.check(took < 1.5, f"the demo opens {took:.2f} s after {name}")
        # A truncated song: notes beyond the file's end are not drawn (as notes at beat 0).
        bars = ("return kestrunePlayer.roll.lanes.map((l) => [...l.start].map((s, i) => `${s}:${l.key[i]}`))")
        whole = [set(lane) for lane in self.browser.run(bars)]
        demo = (pathlib.Path(self.args.songs) / "demo.org").read_bytes()
        self.open_file("cut.org", demo[:9000])
        self.wait_message("the truncated song's warning")
        cut = self.browser.run(bars)
        strays = [(t, b) for t, lane in enumerate(cut) for b in lane if b not in whole[t]]
        self.check(not strays and 0 < sum(map(len, cut)) < sum(map(len, whole)),
                   f"cut.org: only the bars of the notes it holds ({sum(map(len, cut))} of"
                   f" {sum(map(len, whole))}; not the demo's: {strays[:5]})")

    def test_playlist(self):
        print("playlists: several files, next, previous, auto-advance, playing on")
        short = org_song(100, 0, 12, {0: (0, [(0, 48, 4, 200, 6), (4, 52, 4, 200, 6)])})
        other = org_song(100, 0, 12, {1: (1, [(0, 55, 8, 180, 6)])})
        self.load_page()
        self.drop_files({"first.org": short, "broken.org": b"not a song at all", "third.org": other,
                         "fourth.org": short})
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'first.org'",
                              what="the first dropped file")
        entries = self.playlist_names()
        self.check(entries[-4:] == ["first.org", "broken.org", "third.org", "fourth.org"],
                   f"all four dropped files added to the playlist: {entries}")
        self.browser.click("#play")
        # first.org lasts 1.2 s; then broken.org fails and third.org plays.
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'third.org'",
                              timeout=20, what="auto-advance to third.org")
        failed = self.browser.run("return document.querySelectorAll('#playlist li.failed').length")
        self.check(failed == 1, "auto-advance goes past the file that is no song, marked")
        self.browser.wait_for("return document.getElementById('position').textContent > '0:00.3'",
                              what="third.org to play")
        self.check(self.playing(), "the playlist plays on into the next song")
        self.browser.click("#next")
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'fourth.org'",
                              what="next")
        self.check(self.playing(), "next: fourth.org, still playing")
        self.browser.click("#previous")
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'third.org'",
                              what="previous")
        self.browser.wait_for("return document.getElementById('position').textContent > '0:00.2'",
                              what="third.org to play again")
        self.check(self.playing(), "previous: third.org, still playing")
        self.browser.click("#play")
        # Picking files through the file input: several at once.
        paths = []
        for name in ("pick-a.org", "pick-b.org"):
            path = self.temp / name
            path.write_bytes(short)
            paths.append(str(path))
        self.browser.type("#file", "\n".join(paths))
        if self.check_until("return document.getElementById('song-name').textContent === 'pick-a.org'",
                            "the first of two picked files plays"):
            after = self.playlist_names()
            self.check(after == entries + ["pick-a.org", "pick-b.org"], f"two picked files are added: {after}")

    def test_links_and_settings(self):
        print("#song= links, settings kept across visits, the fade's limit")
        self.load_page("#song=fanfare.org")
        self.check(self.text("#song-name") == "fanfare.org", "#song=fanfare.org opens it")
        self.browser.run("location.hash = '#song=demo.org'")
        self.check_until("return document.getElementById('song-name').textContent === 'demo.org'",
                         "a changed #song= opens that song")
        self.load_page("#song=nothing.org")
        message = self.wait_message("the message for an unknown song")
        self.check("nothing.org" in message and self.text("#song-name") == "demo.org",
                   f"an unknown song's link: {message!r}, the demo open")
        self.set_option("#shipped", "fanfare.org")
        self.check_until("return location.hash === '#song=fanfare.org'",
                         "a shipped song picked shows its link")
        self.set_option("#loops", 3)
        self.set_option("#fade", 2.5)
        self.browser.run("const v = document.getElementById('volume'); v.value = '40';"
                         "v.dispatchEvent(new Event('input')); v.dispatchEvent(new Event('change'))")
        self.load_page(fresh=False)
        kept = self.browser.run("return ['loops', 'fade', 'volume'].map((id) => document.getElementById(id).value)")
        self.check(kept == ["3", "2.5", "40"], f"loops, fade and volume kept: {kept}")
        self.set_option("#fade", 1000)
        message = self.wait_message("the fade's message")
        value = self.text("#duration"), self.browser.run("return document.getElementById('fade').value")
        self.check(value[1] == "60" and "at most 60" in message, f"fade 1000 is set to 60: {message!r}")
        # The position stops at the shown duration.
        self.load_page("#song=fanfare.org")
        shown = self.text("#duration")
        self.browser.run("const s = document.getElementById('seek'); s.value = String(s.max - 0.5);"
                         "s.dispatchEvent(new Event('change'))")
        self.browser.click("#play")
        self.browser.wait_for("return document.getElementById('play').getAttribute('aria-label') === 'Pause'",
                              what="playing")
        self.browser.wait_for("return document.getElementById('play').getAttribute('aria-label') === 'Play'",
                              what="the end")
        self.check(self.text("#position") == shown, f"at the end the position is the duration {shown}")

    def test_stream_exports(self):
        print("exports: written as a stream, long, cancelled, failing, too large for memory")
        # Tempo 10 s a beat, the loop 400 beats: 4,000 s, cut at the 3,600 s limit (635 MB).
        long_song = org_song(10000, 0, 400, {0: (0, [(0, 48, 3, 200, 6), (100, 60, 2, 150, 3)]),
                                             8: (0, [(n * 7, 40, 1, 200, 6) for n in range(57)])})
        path = self.temp / "long.org"
        path.write_bytes(long_song)
        self.load_page()
        self.open_file("long.org", long_song)
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'long.org'",
                              what="long.org")
        # No file picker: the file is kept in memory, and this one cannot be.
        self.without_file_picker()
        self.browser.click("#download")
        message = self.wait_message("the message for a file too large")
        self.check("635.0 MB" in message and "qxhost long.org --loops 1 -o long.wav" in message,
                   f"too large to keep in memory: {message!r}")
        # With the picker: the whole file streamed to disk, as qxhost writes it.
        self.picker_into_private_files()
        started = time.monotonic()
        self.browser.click("#download")
        message = self.browser.wait_for(
            "const m = document.getElementById('message').textContent;"
            "return m.startsWith('Saved') || m.includes('could not') ? m : ''", timeout=240, what="the export")
        took = time.monotonic() - started
        self.check(message.startswith("Saved long.wav (635.0 MB).") and "cut at the limit" in message,
                   f"export done in {took:.0f} s: {message!r}")
        got = self.private_file("long.wav")
        native = self.temp / "native-long.wav"
        subprocess.run([self.args.qxhost, str(path), "-q", "-o", str(native)], check=True)
        digest = hashlib.sha256()
        with open(native, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        size = native.stat().st_size
        native.unlink()
        self.check(got == {"size": size, "sha256": digest.hexdigest()},
                   f"the 3,600 s WAV file equals qxhost's ({got['size']} bytes, qxhost {size})")
        # Cancelled on the way: nothing kept.
        self.picker_into_private_files()
        self.browser.click("#download")
        self.browser.wait_for("return document.getElementById('export-progress').value > 0.02",
                              what="the export's progress")
        self.browser.click("#export-cancel")
        message = self.browser.wait_for(
            "const m = document.getElementById('message').textContent; return m.includes('cancelled') ? m : ''",
            what="the cancel's message")
        self.browser.wait_for("return document.getElementById('export').hidden", what="the progress to go")
        focus = self.browser.run("return document.activeElement.id")
        self.check(focus == "download", f"after Cancel export the focus is on {focus!r}, not lost")
        kept = self.private_file("long.wav")
        self.check("cancelled" in message and kept["size"] == 0,
                   f"cancelled: {message!r}, the file left empty ({kept['size']} bytes)")
        # A write that fails (a full disk) is reported, and the file abandoned.
        self.browser.run("""
            window.aborted = false;
            window.showSaveFilePicker = async (options) => ({
              name: options.suggestedName,
              createWritable: async () => {
                let writes = 0;
                return {
                  write: async () => { if (++writes > 3) throw new DOMException('The disk is full.', 'QuotaExceededError'); },
                  close: async () => {},
                  abort: async () => { window.aborted = true; },
                };
              },
            });""")
        self.browser.click("#download")
        message = self.browser.wait_for(
            "const m = document.getElementById('message').textContent; return m.includes('could not') ? m : ''",
            what="the failure's message")
        self.check("The disk is full." in message and self.browser.run("return window.aborted"),
                   f"a failing write is reported: {message!r}")
        self.check(self.browser.run("return !document.getElementById('download').disabled"),
                   "the download button works again after it")

    def test_steady_sound(self):
        print("steady sound: the output's queue, and 30 s of the demo and of a dense song on a quarter of a core")
        self.load_page()
        # The worklet alone, fed by hand: it waits for a few chunks, counts
        # one underrun per dry spell, and none at the song's end.
        events = self.browser.run_async("""
            const context = new AudioContext({sampleRate: 44100});
            await context.audioWorklet.addModule('output-worklet.mjs');
            const node = new AudioWorkletNode(context, 'kestrune-output',
                                              {numberOfInputs: 0, outputChannelCount: [2]});
            node.connect(context.destination);
            const channel = new MessageChannel();
            node.port.postMessage({type: 'connect', port: channel.port1}, [channel.port1]);
            const seen = [];
            node.port.onmessage = ({data}) => seen.push(data.type);
            const feed = channel.port2;
            const chunk = (last = false) => feed.postMessage({type: 'chunk', generation: 1, tag: 0, position: 0,
              beat: 0, levels: [], samples: new Int16Array(2048), frames: 1024, last});
            const wait = (ms) => new Promise((done) => setTimeout(done, ms));
            feed.postMessage({type: 'flush', generation: 1});
            await context.resume();
            for (let i = 0; i < 3; ++i) chunk();
            await wait(300);
            const waiting = seen.length;
            chunk();
            await wait(400);  // four chunks, 93 ms, then dry
            const dry = seen.filter((e) => e === 'underrun').length;
            for (let i = 0; i < 3; ++i) chunk();
            chunk(true);
            await wait(400);
            await context.close();
            return {waiting, dry, after: seen.filter((e) => e === 'underrun').length,
                    played: seen.filter((e) => e === 'playing').length, ended: seen.includes('ended')};""")
        self.check(events == {"waiting": 0, "dry": 1, "after": 1, "played": 8, "ended": True},
                   f"the output waits for 4 chunks and counts one dry spell, not the end: {events}")
        # Every thread of the page (its main thread, the render worker, the
        # audio worklet) shares a quarter of one core: its renderer process
        # in a CPU cgroup of that quota.
        for name, data in (("demo.org", None), ("dense.org", dense_song())):
            if data:
                self.open_file(name, data)
                self.browser.wait_for("return document.getElementById('song-name').textContent === arguments[0]",
                                      name, what=name)
            before = int(self.browser.run("return document.getElementById('underruns').dataset.count"))
            how = "on a quarter of a core"
            with CpuQuota(self.browser.processes("renderer"), 0.25) as quota:
                if quota is None:
                    how = "with each thread 4 times slower"
                    # Every thread made 4 times slower instead: Chromium's
                    # throttle for the main thread, the page's own busy
                    # load in the render worker and the audio worklet.
                    print("  (no CPU cgroup can be made here: each of the page's threads slowed 4 times)")
                    self.browser.cdp("Emulation.setCPUThrottlingRate", rate=4)
                    self.browser.run("kestrunePlayer.slowDown(4)")
                try:
                    self.browser.click("#play")
                    time.sleep(30)
                    count, position = self.browser.run(
                        "return [Number(document.getElementById('underruns').dataset.count),"
                        " document.getElementById('position').textContent]")
                    self.browser.click("#play")
                finally:
                    if quota is None:
                        self.browser.cdp("Emulation.setCPUThrottlingRate", rate=1)
                        self.browser.run("kestrunePlayer.slowDown(1)")
            self.check(count == before and position >= "0:29",
                       f"{name}: {count - before} underruns in 30 s {how}, at {position}")

    def position(self):
        return self.browser.run("return kestrunePlayer.position()")

    def ax_sliders(self):
        """The sliders of Chromium's accessibility tree of the page: {name: (value, max, spoken)}.
        The spoken text is the element's aria-valuetext: Chromium's tree (to 156 at least) gives
        the value's own text there for every slider, whatever aria-valuetext says."""
        nodes = self.browser.cdp("Accessibility.getFullAXTree")["nodes"]
        found = {}
        for node in nodes:
            if node.get("role", {}).get("value") != "slider":
                continue
            name = node.get("name", {}).get("value")
            value = node.get("value", {}).get("value")
            top = next((p["value"]["value"] for p in node.get("properties", []) if p["name"] == "valuemax"), None)
            spoken = self.browser.cdp("DOM.resolveNode", backendNodeId=node["backendDOMNodeId"])["object"]
            text = self.browser.cdp("Runtime.callFunctionOn", objectId=spoken["objectId"],
                                    functionDeclaration="function () { return this.getAttribute('aria-valuetext'); }",
                                    returnByValue=True)["result"].get("value")
            found[name] = (value, top, text)
        return found

    def test_seek_by_hand(self):
        print("seeking by hand while playing: held presses and drags, by mouse, finger and pen")
        self.load_page()
        self.browser.click("#play")
        self.browser.wait_for("return kestrunePlayer.position() > 0.5", what="playback")
        span = float(self.browser.run("return Number(document.getElementById('seek').max)"))
        self.browser.run("window.seekInputs = []; document.getElementById('seek')"
                         ".addEventListener('input', (e) => seekInputs.push(Number(e.target.value)))")
        cases = [
            # what, the points of the press, held ms, pointer, where it ends
            ("a click held 150 ms", [0.7], 150, "mouse", 0.7),
            ("a click held 300 ms", [0.3], 300, "mouse", 0.3),
            ("a tap held 150 ms", [0.6], 150, "touch", 0.6),
            ("a pen held 150 ms", [0.4], 150, "pen", 0.4),
            ("a drag to 70 %", [0.2, 0.35, 0.5, 0.6, 0.7], 100, "mouse", 0.7),
            ("a finger's drag to 30 %", [0.8, 0.6, 0.45, 0.3], 100, "touch", 0.3),
        ]
        for what, points, hold, pointer, end in cases:
            self.browser.run("seekInputs.length = 0")
            self.browser.pointer_path("#seek", points, hold, pointer)
            time.sleep(0.05)
            landed = self.position()
            target = self.browser.run("return seekInputs.length ? seekInputs[seekInputs.length - 1] : null")
            playing = self.playing()
            ok = (target is not None and abs(target - end * span) < 0.06 * span
                  and abs(landed - target) <= 0.2 and playing)
            self.check(ok, f"{what} while playing: at {landed:.2f} s, the bar's {target} s"
                           f" (about {end * span:.1f} s), playing on: {playing}")
            time.sleep(0.3)
        self.browser.click("#play")

    def test_access_tree(self):
        print("the accessibility tree: the time and the volume as spoken, the seek bar's keys")
        self.load_page()
        self.browser.click("#play")
        self.browser.wait_for("return kestrunePlayer.position() > 2.2", what="two seconds of playback")
        self.browser.type("body", " ")
        self.browser.wait_for("return document.getElementById('play').getAttribute('aria-label') === 'Play'",
                              what="pause")
        at = self.position()
        sliders = self.ax_sliders()
        seek = sliders.get("Position")
        self.check(seek is not None and abs(seek[0] - at) <= 0.051 and seek[1] == 61.5
                   and seek[2] == f"0:{int(at):02} of 1:01",
                   f"the seek bar in the tree: {seek} (at {at:.2f} s: seconds, not samples)")
        self.check(sliders.get("Volume") == (100, 100, "100 %"), f"the volume in the tree: {sliders.get('Volume')}")
        live = self.browser.run(
            "return ['position', 'duration'].map((id) => document.getElementById(id))"
            ".filter((e) => e.closest('[aria-live], output, [role=status], [role=log], [role=timer]')).length")
        self.check(live == 0, "the time shown is plain text, not a live region")
        self.browser.type("body", "-")
        volume = self.ax_sliders().get("Volume")
        self.check(volume == (95, 100, "95 %"), f"- turns the volume down: {volume}")
        self.browser.type("body", "+")
        start = self.position()
        span = float(self.browser.run("return Number(document.getElementById('seek').max)"))
        keys = [("\ue014", 5, "→"), ("\ue00e", 35, "Page Up"), ("\ue012", 30, "←"), ("\ue00f", 0, "Page Down"),
                ("\ue010", None, "End"), ("\ue011", -start, "Home")]
        for key, moved, name in keys:
            self.browser.type("#seek", key)
            got = self.position()
            want = span if moved is None else start + moved
            self.check(abs(got - want) < 0.11, f"{name} on the seek bar: at {got:.2f} s ({want:.2f} s)")
        self.browser.type("#seek", "\ue014")
        value = self.ax_sliders().get("Position")
        self.check(value == (5, 61.5, "0:05 of 1:01"), f"the seek bar then: {value}")

    def test_quiet_display(self):
        print("a quiet display: the renderer's CPU while playing, against drawing every frame")
        self.load_page()
        self.browser.click("#play")
        self.browser.wait_for("return kestrunePlayer.position() > 1", what="playback")
        pids = self.browser.processes("renderer")

        def load(seconds=8):
            time.sleep(0.5)
            used = cpu_seconds(pids)
            started = time.monotonic()
            time.sleep(seconds)
            return (cpu_seconds(pids) - used) / (time.monotonic() - started)

        # In turns, so that what else the machine does weighs on both alike;
        # the test switch draws every part at every frame, as the page did.
        self.browser.run("window.rates = {...kestrunePlayer.display}")
        quiet = every = 0
        for _ in range(3):
            self.browser.run("Object.assign(kestrunePlayer.display, rates); kestrunePlayer.redraw()")
            quiet += load(4) / 3
            self.browser.run("Object.assign(kestrunePlayer.display, {time: Infinity, meters: Infinity,"
                             " roll: Infinity, scope: Infinity}); kestrunePlayer.redraw()")
            every += load(4) / 3
        self.browser.run("Object.assign(kestrunePlayer.display, rates); kestrunePlayer.redraw()")
        self.check(quiet <= every / 3, f"playing: {quiet:.1%} of a core, {every:.1%} drawing every frame"
                                       f" (ratio {quiet / every:.2f})")
        rates = self.browser.run_async("""
            const seen = {time: 0, meters: 0};
            const observer = new MutationObserver((records) => {
              for (const r of records) {
                if (r.target.id === 'position' || r.target.parentNode && r.target.parentNode.id === 'position') ++seen.time;
              }
            });
            observer.observe(document.getElementById('position'), {childList: true, characterData: true, subtree: true});
            const fill = document.querySelector('.lane[data-track="10"] .fill');
            const meter = new MutationObserver(() => ++seen.meters);
            meter.observe(fill, {attributes: true});
            await new Promise((done) => setTimeout(done, 2000));
            observer.disconnect();
            meter.disconnect();
            return [seen.time / 2, seen.meters / 2];""")
        self.check(rates[0] <= 10.5 and rates[1] <= 30.5 and rates[0] > 1,
                   f"the time changes {rates[0]:.1f} times a second, a meter {rates[1]:.1f}")
        # Hidden (as a tab in the background is; headless Chromium keeps its
        # tabs visible, so the page is told so): no frames, only the sound.
        self.browser.run("Object.defineProperty(document, 'hidden', {value: true, configurable: true});"
                         "document.dispatchEvent(new Event('visibilitychange'))")
        before = self.browser.run("return kestrunePlayer.roll.draws")
        hidden = load(4)
        after = self.browser.run("return kestrunePlayer.roll.draws")
        self.check(after == before, f"hidden while playing: no frames drawn ({after - before}),"
                                    f" {hidden:.1%} of a core for the sound alone")
        # Hidden and paused, the page does nothing at all.
        self.browser.click("#play")
        idle = load(8)
        self.browser.run("delete document.hidden; document.dispatchEvent(new Event('visibilitychange'))")
        self.check(idle < 0.01, f"hidden and paused: {idle:.1%} of a core")

    def test_messages(self):
        print("messages: one place of fixed height, each gone with its cause, dismissable")
        self.load_page()
        top = "return document.querySelector('.transport').getBoundingClientRect().top"
        before = self.browser.run(top)
        self.set_option("#fade", 100)
        message = self.wait_message("the fade's message")
        moved = self.browser.run(top) - before
        self.check("at most 60" in message and moved == 0,
                   f"fade 100: {message!r}, the transport moved {moved} px")
        self.set_option("#fade", -3)
        message = self.wait_message("the fade's second message")
        value = self.browser.run("return document.getElementById('fade').value")
        self.check("less than 0" in message and value == "0", f"fade -3: {message!r}, set to {value}")
        self.set_option("#fade", 2)
        gone = self.browser.run("return document.getElementById('message').hidden")
        self.check(gone, "a corrected fade takes its message away")
        self.browser.run("location.hash = '#song=nothing.org'")
        message = self.wait_message("the unknown song's message")
        self.set_option("#shipped", "fanfare.org")
        self.check_until("return document.getElementById('song-name').textContent === 'fanfare.org'"
                         " && document.getElementById('message').hidden", f"{message!r} goes when another song plays")
        self.set_option("#fade", 100)
        self.wait_message("a message")
        self.browser.click("#message-close")
        self.check(self.browser.run("return document.getElementById('message').hidden"), "× dismisses a message")
        good = org_song(100, 0, 12, {0: (0, [(0, 48, 4, 200, 6)])})
        self.drop_files({"broken.org": b"not a song", "good.org": good})
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'good.org'",
                              what="good.org")
        reason = self.browser.run("const li = [...document.querySelectorAll('#playlist li.failed')];"
                                  "return li.length === 1 ? li[0].textContent : null")
        self.check(reason and "broken.org" in reason and "not an Organya song" in reason,
                   f"the bad entry keeps its reason beside it while another plays: {reason!r}")

    def test_playlist_kept(self):
        print("playlists that keep: added to, removed from, reordered, through a reload; repeat")
        self.load_page()
        shipped = self.playlist_names()
        paths = []
        for n in range(6):
            path = self.temp / f"kept-{n}.org"
            path.write_bytes(org_song(100 + n, 0, 12, {n: (n, [(0, 48 + n, 4, 200, 6)])}))
            paths.append(str(path))
        self.browser.type("#file", "\n".join(paths))
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'kept-0.org'",
                              what="the six files")
        names = [f"kept-{n}.org" for n in range(6)]
        self.check(self.playlist_names() == shipped + names, f"six files added: {self.playlist_names()}")
        self.set_option("#shipped", "fanfare.org")
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'fanfare.org'",
                              what="fanfare.org")
        self.check(self.playlist_names() == shipped + names, "a shipped song picked keeps the list")
        self.browser.run("[...document.querySelectorAll('#playlist li')].find((l) => l.textContent.includes('kept-2.org'))"
                         ".querySelector('.remove').click()")
        names.remove("kept-2.org")
        # kept-5 moved up one place by keys, kept-0 dragged to the end.
        self.browser.run("window.entry = [...document.querySelectorAll('#playlist .entry')]"
                         ".find((b) => b.textContent === 'kept-5.org')")
        self.browser._session("POST", f"/element/{self.browser.run('return entry')['element-6066-11e4-a52e-4f735466cecf']}/value",
                              {"text": "\ue00a\ue013\ue000"})
        names[3], names[4] = names[4], names[3]
        self.browser.run("""
            const items = [...document.querySelectorAll('#playlist li')];
            const from = items.find((l) => l.textContent.includes('kept-0.org'));
            const to = items[items.length - 1];
            const transfer = new DataTransfer();
            from.dispatchEvent(new DragEvent('dragstart', {dataTransfer: transfer, bubbles: true}));
            to.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
            to.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));""")
        names = names[1:] + names[:1]
        self.check(self.playlist_names() == shipped + names, f"removed and reordered: {self.playlist_names()}")
        self.browser.run("[...document.querySelectorAll('#playlist .entry')].find((b) => b.textContent === 'kept-3.org').click()")
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'kept-3.org'",
                              what="kept-3.org")
        self.browser.run("const s = document.getElementById('seek'); s.value = '0.6'; s.dispatchEvent(new Event('change'))")
        time.sleep(0.3)
        self.load_page(fresh=False)
        song = self.text("#song-name")
        at = self.position()
        self.check(self.playlist_names() == shipped + names and song == "kept-3.org" and abs(at - 0.6) < 0.01,
                   f"after a reload: {self.playlist_names()}, {song} at {at:.2f} s")
        # Repeat one: the song again at its end.
        self.browser.click("#repeat")
        self.browser.click("#repeat")
        mode = self.browser.run("return document.getElementById('repeat').dataset.repeat")
        self.browser.run("window.ends = 0; const s = document.getElementById('seek');"
                         "s.value = String(s.max - 0.2); s.dispatchEvent(new Event('change'))")
        self.browser.click("#play")
        time.sleep(1.0)
        song, at = self.text("#song-name"), self.position()
        self.browser.click("#play")
        self.check(mode == "one" and song == "kept-3.org" and 0.3 < at < 1.0,
                   f"repeat {mode}: {song} again from its start, at {at:.2f} s")
        self.browser.click("#repeat")
        # At the list's end n stays there, or with repeat all goes round to its start.
        last = self.playlist_names()[-1]
        for mode, expected in (("off", last), ("all", shipped[0])):
            self.browser.run("[...document.querySelectorAll('#playlist .entry')].at(-1).click()")
            self.browser.wait_for("return document.getElementById('song-name').textContent === arguments[0]",
                                  last, what=last)
            while self.browser.run("return document.getElementById('repeat').dataset.repeat") != mode:
                self.browser.click("#repeat")
            self.browser.type("body", "n")
            time.sleep(0.5)
            self.check(self.text("#song-name") == expected, f"repeat {mode}: n at the end opens {self.text('#song-name')}")
        while self.browser.run("return document.getElementById('repeat').dataset.repeat") != "off":
            self.browser.click("#repeat")
        # Shuffle: n opens another song each time, p goes back the way it came.
        self.browser.click("#shuffle")
        seen = [self.text("#song-name")]
        for _ in range(3):
            self.browser.type("body", "n")
            self.browser.wait_for("return document.getElementById('song-name').textContent !== arguments[0]",
                                  seen[-1], what="the next song in shuffle")
            seen.append(self.text("#song-name"))
        back = []
        for _ in range(2):
            self.browser.type("body", "p")
            self.browser.wait_for("return document.getElementById('song-name').textContent !== arguments[0]",
                                  back[-1] if back else seen[-1], what="the previous song in shuffle")
            back.append(self.text("#song-name"))
        self.check(back == seen[2:0:-1], f"shuffle: {seen}, back by p to {back}")
        self.browser.click("#shuffle")

    def test_playlist_bound(self):
        print("the playlist's bound in the browser: a song over it plays but is not kept, and says so")
        self.load_page()
        song = org_song(120, 0, 8, {0: (0, [(0, 48, 4, 200, 6)])})
        paths = []
        # Four songs of the largest size fit the bound of 32 MB; a fifth does not.
        for n in range(5):
            path = self.temp / f"large-{n}.org"
            path.write_bytes(song + bytes(SONG_BYTES_MAX - len(song)))
            paths.append(str(path))
        self.browser.type("#file", "\n".join(paths))
        message = self.browser.wait_for(
            "const m = document.getElementById('message');"
            " return !m.hidden && m.textContent.includes('not kept') && m.textContent", what="the bound's message",
            timeout=60)
        self.check(message.startswith("large-4.org plays now but is not kept for the next visit") and "32 MB" in message,
                   f"the fifth song of 8 MB: {message!r}")
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'large-0.org'",
                              what="large-0.org")
        self.browser.run_async("await kestrunePlayer.kept()")
        self.load_page(fresh=False)
        kept = [n for n in self.playlist_names() if n.startswith("large-")]
        self.check(kept == [f"large-{n}.org" for n in range(4)], f"after a reload the list holds {kept}")

    def test_help_and_keys(self):
        print("the help overlay and the keys it lists")
        self.load_page()
        self.browser.type("body", "?")
        shown = self.browser.run("const d = document.getElementById('help'); return d.open && d.innerText")
        self.check(bool(shown) and all(k in shown for k in ("space", "n", "p", "+", "-", "Page Up", "Home", "Esc")),
                   "? opens the list of keys")
        self.browser.run("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        self.browser.type("#help-close", "\ue00c")
        closed = self.browser.run("return !document.getElementById('help').open")
        self.check(closed, "Esc closes it")
        self.browser.type("body", "n")
        self.check_until("return document.getElementById('song-name').textContent === 'fanfare.org'",
                         "n goes to the next song")
        self.browser.type("body", "p")
        self.check_until("return document.getElementById('song-name').textContent === 'demo.org'",
                         "p goes to the previous song")

    def test_offline(self):
        print("offline: after one visit the page, the module and the bank come from the service worker")
        browser = Browser(self.downloads)
        try:
            main, self.browser = self.browser, browser
            TestHandler.sent.clear()
            self.load_page()
            self.browser.click("#play")
            self.browser.wait_for("return kestrunePlayer.position() > 0.5", what="the demo")
            self.browser.click("#play")
            ready = browser.run_async("""
                await navigator.serviceWorker.ready;
                for (let i = 0; i < 100 && !navigator.serviceWorker.controller; ++i)
                  await new Promise((done) => setTimeout(done, 50));
                return !!navigator.serviceWorker.controller;""")
            self.check(ready, "a service worker controls the page after the first visit")
            # The first visit: the page, its workers and the service worker's
            # copy of the site each download a file once at most; a file
            # already held is checked with the server, not sent again.
            downloads = [p for p, status in TestHandler.sent if status == 200]
            twice = sorted({p for p in downloads if downloads.count(p) > 1})
            self.check(not twice and len(TestHandler.sent) > len(downloads),
                       f"the first visit downloads no file twice ({len(downloads)} downloads,"
                       f" {len(TestHandler.sent) - len(downloads)} other answers; twice: {twice})")
            manifest = browser.run("return document.querySelector('link[rel=manifest]').href")
            with urllib.request.urlopen(manifest) as response:
                data = json.load(response)
            self.check(data.get("start_url") and data.get("icons") and data.get("display") == "standalone",
                       f"a web app manifest: {data.get('name')!r}")
            TestHandler.asked.clear()
            self.load_page(fresh=False)
            time.sleep(1)
            # The browser itself may ask whether the service worker has
            # changed (its update check on a navigation, which no page can
            # turn off); the page and its files are served from the copy.
            asked = [p for p in TestHandler.asked if p != "/sw.js"]
            self.check(not asked, f"a second visit asks the server for nothing but the service"
                       f" worker's update check ({asked[:5]})")
            browser.cdp("Network.enable")
            browser.cdp("Network.emulateNetworkConditions", offline=True, latency=0,
                        downloadThroughput=-1, uploadThroughput=-1)
            TestHandler.asked.clear()
            self.load_page(fresh=False)
            self.browser.click("#play")
            self.browser.wait_for("return kestrunePlayer.position() > 0.5", what="the demo offline")
            self.check(self.text("#song-name") == "demo.org" and not TestHandler.asked,
                       f"offline a reload plays the demo ({len(TestHandler.asked)} requests reached the server)")
            browser.cdp("Network.emulateNetworkConditions", offline=False, latency=0,
                        downloadThroughput=-1, uploadThroughput=-1)
        finally:
            self.browser = main
            browser.close()

    def test_share_link(self):
        print("share by link: the song and its settings, opened in a fresh profile, as qxhost renders them")
        song = pathlib.Path(self.args.songs) / "demo.org"
        self.load_page()
        self.open_file("shared.org", song.read_bytes())
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'shared.org'",
                              what="shared.org")
        self.set_option("#loops", 2)
        self.set_option("#fade", 1.5)
        self.browser.click(".lane[data-track='3']")
        self.browser.click(".lane[data-track='11']")
        self.browser.run("const s = document.getElementById('seek'); s.value = '12.5'; s.dispatchEvent(new Event('change'))")
        self.browser.click("#share")
        self.wait_message("the link's message")
        link = self.browser.run("return location.href")
        self.check("#org=" in link and len(link) < 40000, f"the link holds the song ({len(link)} characters)")
        # A song of notes at random, which compresses little: over the bound.
        noise = random.Random(34)
        tracks = {}
        for t in range(16):
            notes, at = [], 0
            for _ in range(1000):
                at += noise.randrange(1, 64)
                notes.append((at, noise.randrange(96), noise.randrange(1, 256), noise.randrange(255),
                              noise.randrange(13)))
            tracks[t] = (t * 5 + 1, notes)
        self.open_file("big.org", org_song(100, 0, 64, tracks))
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'big.org'", what="big.org")
        self.browser.click("#share")
        message = self.wait_message("the bound's message")
        self.check("too large to share" in message and "32 KB" in message, f"a song over the bound: {message!r}")
        browser = Browser(self.downloads)
        main, self.browser = self.browser, browser
        try:
            browser.open(link)
            browser.wait_for("return document.body.dataset.ready === 'true'", what="the shared link")
            got = browser.run("return [document.getElementById('song-name').textContent,"
                              " document.getElementById('loops').value, document.getElementById('fade').value,"
                              " kestrunePlayer.state.muted, kestrunePlayer.position()]")
            mask = 1 << 3 | 1 << 11
            self.check(got[:4] == ["shared.org", "2", "1.5", mask] and abs(got[4] - 12.5) < 0.01,
                       f"the link opens {got}")
            self.without_file_picker()
            for old in self.downloads.iterdir():
                old.unlink()
            self.browser.click("#download")
            wav = self.downloads / "shared.wav"
            deadline = time.monotonic() + 60
            while not wav.exists() and time.monotonic() < deadline:
                time.sleep(0.1)
            frames = b""
            if wav.exists():
                with wave.open(str(wav)) as w:
                    frames = w.readframes(w.getnframes())
            native = self.native_pcm(song, 2, 1.5, mask)
            self.check(hashlib.sha256(frames).hexdigest() == hashlib.sha256(native).hexdigest(),
                       f"its export equals qxhost --loops 2 --fade 1.5 --mute 3,11 by SHA-256"
                       f" ({len(frames) // 4} samples, qxhost {len(native) // 4})")
        finally:
            self.browser = main
            browser.close()
        # A link is judged like any file: what kestrune refuses is refused in
        # its words, and a link cut short says so.
        def fragment(data, name):
            packed = base64.urlsafe_b64encode(zlib.compress(data)).decode().rstrip("=")
            return f"#org={packed}&name={name}&passes=1&fade=0&mute=0&start=0"
        junk = b"Org-02" + bytes(random.Random(7).randrange(256) for _ in range(3000))
        cases = [
            (fragment(junk, "junk.org"), "junk.org: not an Organya song"),
            (fragment(b"", "empty.org"), "empty.org: not an Organya song: the file is empty"),
            (fragment(song.read_bytes(), "cut.org")[:200], "This link does not hold a whole song"),
        ]
        for hash_, expected in cases:
            self.load_page(hash_)
            message = self.wait_message(f"the message for {hash_[:30]}")
            self.check(message.startswith(expected), f"a link: {message!r}")
        self.browser.open(self.url + "favicon.svg")

    def test_layout(self):
        print("the layout at narrow widths, the drop outline, endless mode's seek bar")
        for width in (390, 320):
            self.browser.set_size(width, 844)
            self.load_page()
            got = self.browser.run("""
                const label = document.querySelector('label[for=fade]').getBoundingClientRect();
                const field = document.getElementById('fade').getBoundingClientRect();
                const seek = document.getElementById('seek').getBoundingClientRect();
                return [Math.abs(label.top + label.height / 2 - (field.top + field.height / 2)) < 4,
                        seek.width / document.documentElement.clientWidth,
                        document.documentElement.scrollWidth - document.documentElement.clientWidth];""")
            self.check(got[0] and got[1] > 0.75 and got[2] <= 0,
                       f"{width} px: the fade's label beside its field {got[0]}, the seek bar"
                       f" {got[1]:.0%} of the width, {got[2]} px over")
        self.browser.set_size(1280, 1000)
        self.load_page()
        flicker = self.browser.run("""
            const transfer = new DataTransfer();
            transfer.items.add(new File(['x'], 'x.org'));
            const drag = (type, target) => target.dispatchEvent(new DragEvent(type, {dataTransfer: transfer, bubbles: true}));
            const seen = [];
            const inner = document.getElementById('play');
            drag('dragenter', document.body); seen.push(document.body.classList.contains('dropping'));
            drag('dragenter', inner); drag('dragleave', document.body); seen.push(document.body.classList.contains('dropping'));
            drag('dragleave', inner); seen.push(document.body.classList.contains('dropping'));
            return seen;""")
        self.check(flicker == [True, True, False], f"the drop outline stays while crossing elements: {flicker}")
        self.set_option("#loops", 0)
        self.browser.run("const s = document.getElementById('seek'); s.value = String(s.max - 0.3);"
                         "s.dispatchEvent(new Event('change'))")
        self.browser.click("#play")
        span = float(self.browser.run("return Number(document.getElementById('seek').max)"))
        self.browser.wait_for("return kestrunePlayer.position() > arguments[0] + 1", span, what="the second pass")
        value = float(self.browser.run("return document.getElementById('seek').value"))
        self.browser.click("#play")
        self.check(value < span - 0.5, f"endless: the seek bar goes round the loop again ({value} of {span})")
        # The scope: the sound drawn while playing, nothing while off.
        self.set_option("#loops", 1)
        self.browser.click("#scope-toggle")
        self.browser.click("#play")
        time.sleep(1)
        drawn = self.browser.run("""
            const c = document.getElementById('scope');
            const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let lit = 0;
            for (let i = 0; i < data.length; i += 4) if (data[i] > 200 && data[i + 1] > 120) ++lit;
            return [c.checkVisibility(), lit, c.width];""")
        self.browser.click("#play")
        self.browser.click("#scope-toggle")
        hidden = self.browser.run("return !document.getElementById('scope').checkVisibility()")
        self.check(drawn[0] and drawn[1] > drawn[2] / 4 and hidden,
                   f"the scope draws the sound ({drawn[1]} pixels of its trace) and goes when turned off")
        # The loop's labels: both where the loop has room, one or none on
        # short loops, never over each other or outside the loop.
        for beats, count in ((1, 0), (4, 0), (10, 1), (40, 2)):
            notes = [(b, 48 + b % 12, 1, 200, 6) for b in range(beats + 8)]
            self.open_file(f"loop-{beats}.org", org_song(100, 8, 8 + beats, {0: (0, notes)}))
            self.browser.wait_for("return document.getElementById('song-name').textContent === arguments[0]",
                                  f"loop-{beats}.org", what=f"loop-{beats}.org")
            time.sleep(0.3)
            labels = self.browser.run("return kestrunePlayer.roll.labels")
            spans = sorted((label["left"], label["right"]) for label in labels)
            apart = all(a[1] <= b[0] for a, b in zip(spans, spans[1:]))
            inside = not spans or spans[-1][1] - spans[0][0] <= beats * 6
            self.check(len(labels) == count and apart and inside,
                       f"a loop of {beats} beats: labels {[label['text'] for label in labels]}, apart {apart}, inside {inside}")

    def test_touch_and_access(self):
        print("touch solo, no drawing while paused, reduced motion, one focus ring, axe-core")
        self.load_page()
        self.browser.long_press(".lane[data-track='5']", 800)
        self.check(self.muted_mask() == ALL_TRACKS & ~(1 << 5), f"a long press solos track 5 ({self.muted_mask():#06x})")
        self.browser.long_press(".lane[data-track='5']", 50)
        self.check(self.muted_mask() == ALL_TRACKS & ~(1 << 5) | 1 << 5, "a tap mutes it")
        self.browser.cdp("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
        self.load_page()
        touch = self.browser.run(
            "return [matchMedia('(pointer: coarse)').matches, document.querySelector('.hint.keys').checkVisibility(),"
            " document.querySelector('.hint.touch').checkVisibility(), document.getElementById('seek').offsetHeight]")
        self.browser.cdp("Emulation.setTouchEmulationEnabled", enabled=False)
        self.check(touch[0] and not touch[1] and touch[2] and touch[3] >= 40,
                   f"on touch: key hints hidden, touch hint shown, seek bar {touch[3]} px tall")
        self.load_page()
        self.browser.click("#play")
        time.sleep(0.5)
        self.browser.click("#play")
        time.sleep(0.2)
        before = self.browser.run("return kestrunePlayer.roll.draws")
        time.sleep(1.5)
        after = self.browser.run("return kestrunePlayer.roll.draws")
        self.check(before == after, f"paused: no frames drawn ({after - before} in 1.5 s)")
        self.browser.cdp("Emulation.setEmulatedMedia", features=[{"name": "prefers-reduced-motion", "value": "reduce"}])
        self.browser.click("#play")
        starts = set()
        for _ in range(15):
            starts.add(self.browser.run("return kestrunePlayer.roll.shown.split(' ')[0]"))
            time.sleep(0.1)
        self.browser.click("#play")
        self.browser.cdp("Emulation.setEmulatedMedia", features=[])
        self.check(len(starts) <= 2, f"reduced motion: the roll stands still ({len(starts)} views in 1.5 s)")
        rings = []
        self.browser.run("document.activeElement.blur()")
        for _ in range(12):
            self.browser.tab()
            rings.append(self.browser.run("""
                return [...document.querySelectorAll('*')].filter((e) => {
                  const s = getComputedStyle(e);
                  return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0;
                }).length"""))
        self.check(all(r == 1 for r in rings), f"one focus ring at each of 12 tab stops: {rings}")
        if not AXE.exists():
            self.check(False, f"axe-core at {AXE} (npm ci --prefix web/test)")
            return
        axe = AXE.read_text()
        for width, height in ((1280, 1000), (390, 844)):
            self.browser.set_size(width, height)
            self.load_page()
            self.browser.click(".lane[data-track='2']")
            self.browser.click(".lane[data-track='12']")
            self.set_option("#fade", 1000)  # a message shown
            self.browser.run(axe)
            result = self.browser.run_async("""
                const r = await axe.run(document, {rules: {'label-content-name-mismatch': {enabled: true}}});
                return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);""")
            self.check(result == [], f"axe-core at {width} px: {len(result)} violations {result}")
        self.browser.set_size(1280, 1000)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--site", default="build-web/site")
    parser.add_argument("--qxhost", default="build/bin/qxhost")
    parser.add_argument("--songs", default="songs")
    parser.add_argument("--out", default="build-web/test")
    parser.add_argument("--only", help="run only these tests, e.g. test_playlist,test_server")
    args = parser.parse_args()
    test = WebTest(args)
    print(f"site {test.url}; native renders by {args.qxhost}")
    try:
        runs = (test.test_server, test.test_file_url, test.test_selftest, test.test_bad_files,
                test.test_exports, test.test_verdict_exports, test.test_midi, test.test_stream_exports, test.test_seeking,
                test.test_hostile_songs, test.test_playlist, test.test_links_and_settings, test.test_seek_by_hand,
                test.test_access_tree, test.test_quiet_display, test.test_messages, test.test_playlist_kept,
                test.test_playlist_bound, test.test_help_and_keys, test.test_layout, test.test_share_link,
                test.test_offline, test.test_touch_and_access, test.test_steady_sound, test.test_playing)
        if test.args.only:
            runs = [r for r in runs if r.__name__ in test.args.only.split(",")]
        for run in runs:
            try:
                run()
            except (WebDriverError, subprocess.CalledProcessError, OSError) as e:
                traceback.print_exc()
                # Counted as a failed check: the rest of that test did not run.
                test.check(False, f"{run.__name__}: {e}")
    finally:
        test.close()
    if test.failures:
        print(f"web: {len(test.failures)} failed:\n  " + "\n  ".join(test.failures))
        return 1
    print("web: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
