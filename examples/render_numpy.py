#!/usr/bin/env python3
"""Renders a song to a NumPy array with the kestrune module and writes it
as a 16-bit stereo WAV file with the standard wave module.

    render_numpy.py SONG WAVE_DIRECTORY OUT.wav [PASSES]

With kestrune installed in a prefix of your own, its Python site folder
goes on the path: PYTHONPATH=<prefix>/lib/python3.11/site-packages.
The file is written beside OUT.wav under a temporary name and renamed over
it only when it is complete, so a failure leaves OUT.wav as it was.
"""

import os
import sys
import tempfile
import wave

import kestrune


def main(argv):
    if len(argv) not in (4, 5):
        print(f"usage: render_numpy.py SONG WAVE_DIRECTORY OUT.wav [PASSES]  (kestrune {kestrune.__version__})",
              file=sys.stderr)
        return 2
    song_path, wave_dir, out = argv[1:4]
    passes = argv[4] if len(argv) == 5 else "1"
    if not passes.isdecimal() or not 1 <= int(passes) <= 0xFFFFFFFF:
        print(f"render_numpy.py: PASSES must be a whole number from 1 on: {passes}", file=sys.stderr)
        return 2
    passes = int(passes)
    try:
        song = kestrune.Song.open(song_path, kestrune.Bank.from_directory(wave_dir))
        song.passes = passes
    except kestrune.Error as e:
        print(f"render_numpy.py: {e}", file=sys.stderr)
        return 1
    if song.warning:
        print(f"render_numpy.py: {song.warning}", file=sys.stderr)
    pcm = song.read(song.length)  # numpy.int16, shape (frames, 2)

    fd, temp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(out)), suffix=".wav")
    try:
        with os.fdopen(fd, "wb") as file, wave.open(file, "wb") as wav:
            wav.setnchannels(2)
            wav.setsampwidth(2)
            wav.setframerate(kestrune.NATIVE_RATE)
            wav.writeframes(pcm.astype("<i2").tobytes())  # WAV is little-endian
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temp, 0o666 & ~mask)
        os.replace(temp, out)
    except BaseException:
        os.unlink(temp)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
