// Renders a WAV file for the page, away from its thread: the header, then
// the PCM in chunks as the page asks for them, so a slow disk holds back
// the rendering instead of filling memory. The page ends an export it
// cancels by ending this worker.
import { RATE, loadEngine, readSongInfo, fetchWaves, Session, songLength } from './engine.mjs';
import { pcmBytes, wavHeader } from './wav.mjs';

// Stereo samples per chunk (1 MiB of PCM).
const CHUNK_FRAMES = 262144;

let session = null;
let left = 0;      // frames the limit leaves
let cut = false;   // the limit ended the song

function next() {
  if (!left) {
    session.destroy();
    self.postMessage({ type: 'end', cut });
    return;
  }
  const want = Math.min(CHUNK_FRAMES, left);
  const pcm = session.render(want);
  const frames = pcm.length / 2;
  left -= frames;
  if (frames < want) left = 0; // the song's end
  else if (!left) cut = true;
  const bytes = pcmBytes(pcm);
  self.postMessage({ type: 'chunk', bytes, frames }, [bytes.buffer]);
}

async function start({ bytes, passes, fadeSeconds, muted, limitSeconds }) {
  const module = await loadEngine();
  await fetchWaves(module, readSongInfo(module, bytes));
  session = new Session(module, bytes, passes, fadeSeconds, muted);
  const length = songLength(module, bytes, passes, fadeSeconds);
  const limit = limitSeconds * RATE;
  const frames = length && length <= limit ? length : limit;
  left = limit;
  const header = wavHeader(frames);
  self.postMessage({ type: 'begin', frames, header }, [header.buffer]);
}

self.onmessage = ({ data }) => {
  try {
    if (data.type === 'start') {
      start(data).catch((e) => self.postMessage({ type: 'failed', message: e.message }));
    } else if (data.type === 'more') {
      next();
    }
  } catch (e) {
    self.postMessage({ type: 'failed', message: e.message });
  }
};
