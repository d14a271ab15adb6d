// Types of kestrune.mjs: Organya songs rendered to 44,100 Hz stereo PCM.

export declare const MAGIC: 'Org-02';
export declare const TRACKS: 16;
export declare const MELODY_TRACKS: 8;
export declare const WAVES: 256;
export declare const NATIVE_RATE: 44100;
export declare const MIN_RATE: 8000;
export declare const MAX_RATE: 192000;
export declare const FADE_MAX_SECONDS: 3600;
export declare const PASSES_MAX: 9999;
export declare const GAIN_MAX: 16;
/** A note field that gives no value. */
export declare const NO_VALUE: 255;
export declare const HEADER_BYTES: 114;
export declare const NOTE_BYTES: 8;
/** The most bytes a song can use; bytes past them are not part of it. */
export declare const SONG_MAX_BYTES: number;
export declare const WAVE_MAX_BYTES: number;

export declare const ErrorKind: {
  readonly OK: 0;
  readonly NOT_A_SONG: 1;
  readonly EMPTY: 2;
  readonly SONG_MISSING: 3;
  readonly WAVE_MISSING: 4;
  readonly WAVE_UNREADABLE: 5;
  readonly WAVE_REFUSED: 6;
  readonly NO_MEMORY: 7;
  readonly IO: 8;
  readonly INVALID_ARGUMENT: 9;
  readonly UNSUPPORTED: 10;
};
export type ErrorKindName = keyof typeof ErrorKind;
export type ErrorKindValue = (typeof ErrorKind)[ErrorKindName];

/** A failure of the library, with the track, waveform file, errno and path concerned. */
export declare class KestruneError extends Error {
  constructor(kind: ErrorKindValue, message: string, details?: {
    track?: number | null; waveFile?: number | null; osError?: number | null; path?: string | null;
  });
  readonly name: 'KestruneError';
  readonly kind: ErrorKindValue;
  readonly kindName: ErrorKindName | 'UNKNOWN';
  /** 0-15, or null. */
  readonly track: number | null;
  /** The waveform file number NNN, 0-255, or null. */
  readonly waveFile: number | null;
  readonly osError: number | null;
  readonly path: string | null;
}

/** How a MIDI file holds the song's loop. */
export declare const MidiLoop: {
  /** One pass, the loop's beats marked "loopStart" and "loopEnd" (and CC 111 at its start): the default. */
  readonly MARKED: 0;
  /** `passes` passes (1 or more) written out. */
  readonly PASSES: 1;
  /** The loop repeated until `limitMs`, which must be given. */
  readonly ENDLESS: 2;
};
export type MidiLoopValue = (typeof MidiLoop)[keyof typeof MidiLoop];

/** Song.writeMidi's options; each left out (or 0) is the default. */
export interface MidiOptions {
  loop?: MidiLoopValue;
  passes?: number;
  /** The file ends here at the latest, on the last beat boundary at or before it; 0 for no limit. */
  limitMs?: number;
  /** Bit t set leaves track t out. */
  muted?: number;
  /** Per melody track 0-7: 0 for the table's, 1-128 a General MIDI program (1 is the acoustic grand piano). */
  program?: ArrayLike<number>;
  /** Per drum track 8-15 (index = track - 8): 0 for the table's, 1-127 the key. */
  drumKey?: ArrayLike<number>;
}

/** What judge() finds bytes to be: the first three are refused, the others play. */
export declare const VerdictKind: {
  readonly NOT_A_SONG: 0;
  readonly MAGIC_ONLY: 1;
  readonly IMPOSSIBLE: 2;
  readonly TRUNCATED: 3;
  readonly TRAILING: 4;
  readonly SONG: 5;
  readonly SONG_START: 6;
};
export type VerdictKindName = keyof typeof VerdictKind;
export type VerdictKindValue = (typeof VerdictKind)[VerdictKindName];

export interface Verdict {
  kind: VerdictKindValue;
  kindName: VerdictKindName | 'UNKNOWN';
  playable: boolean;
  /** 100 certain, 80 likely, 50 possible, 0 refused. */
  confidence: number;
  /** The bytes the header's note counts need (0 without a whole header). */
  bytesNeeded: number;
  /** The file's size. */
  bytesPresent: number;
  /** One line for a user, e.g. "truncated: 14,502 of 14,602 bytes". */
  reason: string;
}

/**
 * Whether `bytes` (a whole file, or its first bytes from a file of
 * `fileSize` bytes; Infinity when not known) are a song that plays.
 */
export declare function judge(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, fileSize?: number): Verdict;

export interface LoadOptions {
  /** Where kestrune.wasm is, when not beside kestrune.mjs. */
  wasmURL?: string | URL;
  /** The module's bytes, fetched by the caller. */
  wasmBinary?: ArrayBuffer | Uint8Array;
}

/** Instantiates the module, once per realm; later calls give the same promise. */
export declare function load(options?: LoadOptions): Promise<void>;

export declare function version(): number;
export declare function versionString(): string;
export declare function errorKindText(kind: ErrorKindValue): string;
/** Whether songs render at rates other than 44,100 Hz. */
export declare function ratesAvailable(): boolean;
/** The mixing loop songs render with ("plain", "avx2" or "avx512"), and why. */
export declare function mixPath(): { path: string; reason: 'best' | 'named' | 'refused' };
/** "NNN.dat", the file of waveform file number `number`. */
export declare function waveName(number: number): string;
/** The file number NNN that track `track` plays for the waveform number `wave`. */
export declare function waveFile(track: number, wave: number): number;

export interface TrackInfo {
  /** 1000 is no correction. */
  finetune: number;
  /** The waveform number as stored. */
  wave: number;
  /** NNN of the file NNN.dat played. */
  waveFile: number;
  /** Melody tracks: the waveform plays once. */
  oneShot: boolean;
  noteCount: number;
}

export interface Info {
  /** Milliseconds per beat. */
  tempo: number;
  stepsPerBar: number;
  beatsPerStep: number;
  loopStart: number;
  loopEnd: number;
  /** The 16 tracks: 0-7 melody, 8-15 drums. */
  tracks: TrackInfo[];
  noteTotal: number;
  bytesNeeded: number;
  /** Fewer present than needed is a truncated song. */
  bytesPresent: number;
}

export interface Note {
  /** The beat it starts on. */
  start: number;
  /** 255: none given. */
  key: number;
  /** Beats. */
  length: number;
  /** 255: none given. */
  volume: number;
  /** 0 left, 6 centre, 12 right; 255: none given. */
  pan: number;
}

export interface TrackNow {
  /** The track adds to the mix now. */
  sounding: boolean;
  key: number;
  volume: number;
  pan: number;
  /** The beat of the note sounding, to tell a new note from a held one. */
  noteStart: number;
}

export interface Now {
  beat: number;
  /** The pass now playing, from 1. */
  pass: number;
  tracks: TrackNow[];
}

/** The header of the song in `bytes`, or null when they do not hold one. */
export declare function probe(bytes: Uint8Array | ArrayBuffer | ArrayBufferView): Info | null;
/** The frames at `hz` (44,100 unless given) that `passes` passes (0 endless) and a fade give; Infinity when endless. */
export declare function infoLength(info: Info, passes?: number, fadeSeconds?: number, hz?: number): number;

export type WaveBytes = Uint8Array | ArrayBuffer | ArrayBufferView;

/** A waveform bank, shared by the songs opened on it. */
export declare class Bank {
  private constructor();
  /** Files in memory, by number (a missing or null entry is a missing file); copied. */
  static fromMemory(files: Map<number, WaveBytes | null | undefined> | ReadonlyArray<WaveBytes | null | undefined> |
    { [number: number]: WaveBytes | null | undefined }): Bank;
  /**
   * Asks `reader(number)` for file NNN.dat the first time a song needs it:
   * its bytes (copied), or null for a missing one; a reader that throws
   * makes the file unreadable. After a failure it is asked again later.
   */
  static fromReader(reader: (number: number) => WaveBytes | null | undefined): Bank;
  readonly closed: boolean;
  /** Gives up this hold on the bank: songs opened on it keep it until they close. */
  close(): void;
  free(): void;
}

/** A song, read as interleaved stereo frames, left first. */
export declare class Song {
  private constructor();
  /** Opens the song in `bytes` (copied); throws KestruneError. */
  static open(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, bank: Bank): Song;
  readonly closed: boolean;
  close(): void;
  free(): void;
  /** One line about a song that opened with a fault (truncated), or null. */
  readonly warning: string | null;
  info(): Info;
  notes(track: number): Note[];
  /** How many of the track's first notes a truncated song's file holds; the note count for a whole song. */
  notesPresent(track: number): number;
  /** Fills `out` (out.length / 2 frames) and returns the frames written: fewer only at the end. */
  read(out: Int16Array | Float32Array): number;
  /** One value a frame (out.length frames): the sum halved, rounded down, or the sum / 65536. */
  readMono(out: Int16Array | Float32Array): number;
  /** The left values to `left`, the right ones to `right`: as many frames as the shorter holds. */
  readPlanar(left: Float32Array, right: Float32Array): number;
  readS16(frames: number): Int16Array;
  /** The 16-bit values / 32768. */
  readFloat(frames: number): Float32Array;
  /** The next frame a read gives. */
  readonly position: number;
  /** The frames the reads give from frame 0 to the end; Infinity when endless. */
  readonly length: number;
  readonly ended: boolean;
  readonly rate: number;
  seek(frame: number): void;
  /** Seeks to `seconds` x the rate, to the nearest frame. */
  seekSeconds(seconds: number): void;
  /** Seeks to beat `beat` of pass `pass` (from 1). */
  seekBeat(pass: number, beat: number): void;
  /** The frame pass `pass` (from 1) begins at; Infinity for a pass no song with this loop has. */
  passFrame(pass: number): number;
  /** The first frame at or after beat `beat` of pass `pass`; Infinity for a beat the pass does not hold. */
  beatFrame(pass: number, beat: number): number;
  /** 1 (the default) plays the loop once, 0 endlessly. */
  setPasses(passes: number): void;
  /** Seconds of fade-out after the last pass, 0 to FADE_MAX_SECONDS. */
  setFade(seconds: number): void;
  /** Bit t set leaves track t out of the mix. */
  setMuted(mask: number): void;
  /** The output ends at frame `frames` at the latest; Infinity for no limit. */
  setLimit(frames: number): void;
  /** 8,000-192,000 Hz; position, length and seeks then count frames of that rate. */
  setRate(hz: number): void;
  /** Scales the volume of every note of `track` by `volume`, 0 (as if muted) to 1 (the default). */
  setTrackVolume(track: number, volume: number): void;
  /** Scales every output value by `gain`, 0 to GAIN_MAX (1, the default, changes nothing). */
  setGain(gain: number): void;
  now(): Now;
  /**
   * The song as a Standard MIDI File (format 1). The song's settings and
   * position do not matter and do not change. Throws KestruneError
   * (INVALID_ARGUMENT for an option out of range, UNSUPPORTED for a track
   * too long for a MIDI file: set limitMs).
   */
  writeMidi(options?: MidiOptions): Uint8Array;
}
