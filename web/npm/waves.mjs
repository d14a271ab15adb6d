// The waveform bank shipped with the package, "waves/NNN.dat": fetched in
// browsers and workers, read from the disk in Node.
//
//   import { load, Bank } from 'kestrune';
//   import { loadWaves } from 'kestrune/waves';
//   await load();
//   const bank = Bank.fromMemory(await loadWaves());
//
// A page that serves the files itself can point WAVES_URL's files
// elsewhere: waveURL gives each one's address in the package.
export const WAVES_URL = new URL('./waves/', import.meta.url);
const ALL = Array.from({ length: 256 }, (_, n) => n);

export function waveURL(number, base = WAVES_URL) {
  if (!Number.isInteger(number) || number < 0 || number > 255) {
    throw new RangeError(`waveform file numbers are 0-255, not ${number}`);
  }
  return new URL(`${String(number).padStart(3, '0')}.dat`, base);
}

async function readOne(url) {
  if (url.protocol === 'file:' && typeof process === 'object' && process.versions?.node) {
    const { readFile } = await import(/* webpackIgnore: true */ 'node:fs/promises');
    try {
      return new Uint8Array(await readFile(url));
    } catch (e) {
      if (e.code === 'ENOENT') return null;
      throw e;
    }
  }
  const response = await fetch(url);
  if (response.status === 404) return null;
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

// The files `numbers` (every one unless given) as a Map of number to
// bytes, for Bank.fromMemory; a file the bank does not have is left out.
export async function loadWaves(numbers = ALL, base = WAVES_URL) {
  const wanted = [...new Set(numbers)];
  const files = await Promise.all(wanted.map((n) => readOne(waveURL(n, base))));
  const out = new Map();
  wanted.forEach((n, i) => { if (files[i]) out.set(n, files[i]); });
  return out;
}
