#!/usr/bin/env python3
"""The web player in headless Chromium: its self-check against qxhost's render
of every shipped song, a message for each kind of bad file, mutes and solos
in the exported WAV against qxhost's WAV for the same options, exact seeks,
the keys, and screenshots of the page at a desktop's and a phone's width."""
import argparse
import hashlib
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import wave

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools"))
sys.path.insert(0, str(HERE))
from serve import Handler, make_server  # noqa: E402
from webdriver import Browser, WebDriverError  # noqa: E402

# The test's server leaves this waveform out of the bank.
MISSING_WAVE = 77
ALL_TRACKS = 0xFFFF
DRUM_WAVE_OFFSET = 100
MELODY_TRACKS = 8


class TestHandler(Handler):
    waves_asked = set()  # the waveform numbers the page has fetched

    def do_GET(self):
        path = self.path.split("?")[0]
        if path.startswith("/waves/"):
            TestHandler.waves_asked.add(int(path[len("/waves/"):].split(".")[0]))
        if path == f"/waves/{MISSING_WAVE:03}.dat":
            self.send_error(404)
            return
        super().do_GET()

    def end_headers(self):
        # Every fetch reaches the server, so what the page asks for is seen.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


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


def track_list(mask):
    return ",".join(str(t) for t in range(16) if mask >> t & 1)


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

    def load_page(self, fragment=""):
        self.browser.open(self.url + fragment)
        self.browser.wait_for("return document.body.dataset.ready === 'true'", what="the page to start")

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
            assert MISSING_WAVE not in wave_files(shipped.read_bytes()), shipped
        missing = org_song(120, 0, 16, {0: (MISSING_WAVE, [(0, 48, 4, 200, 6)])})
        cases = [
            # name, bytes, text the message holds, song open afterwards
            ("not-a-song.org", b"RIFF....WAVEfmt " * 8, "not an Organya song", "demo.org"),
            ("empty-file.org", b"", "not an Organya song", "demo.org"),
            ("missing-wave.org", missing, f"{MISSING_WAVE:03}.dat", "demo.org"),
            ("truncated.org", demo[:100], "truncated: 100 of", "truncated.org"),
            ("junk.org", b"Org-02" + bytes(range(256)) * 20, "truncated: 5126 of", "junk.org"),
            ("no-notes.org", b"Org-02", "no notes", "no-notes.org"),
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
        self.browser.wait_for("return document.getElementById('song-name').textContent === 'demo.org'"
                              " && document.getElementById('message').hidden", what="the demo again")
        self.check(True, "a shipped song opens after them")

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
        TestHandler.waves_asked.clear()
        self.load_page()
        needed = wave_files((pathlib.Path(self.args.songs) / "demo.org").read_bytes())
        self.check(TestHandler.waves_asked == needed,
                   f"only the waveforms the demo needs are fetched ({len(needed)} of 256)")
        info = subprocess.run([self.args.qxhost, "--info", str(pathlib.Path(self.args.songs) / "demo.org")],
                              check=True, capture_output=True, text=True).stdout
        duration = next(line.split()[-1] for line in info.splitlines() if "duration:" in line)
        shown = self.text("#duration")
        self.check(shown == duration, f"duration {shown} as qxhost --info shows it ({duration})")
        self.browser.click("#play")
        position = "return document.getElementById('position').textContent"
        self.browser.wait_for(position + " > '0:01'", what="playback to pass one second")
        self.check(True, "playback moves on")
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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--site", default="build-web/site")
    parser.add_argument("--qxhost", default="build/bin/qxhost")
    parser.add_argument("--songs", default="songs")
    parser.add_argument("--out", default="build-web/test")
    args = parser.parse_args()
    test = WebTest(args)
    print(f"site {test.url}; native renders by {args.qxhost}")
    try:
        for run in (test.test_selftest, test.test_bad_files, test.test_exports, test.test_seeking,
                    test.test_playing):
            try:
                run()
            except (WebDriverError, subprocess.CalledProcessError, OSError) as e:
                traceback.print_exc()
                test.failures.append(f"{run.__name__}: {e}")
    finally:
        test.close()
    if test.failures:
        print(f"web: {len(test.failures)} failed:\n  " + "\n  ".join(test.failures))
        return 1
    print("web: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
