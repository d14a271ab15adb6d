// kestrune in WebAssembly: Organya songs ("Org-02") rendered to 44,100 Hz
// stereo PCM, in browsers, workers and Node.
//
//   import { load, Bank, Song } from 'kestrune';
//   await load();                                  // once; finds kestrune.wasm beside this file
//   const bank = Bank.fromMemory(files);           // or Bank.fromReader((n) => bytes or null)
//   const song = Song.open(bytes, bank);           // throws KestruneError
//   const pcm = song.readS16(4096);                // Int16Array, interleaved stereo
//   song.close(); bank.close();
//
// Each call is the C library's call of the same name (kestrune.h), on a
// module instantiated once per JavaScript realm. Banks and songs hold
// memory of the module: close() (or free()) gives it back; a
// FinalizationRegistry does so for those forgotten, whenever the garbage
// collector gets to them.
import createKestruneCore from './kestrune-core.mjs';

const WASM_URL = new URL('./kestrune.wasm', import.meta.url);

export const MAGIC = 'Org-02';
export const TRACKS = 16;
export const MELODY_TRACKS = 8;
export const WAVES = 256;
export const NATIVE_RATE = 44100;
export const MIN_RATE = 8000;
export const MAX_RATE = 192000;
export const FADE_MAX_SECONDS = 3600;
export const PASSES_MAX = 9999;
export const GAIN_MAX = 16;
export const NO_VALUE = 255;
export const HEADER_BYTES = 114;
export const NOTE_BYTES = 8;
export const SONG_MAX_BYTES = HEADER_BYTES + NOTE_BYTES * TRACKS * 65535;
export const WAVE_MAX_BYTES = 16 * 1024 * 1024;

export const ErrorKind = Object.freeze({
  OK: 0,
  NOT_A_SONG: 1,
  EMPTY: 2,
  SONG_MISSING: 3,
  WAVE_MISSING: 4,
  WAVE_UNREADABLE: 5,
  WAVE_REFUSED: 6,
  NO_MEMORY: 7,
  IO: 8,
  INVALID_ARGUMENT: 9,
  UNSUPPORTED: 10,
});
const KIND_NAMES = Object.fromEntries(Object.entries(ErrorKind).map(([name, kind]) => [kind, name]));
const MIX_REASONS = ['best', 'named', 'refused'];

// What kestrune_judge finds bytes to be: the first three are refused, the
// others play.
export const VerdictKind = Object.freeze({
  NOT_A_SONG: 0,
  MAGIC_ONLY: 1,
  IMPOSSIBLE: 2,
  TRUNCATED: 3,
  TRAILING: 4,
  SONG: 5,
  SONG_START: 6,
});
// How a MIDI file holds the song's loop (kestrune_midi_loop).
export const MidiLoop = Object.freeze({
  MARKED: 0,
  PASSES: 1,
  ENDLESS: 2,
});

const VERDICT_NAMES = Object.fromEntries(Object.entries(VerdictKind).map(([name, kind]) => [kind, name]));

// Layouts of the C records (checked by web/wasm/binding.cpp).
const ERROR_BYTES = 2320;
const ERROR_PATH = 16;
const ERROR_MESSAGE = 1040;
const INFO_BYTES = 160;
const INFO_TRACKS = 12;
const TRACK_INFO_BYTES = 8;
const VERDICT_BYTES = 192;
const VERDICT_REASON = 32;
const NOW_BYTES = 136;
const MIDI_OPTIONS_BYTES = 32;
const MIDI_OPTIONS_MUTED = 12;
const MIDI_OPTIONS_PROGRAM = 14;
const MIDI_OPTIONS_DRUM_KEY = 22;
const MIDI_OPTION_NAMES = new Set(['loop', 'passes', 'limitMs', 'muted', 'program', 'drumKey']);
const NOW_TRACKS = 8;
const TRACK_NOW_BYTES = 8;
const TWO_TO_32 = 4294967296;
// Frames rendered per call into the module's memory.
const READ_BLOCK_FRAMES = 16384;

// A failure of the library: its kind, and the track, waveform file, errno
// and path concerned (null where none is).
export class KestruneError extends Error {
  constructor(kind, message, details = {}) {
    super(message);
    this.name = 'KestruneError';
    this.kind = kind;
    this.kindName = KIND_NAMES[kind] ?? 'UNKNOWN';
    this.track = details.track ?? null;
    this.waveFile = details.waveFile ?? null;
    this.osError = details.osError ?? null;
    this.path = details.path ?? null;
  }
}

let core = null;
let loading = null;

function isNode() {
  return typeof process === 'object' && typeof process.versions?.node === 'string' &&
    typeof window === 'undefined';
}

async function instantiate(options) {
  const url = options.wasmURL ? new URL(options.wasmURL, import.meta.url) : WASM_URL;
  const config = { locateFile: () => url.href };
  if (options.wasmBinary) {
    config.wasmBinary = options.wasmBinary;
  } else if (isNode() && url.protocol === 'file:') {
    // Node's fetch takes no file: URL.
    const { readFile } = await import(/* webpackIgnore: true */ 'node:fs/promises');
    config.wasmBinary = await readFile(url);
  }
  const module = await createKestruneCore(config);
  module.kestruneReadWave = readWave;
  return module;
}

// Instantiates the module, once: kestrune.wasm beside this file, or
// options.wasmURL, or the bytes options.wasmBinary. Later calls give the
// same promise.
export function load(options = {}) {
  if (!loading) {
    loading = instantiate(options).then((module) => {
      core = module;
    }, (e) => {
      loading = null;
      throw e;
    });
  }
  return loading;
}

function api() {
  if (!core) throw new Error('kestrune: await load() before using the library');
  return core;
}

function text(pointer) {
  const heap = core.HEAPU8;
  const end = heap.indexOf(0, pointer);
  return new TextDecoder().decode(heap.subarray(pointer, end));
}

function u64(pointer) {
  return core.HEAPU32[pointer >> 2] + core.HEAPU32[(pointer >> 2) + 1] * TWO_TO_32;
}

function toBytes(value, what) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new TypeError(`${what} must be a Uint8Array, an ArrayBuffer or another view of bytes`);
}

// Copies `bytes` into the module's memory for the duration of `use(pointer)`.
function withBytes(bytes, use) {
  const m = api();
  const pointer = m._malloc(Math.max(bytes.length, 1));
  m.HEAPU8.set(bytes, pointer);
  try {
    return use(pointer);
  } finally {
    m._free(pointer);
  }
}

function readError(pointer) {
  const heap = core.HEAP32;
  const at = pointer >> 2;
  const track = heap[at + 1], waveFile = heap[at + 2], osError = heap[at + 3];
  const path = text(pointer + ERROR_PATH);
  return new KestruneError(heap[at], text(pointer + ERROR_MESSAGE), {
    track: track >= 0 ? track : null,
    waveFile: waveFile >= 0 ? waveFile : null,
    osError: osError || null,
    path: path || null,
  });
}

// The handle `open(errorPointer)` returns; KestruneError with the C error
// when it returns null.
function opened(open) {
  const m = api();
  const error = m._malloc(ERROR_BYTES);
  try {
    const handle = open(error);
    if (!handle) throw readError(error);
    return handle;
  } finally {
    m._free(error);
  }
}

// A frame count or a frame: a whole number from 0 on, Infinity where `endless`.
function frameArgument(value, what, endless = false) {
  if (typeof value !== 'number' || !(value >= 0) || (!Number.isInteger(value) && !(endless && value === Infinity))) {
    throw new RangeError(`${what} must be a whole number from 0 on${endless ? ' or Infinity' : ''}, not ${value}`);
  }
  return value;
}

// A pass, a beat or another count the C calls take as 32 bits.
function u32Argument(value, what) {
  if (!Number.isInteger(value) || value < 0 || value > 0xffffffff) {
    throw new RangeError(`${what} must be a whole number from 0 to 4294967295, not ${value}`);
  }
  return value;
}

// A setter's or a seek's kind: KestruneError unless it is OK.
function checked(kind) {
  if (kind !== ErrorKind.OK) {
    throw new KestruneError(kind, errorKindText(kind));
  }
}

export function errorKindText(kind) {
  return text(api()._kestrune_error_kind_text(kind));
}

export function version() {
  return api()._kestrune_version() >>> 0;
}

export function versionString() {
  return text(api()._kestrune_version_string());
}

// Whether songs render at rates other than 44,100 Hz.
export function ratesAvailable() {
  return api()._kestrune_rates_available() !== 0;
}

// The mixing loop songs render with, and why: {path, reason}.
export function mixPath() {
  const m = api();
  const reason = m._malloc(4);
  try {
    const path = text(m._kestrune_mix_path(reason));
    return { path, reason: MIX_REASONS[m.HEAP32[reason >> 2]] ?? 'best' };
  } finally {
    m._free(reason);
  }
}

// "NNN.dat", the file of waveform file number `number`.
export function waveName(number) {
  if (!Number.isInteger(number) || number < 0 || number >= WAVES) {
    throw new RangeError(`waveform file numbers are 0-255, not ${number}`);
  }
  const m = api();
  const out = m._malloc(8);
  try {
    return text(m._kestrune_wave_name(number, out));
  } finally {
    m._free(out);
  }
}

// The file number NNN that track `track` plays for the waveform number `wave`.
export function waveFile(track, wave) {
  return api()._kestrune_wave_file(track, wave) >>> 0;
}

// ---- Records --------------------------------------------------------------

const INFO_BYTES_KEY = Symbol('kestrune info bytes');

function readInfo(pointer) {
  const heap = core.HEAPU8;
  const view = new DataView(heap.buffer, pointer, INFO_BYTES);
  const tracks = [];
  for (let t = 0; t < TRACKS; ++t) {
    const at = INFO_TRACKS + t * TRACK_INFO_BYTES;
    tracks.push({
      finetune: view.getUint16(at, true),
      wave: view.getUint8(at + 2),
      waveFile: view.getUint8(at + 3),
      oneShot: view.getUint8(at + 4) !== 0,
      noteCount: view.getUint16(at + 6, true),
    });
  }
  const info = {
    tempo: view.getUint16(0, true),
    stepsPerBar: view.getUint8(2),
    beatsPerStep: view.getUint8(3),
    loopStart: view.getUint32(4, true),
    loopEnd: view.getUint32(8, true),
    tracks,
    noteTotal: view.getUint32(140, true),
    bytesNeeded: u64(pointer + 144),
    bytesPresent: u64(pointer + 152),
  };
  Object.defineProperty(info, INFO_BYTES_KEY, { value: heap.slice(pointer, pointer + INFO_BYTES) });
  return info;
}

function withInfo(use) {
  const m = api();
  const pointer = m._malloc(INFO_BYTES);
  try {
    return use(pointer);
  } finally {
    m._free(pointer);
  }
}

// Whether `bytes`, the whole of a file or its first bytes (at least
// HEADER_BYTES of them when it has them) from a file of `fileSize` bytes
// (Infinity when not known), are a song that plays: {kind, kindName,
// playable, confidence, bytesNeeded, bytesPresent, reason}, the reason a
// line for a user. Every opening follows this verdict.
export function judge(bytes, fileSize = undefined) {
  const data = toBytes(bytes, 'a song');
  const size = fileSize ?? data.length;
  if (typeof size !== 'number' || !(size >= 0)) throw new RangeError(`a file's size must be 0 or more, not ${fileSize}`);
  const m = api();
  const out = m._malloc(VERDICT_BYTES);
  try {
    withBytes(data, (p) => m._kestrune_js_judge(p, data.length, size, out));
    const kind = m.HEAP32[out >> 2];
    return {
      kind,
      kindName: VERDICT_NAMES[kind] ?? 'UNKNOWN',
      playable: m.HEAP32[(out >> 2) + 1] !== 0,
      confidence: m.HEAPU32[(out >> 2) + 2],
      bytesNeeded: u64(out + 16),
      bytesPresent: u64(out + 24),
      reason: text(out + VERDICT_REASON),
    };
  } finally {
    m._free(out);
  }
}

// The header of the song in `bytes`, or null when they do not hold one.
export function probe(bytes) {
  const data = toBytes(bytes, 'a song');
  return withInfo((info) => withBytes(data, (p) =>
    (api()._kestrune_probe(p, data.length, info) ? readInfo(info) : null)));
}

// The frames at `hz` (44,100 unless given) that `passes` passes (0 endless)
// and a fade of `fadeSeconds` give the song `info` describes; Infinity when
// endless.
export function infoLength(info, passes = 1, fadeSeconds = 0, hz = NATIVE_RATE) {
  const bytes = info?.[INFO_BYTES_KEY];
  if (!bytes) throw new TypeError('infoLength takes an info from probe() or song.info()');
  if (!Number.isInteger(hz) || hz < MIN_RATE || hz > MAX_RATE) {
    throw new RangeError(`rates are ${MIN_RATE}-${MAX_RATE} Hz, not ${hz}`);
  }
  return withBytes(bytes, (p) => (hz === NATIVE_RATE ?
    api()._kestrune_js_info_length(p, passes, fadeSeconds) :
    api()._kestrune_js_info_length_at(p, passes, fadeSeconds, hz)));
}

// Writes `options` of writeMidi as a kestrune_midi_options at `pointer`.
// Values the record cannot hold are a RangeError; the library judges the
// rest (KestruneError INVALID_ARGUMENT).
function writeMidiOptions(options, pointer) {
  if (options === null || typeof options !== 'object') throw new TypeError('writeMidi takes an object of options');
  for (const key of Object.keys(options)) {
    if (!MIDI_OPTION_NAMES.has(key)) {
      throw new TypeError(`writeMidi has no option ${key}: it takes ${[...MIDI_OPTION_NAMES].join(', ')}`);
    }
  }
  const view = new DataView(core.HEAPU8.buffer, pointer, MIDI_OPTIONS_BYTES);
  for (let at = 0; at < MIDI_OPTIONS_BYTES; ++at) view.setUint8(at, 0);
  view.setUint32(0, u32Argument(options.loop ?? MidiLoop.MARKED, 'loop'), true);
  view.setUint32(4, u32Argument(options.passes ?? 0, 'passes'), true);
  view.setUint32(8, u32Argument(options.limitMs ?? 0, 'limitMs'), true);
  const muted = options.muted ?? 0;
  if (!Number.isInteger(muted) || muted < 0 || muted > 0xffff) throw new RangeError(`a mute mask is 16 bits, not ${muted}`);
  view.setUint16(MIDI_OPTIONS_MUTED, muted, true);
  const perTrack = (values, what, count, at, first) => {
    if (values === undefined) return;
    if (values === null || typeof values !== 'object' || typeof values.length !== 'number' || values.length > count) {
      throw new TypeError(`${what} is a list of up to ${count} values, one for each of tracks ${first}-${first + count - 1}`);
    }
    for (let k = 0; k < values.length; ++k) {
      const value = values[k] ?? 0;
      if (!Number.isInteger(value) || value < 0 || value > 255) {
        throw new RangeError(`${what} of track ${first + k} must be a whole number (0 for the table's), not ${value}`);
      }
      view.setUint8(at + k, value);
    }
  };
  perTrack(options.program, 'program', MELODY_TRACKS, MIDI_OPTIONS_PROGRAM, 0);
  perTrack(options.drumKey, 'drumKey', TRACKS - MELODY_TRACKS, MIDI_OPTIONS_DRUM_KEY, MELODY_TRACKS);
}

// ---- Banks ------------------------------------------------------------------

// What a bank's JavaScript readers are called through: number -> {reader, buffer}.
const readers = new Map();
let nextReader = 1;

function readWave(user, number, dataOut, sizeOut) {
  const entry = readers.get(user);
  if (!entry) return ErrorKind.WAVE_MISSING;
  const m = core;
  if (entry.buffer) m._free(entry.buffer); // copied by the bank before this call
  entry.buffer = 0;
  let bytes;
  try {
    bytes = entry.reader(number);
  } catch {
    return ErrorKind.WAVE_UNREADABLE;
  }
  if (bytes === null || bytes === undefined) return ErrorKind.WAVE_MISSING;
  try {
    bytes = toBytes(bytes, 'a waveform file');
  } catch {
    return ErrorKind.WAVE_UNREADABLE;
  }
  const pointer = m._malloc(Math.max(bytes.length, 1));
  if (!pointer) return ErrorKind.NO_MEMORY;
  m.HEAPU8.set(bytes, pointer);
  entry.buffer = pointer;
  m.HEAPU32[dataOut >> 2] = pointer;
  m.HEAPU32[sizeOut >> 2] = bytes.length;
  return ErrorKind.OK;
}

// A bank's reader lives while the bank or a song on it does.
function dropReader(state) {
  if (!state.reader || !state.closed || state.songs) return;
  const entry = readers.get(state.reader);
  if (entry?.buffer) core._free(entry.buffer);
  readers.delete(state.reader);
  state.reader = 0;
}

function closeBank(state) {
  if (state.closed) return;
  state.closed = true;
  core._kestrune_bank_close(state.pointer);
  state.pointer = 0;
  dropReader(state);
}

const bankRegistry = new FinalizationRegistry(closeBank);
let bankState; // the state of a Bank, for the songs opened on it

export class Bank {
  #state;

  constructor(state) {
    this.#state = state;
    bankRegistry.register(this, state, state);
  }

  // A bank of waveforms in memory: a Map or an object of file number to
  // bytes, or an array whose item n is file NNN.dat; a missing or null
  // entry is a missing file. The bytes are copied.
  static fromMemory(files) {
    const m = api();
    const entries = files instanceof Map ? [...files] :
      Array.isArray(files) ? files.map((bytes, n) => [n, bytes]) : Object.entries(files ?? {});
    const tables = m._malloc(2 * WAVES * 4);
    const copies = [];
    try {
      m.HEAPU32.fill(0, tables >> 2, (tables >> 2) + 2 * WAVES);
      for (const [key, value] of entries) {
        const n = Number(key);
        if (!Number.isInteger(n) || n < 0 || n >= WAVES) {
          throw new RangeError(`waveform file numbers are 0-255, not ${key}`);
        }
        if (value === null || value === undefined) continue;
        const bytes = toBytes(value, 'a waveform file');
        const pointer = m._malloc(Math.max(bytes.length, 1));
        copies.push(pointer);
        m.HEAPU8.set(bytes, pointer);
        m.HEAPU32[(tables >> 2) + n] = pointer;
        m.HEAPU32[(tables >> 2) + WAVES + n] = bytes.length;
      }
      const pointer = opened((e) => m._kestrune_bank_open_memory(tables, tables + WAVES * 4, e));
      return new Bank({ pointer, reader: 0, songs: 0, closed: false });
    } finally {
      copies.forEach((p) => m._free(p));
      m._free(tables);
    }
  }

  // A bank that asks `reader(number)` for file NNN.dat the first time a
  // song needs it: the bytes (copied), or null for a missing file; a
  // reader that throws makes the file unreadable. After a failure it is
  // asked again the next time.
  static fromReader(reader) {
    if (typeof reader !== 'function') throw new TypeError('Bank.fromReader takes a function');
    const m = api();
    const id = nextReader++;
    readers.set(id, { reader, buffer: 0 });
    try {
      const pointer = opened((e) => m._kestrune_js_bank_open_reader(id, e));
      return new Bank({ pointer, reader: id, songs: 0, closed: false });
    } catch (e) {
      readers.delete(id);
      throw e;
    }
  }

  get closed() { return this.#state.closed; }

  // Gives up this hold on the bank: songs opened on it keep it until they close.
  close() {
    bankRegistry.unregister(this.#state);
    closeBank(this.#state);
  }

  free() { this.close(); }

  static {
    bankState = (bank) => {
      if (!(bank instanceof Bank)) throw new TypeError('a song opens on a Bank');
      if (bank.#state.closed) throw new Error('kestrune: the bank is closed');
      return bank.#state;
    };
  }
}
if (Symbol.dispose) Bank.prototype[Symbol.dispose] = Bank.prototype.close;

// ---- Songs --------------------------------------------------------------------

function closeSong(state) {
  if (!state.pointer) return;
  core._kestrune_song_close(state.pointer);
  state.pointer = 0;
  if (state.scratch) core._free(state.scratch);
  state.scratch = 0;
  state.bank.songs -= 1;
  dropReader(state.bank);
}

const songRegistry = new FinalizationRegistry(closeSong);

export class Song {
  #state;

  constructor(state) {
    this.#state = state;
    songRegistry.register(this, state, state);
  }

  // Opens the song in `bytes` (copied), with its tracks' waveforms from `bank`.
  static open(bytes, bank) {
    const data = toBytes(bytes, 'a song');
    const opening = bankState(bank);
    const m = api();
    const pointer = withBytes(data, (p) =>
      opened((e) => m._kestrune_song_open_memory(opening.pointer, p, data.length, e)));
    opening.songs += 1;
    return new Song({ pointer, bank: opening, scratch: 0 });
  }

  #song() {
    const pointer = this.#state.pointer;
    if (!pointer) throw new Error('kestrune: the song is closed');
    return pointer;
  }

  get closed() { return !this.#state.pointer; }

  close() {
    songRegistry.unregister(this.#state);
    closeSong(this.#state);
  }

  free() { this.close(); }

  // One line about a song that opened with a fault (a truncated one), or null.
  get warning() {
    const pointer = api()._kestrune_song_warning(this.#song());
    return pointer ? text(pointer) : null;
  }

  info() {
    const song = this.#song();
    return withInfo((p) => {
      api()._kestrune_song_info(song, p);
      return readInfo(p);
    });
  }

  // Track `track`'s notes in file order: {start, key, length, volume, pan}.
  notes(track) {
    const m = api();
    const song = this.#song();
    const count = m._kestrune_song_notes(song, track, 0, 0);
    const out = m._malloc(Math.max(count, 1) * NOTE_BYTES);
    try {
      m._kestrune_song_notes(song, track, out, count);
      const heap = m.HEAPU8;
      const notes = new Array(count);
      for (let k = 0; k < count; ++k) {
        const p = out + k * NOTE_BYTES;
        notes[k] = {
          start: m.HEAPU32[p >> 2], key: heap[p + 4], length: heap[p + 5], volume: heap[p + 6],
          pan: heap[p + 7],
        };
      }
      return notes;
    } finally {
      m._free(out);
    }
  }

  // How many of track `track`'s first notes a truncated song's file holds
  // with their start and key (the rest are no notes of the song's); the
  // note count for a whole song.
  notesPresent(track) {
    if (!Number.isInteger(track) || track < 0 || track >= TRACKS) throw new RangeError(`tracks are 0-15, not ${track}`);
    return api()._kestrune_song_notes_present(this.#song(), track) >>> 0;
  }

  // Fills `out` (an Int16Array or a Float32Array of interleaved stereo,
  // out.length / 2 frames) and returns the frames written: fewer only where
  // the song ends. Floats are the 16-bit values / 32768.
  read(out) {
    const float = out instanceof Float32Array;
    if (!float && !(out instanceof Int16Array)) throw new TypeError('read fills an Int16Array or a Float32Array');
    return this.#readBlocks(Math.floor(out.length / 2), (song, scratch, want, done) => {
      const got = float ? api()._kestrune_read_float(song, scratch, want) :
        api()._kestrune_read_s16(song, scratch, want);
      const heap = float ? core.HEAPF32.subarray(scratch >> 2) : core.HEAP16.subarray(scratch >> 1);
      out.set(heap.subarray(0, 2 * got), 2 * done);
      return got;
    });
  }

  // Fills `out` with one value a frame (out.length frames): the two 16-bit
  // values' sum halved, rounded down (Int16Array), or the sum / 65536
  // (Float32Array). Returns the frames written.
  readMono(out) {
    const float = out instanceof Float32Array;
    if (!float && !(out instanceof Int16Array)) throw new TypeError('readMono fills an Int16Array or a Float32Array');
    return this.#readBlocks(out.length, (song, scratch, want, done) => {
      const got = float ? api()._kestrune_read_float_mono(song, scratch, want) :
        api()._kestrune_read_s16_mono(song, scratch, want);
      const heap = float ? core.HEAPF32.subarray(scratch >> 2) : core.HEAP16.subarray(scratch >> 1);
      out.set(heap.subarray(0, got), done);
      return got;
    });
  }

  // Fills two Float32Arrays, the left values and the right ones, with as
  // many frames as the shorter holds; returns the frames written.
  readPlanar(left, right) {
    if (!(left instanceof Float32Array) || !(right instanceof Float32Array)) {
      throw new TypeError('readPlanar fills two Float32Arrays');
    }
    return this.#readBlocks(Math.min(left.length, right.length), (song, scratch, want, done) => {
      const rightAt = scratch + 4 * READ_BLOCK_FRAMES;
      const got = api()._kestrune_read_float_planar(song, scratch, rightAt, want);
      left.set(core.HEAPF32.subarray(scratch >> 2, (scratch >> 2) + got), done);
      right.set(core.HEAPF32.subarray(rightAt >> 2, (rightAt >> 2) + got), done);
      return got;
    });
  }

  // Reads `frames` frames in blocks through the song's scratch memory:
  // `block(song, scratch, want, done)` reads up to `want` and returns how
  // many it got.
  #readBlocks(frames, block) {
    const m = api();
    const song = this.#song();
    const state = this.#state;
    if (!state.scratch) state.scratch = m._malloc(READ_BLOCK_FRAMES * 2 * 4);
    let done = 0;
    while (done < frames) {
      const want = Math.min(READ_BLOCK_FRAMES, frames - done);
      const got = block(song, state.scratch, want, done);
      done += got;
      if (got < want) break;
    }
    return done;
  }

  // Up to `frames` frames as a new array, shorter where the song ends.
  readS16(frames) {
    const out = new Int16Array(2 * frames);
    const got = this.read(out);
    return got < frames ? out.slice(0, 2 * got) : out;
  }

  readFloat(frames) {
    const out = new Float32Array(2 * frames);
    const got = this.read(out);
    return got < frames ? out.slice(0, 2 * got) : out;
  }

  // The next frame a read gives.
  get position() { return api()._kestrune_js_position(this.#song()); }
  // The frames the reads give from frame 0 to the end; Infinity when endless.
  get length() { return api()._kestrune_js_length(this.#song()); }
  get ended() { return api()._kestrune_ended(this.#song()) !== 0; }
  get rate() { return api()._kestrune_rate(this.#song()) >>> 0; }

  // Moves to `frame`: the reads then give what reading from frame 0 would.
  seek(frame) { checked(api()._kestrune_js_seek(this.#song(), frameArgument(frame, 'a frame'))); }
  // Seeks to `seconds` (at least 0) x the rate, to the nearest frame.
  seekSeconds(seconds) {
    if (typeof seconds !== 'number' || !(seconds >= 0)) throw new RangeError(`seconds must be 0 or more, not ${seconds}`);
    checked(api()._kestrune_seek_seconds(this.#song(), seconds));
  }
  // Seeks to beat `beat` of pass `pass` (from 1); INVALID_ARGUMENT for a
  // beat the pass does not hold.
  seekBeat(pass, beat) {
    checked(api()._kestrune_seek_beat(this.#song(), u32Argument(pass, 'a pass'), u32Argument(beat, 'a beat')));
  }
  // The frame pass `pass` (from 1) begins at; Infinity for a pass no song
  // with this loop has.
  passFrame(pass) { return api()._kestrune_js_pass_frame(this.#song(), u32Argument(pass, 'a pass')); }
  // The first frame at or after beat `beat` of pass `pass`; Infinity for a
  // beat the pass does not hold. The first pass holds the beats 0 to the
  // loop end, a later one those from the loop start.
  beatFrame(pass, beat) {
    return api()._kestrune_js_beat_frame(this.#song(), u32Argument(pass, 'a pass'), u32Argument(beat, 'a beat'));
  }
  // 1 plays the loop once (the default), 0 endlessly.
  setPasses(passes) {
    if (!Number.isInteger(passes) || passes < 0 || passes > 0xffffffff) {
      throw new RangeError(`passes must be a whole number from 0 (endless) on, not ${passes}`);
    }
    checked(api()._kestrune_set_passes(this.#song(), passes));
  }
  setFade(seconds) { checked(api()._kestrune_set_fade(this.#song(), seconds)); }
  // Bit t set leaves track t out of the mix.
  setMuted(mask) {
    if (!Number.isInteger(mask) || mask < 0 || mask > 0xffff) throw new RangeError(`a mute mask is 16 bits, not ${mask}`);
    checked(api()._kestrune_set_muted(this.#song(), mask));
  }
  // The output ends at frame `frames` at the latest; Infinity for no limit.
  setLimit(frames) { checked(api()._kestrune_js_set_limit(this.#song(), frameArgument(frames, 'a limit', true))); }
  setRate(hz) { checked(api()._kestrune_set_rate(this.#song(), u32Argument(hz, 'a rate'))); }
  // Scales the volume of every note of track `track` by `volume`, 0 (as if
  // muted) to 1 (the default).
  setTrackVolume(track, volume) {
    if (!Number.isInteger(track) || track < 0 || track >= TRACKS) throw new RangeError(`tracks are 0-15, not ${track}`);
    checked(api()._kestrune_set_track_volume(this.#song(), track, volume));
  }
  // Scales every output value by `gain`, 0 to GAIN_MAX (1, the default,
  // changes nothing), rounded and held to the 16-bit range.
  setGain(gain) { checked(api()._kestrune_set_gain(this.#song(), gain)); }

  // The song as a Standard MIDI File (kestrune_write_midi), a new
  // Uint8Array: options {loop, passes, limitMs, muted, program, drumKey} as
  // kestrune_midi_options has them, each 0 (or left out) for the default:
  // one pass with the loop marked. The song's settings and position do not
  // matter and do not change. Throws KestruneError.
  writeMidi(options = {}) {
    const m = api();
    const song = this.#song();
    const record = m._malloc(MIDI_OPTIONS_BYTES + 4 + ERROR_BYTES);
    const size = record + MIDI_OPTIONS_BYTES, error = size + 4;
    try {
      writeMidiOptions(options, record);
      const pointer = m._kestrune_js_write_midi(song, record, size, error);
      if (!pointer) throw readError(error);
      const bytes = m.HEAPU8.slice(pointer, pointer + m.HEAPU32[size >> 2]);
      m._free(pointer);
      return bytes;
    } finally {
      m._free(record);
    }
  }

  // What the song is doing now: {beat, pass, tracks: [{sounding, key, volume, pan, noteStart}]}.
  now() {
    const m = api();
    const song = this.#song();
    const p = m._malloc(NOW_BYTES);
    try {
      m._kestrune_song_now(song, p);
      const view = new DataView(m.HEAPU8.buffer, p, NOW_BYTES);
      const tracks = [];
      for (let t = 0; t < TRACKS; ++t) {
        const at = NOW_TRACKS + t * TRACK_NOW_BYTES;
        tracks.push({
          sounding: view.getUint8(at) !== 0, key: view.getUint8(at + 1), volume: view.getUint8(at + 2),
          pan: view.getUint8(at + 3), noteStart: view.getUint32(at + 4, true),
        });
      }
      return { beat: view.getUint32(0, true), pass: view.getUint32(4, true), tracks };
    } finally {
      m._free(p);
    }
  }
}
if (Symbol.dispose) Song.prototype[Symbol.dispose] = Song.prototype.close;
