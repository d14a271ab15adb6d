"""qxhost's MIDI file of a song read back with mido (Debian's python3-mido),
a MIDI reader that is not ours: one note for each note of the song that has
a key, the tempo, the loop markers, and every melody note's pitch within
1 cent of the frequency the decoder plays.

usage: midi_mido_test.py QXHOST SONG.org
"""
import math
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import mido

NO_VALUE = 255
MELODY_TRACKS = 8
HEADER_BYTES = 114


def read_song(data):
    tempo, per_bar, per_step, loop_start, loop_end = struct.unpack_from("<HBBII", data, 6)
    tracks = []
    at = HEADER_BYTES
    instruments = [struct.unpack_from("<HBBH", data, 18 + 6 * t) for t in range(16)]
    for finetune, wave, one_shot, count in instruments:
        starts = struct.unpack_from(f"<{count}I", data, at)
        keys = data[at + 4 * count:at + 5 * count]
        at += 8 * count
        tracks.append({"finetune": finetune, "notes": list(zip(starts, keys))})
    return {"tempo": tempo, "per_step": per_step or 4, "loop_start": loop_start,
            "loop_end": loop_end, "tracks": tracks}


def decoder_cents(key, finetune):
    """The pitch the decoder plays, in cents above A4: its step through a
    256-sample cycle at 44,100 Hz."""
    step = 2 ** (key / 12) * 8363 / 44100 * 0.5 + (finetune - 1000) / 44100
    return 1200 * math.log2(step * 44100 / 256 / 440)


def main():
    qxhost, song_path = sys.argv[1], Path(sys.argv[2])
    song = read_song(song_path.read_bytes())
    failures = []
    with tempfile.TemporaryDirectory() as temp:
        out = Path(temp) / "song.mid"
        subprocess.run([qxhost, "-q", str(song_path), "-o", str(out)], check=True)
        midi = mido.MidiFile(str(out))
    per_beat = midi.ticks_per_beat // song["per_step"]

    conductor = {}
    tick = 0
    for message in midi.tracks[0]:
        tick += message.time
        if message.type == "set_tempo":
            conductor["tempo"] = message.tempo
        if message.type == "marker":
            conductor[message.text] = tick
    if conductor.get("tempo") != song["tempo"] * 1000 * song["per_step"]:
        failures.append(f"tempo {conductor.get('tempo')}")
    if conductor.get("loopStart") != song["loop_start"] * per_beat:
        failures.append(f"loopStart at {conductor.get('loopStart')}")
    if conductor.get("loopEnd") != song["loop_end"] * per_beat:
        failures.append(f"loopEnd at {conductor.get('loopEnd')}")

    keyed = sum(1 for t in song["tracks"] for _, key in t["notes"] if key != NO_VALUE)
    notes = 0
    worst = 0.0
    midi_tracks = iter(midi.tracks[1:])
    for number, track in enumerate(song["tracks"]):
        if not track["notes"]:
            continue
        events = next(midi_tracks)
        keys = [key for _, key in track["notes"] if key != NO_VALUE]
        bend = 0
        on_track = 0
        for message in events:
            if message.type == "pitchwheel":
                bend = message.pitch
            if message.type != "note_on" or message.velocity == 0:
                continue
            if number < MELODY_TRACKS:
                key = keys[on_track]
                cents = 100 * (message.note - 69) + bend * 200 / 8192
                worst = max(worst, abs(cents - decoder_cents(key, track["finetune"])))
            notes += 1
            on_track += 1
    if notes != keyed:
        failures.append(f"{notes} notes, the song has {keyed} with a key")
    if worst > 1.0:
        failures.append(f"a melody note {worst:.3f} cents off")
    print(f"{song_path.name}: {notes} notes, tempo {conductor.get('tempo')} us, loop markers at"
          f" beats {conductor.get('loopStart', 0) // per_beat} and"
          f" {conductor.get('loopEnd', 0) // per_beat}, pitch within {worst:.4f} cents")
    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
