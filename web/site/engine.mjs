// kestrune in WebAssembly: reading songs, handing the waveforms they need
// to the module's waveform bank, and rendering. Used by the page, the
// playback worker and the export worker alike.
import createKestrune from './kestrune.mjs';

export const RATE = 44100;
export const TRACKS = 16;
export const MELODY_TRACKS = 8;
const WAVE_URL = new URL('waves/', import.meta.url);
// Stereo samples asked of the decoder per call when rendering a whole song.
const RENDER_BLOCK = 65536;
const NOTE_BYTES = 8;

// The song's header values and per-track table, in web_song_info's order.
const SONG_FIELDS = ['tempo', 'stepsPerBar', 'beatsPerStep', 'loopStart', 'loopEnd', 'noteTotal',
  'bytesNeeded', 'bytesPresent'];
const TRACK_FIELDS = ['waveFile', 'noteCount', 'finetune', 'oneShot'];

// The most bytes a song can use, as kestrune has it: anything behind them
// is never read, so a huge file is read no further.
export function songBytesMax(module) {
  return module._web_song_bytes_max();
}

// A failure the page shows to the user as it stands.
export class SongError extends Error {}

export async function loadEngine() {
  const module = await createKestrune();
  module.wavesHeld = new Set(); // the waveform files handed to the bank
  return module;
}

// Copies `bytes` into the module's memory for the duration of `use(pointer)`.
function withBytes(module, bytes, use) {
  const pointer = module._malloc(Math.max(bytes.length, 1));
  module.HEAPU8.set(bytes, pointer);
  try {
    return use(pointer);
  } finally {
    module._free(pointer);
  }
}

// The zero-terminated text at `start` in the module's memory.
function textAt(module, start) {
  const end = module.HEAPU8.indexOf(0, start);
  return new TextDecoder().decode(module.HEAPU8.subarray(start, end));
}

// The library's message for the last failure.
function errorMessage(module) {
  return textAt(module, module._web_error_message());
}

// The song's info, or null when the bytes are not a song.
export function readSongInfo(module, bytes) {
  const size = module._web_song_info_size();
  const out = module._malloc(size * 4);
  try {
    const ok = withBytes(module, bytes, (p) => module._web_song_info(p, bytes.length, out));
    if (!ok) return null;
    const values = module.HEAPU32.slice(out / 4, out / 4 + size);
    const info = {};
    SONG_FIELDS.forEach((name, i) => { info[name] = values[i]; });
    info.tracks = [];
    for (let t = 0; t < TRACKS; ++t) {
      const track = {};
      TRACK_FIELDS.forEach((name, i) => {
        track[name] = values[SONG_FIELDS.length + t * TRACK_FIELDS.length + i];
      });
      info.tracks.push(track);
    }
    return info;
  } finally {
    module._free(out);
  }
}

// The frames the song gives with `passes` passes (0 = endless) and a fade
// of `fadeSeconds` after the last, as qxhost plays it; 0 for an endless song.
export function songLength(module, bytes, passes, fadeSeconds) {
  if (!passes) return 0;
  return withBytes(module, bytes, (p) => module._web_song_length(p, bytes.length, passes, fadeSeconds));
}

export function waveName(module, number) {
  return textAt(module, module._web_wave_name(number));
}

// Fetches the waveform files of the tracks that have notes, those not yet
// in the module's file system. Throws SongError naming a missing one.
export async function fetchWaves(module, info) {
  const wanted = new Set(info.tracks.filter((t) => t.noteCount > 0).map((t) => t.waveFile));
  await Promise.all([...wanted].map(async (number) => {
    if (module.wavesHeld.has(number)) return;
    const name = waveName(module, number);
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
    if (module.wavesHeld.has(number)) return; // fetched meanwhile for another song
    withBytes(module, bytes, (p) => module._web_wave_put(number, p, bytes.length));
    module.wavesHeld.add(number);
  }));
}

// What is wrong with the song in `bytes` (the first bytes of a file of
// `fileSize`), or null, by kestrune's verdict and in its words: a file it
// refuses throws; a truncated song (its missing bytes play as silence), and
// one without notes, get a warning.
export function checkSong(module, bytes, info, fileSize = bytes.length) {
  const verdict = withBytes(module, bytes,
    (p) => module._web_song_verdict(p, bytes.length, fileSize));
  const reason = textAt(module, module._web_verdict_reason());
  if (verdict === 0) throw new SongError(reason);
  if (verdict === 2) return reason;
  if (info.noteTotal === 0) return 'This song has no notes: there is nothing to play.';
  return null;
}

// One decoder on the song: `passes` passes of the loop (0 endless), a fade
// of `fadeSeconds` after the last, `muted` a mask of tracks left out.
export class Session {
  constructor(module, bytes, passes, fadeSeconds, muted) {
    this.module = module;
    this.pointer = withBytes(module, bytes,
      (p) => module._web_session_create(p, bytes.length, passes, fadeSeconds));
    if (!this.pointer) throw new SongError(`The song could not be opened: ${errorMessage(module)}.`);
    this.setMuted(muted);
  }

  destroy() {
    if (this.pointer) this.module._web_session_destroy(this.pointer);
    this.pointer = 0;
  }

  setMuted(mask) { this.module._web_session_set_muted(this.pointer, mask); }
  seek(sample) { this.module._web_session_seek(this.pointer, sample); }
  position() { return this.module._web_session_position(this.pointer); }
  beat() { return this.module._web_session_beat(this.pointer); }

  // Up to `count` stereo samples as a new Int16Array (shorter at the end).
  render(count) {
    const m = this.module;
    const out = m._malloc(count * 4);
    try {
      const got = m._web_session_render(this.pointer, out, count);
      return m.HEAP16.slice(out / 2, out / 2 + got * 2);
    } finally {
      m._free(out);
    }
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
    const m = this.module;
    const out = m._malloc(TRACKS * 8);
    try {
      m._web_session_levels(this.pointer, out);
      return Array.from(m.HEAPU32.slice(out / 4, out / 4 + TRACKS * 2));
    } finally {
      m._free(out);
    }
  }

  // Track `t`'s notes that the file holds, as columns of typed arrays:
  // {count, start, key, length, volume}.
  notes(t) {
    const m = this.module;
    const count = m._web_session_notes(this.pointer, t, 0, 0);
    const out = m._malloc(Math.max(count, 1) * NOTE_BYTES);
    try {
      m._web_session_notes(this.pointer, t, out, count);
      const bytes = m.HEAPU8.subarray(out, out + count * NOTE_BYTES);
      const words = new Uint32Array(bytes.slice().buffer);
      const notes = {
        count, start: new Uint32Array(count), key: new Uint8Array(count),
        length: new Uint8Array(count), volume: new Uint8Array(count),
      };
      for (let k = 0; k < count; ++k) {
        const p = k * NOTE_BYTES;
        notes.start[k] = words[2 * k];
        notes.key[k] = bytes[p + 4];
        notes.length[k] = bytes[p + 5];
        notes.volume[k] = bytes[p + 6];
      }
      return notes;
    } finally {
      m._free(out);
    }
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
