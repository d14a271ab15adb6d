#!/usr/bin/env python3
"""The real Audacious and VLC, headless, playing songs through kestrune's
plug-ins from the build tree, against qxhost's samples.

Each case is one command (see --help); the build registers each as a test.
Audacious runs on a private copy of its own plug-in folder (it reads plug-ins
only from beside its executable), with a private configuration that sends its
output to the file writer as 16-bit WAV. VLC runs with VLC_PLUGIN_PATH on the
build tree and writes what it plays with its file audio output; it refuses to
run as root, so as root it runs as the unprivileged user "nobody".
"""
import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

RATE = 44100
FRAME_BYTES = 4
PLAYER_TIMEOUT = 300  # seconds; VLC plays in real time, the longest song is about a minute


class Failure(Exception):
    pass


def wav_data(path):
    """The PCM of a 16-bit stereo 44,100 Hz WAV file, whatever its header holds."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure(f"{path}: not a WAV file")
    at, fmt = 12, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            if fmt is None or fmt[1] != 2 or fmt[2] != RATE or fmt[5] != 16:
                raise Failure(f"{path}: format {fmt}, not 16-bit stereo at {RATE} Hz")
            return body
        at += 8 + size + (size & 1)
    raise Failure(f"{path}: no data chunk")


def compare(what, got, want):
    """Sample for sample; says where they part."""
    if got == want:
        print(f"{what}: {len(got) // FRAME_BYTES} frames, identical")
        return
    n = min(len(got), len(want))
    first = next((i for i in range(0, n, FRAME_BYTES) if got[i:i + 4] != want[i:i + 4]), n)
    raise Failure(f"{what}: {len(got) // FRAME_BYTES} frames against qxhost's "
                  f"{len(want) // FRAME_BYTES}, first difference at frame {first // FRAME_BYTES}")


def run(command, timeout=PLAYER_TIMEOUT, **kwargs):
    """Runs a program to its end; a crash or a hang fails the case."""
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                                **kwargs)
    except subprocess.TimeoutExpired:
        raise Failure(f"{command[0]} did not finish within {timeout} s")
    if result.returncode < 0 or result.returncode >= 128:
        code = -result.returncode if result.returncode < 0 else result.returncode - 128
        raise Failure(f"{command[0]} died of signal {signal.Signals(code).name}:\n{result.stderr}")
    return result


def qxhost(args, work, song, *options):
    out = os.path.join(work, "qxhost.wav")
    result = run([args.qxhost, "-q", song, "-o", out, *options])
    if result.returncode != 0:
        raise Failure(f"qxhost failed: {result.stderr}")
    return wav_data(out)


def frames_of_seconds(text):
    """The frame a start time given in decimal seconds falls in, exactly."""
    whole, _, fraction = text.partition(".")
    return int(whole) * RATE + int(fraction or "0") * RATE // 10 ** len(fraction)


# ---- Audacious ---------------------------------------------------------------------------

def audacious_player(args, work, copy_plugin=False):
    """A copy of the audacious program in a folder of its own, whose plug-in folder holds
    the distribution's plug-ins and the build tree's kestrune.so (linked, or copied alone
    with `copy_plugin`): Audacious finds its plug-ins relative to its executable."""
    program = shutil.which("audacious")
    prefix = os.path.join(work, "player")
    os.makedirs(os.path.join(prefix, "bin"))
    shutil.copy2(os.path.realpath(program), os.path.join(prefix, "bin", "audacious"))
    os.makedirs(os.path.join(prefix, "share"))
    os.symlink(args.audacious_data, os.path.join(prefix, "share", "audacious"))
    plugin_dir = os.path.join(prefix, args.audacious_plugin_subdir)
    for kind in os.listdir(args.audacious_plugin_dir):
        source = os.path.join(args.audacious_plugin_dir, kind)
        if not os.path.isdir(source):
            continue
        os.makedirs(os.path.join(plugin_dir, kind))
        for name in os.listdir(source):
            if name != "kestrune.so":  # an installed copy of ours is left out
                os.symlink(os.path.join(source, name), os.path.join(plugin_dir, kind, name))
    os.makedirs(os.path.join(plugin_dir, "Input"), exist_ok=True)
    (shutil.copy2 if copy_plugin else os.symlink)(
        args.audacious_plugin, os.path.join(plugin_dir, "Input", "kestrune.so"))
    return os.path.join(prefix, "bin", "audacious")


def private_env(work):
    """The environment a player runs in: no display or session bus, and a home and
    configuration of its own in `work`."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env.update(HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_CACHE_HOME=os.path.join(work, "cache"),
               XDG_DATA_HOME=os.path.join(work, "data"), LC_ALL="C.UTF-8")
    return env


def prefix_bank_installed(args):
    """Whether the prefix the plug-ins were built for holds a bank, the last place they
    look: then no plug-in misses its bank, and that half of a case is not tried."""
    if args.installed_bank and os.path.isdir(args.installed_bank):
        print(f"{args.installed_bank} is installed: the case without a bank is left out")
        return True
    return False


def user_bank(args, work, present):
    """The environment's user data folder holds the bank (a link to the build tree's)
    when `present`; no system data folder holds one. Returns the bank's place."""
    data = os.path.join(work, "data")
    bank = os.path.join(data, "kestrune", "organya")
    os.makedirs(os.path.dirname(bank), exist_ok=True)
    if present:
        os.symlink(args.bank, bank)
    os.environ["XDG_DATA_DIRS"] = os.path.join(work, "no-system-data")
    return bank


def audacious_setup(args, work, settings, copy_plugin=False):
    """Player, configuration and output folder; `settings` go to [kestrune]."""
    program = audacious_player(args, work, copy_plugin)
    env = private_env(work)
    user_dir = os.path.join(env["XDG_CONFIG_HOME"], "audacious")
    out = os.path.join(work, "out")
    os.makedirs(out)
    # A first run writes the plug-in registry; then the file writer is made the only
    # output plug-in enabled.
    run([program, "-H", "-q", os.path.join(work, "none.wav")], env=env, cwd=work)
    registry = os.path.join(user_dir, "plugin-registry")
    with open(registry) as f:
        lines = f.read().split("\n")
    kind = name = None
    for i, line in enumerate(lines):
        if " " in line and line.split(" ", 1)[0] in ("transport", "playlist", "input", "effect",
                                                      "output", "vis", "general", "iface"):
            kind, name = line.split(" ", 1)[0], os.path.basename(line.split(" ", 1)[1])
        elif line.startswith("enabled ") and kind == "output":
            lines[i] = "enabled %d" % (name == "filewriter.so")
    with open(registry, "w") as f:
        f.write("\n".join(lines))
    write_audacious_config(env, out, settings)
    return program, env, out


def write_audacious_config(env, out, settings):
    user_dir = os.path.join(env["XDG_CONFIG_HOME"], "audacious")
    config = ["[audacious]", "output_bit_depth=16", "",
              "[filewriter]", f"file_path=file://{out}", "fileext=0",
              "filenamefromtags=FALSE", "use_suffix=FALSE", "save_original=FALSE", ""]
    if settings:
        config += ["[kestrune]"] + [f"{k}={v}" for k, v in settings.items()] + [""]
    with open(os.path.join(user_dir, "config"), "w") as f:
        f.write("\n".join(config))


def audacious_play(args, work, files, settings=None, copy_plugin=False):
    program, env, out = audacious_setup(args, work, settings, copy_plugin)
    result = run([program, "-H", "-q", *files], env=env, cwd=work)
    print(result.stderr, end="")
    if result.returncode != 0:
        raise Failure(f"audacious exited with status {result.returncode}")
    return env, out, result.stderr


def saved_lengths(env):
    """The song lengths (ms) in the playlist Audacious saved on quitting."""
    lengths = []
    playlists = os.path.join(env["XDG_CONFIG_HOME"], "audacious", "playlists")
    for name in sorted(os.listdir(playlists)):
        with open(os.path.join(playlists, name)) as f:
            lengths += [int(m) for m in re.findall(r"^length=(-?\d+)$", f.read(), re.M)]
    return lengths


def song_ms(frames):
    return (frames * 1000 + RATE // 2) // RATE


def case_audacious_play(args, work):
    """The songs by name, and the first once more under a name without an extension, which
    Audacious gives to the plug-in that knows its content."""
    unnamed = os.path.join(work, "by-content")
    shutil.copyfile(args.songs[0], unnamed)
    songs = args.songs + [unnamed]
    env, out, _ = audacious_play(args, work, songs)
    for song in songs:
        name = os.path.splitext(os.path.basename(song))[0]
        want = qxhost(args, work, song)
        compare(f"audacious {name}", wav_data(os.path.join(out, name + ".wav")), want)
    want_lengths = [song_ms(len(qxhost(args, work, s)) // FRAME_BYTES) for s in songs]
    if saved_lengths(env) != want_lengths:
        raise Failure(f"lengths {saved_lengths(env)} ms, expected {want_lengths}")
    print(f"lengths {want_lengths} ms")


def case_audacious_seek(args, work):
    """A cue sheet starts the song part-way in: Audacious asks the plug-in to seek there."""
    song, start = args.song, args.start  # start in seconds, a whole number of cue frames
    frames_75 = round(float(start) * 75)
    cue = os.path.join(work, "seek.cue")
    with open(cue, "w") as f:
        f.write(f'FILE "{song}" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 '
                f'{frames_75 // 4500:02d}:{frames_75 // 75 % 60:02d}:{frames_75 % 75:02d}\n')
    _, out, _ = audacious_play(args, work, [cue])
    written = [n for n in os.listdir(out) if n.endswith(".wav")]
    if len(written) != 1:
        raise Failure(f"audacious wrote {written}")
    compare(f"audacious from {start} s", wav_data(os.path.join(out, written[0])),
            qxhost(args, work, song, "--start", start))


def case_audacious_options(args, work):
    settings = {"passes": args.passes, "fade": args.fade}
    env, out, _ = audacious_play(args, work, [args.song], settings)
    name = os.path.splitext(os.path.basename(args.song))[0]
    want = qxhost(args, work, args.song, "--loops", args.passes, "--fade", args.fade)
    once = qxhost(args, work, args.song)
    if len(want) <= len(once):
        raise Failure("the options do not lengthen the song; choose others")
    compare(f"audacious {name} passes={args.passes} fade={args.fade}",
            wav_data(os.path.join(out, name + ".wav")), want)
    lengths = saved_lengths(env)
    if lengths != [song_ms(len(want) // FRAME_BYTES)]:
        raise Failure(f"length {lengths} ms, expected {song_ms(len(want) // FRAME_BYTES)}")
    print(f"length {lengths[0]} ms")


def shown_errors(log):
    """The messages Audacious was asked to show in its window: headless, it logs each
    call of aud_ui_show_error as an error, the message running on to the next log line."""
    shown, lines = [], log.splitlines()
    for i, line in enumerate(lines):
        if "[aud_ui_show_error]" in line:
            more = [l for l in lines[i + 1:i + 2] if not re.match(r"(ERROR|WARNING|INFO) ", l)]
            shown.append("\n".join([line.split("]: ", 1)[-1]] + more))
    return shown


def check_one_shown(log, cause, out):
    """One error in the window, naming `cause`; no other error names it; nothing played."""
    shown = shown_errors(log)
    if len(shown) != 1 or cause not in shown[0]:
        raise Failure(f"expected one error shown naming {cause}, got {shown}:\n{log}")
    if log.count(cause) != 1:
        raise Failure(f"expected the error once in the log, got:\n{log}")
    if os.listdir(out):
        raise Failure(f"audacious wrote {os.listdir(out)}")
    print(f"shown: {shown[0]!r}")


def case_audacious_refuses(args, work):
    """A song whose waveform folder is missing: one error in Audacious's window, with
    the library's message, and no file written."""
    missing = os.path.join(work, "no-such-bank")
    _, out, log = audacious_play(args, work, [args.song], {"wave_directory": missing})
    check_one_shown(log, missing, out)


def case_audacious_user_bank(args, work):
    """The plug-in file copied alone into Audacious's plug-in folder, the bank only in
    the user's data folder: it plays from there; without it, the one error shown says
    where the bank was looked for, the user's data folder among them."""
    bank = user_bank(args, work, present=False)
    if not prefix_bank_installed(args):
        _, out, log = audacious_play(args, work, [args.song], copy_plugin=True)
        check_one_shown(log, bank, out)
    second = os.path.join(work, "with-bank")
    os.makedirs(second)
    user_bank(args, second, present=True)
    _, out, _ = audacious_play(args, second, [args.song], copy_plugin=True)
    name = os.path.splitext(os.path.basename(args.song))[0]
    compare(f"audacious {name}, bank in the user's data folder",
            wav_data(os.path.join(out, name + ".wav")), qxhost(args, work, args.song))


def info_ms(args, song, passes):
    """The duration `qxhost --info --loops N` reports, in milliseconds."""
    result = run([args.qxhost, "--info", "--loops", str(passes), song])
    m = re.search(r"duration:\s+(?:(\d+):)?(\d+):(\d+)\.(\d{3})", result.stdout)
    if result.returncode != 0 or not m:
        raise Failure(f"qxhost --info failed:\n{result.stdout}{result.stderr}")
    h, mi, sec, ms = (int(g or 0) for g in m.groups())
    return ((h * 60 + mi) * 60 + sec) * 1000 + ms


def case_audacious_length(args, work):
    """The playlist keeps the length read with one pass; with the passes changed, the
    saved playlist played again shows the length of what plays, qxhost's."""
    env, out, _ = audacious_play(args, work, [args.song], {"passes": 1})
    if saved_lengths(env) != [info_ms(args, args.song, 1)]:
        raise Failure(f"length {saved_lengths(env)} ms, expected {info_ms(args, args.song, 1)}")
    shutil.rmtree(out)
    os.makedirs(out)
    write_audacious_config(env, out, {"passes": args.passes})
    program = os.path.join(work, "player", "bin", "audacious")
    result = run([program, "-H", "-p", "-q"], env=env, cwd=work)  # the saved playlist
    if result.returncode != 0:
        raise Failure(f"audacious exited with status {result.returncode}:\n{result.stderr}")
    want = info_ms(args, args.song, args.passes)
    if saved_lengths(env) != [want]:
        raise Failure(f"after passes={args.passes}: length {saved_lengths(env)} ms, "
                      f"qxhost --info says {want}")
    name = os.path.splitext(os.path.basename(args.song))[0]
    compare(f"audacious {name} passes={args.passes}", wav_data(os.path.join(out, name + ".wav")),
            qxhost(args, work, args.song, "--loops", args.passes))
    print(f"length {want} ms")


def case_audacious_settings(args, work):
    """Settings out of range are taken as the default with a warning: a negative or too
    large number of passes plays one pass. A song of a little under 2 ms is listed as
    2 ms: lengths are rounded to the nearest millisecond, not cut."""
    name = os.path.splitext(os.path.basename(args.song))[0]
    once = qxhost(args, work, args.song)
    for passes in ("-3", "10000"):
        run_work = os.path.join(work, f"passes{passes}")
        os.makedirs(run_work)
        _, out, log = audacious_play(args, run_work, [args.song], {"passes": passes})
        warned = [line for line in log.splitlines() if f"passes {passes}: taken as 1" in line]
        if len(warned) < 1 or any("WARNING" not in line for line in warned):
            raise Failure(f"passes={passes}: expected a warning, got:\n{log}")
        compare(f"audacious {name} passes={passes}", wav_data(os.path.join(out, name + ".wav")),
                once)
    # Tempo 1 ms, the loop from beat 0 to 1, no notes: a few dozen frames.
    tiny = os.path.join(work, "tiny.org")
    with open(tiny, "wb") as f:
        f.write(b"Org-02" + struct.pack("<HBBII", 1, 4, 4, 0, 1) +
                struct.pack("<HBBH", 1000, 0, 0, 0) * 16)
    frames = len(qxhost(args, work, tiny)) // FRAME_BYTES
    tiny_work = os.path.join(work, "tiny")
    os.makedirs(tiny_work)
    env, _, _ = audacious_play(args, tiny_work, [tiny])
    if saved_lengths(env) != [song_ms(frames)] or song_ms(frames) == frames * 1000 // RATE:
        raise Failure(f"tiny.org of {frames} frames listed as {saved_lengths(env)} ms, "
                      f"expected {song_ms(frames)}")
    print(f"tiny.org: {frames} frames listed as {song_ms(frames)} ms")


def verdict_files(args, work):
    """The song with one byte appended and with its last 100 bytes cut, and a text that
    begins with the magic, each with kestrune's verdict as qxhost --probe prints it:
    (path, reason, plays, warns)."""
    with open(args.song, "rb") as f:
        data = f.read()
    files = [("text.org", b"Org-02 hello, this is text\n"), ("trailing.org", data + b"\0"),
             ("cut.org", data[:-100])]
    judged = []
    for name, content in files:
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(content)
        probe = run([args.qxhost, "--probe", path]).stdout
        if "; kestrune: " not in probe:
            raise Failure(f"qxhost --probe {path} gave no verdict:\n{probe}")
        reason = probe.split("; kestrune: ", 1)[1].strip()
        judged.append((path, reason, not reason.startswith("not an Organya song"),
                       reason.startswith("truncated")))
    return judged


def case_audacious_verdict(args, work):
    """Junk that begins with the magic is refused with kestrune's reason, shown once in
    Audacious's window, and nothing is written; bytes after the song are ignored; a song cut short plays as qxhost plays it
    (the missing notes as silence), after one warning in kestrune's words."""
    files = verdict_files(args, work)
    _, out, log = audacious_play(args, work, [path for path, _, _, _ in files])
    for path, reason, plays, warns in files:
        name = os.path.splitext(os.path.basename(path))[0]
        lines = [line for line in log.splitlines() if reason in line]
        written = os.path.join(out, name + ".wav")
        if not plays:
            # One error shown in Audacious's window, in kestrune's words.
            shown = [e for e in shown_errors(log) if os.path.basename(path) in e]
            if len(shown) != 1 or reason not in shown[0]:
                raise Failure(f"{name}: expected one error shown saying {reason!r}, got "
                              f"{shown}:\n{log}")
            if os.path.exists(written):
                raise Failure(f"{name}: audacious wrote {written}")
            print(f"audacious {name}: refused: {reason}")
            continue
        if warns and (len(lines) != 1 or "WARNING" not in lines[0]):
            raise Failure(f"{name}: expected one warning saying {reason!r}, got:\n{log}")
        if not warns and lines:
            raise Failure(f"{name}: expected no message, got:\n{log}")
        compare(f"audacious {name}", wav_data(written), qxhost(args, work, path))


# ---- VLC ---------------------------------------------------------------------------------

def vlc_user_work(work):
    """The work folder, writable by the user VLC runs as."""
    if os.geteuid() == 0:
        os.chmod(work, 0o777)


def vlc_command(work, program, *options):
    env = private_env(work)
    command = [program, "--no-plugins-cache", *options]
    if os.geteuid() == 0:  # VLC refuses to run as root
        vlc_user_work(work)
        keep = ["VLC_PLUGIN_PATH", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                "XDG_DATA_HOME", "XDG_DATA_DIRS", "LC_ALL", "PATH"]
        command = ["runuser", "-u", "nobody", "--", "env", "-i"] + \
            [f"{k}={env[k]}" for k in keep if k in env] + command
    return command, env


def vlc_render(args, work, song, *options, rc_input=None):
    out = os.path.join(work, "vlc.wav")
    interface = ["-I", "rc", "--rc-fake-tty"] if rc_input is not None else ["-I", "dummy"]
    command, env = vlc_command(work, "cvlc", *interface, "--play-and-exit", "--no-video",
                               "--aout", "afile", f"--audiofile-file={out}",
                               "--audiofile-format=s16", "--audiofile-wav", *options, song,
                               "vlc://quit")
    if rc_input is None:
        result = run(command, env=env, cwd=work, stdin=subprocess.DEVNULL)
    else:
        result = rc_input(command, env)
    if result.returncode != 0:
        raise Failure(f"cvlc exited with status {result.returncode}:\n{result.stderr}")
    return wav_data(out), result


def case_vlc_play(args, work):
    name = os.path.basename(args.song)
    got, _ = vlc_render(args, work, args.song)
    compare(f"vlc {name}", got, qxhost(args, work, args.song))


def case_vlc_start(args, work):
    got, _ = vlc_render(args, work, args.song, f"--start-time={args.start}")
    compare(f"vlc {os.path.basename(args.song)} from {args.start} s", got,
            qxhost(args, work, args.song, "--start", args.start))


def reported_length(result):
    """The whole seconds VLC's text interface answered to get_length, the first command,
    so the first number it printed."""
    length = re.search(r"^(?:> )*(\d+)\s*$", result.stdout, re.M)
    return int(length.group(1)) if length else None


def case_vlc_options(args, work):
    """The options through the text interface, which also asks for the length."""
    got, result = vlc_render(args, work, args.song, f"--kestrune-passes={args.passes}",
                             f"--kestrune-fade={args.fade}",
                             rc_input=rc_session([(1.5, "get_length")]))
    want = qxhost(args, work, args.song, "--loops", args.passes, "--fade", args.fade)
    if len(want) <= len(qxhost(args, work, args.song)):
        raise Failure("the options do not lengthen the song; choose others")
    compare(f"vlc {os.path.basename(args.song)} passes={args.passes} fade={args.fade}",
            got, want)
    seconds = len(want) // FRAME_BYTES // RATE
    if reported_length(result) != seconds:
        raise Failure(f"get_length said {reported_length(result)}, the song has {seconds} "
                      f"whole seconds:\n{result.stdout}")
    print(f"length {seconds} s")


def rc_session(commands):
    """Runs VLC's text interface: waits until the song plays, sends each (delay, command)
    in turn, then asks whether it still plays until it has stopped, and tells it to quit
    (the interface holds VLC open while its input is). The output returned is what the
    interface printed from the first command on."""
    def session(command, env):
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=out,
                                       stderr=err, text=True)

            def send(line):
                process.stdin.write(line + "\n")
                process.stdin.flush()

            def playing(since=0):
                out.seek(since)
                answers = re.findall(r"^(?:> )*([01])\s*$", out.read(), re.M)
                return answers[-1] == "1" if answers else None

            def wait_for(state):
                deadline = time.monotonic() + PLAYER_TIMEOUT
                while process.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.2)
                    since = out.seek(0, os.SEEK_END)
                    send("is_playing")
                    time.sleep(0.1)
                    if playing(since) == state:
                        return True
                return False

            start = 0
            try:
                if wait_for(True):
                    start = out.seek(0, os.SEEK_END)
                    for delay, line in commands:
                        time.sleep(delay)
                        send(line)
                    wait_for(False)
                    send("quit")
                process.stdin.close()
                process.wait(timeout=60)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                process.kill()
                process.wait()
            out.seek(start)
            err.seek(0)
            result = subprocess.CompletedProcess(command, process.returncode, out.read(),
                                                 err.read())
        if result.returncode < 0:
            raise Failure(f"cvlc died of signal {-result.returncode}:\n{result.stderr}")
        return result
    return session


def case_vlc_seek(args, work):
    """While it plays, VLC's text interface asks for the length and seeks by position and
    by time. What VLC writes is then the song's start up to the first seek, the song from
    the position's frame up to the second, and the song from the time's frame to its end:
    each seek lands on its frame exactly. The interface reads times as whole seconds."""
    full = qxhost(args, work, args.song)
    frames = len(full) // FRAME_BYTES
    got, result = vlc_render(args, work, args.song, rc_input=rc_session(
        [(1.5, "get_length"), (0, "seek 25%"), (1.5, f"seek {args.start}")]))
    if reported_length(result) != frames // RATE:
        raise Failure(f"get_length said {reported_length(result)}, "
                      f"the song has {frames // RATE} whole seconds:\n{result.stdout}")
    position_frame = int(0.25 * frames)
    time_frame = frames_of_seconds(args.start)
    tail = full[time_frame * FRAME_BYTES:]
    if not got.endswith(tail):
        raise Failure(f"the output does not end with the song from frame {time_frame}")
    head = got[:len(got) - len(tail)]
    # head = full[:k] + full[position_frame:][:m]: k is at most the common start of head
    # and full, and just that unless the two parts happen to join seamlessly.
    common = next((i for i in range(0, len(head), FRAME_BYTES)
                   if head[i:i + FRAME_BYTES] != full[i:i + FRAME_BYTES]), len(head))
    for k in range(common, max(common - 1024 * FRAME_BYTES, 0) - 1, -FRAME_BYTES):
        m = len(head) - k
        if m and head[k:] == full[position_frame * FRAME_BYTES:][:m]:
            print(f"vlc: length {frames // RATE} s; played {k // FRAME_BYTES} frames, then "
                  f"{m // FRAME_BYTES} from frame {position_frame} (25%), then "
                  f"{len(tail) // FRAME_BYTES} from frame {time_frame} ({args.start} s): exact")
            return
    raise Failure("the output is not the song's start, then the song from 25 %, "
                  f"then from {args.start} s")


def case_vlc_list(args, work):
    command, env = vlc_command(work, "vlc", "-I", "dummy", "--list")
    result = run(command, env=env, cwd=work, stdin=subprocess.DEVNULL, timeout=60)
    line = [l for l in result.stdout.splitlines() if re.match(r"\s*kestrune\s", l)]
    if not line:
        raise Failure(f"vlc --list does not show kestrune:\n{result.stdout[-2000:]}")
    print(line[0].strip())


def demux_errors(stderr):
    """The error lines of demuxers in VLC's log."""
    return [line.split(" error: ", 1)[1] for line in stderr.splitlines()
            if re.match(r"\[[0-9a-f]+\] \S+ demux error: ", line)]


DIALOG_TITLE = "Cannot play this Organya song"


def check_vlc_shown(result, cause):
    """One error for the user's window, naming `cause`: without a window VLC logs the
    dialog's title and text as two errors. The module keeps the stream: no other
    demuxer takes it."""
    errors = demux_errors(result.stderr)
    if len(errors) != 2 or errors[0] != DIALOG_TITLE or cause not in errors[1]:
        raise Failure(f"expected one error shown naming {cause}, got {errors}:\n"
                      f"{result.stderr[-3000:]}")
    # ("directory" opens the playlist the command line makes.)
    used = [u for u in re.findall(r'using demux module "([^"]+)"', result.stderr)
            if u != "directory"]
    if used != ["kestrune"]:
        raise Failure(f"demuxers used: {used}")
    print(f"shown: {errors[1]}")


def vlc_quiet_play(work, song, *options):
    command, env = vlc_command(work, "cvlc", "-I", "dummy", "--play-and-exit", "--aout",
                               "dummy", "-vv", *options, song, "vlc://quit")
    return run(command, env=env, cwd=work, stdin=subprocess.DEVNULL, timeout=60)


def case_vlc_refuses(args, work):
    """Streams that start like a song but are none, or cannot be played. Junk after the
    magic gives one error naming the cause and VLC goes on to its other modules; a song
    whose waveform folder is missing is kept, with one error shown. Nothing crashes."""
    junk = os.path.join(work, "junk.org")
    with open(junk, "wb") as f:
        f.write(b"Org-02" + bytes(range(256)) * 4)
    result = vlc_quiet_play(work, junk)
    ours = [e for e in demux_errors(result.stderr) if "not an Organya song" in e]
    if len(ours) != 1 or 'using demux module "kestrune"' in result.stderr:
        raise Failure(f"{junk}: expected one error in kestrune's words, and another "
                      f"demuxer:\n{result.stderr[-3000:]}")
    print(ours[0])
    missing = os.path.join(work, "no-such-bank")
    check_vlc_shown(vlc_quiet_play(work, args.song, f"--kestrune-wave-dir={missing}"), missing)


def case_vlc_user_bank(args, work):
    """The module file copied alone into a folder of VLC_PLUGIN_PATH, the bank only in
    the user's data folder: it plays from there; without it, the one error shown says
    where the bank was looked for, the user's data folder among them."""
    plugins = os.path.join(work, "vlc-plugins")
    os.makedirs(plugins)
    shutil.copy2(args.vlc_module, plugins)
    os.environ["VLC_PLUGIN_PATH"] = plugins
    bank = user_bank(args, work, present=False)
    vlc_user_work(work)
    if not prefix_bank_installed(args):
        check_vlc_shown(vlc_quiet_play(work, args.song), bank)
    os.symlink(args.bank, bank)
    got, _ = vlc_render(args, work, args.song)
    compare(f"vlc {os.path.basename(args.song)}, bank in the user's data folder", got,
            qxhost(args, work, args.song))


def case_gst_user_bank(args, work):
    """The plug-in file copied alone into GStreamer's per-user plug-in folder, the bank
    only in the user's data folder: it plays from there; without it, the one error says
    where the bank was looked for, the user's data folder among them."""
    env = private_env(work)
    plugins = os.path.join(env["XDG_DATA_HOME"], "gstreamer-1.0", "plugins")
    os.makedirs(plugins)
    shutil.copy2(args.gst_plugin, plugins)
    # GStreamer's default plug-in folders spelled out (the user's, then the system's, as
    # GStreamer looks by itself), and a registry of the test's own.
    env.update(GST_PLUGIN_SYSTEM_PATH_1_0=plugins + ":" + args.gst_system_plugins,
               GST_REGISTRY_1_0=os.path.join(work, "registry.bin"))
    env.pop("GST_PLUGIN_PATH_1_0", None)
    env.pop("GST_PLUGIN_PATH", None)
    bank = user_bank(args, work, present=False)
    env["XDG_DATA_DIRS"] = os.environ["XDG_DATA_DIRS"]
    raw = os.path.join(work, "gst.raw")
    pipeline = ["gst-launch-1.0", "-q", "filesrc", f"location={args.song}", "!", "decodebin",
                "!", "filesink", f"location={raw}"]
    if not prefix_bank_installed(args):
        result = run(pipeline, env=env, cwd=work, timeout=60)
        said = [l for l in (result.stdout + result.stderr).splitlines() if bank in l]
        if result.returncode == 0 or len(said) != 1:
            raise Failure(f"expected one error naming {bank}:\n{result.stdout}{result.stderr}")
        print(f"without the bank: {said[0]}")
    os.symlink(args.bank, bank)
    result = run(pipeline, env=env, cwd=work, timeout=60)
    if result.returncode != 0:
        raise Failure(f"gst-launch-1.0 failed:\n{result.stdout}{result.stderr}")
    out = subprocess.run([args.qxhost, "-q", args.song, "-o", "-"], capture_output=True)
    with open(raw, "rb") as f:
        compare(f"gst-launch {os.path.basename(args.song)}, bank in the user's data folder",
                f.read(), out.stdout)


def case_vlc_verdict(args, work):
    """As case_audacious_verdict, through cvlc and its file output: one error from the
    module in kestrune's words for junk, and no file; the song as qxhost plays it, a cut
    one after one warning in kestrune's words."""
    for path, reason, plays, warns in verdict_files(args, work):
        name = os.path.basename(path)
        out = os.path.join(work, name + ".wav")
        command, env = vlc_command(work, "cvlc", "-I", "dummy", "--verbose=1",
                                   "--play-and-exit", "--no-video", "--aout", "afile",
                                   f"--audiofile-file={out}", "--audiofile-format=s16",
                                   "--audiofile-wav", path, "vlc://quit")
        result = run(command, env=env, cwd=work, stdin=subprocess.DEVNULL)
        lines = [line for line in result.stderr.splitlines() if reason in line]
        if not plays:
            if len(lines) != 1 or "error" not in lines[0]:
                raise Failure(f"{name}: expected one error saying {reason!r}:\n"
                              f"{result.stderr}")
            if os.path.exists(out) and os.path.getsize(out) > 44:
                raise Failure(f"{name}: cvlc wrote {out}")
            print(f"vlc {name}: refused: {reason}")
            continue
        if warns and (len(lines) != 1 or "warning" not in lines[0]):
            raise Failure(f"{name}: expected one warning saying {reason!r}:\n{result.stderr}")
        if not warns and lines:
            raise Failure(f"{name}: expected no message:\n{result.stderr}")
        compare(f"vlc {name}", wav_data(out), qxhost(args, work, path))


def case_players_install(args, work):
    """cmake --install puts each plug-in in its player's folder under the prefix, and the
    installed plug-ins take their waveforms from the bank installed with kestrune."""
    prefix = os.path.join(work, "prefix")
    result = run(["cmake", "--install", args.build, "--prefix", prefix])
    if result.returncode != 0:
        raise Failure(f"cmake --install failed:\n{result.stderr}")
    vlc_user_work(work)
    for folder, _, _ in os.walk(work):
        os.chmod(folder, 0o755 if folder != work else 0o777)
    if args.audacious_install_dir:
        plugin = os.path.join(prefix, args.audacious_install_dir, "kestrune.so")
        if not os.path.isfile(plugin):
            raise Failure(f"{plugin} is not installed")
        args.audacious_plugin = plugin
        aud_work = os.path.join(work, "audacious")
        os.makedirs(aud_work)
        args.songs = [args.song]
        case_audacious_play(args, aud_work)
    if args.vlc_install_dir:
        module = os.path.join(prefix, args.vlc_install_dir, "libkestrune_plugin.so")
        if not os.path.isfile(module):
            raise Failure(f"{module} is not installed")
        # VLC_PLUGIN_PATH names the plug-in folder; VLC looks through its subfolders.
        os.environ["VLC_PLUGIN_PATH"] = os.path.dirname(os.path.dirname(module))
        vlc_work = os.path.join(work, "vlc")
        os.makedirs(vlc_work)
        case_vlc_play(args, vlc_work)


CASES = {
    "audacious-play": (case_audacious_play, ["songs"]),
    "audacious-seek": (case_audacious_seek, ["song", "start"]),
    "audacious-options": (case_audacious_options, ["song", "passes", "fade"]),
    "audacious-refuses": (case_audacious_refuses, ["song"]),
    "audacious-verdict": (case_audacious_verdict, ["song"]),
    "audacious-settings": (case_audacious_settings, ["song"]),
    "audacious-user-bank": (case_audacious_user_bank, ["song"]),
    "audacious-length": (case_audacious_length, ["song", "passes"]),
    "vlc-play": (case_vlc_play, ["song"]),
    "vlc-start": (case_vlc_start, ["song", "start"]),
    "vlc-options": (case_vlc_options, ["song", "passes", "fade"]),
    "vlc-seek": (case_vlc_seek, ["song", "start"]),
    "vlc-list": (case_vlc_list, []),
    "vlc-refuses": (case_vlc_refuses, ["song"]),
    "vlc-verdict": (case_vlc_verdict, ["song"]),
    "vlc-user-bank": (case_vlc_user_bank, ["song"]),
    "gst-user-bank": (case_gst_user_bank, ["song"]),
    "players-install": (case_players_install, ["build", "song"]),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qxhost")
    parser.add_argument("--audacious-plugin", help="the build tree's kestrune.so")
    parser.add_argument("--audacious-plugin-dir", help="Audacious's own plug-in folder")
    parser.add_argument("--audacious-plugin-subdir",
                        help="that folder relative to Audacious's prefix")
    parser.add_argument("--audacious-data", help="Audacious's data folder")
    parser.add_argument("--audacious-install-dir",
                        help="where cmake --install puts kestrune.so, relative to the prefix")
    parser.add_argument("--vlc-install-dir",
                        help="where cmake --install puts the VLC module, relative to the prefix")
    parser.add_argument("--vlc-module", help="the build tree's VLC module")
    parser.add_argument("--gst-plugin", help="the build tree's GStreamer plug-in")
    parser.add_argument("--gst-system-plugins", help="GStreamer's own plug-in folder")
    parser.add_argument("--bank", help="the build tree's waveform bank")
    parser.add_argument("--installed-bank", help="the bank under the prefix built for")
    sub = parser.add_subparsers(dest="case", required=True)
    for name, (_, positional) in CASES.items():
        p = sub.add_parser(name)
        for arg in positional:
            p.add_argument(arg, nargs="+" if arg == "songs" else None)
    args = parser.parse_args()
    program = {"audacious": "audacious", "vlc": "cvlc",
               "gst": "gst-launch-1.0"}.get(args.case.split("-")[0])
    if program and not shutil.which(program):
        print(f"{args.case}: skipped, {program} is not installed")
        return 77
    work = tempfile.mkdtemp(prefix="kestrune-players-")
    try:
        CASES[args.case][0](args, work)
    except Failure as failure:
        print(f"{args.case}: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
