// kestrune in WebAssembly, through its npm package's module: reading songs,
// handing the waveforms they need to the engine's waveform bank, and
// rendering. Used by the page, the playback worker and the export worker alike.
import {
  load, Bank, Song, probe, judge, infoLength, waveName as packageWaveName, TRACKS as PACKAGE_TRACKS,
  MELODY_TRACKS as PACKAGE_MELODY_TRACKS, MidiLoop, NATIVE_RATE, SONG_MAX_BYTES, VerdictKind, NO_VALUE as PACKAGE_NO_VALUE,
} from './kestrune.mjs';

export const RATE = NATIVE_RATE;
export const TRACKS = PACKAGE_TRACKS;
export const MELODY_TRACKS = PACKAGE_MELODY_TRACKS;
// A note's key, volume or pan that gives no value.
export const NO_VALUE = PACKAGE_NO_VALUE;
const WAVE_URL = new URL('waves/', import.meta.url);
// Stereo samples asked of the decoder per call when rendering a whole song.
const RENDER_BLOCK = 65536;

// The most bytes a song can use, as kestrune has it: anything behind them
// is never read, so a huge file is read no further.
export function songBytesMax(engine) {
  return SONG_MAX_BYTES;
}

// A failure the page shows to the user as it stands.
export class SongError extends Error {}

// The engine: the package's module and one bank, whose files come from
// `waves` as fetchWaves hands them over.
export async function loadEngine() {
  await load();
  const waves = new Map();
  return { waves, bank: Bank.fromReader((number) => waves.get(number) ?? null) };
}

// The song's info, or null when the bytes are not a song.
export function readSongInfo(engine, bytes) {
  return probe(bytes);
}

// The frames the song gives with `passes` passes (0 = endless) and a fade
// of `fadeSeconds` after the last, as qxhost plays it; 0 for an endless song.
export function songLength(engine, bytes, passes, fadeSeconds) {
  const info = passes ? probe(bytes) : null;
  if (!info) return 0;
  const length = infoLength(info, passes, fadeSeconds);
  return Number.isFinite(length) ? length : 0;
}

export function waveName(engine, number) {
  return packageWaveName(number);
}

// Fetches the waveform files of the tracks that have notes, those the
// engine does not hold yet. Throws SongError naming a missing one.
export async function fetchWaves(engine, info) {
  const wanted = new Set(info.tracks.filter((t) => t.noteCount > 0).map((t) => t.waveFile));
  await Promise.all([...wanted].map(async (number) => {
    if (engine.waves.has(number)) return;
    const name = waveName(engine, number);
    let response;
    try {
      response = await fetch(new URL(name, WAVE_URL));
    } catch (e) {
      throw new SongError(`The waveform ${name} this song needs could not be fetched: ${e.message}`);
    }
    if (!response.ok) {
      throw new SongError(`The waveform ${name} this song needs is missing from the bank (${response.status}).`);
    }
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (!engine.waves.has(number)) engine.waves.set(number, bytes); // else fetched meanwhile for another song
  }));
}

// What is wrong with the song in `bytes` (the first bytes of a file of
// `fileSize`), or null, by kestrune's verdict and in its words: a file it
// refuses throws; a truncated song (its missing bytes play as silence), and
// one without notes, get a warning.
export function checkSong(engine, bytes, info, fileSize = bytes.length) {
  const verdict = judge(bytes, fileSize);
  if (!verdict.playable) throw new SongError(verdict.reason);
  if (verdict.kind === VerdictKind.TRUNCATED) return verdict.reason;
  if (info.noteTotal === 0) return 'This song has no notes: there is nothing to play.';
  return null;
}

// One song on the engine's bank: `passes` passes of the loop (0 endless,
// which takes no fade here), a fade of `fadeSeconds` after the last,
// `muted` a mask of tracks left out.
export class Session {
  constructor(engine, bytes, passes, fadeSeconds, muted) {
    try {
      this.song = Song.open(bytes, engine.bank);
    } catch (e) {
      throw new SongError(`The song could not be opened: ${e.message}.`);
    }
    this.song.setPasses(passes);
    this.song.setFade(passes === 0 ? 0 : fadeSeconds);
    this.setMuted(muted);
  }

  destroy() {
    if (this.song) this.song.close();
    this.song = null;
  }

  setMuted(mask) { this.song.setMuted(mask); }
  seek(sample) { this.song.seek(sample); }
  position() { return this.song.position; }
  beat() { return this.song.now().beat; }

  // Up to `count` stereo samples as a new Int16Array (shorter at the end).
  render(count) {
    return this.song.readS16(count);
  }

  // The rest of the song, at most `limit` stereo samples, as one Int16Array
  // of interleaved stereo samples.
  renderAll(limit = Infinity) {
    const parts = [];
    let total = 0;
    for (;;) {
      const want = Math.min(RENDER_BLOCK, limit - total / 2);
      const part = this.render(want);
      parts.push(part);
      total += part.length;
      if (part.length < want * 2 || total / 2 >= limit) break;
    }
    const all = new Int16Array(total);
    let at = 0;
    for (const part of parts) {
      all.set(part, at);
      at += part.length;
    }
    return all;
  }

  // Per track: the sounding note's volume (0 when silent) and its start beat.
  levels() {
    const out = [];
    for (const track of this.song.now().tracks) {
      out.push(track.sounding ? track.volume : 0, track.noteStart);
    }
    return out;
  }

  // Track `t`'s notes that the file holds, as columns of typed arrays:
  // {count, start, key, length, volume}.
  notes(t) {
    const all = this.song.notes(t);
    const count = this.song.notesPresent(t);
    const notes = {
      count, start: new Uint32Array(count), key: new Uint8Array(count),
      length: new Uint8Array(count), volume: new Uint8Array(count),
    };
    for (let k = 0; k < count; ++k) {
      notes.start[k] = all[k].start;
      notes.key[k] = all[k].key;
      notes.length[k] = all[k].length;
      notes.volume[k] = all[k].volume;
    }
    return notes;
  }
}

// The song in `bytes` as a MIDI file, as qxhost -o SONG.mid writes it: one
// pass with the loop marked, or `passes` passes written out; ending at
// `limitMs` at the latest, without the tracks of the mask `muted`. The
// waveforms it needs must have been fetched. Throws SongError.
export function songMidi(engine, bytes, passes, limitMs, muted) {
  let song = null;
  try {
    song = Song.open(bytes, engine.bank);
    return song.writeMidi({
      loop: passes === 1 ? MidiLoop.MARKED : MidiLoop.PASSES, passes, limitMs, muted,
    });
  } catch (e) {
    throw new SongError(e.message);
  } finally {
    if (song) song.close();
  }
}

// Samples to milliseconds and "m:ss.mmm" (h:mm:ss.mmm from an hour on), as
// qxhost shows them.
export function formatSamples(samples) {
  const ms = Math.floor(samples * 1000 / RATE);
  const two = (n) => String(n).padStart(2, '0');
  const seconds = `${two(Math.floor(ms / 1000) % 60)}.${String(ms % 1000).padStart(3, '0')}`;
  const minutes = Math.floor(ms / 60000);
  if (minutes < 60) return `${minutes}:${seconds}`;
  return `${Math.floor(minutes / 60)}:${two(minutes % 60)}:${seconds}`;
}
