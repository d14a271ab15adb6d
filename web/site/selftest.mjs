// The self-check: the built-in demo song (or another shipped one) rendered
// here, one pass and no fade, as the SHA-256 of its raw little-endian PCM,
// to compare with the native build's `qxhost songs/demo.org -o -`.
import { readSongInfo, fetchWaves, Session } from './engine.mjs';
import { pcmBytes } from './wav.mjs';

export const SELFTEST_SONG = 'demo.org';

function hex(buffer) {
  return [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export async function runSelftest(module, element, name = SELFTEST_SONG) {
  try {
    if (!crypto.subtle) throw new Error('SHA-256 needs a secure context (https, localhost or 127.0.0.1)');
    const response = await fetch(new URL(`songs/${encodeURIComponent(name)}`, import.meta.url));
    if (!response.ok) throw new Error(`songs/${name}: ${response.status}`);
    const bytes = new Uint8Array(await response.arrayBuffer());
    await fetchWaves(module, readSongInfo(module, bytes));
    const session = new Session(module, bytes, 1, 0, 0);
    const pcm = session.renderAll();
    session.destroy();
    const digest = await crypto.subtle.digest('SHA-256', pcmBytes(pcm));
    element.textContent = `sha256=${hex(digest)} samples=${pcm.length / 2}`;
  } catch (e) {
    element.textContent = `selftest failed: ${e.message}`;
  }
}
