// The npm package in Node against qxhost and the library's own rules: the
// shipped songs' PCM by SHA-256, settings, exact seeks, errors with their
// kind and details, banks from memory and from a reader, what a song
// holds, lifetimes, and the module in a worker thread.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { Worker } from 'node:worker_threads';
import {
  PACKAGE, SONGS, TWO_TRACKS, kestrune, pcmBytes, qxhostMidi, qxhostPcm, sha256, songFile, waves,
} from './helpers.mjs';

const { Bank, ErrorKind, KestruneError, MidiLoop, Song } = kestrune;
await kestrune.load();
const files = await waves.loadWaves();
const bank = Bank.fromMemory(files);

function whole(song, Type = Int16Array) {
  const parts = [];
  const block = new Type(2 * 10000);
  for (let got; (got = song.read(block)) > 0;) parts.push(block.slice(0, 2 * got));
  const all = new Type(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { all.set(p, at); at += p.length; }
  return all;
}

function expectError(call, kindName, details = {}) {
  assert.throws(call, (e) => {
    assert.ok(e instanceof KestruneError, `${e}`);
    assert.equal(e.kindName, kindName);
    assert.equal(e.kind, ErrorKind[kindName]);
    for (const [key, value] of Object.entries(details)) assert.equal(e[key], value, key);
    return true;
  });
}

test('the shipped songs render as qxhost renders them, by SHA-256', () => {
  const songs = readdirSync(SONGS).filter((n) => n.endsWith('.org')).sort();
  assert.ok(songs.includes('demo.org'));
  for (const name of songs) {
    const song = Song.open(songFile(name), bank);
    const pcm = song.readS16(song.length);
    assert.equal(pcm.length, 2 * song.length, name);
    assert.equal(sha256(pcmBytes(pcm)), sha256(qxhostPcm(join(SONGS, name))), name);
    assert.ok(song.ended);
    assert.equal(song.readS16(10).length, 0);
    song.close();
  }
});

test('passes, fade and mute render as qxhost options, and the lengths agree', () => {
  const bytes = songFile('demo.org');
  const song = Song.open(bytes, bank);
  song.setPasses(2);
  song.setFade(1.5);
  song.setMuted(0xff00);
  assert.equal(song.length, kestrune.infoLength(kestrune.probe(bytes), 2, 1.5));
  const expected = qxhostPcm(join(SONGS, 'demo.org'), '--loops', '2', '--fade', '1.5', '--mute', '8-15');
  assert.equal(sha256(pcmBytes(whole(song))), sha256(expected));
  song.close();
});

test('floats are the samples / 32768, and seeks land exactly', () => {
  const song = Song.open(songFile('demo.org'), bank);
  const reference = whole(song);
  for (const frame of [0, 1, 44099, 1000003, song.length - 5]) {
    song.seek(frame);
    assert.equal(song.position, frame);
    const got = song.readFloat(4096);
    const want = reference.subarray(2 * frame, 2 * (frame + 4096));
    assert.equal(got.length, want.length);
    for (let i = 0; i < got.length; ++i) {
      if (got[i] !== want[i] / 32768) assert.fail(`frame ${frame}: value ${i} is ${got[i]}, not ${want[i] / 32768}`);
    }
  }
  song.seek(song.length + 10);
  assert.ok(song.ended);
  assert.equal(song.position, song.length);
  song.close();
});

test('endless songs, limits, and frame counts past 2^32', () => {
  const song = Song.open(songFile('demo.org'), bank);
  song.setPasses(0);
  assert.equal(song.length, Infinity);
  song.setLimit(50000);
  assert.equal(song.length, 50000);
  assert.equal(whole(song).length, 2 * 50000);
  song.setLimit(Infinity);
  assert.equal(song.length, Infinity);
  assert.ok(!song.ended);
  const far = 2 ** 32 + 12345;
  song.seek(far);
  assert.equal(song.position, far);
  assert.equal(song.readS16(100).length, 200);
  assert.equal(song.position, far + 100);
  song.close();
});

test('failures carry their kind and details', () => {
  const partial = Bank.fromMemory({ 1: files.get(1) });
  expectError(() => Song.open(TWO_TRACKS, partial), 'WAVE_MISSING', { track: 9, waveFile: 105 });
  expectError(() => Song.open(new Uint8Array([82, 73, 70, 70]), bank), 'NOT_A_SONG', { track: null });
  expectError(() => Song.open(new Uint8Array(0), bank), 'EMPTY');
  const failing = Bank.fromReader((n) => {
    if (n === 105) throw new Error('no disk');
    return files.get(n) ?? null;
  });
  expectError(() => Song.open(TWO_TRACKS, failing), 'WAVE_UNREADABLE', { track: 9, waveFile: 105 });
  expectError(() => Bank.fromMemory({ 3: new Uint8Array(kestrune.WAVE_MAX_BYTES + 2) }), 'WAVE_REFUSED');
  assert.throws(() => Bank.fromMemory({ 256: new Uint8Array(2) }), RangeError);

  const song = Song.open(TWO_TRACKS, bank);
  expectError(() => song.setRate(1), 'INVALID_ARGUMENT');
  expectError(() => song.setFade(kestrune.FADE_MAX_SECONDS + 1), 'INVALID_ARGUMENT');
  assert.equal(song.rate, kestrune.NATIVE_RATE);
  // Numbers the C calls would wrap around are refused.
  for (const call of [() => song.setMuted(0x10000), () => song.setPasses(-1), () => song.setPasses(1.5),
    () => song.seek(-1), () => song.seek(NaN), () => song.setLimit(-3), () => song.seek(Infinity)]) {
    assert.throws(call, RangeError);
  }
  assert.throws(() => song.read(new Uint8Array(4)), TypeError);
  song.close();
  assert.ok(song.closed);
  assert.throws(() => song.readS16(1), /closed/);
  song.close(); // twice is nothing
  [partial, failing].forEach((b) => b.close());
});

test('MIDI files are those qxhost writes, by SHA-256', () => {
  const demo = join(SONGS, 'demo.org');
  const cases = [
    // song, writeMidi's options, qxhost's
    [demo, {}, []],
    [demo, { loop: MidiLoop.PASSES, passes: 3, muted: 1 << 3 | 1 << 9 }, ['--loops', '3', '--mute', '3,9']],
    [demo, { loop: MidiLoop.ENDLESS, limitMs: 20000 }, ['--loops', '0', '--max-seconds', '20']],
    [demo, { limitMs: 5000 }, ['--max-seconds', '5']],
    [join(SONGS, 'fanfare.org'), { loop: MidiLoop.PASSES, passes: 2 }, ['--loops', '2']],
    [TWO_TRACKS, { program: [81], drumKey: [0, 38] }, ['--midi-program', '0=81', '--midi-drum', '9=38']],
  ];
  for (const [source, options, args] of cases) {
    const label = `${typeof source === 'string' ? source : 'two tracks'} ${JSON.stringify(options)}`;
    const song = Song.open(typeof source === 'string' ? readFileSync(source) : source, bank);
    const midi = song.writeMidi(options);
    assert.ok(midi instanceof Uint8Array, label);
    assert.equal(new TextDecoder().decode(midi.subarray(0, 4)), 'MThd', label);
    assert.equal(sha256(midi), sha256(qxhostMidi(source, ...args)), label);
    song.close();
  }
});

test('a MIDI file depends on none of the song\'s settings, nor moves it', () => {
  const song = Song.open(songFile('demo.org'), bank);
  const plain = song.writeMidi();
  song.setPasses(4);
  song.setMuted(0xffff);
  song.seek(10000);
  assert.equal(sha256(song.writeMidi()), sha256(plain));
  assert.equal(song.position, 10000);
  song.close();
});

test('MIDI options out of range are refused, as the library or before it', () => {
  const song = Song.open(TWO_TRACKS, bank);
  for (const options of [{ loop: MidiLoop.ENDLESS }, { loop: 3 }, { loop: MidiLoop.PASSES, passes: 0 },
    { program: [129] }, { drumKey: [128] }]) {
    expectError(() => song.writeMidi(options), 'INVALID_ARGUMENT');
  }
  // What the record would not hold, or no option at all.
  for (const [options, type] of [[{ passes: -1 }, RangeError], [{ limitMs: 2 ** 32 }, RangeError],
    [{ muted: 0x10000 }, RangeError], [{ program: [256] }, RangeError], [{ drumKey: [1.5] }, RangeError],
    [{ program: new Array(9).fill(1) }, TypeError], [{ program: 81 }, TypeError], [{ limitMS: 1000 }, TypeError],
    [null, TypeError]]) {
    assert.throws(() => song.writeMidi(options), type, JSON.stringify(options));
  }
  song.close();
  assert.throws(() => song.writeMidi(), /closed/);
});

test('a reader is asked again after a failure, and lives while its songs do', () => {
  const given = new Map();
  const asked = [];
  const reader = Bank.fromReader((n) => { asked.push(n); return given.get(n) ?? null; });
  expectError(() => Song.open(TWO_TRACKS, reader), 'WAVE_MISSING', { waveFile: 1 });
  given.set(1, files.get(1));
  given.set(105, files.get(105));
  const song = Song.open(TWO_TRACKS, reader);
  assert.deepEqual(asked, [1, 1, 105]);
  reader.close(); // the song holds the bank, and the bank its reader
  const expected = Song.open(TWO_TRACKS, bank);
  assert.deepEqual(whole(song), whole(expected));
  assert.throws(() => Song.open(TWO_TRACKS, reader), /closed/);
  song.free();
  expected.free();
});

test('mono and planar reads are the stereo frames rearranged', () => {
  const song = Song.open(songFile('demo.org'), bank);
  const stereo = whole(song);
  const frames = stereo.length / 2;
  const mono = new Int16Array(frames + 3);
  const monoFloat = new Float32Array(frames);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames + 9); // the shorter bounds the read
  song.seek(0);
  assert.equal(song.readMono(mono), frames);
  song.seek(0);
  assert.equal(song.readMono(monoFloat), frames);
  song.seek(0);
  assert.equal(song.readPlanar(left, right), frames);
  for (let i = 0; i < frames; ++i) {
    const sum = stereo[2 * i] + stereo[2 * i + 1];
    if (mono[i] !== Math.floor(sum / 2) || monoFloat[i] !== Math.fround(sum / 65536) ||
        left[i] !== stereo[2 * i] / 32768 || right[i] !== stereo[2 * i + 1] / 32768) {
      assert.fail(`frame ${i}: ${mono[i]} ${monoFloat[i]} ${left[i]} ${right[i]} of ${stereo[2 * i]}, ${stereo[2 * i + 1]}`);
    }
  }
  assert.throws(() => song.readPlanar(left, new Int16Array(4)), TypeError);
  song.close();
});

test('passes, beats, seconds and gains answer as the C calls', () => {
  const song = Song.open(TWO_TRACKS, bank); // beats of 100 ms: 4,410 frames
  assert.equal(song.passFrame(1), 0);
  assert.equal(song.passFrame(0), Infinity);
  assert.equal(song.beatFrame(1, 4), 4 * 4410);
  assert.equal(song.beatFrame(1, 99), Infinity);
  song.seekBeat(1, 4);
  assert.equal(song.position, 4 * 4410);
  expectError(() => song.seekBeat(1, 99), 'INVALID_ARGUMENT');
  assert.throws(() => song.seekBeat(-1, 0), RangeError);
  song.seekSeconds(0.5);
  assert.equal(song.position, 22050);
  song.close();

  for (const [name, set] of [
    ['both tracks at volume 0', (s) => { s.setTrackVolume(0, 0); s.setTrackVolume(9, 0); }],
    ['gain 0', (s) => s.setGain(0)],
  ]) {
    const quiet = Song.open(TWO_TRACKS, bank);
    set(quiet);
    assert.ok(whole(quiet).every((v) => v === 0), name);
    quiet.close();
  }
  assert.ok(whole(Song.open(TWO_TRACKS, bank)).some((v) => v !== 0));
  const loud = Song.open(TWO_TRACKS, bank);
  expectError(() => loud.setGain(kestrune.GAIN_MAX + 1), 'INVALID_ARGUMENT');
  assert.throws(() => loud.setTrackVolume(16, 1), RangeError);
  loud.close();

  // The second pass begins where the loop wraps, at its first beat.
  const demo = Song.open(songFile('demo.org'), bank);
  demo.setPasses(2);
  const reference = whole(demo);
  const info = demo.info();
  const start = demo.passFrame(2);
  assert.equal(demo.beatFrame(2, info.loopStart), start);
  assert.ok(start > 0 && start < demo.length);
  demo.seekBeat(2, info.loopStart);
  assert.deepEqual(demo.readS16(4096), reference.slice(2 * start, 2 * (start + 4096)));
  assert.equal(kestrune.infoLength(info, 2, 0, kestrune.NATIVE_RATE), demo.length);
  assert.throws(() => kestrune.infoLength(info, 2, 0, 1), RangeError);
  if (kestrune.ratesAvailable()) {
    demo.setRate(48000);
    assert.equal(demo.length, kestrune.infoLength(info, 2, 0, 48000));
  }
  demo.close();
  const { path, reason } = kestrune.mixPath();
  assert.ok(['plain', 'avx2', 'avx512'].includes(path), path);
  assert.ok(['best', 'named', 'refused'].includes(reason), reason);
});

test('what a song holds', () => {
  const song = Song.open(TWO_TRACKS, bank);
  const info = song.info();
  assert.equal(info.tempo, 100);
  assert.equal(info.loopEnd, 8);
  assert.equal(info.noteTotal, 3);
  assert.equal(info.tracks[9].waveFile, 105);
  assert.equal(info.tracks[0].noteCount, 2);
  assert.equal(info.bytesPresent, info.bytesNeeded);
  assert.deepEqual(song.notes(0), [
    { start: 0, key: 48, length: 4, volume: 200, pan: 6 },
    { start: 4, key: 52, length: 3, volume: 180, pan: 2 },
  ]);
  assert.deepEqual(song.notes(5), []);
  assert.equal(song.warning, null);
  song.readS16(3000);
  const now = song.now();
  assert.equal(now.pass, 1);
  assert.ok(now.tracks[0].sounding);
  assert.equal(now.tracks[0].key, 48);
  assert.equal(now.tracks[0].noteStart, 0);
  song.close();
  const cut = Song.open(TWO_TRACKS.subarray(0, TWO_TRACKS.length - 3), bank);
  assert.match(cut.warning, /^truncated/);
  assert.equal(cut.info().bytesPresent, TWO_TRACKS.length - 3);
  cut.close();
  assert.equal(kestrune.probe(new Uint8Array([1, 2, 3])), null);
  assert.equal(kestrune.waveName(7), '007.dat');
  assert.equal(kestrune.waveFile(9, 5), 105);
  assert.equal(kestrune.versionString(), JSON.parse(readFileSync(join(PACKAGE, 'package.json'), 'utf8')).version);
  assert.equal(kestrune.version(), kestrune.versionString().split('.').reduce((v, p) => v * 100 + Number(p), 0));
});

test('verdicts say what bytes are, and a cut song which notes it holds', () => {
  const { VerdictKind } = kestrune;
  const cut = TWO_TRACKS.subarray(0, 122); // the header and track 0's two starts, not their keys
  const trailing = new Uint8Array([...TWO_TRACKS, 1, 2, 3]);
  const cases = [
    ['SONG', TWO_TRACKS, undefined],
    ['TRAILING', trailing, undefined],
    ['TRUNCATED', cut, undefined],
    ['SONG_START', TWO_TRACKS.subarray(0, 114), Infinity],
    ['NOT_A_SONG', new TextEncoder().encode('RIFF....'), undefined],
    ['MAGIC_ONLY', new TextEncoder().encode('Org-02'), undefined],
  ];
  for (const [kindName, bytes, fileSize] of cases) {
    const verdict = kestrune.judge(bytes, fileSize);
    assert.equal(verdict.kindName, kindName, verdict.reason);
    assert.equal(verdict.kind, VerdictKind[kindName]);
    assert.equal(verdict.playable, verdict.kind >= VerdictKind.TRUNCATED, kindName);
    assert.ok(verdict.reason.length > 0, kindName);
  }
  assert.equal(kestrune.judge(cut).bytesPresent, 122);
  const song = Song.open(cut, bank);
  assert.equal(song.notes(0).length, 2);
  assert.equal(song.notesPresent(0), 0);
  assert.equal(song.warning, kestrune.judge(cut).reason);
  song.close();
  expectError(() => Song.open(new TextEncoder().encode('Org-02'), bank), 'NOT_A_SONG');
  assert.throws(() => kestrune.judge(TWO_TRACKS, -1), RangeError);
});

test('the constants and error kinds are those of the C headers', () => {
  // Every numeric or text #define of the public headers, by its name
  // without KESTRUNE_, with the defines it is made of worked out.
  const include = join(SONGS, '..', 'decoder', 'include');
  const defines = new Map();
  const kinds = [];
  for (const name of readdirSync(include).filter((n) => /^kestrune.*\.h$/.test(n))) {
    const header = readFileSync(join(include, name), 'utf8').replace(/\\\n/g, ' ');
    for (const [, key, value] of header.matchAll(/^#define KESTRUNE_(\w+)[ \t]+([^\n]*?)\s*(?:\/\*.*)?$/gm)) {
      defines.set(key, value.trim());
    }
    const kindEnum = header.match(/typedef enum kestrune_error_kind \{([^}]*)\}/);
    if (kindEnum) kinds.push(...[...kindEnum[1].matchAll(/KESTRUNE_(?:ERROR_)?(\w+)/g)].map((m) => m[1]));
  }
  const value = (key) => {
    const text = defines.get(key);
    if (/^"[^"]*"$/.test(text)) return text.slice(1, -1);
    const sum = text.replace(/KESTRUNE_(\w+)/g, (_, k) => String(value(k))).replace(/(\d)u\b/g, '$1');
    assert.match(sum, /^[\d\s()+*]+$/, `${key} = ${text}`);
    return Function(`return ${sum}`)();
  };
  for (const key of ['MAGIC', 'TRACKS', 'MELODY_TRACKS', 'WAVES', 'NATIVE_RATE', 'MIN_RATE', 'MAX_RATE',
    'FADE_MAX_SECONDS', 'PASSES_MAX', 'GAIN_MAX', 'NO_VALUE', 'HEADER_BYTES', 'NOTE_BYTES', 'SONG_MAX_BYTES',
    'WAVE_MAX_BYTES']) {
    assert.ok(defines.has(key), `no KESTRUNE_${key} in the headers`);
    assert.equal(kestrune[key], value(key), key);
  }
  assert.deepEqual(kinds, Object.keys(ErrorKind));
});

test('the module loads in a worker thread with no wasmBinary', async () => {
  const code = `
    const { parentPort } = require('node:worker_threads');
    import(${JSON.stringify(new URL('kestrune.mjs', `file://${PACKAGE}/`).href)})
      .then(async (k) => { await k.load(); parentPort.postMessage(k.versionString()); });`;
  const worker = new Worker(code, { eval: true });
  const version = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  assert.equal(version, kestrune.versionString());
  await worker.terminate();
});

test('forgotten banks and songs are given back by the FinalizationRegistry', () => {
  // A reader is held while its bank or a song on it lives; once both are
  // collected, the registry closes them and the reader goes too.
  const code = `
    const k = await import(${JSON.stringify(new URL('kestrune.mjs', `file://${PACKAGE}/`).href)});
    const w = await import(${JSON.stringify(new URL('waves.mjs', `file://${PACKAGE}/`).href)});
    await k.load();
    const files = await w.loadWaves([1, 105]);
    const bytes = new Uint8Array(${JSON.stringify([...TWO_TRACKS])});
    // deref() keeps its target until the job ends: a collection runs in a job of its own.
    const tick = () => new Promise((resolve) => setTimeout(resolve, 5));
    const collected = async (ref) => {
      for (let i = 0; i < 20; ++i) {
        gc();
        await tick();
        if (!ref.deref()) return true;
        await tick();
      }
      return false;
    };
    const opened = () => {
      const reader = (n) => files.get(n) ?? null;
      const song = k.Song.open(bytes, k.Bank.fromReader(reader));
      song.readS16(100);
      return { song, ref: new WeakRef(reader) };
    };
    const kept = opened();
    const forgotten = opened().ref;
    console.log(JSON.stringify({ forgotten: await collected(forgotten), kept: await collected(kept.ref),
      plays: kept.song.readS16(100).length }));`;
  const out = execFileSync(process.execPath, ['--expose-gc', '--input-type=module', '-e', code], { encoding: 'utf8' });
  assert.deepEqual(JSON.parse(out), { forgotten: true, kept: false, plays: 200 });
});
