// The npm package kestrune from TypeScript, in a browser, a worker or Node:
// a song's bytes to the bytes of a 16-bit stereo WAV file, with the
// waveforms from a function (here the package's own bank, loaded as
// needed), and what the song holds. Checked with tsc --noEmit --strict.
import {
  Bank, ErrorKind, type Info, KestruneError, NATIVE_RATE, type Note, Song, load, probe,
} from 'kestrune';
import { loadWaves } from 'kestrune/waves';

export interface Rendered {
  wav: Uint8Array;
  info: Info;
  firstNotes: Note[];
}

export async function songToWav(bytes: Uint8Array, passes = 1, fadeSeconds = 0): Promise<Rendered | string> {
  await load();
  const header = probe(bytes);
  if (!header) return 'not an Organya song';
  const needed = header.tracks.filter((t) => t.noteCount > 0).map((t) => t.waveFile);
  const waves: Map<number, Uint8Array> = await loadWaves(needed);
  const bank = Bank.fromReader((number: number) => waves.get(number) ?? null);
  let song: Song;
  try {
    song = Song.open(bytes, bank);
  } catch (e) {
    if (e instanceof KestruneError && e.kind === ErrorKind.WAVE_MISSING) {
      return `waveform file ${e.waveFile ?? '?'} of track ${e.track ?? '?'} is missing`;
    }
    throw e;
  } finally {
    bank.close(); // the song keeps it
  }
  try {
    song.setPasses(passes);
    song.setFade(fadeSeconds);
    const frames: number = song.length;
    const wav = new Uint8Array(44 + frames * 4);
    const view = new DataView(wav.buffer);
    const text = (at: number, s: string) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
    text(0, 'RIFF');
    view.setUint32(4, 36 + frames * 4, true);
    text(8, 'WAVEfmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, 2, true);
    view.setUint32(24, NATIVE_RATE, true);
    view.setUint32(28, NATIVE_RATE * 4, true);
    view.setUint16(32, 4, true);
    view.setUint16(34, 16, true);
    text(36, 'data');
    view.setUint32(40, frames * 4, true);
    const pcm: Int16Array = song.readS16(frames);
    pcm.forEach((value, i) => view.setInt16(44 + 2 * i, value, true));
    const now = song.now();
    const sounding: boolean = now.tracks.some((t) => t.sounding);
    return { wav, info: song.info(), firstNotes: song.notes(0).slice(0, sounding ? 4 : 8) };
  } finally {
    song.close();
  }
}
