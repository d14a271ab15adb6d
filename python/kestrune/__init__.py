"""kestrune: Organya songs ("Org-02") rendered to 44,100 Hz stereo PCM.

    import kestrune, numpy
    bank = kestrune.Bank.from_directory("/usr/share/kestrune/organya")
    song = kestrune.Song.open("demo.org", bank)
    pcm = song.read(song.length)                  # numpy.int16, shape (frames, 2)
    for block in song.blocks(4096, numpy.float32):
        ...

A bank may be shared by songs on any number of threads; reads release the
GIL, so songs on different threads render at once. Failures raise a
subclass of kestrune.Error that names the kind, with the track, waveform
file, path and errno concerned as attributes.
"""

import os as _os

from ._kestrune import (
    FADE_MAX_SECONDS,
    GAIN_MAX,
    MAX_RATE,
    MELODY_TRACKS,
    MIDI_ENDLESS,
    MIDI_MARKED,
    MIDI_PASSES,
    MIN_RATE,
    NATIVE_RATE,
    NO_VALUE,
    PASSES_MAX,
    SIZE_UNKNOWN,
    NOTE_DTYPE,
    TRACKS,
    WAVES,
    Bank,
    Blocks,
    Info,
    Now,
    Song,
    TrackInfo,
    TrackNow,
    Verdict,
    judge,
    kind_text,
    mix_path,
    probe,
    rates_available,
    version,
    version_string,
    wave_file,
    wave_name,
)

__version__ = version_string()


class Error(Exception):
    """A failure of the library: `kind` (the C kind's number), `message`,
    and the `track` (0-15), `wave_file` (0-255), `path` and `errno`
    concerned, each None when none is."""

    kind = 0

    def __init__(self, message, track=None, wave_file=None, path=None, errno=None):
        super().__init__(message)
        self.message = message
        self.track = track
        self.wave_file = wave_file
        self.path = path
        self.errno = errno


class NotASongError(Error):
    """The bytes do not start with "Org-02"."""

    kind = 1


class EmptySongError(Error):
    """The song has no bytes at all."""

    kind = 2


class SongMissingError(Error):
    """No file at the song's path."""

    kind = 3


class WaveMissingError(Error):
    """A track's waveform file is not in the bank."""

    kind = 4


class WaveUnreadableError(Error):
    """A track's waveform file cannot be read."""

    kind = 5


class WaveRefusedError(Error):
    """A track's waveform is not a regular file, or too large."""

    kind = 6


class NoMemoryError(Error):
    """Memory ran out."""

    kind = 7


class IOFailureError(Error):
    """A file or directory cannot be opened or read."""

    kind = 8


class InvalidArgumentError(Error, ValueError):
    """A value out of range, such as a rate outside 8,000-192,000 Hz."""

    kind = 9


class UnsupportedError(Error):
    """A rate other than 44,100 Hz in a library built without libsoxr."""

    kind = 10


_ERRORS = {cls.kind: cls for cls in Error.__subclasses__()}


def _error(kind, message, track, wave_file, os_error, path):
    """The exception for a failure the compiled part reports."""
    cls = _ERRORS.get(kind, Error)
    return cls(
        message,
        track=track if track >= 0 else None,
        wave_file=wave_file if wave_file >= 0 else None,
        path=_os.fsdecode(path) if path else None,
        errno=os_error or None,
    )


__all__ = [
    "Bank", "Blocks", "Error", "EmptySongError", "FADE_MAX_SECONDS", "GAIN_MAX", "IOFailureError",
    "Info", "InvalidArgumentError", "MAX_RATE", "MELODY_TRACKS", "MIDI_ENDLESS", "MIDI_MARKED",
    "MIDI_PASSES", "MIN_RATE", "NATIVE_RATE",
    "NO_VALUE", "NOTE_DTYPE", "NoMemoryError", "NotASongError", "Now", "PASSES_MAX", "SIZE_UNKNOWN",
    "Song", "SongMissingError", "TRACKS", "TrackInfo", "TrackNow", "UnsupportedError", "Verdict",
    "WAVES", "WaveMissingError", "WaveRefusedError", "WaveUnreadableError", "judge", "kind_text",
    "mix_path", "probe", "rates_available", "version", "version_string", "wave_file", "wave_name",
]
