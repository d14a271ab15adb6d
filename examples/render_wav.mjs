#!/usr/bin/env node
// Renders a song to a 16-bit stereo WAV file in Node with the npm package
// kestrune and the waveform bank it ships (npm install kestrune-X.tgz).
//
//   node render_wav.mjs SONG OUT.wav [PASSES]
//
// The file is written beside OUT.wav under a temporary name and renamed
// over it only when it is complete, so a failure leaves OUT.wav as it was.
import { open, readFile, rename, rm } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { Bank, KestruneError, NATIVE_RATE, Song, load, versionString } from 'kestrune';
import { loadWaves } from 'kestrune/waves';

const BLOCK_FRAMES = 65536;

function wavHeader(frames) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + frames * 4, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16); // format chunk size
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(2, 22); // channels
  header.writeUInt32LE(NATIVE_RATE, 24);
  header.writeUInt32LE(NATIVE_RATE * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(frames * 4, 40);
  return header;
}

// The samples as little-endian bytes, as WAV has them.
function littleEndian(samples) {
  const bytes = Buffer.alloc(samples.length * 2);
  samples.forEach((value, i) => bytes.writeInt16LE(value, 2 * i));
  return bytes;
}

async function main([songPath, out, passesText = '1']) {
  if (!songPath || !out) {
    await load();
    console.error(`usage: node render_wav.mjs SONG OUT.wav [PASSES]  (kestrune ${versionString()})`);
    return 2;
  }
  const passes = Number(passesText);
  if (!Number.isInteger(passes) || passes < 1) {
    console.error('render_wav.mjs: PASSES must be a whole number from 1 on');
    return 2;
  }
  await load();
  const bank = Bank.fromMemory(await loadWaves());
  let song;
  try {
    song = Song.open(await readFile(songPath), bank);
  } catch (e) {
    if (!(e instanceof KestruneError) && e.code !== 'ENOENT') throw e;
    console.error(`render_wav.mjs: ${songPath}: ${e.message}`);
    return 1;
  }
  song.setPasses(passes);
  if (song.warning) console.error(`render_wav.mjs: ${song.warning}`);

  const temp = join(dirname(out), `.${process.pid}.${Date.now()}.wav.part`);
  const file = await open(temp, 'wx');
  try {
    await file.write(wavHeader(song.length));
    const block = new Int16Array(2 * BLOCK_FRAMES);
    for (let frames; (frames = song.read(block)) > 0;) {
      await file.write(littleEndian(block.subarray(0, 2 * frames)));
    }
    await file.close();
    await rename(temp, out);
  } catch (e) {
    await file.close().catch(() => {});
    await rm(temp, { force: true });
    throw e;
  } finally {
    song.close();
    bank.close();
  }
  return 0;
}

process.exitCode = await main(process.argv.slice(2));
