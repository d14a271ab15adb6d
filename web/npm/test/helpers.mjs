// What the npm package's tests share: the package under test
// (KESTRUNE_PACKAGE, the folder scripts/web assembles), qxhost's PCM for
// comparison (KESTRUNE_QXHOST), TypeScript's tsc (KESTRUNE_TSC), the
// shipped songs, and songs laid out in code.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const source = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const PACKAGE = resolve(process.env.KESTRUNE_PACKAGE ?? join(source, 'build-web/npm'));
export const QXHOST = resolve(process.env.KESTRUNE_QXHOST ?? join(source, 'build/bin/qxhost'));
export const TSC = resolve(process.env.KESTRUNE_TSC ?? join(source, 'build-web/npm-test/node_modules/typescript/bin/tsc'));
export const SONGS = join(source, 'songs');
export const EXAMPLES = join(source, 'examples');

export const kestrune = await import(pathToFileURL(join(PACKAGE, 'kestrune.mjs')).href);
export const waves = await import(pathToFileURL(join(PACKAGE, 'waves.mjs')).href);

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export function pcmBytes(samples) {
  return new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
}

const rendered = new Map();
// qxhost's raw PCM of a song with its options (little-endian, as this machine's).
export function qxhostPcm(song, ...options) {
  const key = [song, ...options].join('\0');
  if (!rendered.has(key)) {
    rendered.set(key, execFileSync(QXHOST, ['-q', ...options, song, '-o', '-'], { maxBuffer: 1 << 30 }));
  }
  return rendered.get(key);
}

// The MIDI file qxhost -o SONG.mid writes of `song` (a file name, or
// song bytes) with its options.
export function qxhostMidi(song, ...options) {
  const dir = mkdtempSync(join(tmpdir(), 'kestrune-midi-'));
  try {
    let path = song;
    if (typeof song !== 'string') {
      path = join(dir, 'song.org');
      writeFileSync(path, song);
    }
    const out = join(dir, 'song.mid');
    execFileSync(QXHOST, ['-q', ...options, path, '-o', out]);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function songFile(name) {
  return readFileSync(join(SONGS, name));
}

// An "Org-02" song: `tracks` maps a track number to [wave, notes], each
// note [start, key, length, volume, pan].
export function songBytes({ tempo = 100, loopStart = 0, loopEnd = 8, tracks = {} } = {}) {
  const parts = [];
  const header = Buffer.alloc(18 + 16 * 6);
  header.write('Org-02', 0, 'ascii');
  header.writeUInt16LE(tempo, 6);
  header.writeUInt8(4, 8);
  header.writeUInt8(4, 9);
  header.writeUInt32LE(loopStart, 10);
  header.writeUInt32LE(loopEnd, 14);
  for (let t = 0; t < 16; ++t) {
    const [wave, notes] = tracks[t] ?? [0, []];
    header.writeUInt16LE(1000, 18 + 6 * t);
    header.writeUInt8(wave, 20 + 6 * t);
    header.writeUInt16LE(notes.length, 22 + 6 * t);
  }
  parts.push(header);
  for (let t = 0; t < 16; ++t) {
    const [, notes] = tracks[t] ?? [0, []];
    const list = Buffer.alloc(8 * notes.length);
    notes.forEach((n, i) => {
      list.writeUInt32LE(n[0], 4 * i);
      for (let field = 1; field < 5; ++field) list.writeUInt8(n[field], notes.length * (3 + field) + i);
    });
    parts.push(list);
  }
  return new Uint8Array(Buffer.concat(parts));
}

// Track 0 plays 001.dat, drum track 9 plays 105.dat (wave 5).
export const TWO_TRACKS = songBytes({
  tracks: { 0: [1, [[0, 48, 4, 200, 6], [4, 52, 3, 180, 2]]], 9: [5, [[1, 30, 1, 200, 6]]] },
});
