// Renders the song being played, a few chunks ahead of the sound, and sends
// them to the audio worklet through its message port. The page's thread
// can be busy without the sound stuttering.
import { loadEngine, readSongInfo, fetchWaves, Session } from './engine.mjs';

// Stereo samples per chunk, and chunks kept queued in the worklet: about
// 0.28 s ahead, which is also how soon a mute is heard. Chunks of 46 ms
// wake this worker, the worklet and the page 22 times a second, each time
// the dearest part of the sound's path.
const CHUNK = 2048;
const AHEAD = 6;

const engine = loadEngine();
let session = null;
let output = null;     // the worklet's port
let generation = 0;    // chunks of older generations are stale
let tag = 0;           // the page's number for what it asked last, passed on to the page
let queued = 0;
let ended = false;
let slowness = 1;      // a test's stand-in for a slow machine: each chunk costs this many times its work

function fill() {
  if (!output || !session) return;
  while (queued < AHEAD && !ended) {
    const position = session.position();
    const beat = session.beat();
    const levels = session.levels();
    const began = slowness > 1 ? performance.now() : 0;
    const samples = session.render(CHUNK);
    if (slowness > 1) {
      const until = began + (performance.now() - began) * slowness;
      while (performance.now() < until) { /* busy, as a slower machine would be */ }
    }
    const frames = samples.length / 2;
    const last = frames < CHUNK;
    output.postMessage({ type: 'chunk', generation, tag, position, beat, levels, samples, frames, last },
      [samples.buffer]);
    ++queued;
    ended = last;
  }
}

function restart(data) {
  ++generation;
  if (data && data.tag !== undefined) tag = data.tag;
  queued = 0;
  ended = false;
  if (output) output.postMessage({ type: 'flush', generation });
  fill();
}

async function load(data) {
  const { bytes, passes, fadeSeconds, muted, position } = data;
  // The song left stops now, not when the next is ready: the worklet then
  // waits for the new song's chunks instead of running dry.
  ++generation;
  ended = true;
  if (output) output.postMessage({ type: 'flush', generation });
  const module = await engine;
  const info = readSongInfo(module, bytes);
  await fetchWaves(module, info);
  const next = new Session(module, bytes, passes, fadeSeconds, muted);
  if (session) session.destroy();
  session = next;
  if (position) session.seek(position);
  restart(data);
}

const handlers = {
  connect(data) {
    output = data.port;
    output.onmessage = ({ data: message }) => {
      if (message.generation !== generation) return;
      --queued;
      fill();
    };
    restart();
  },
  load,
  seek(data) {
    if (!session) return;
    session.seek(data.position);
    restart(data);
  },
  mute(data) {
    if (session) session.setMuted(data.muted);
  },
  slow(data) {
    slowness = Math.max(1, Number(data.factor) || 1);
  },
};

// One message at a time, in order, even across a load's fetches.
let pending = Promise.resolve();
self.onmessage = ({ data }) => {
  pending = pending.then(() => handlers[data.type](data)).then(
    () => self.postMessage({ type: 'done', request: data.type, tag: data.tag }),
    (e) => self.postMessage({ type: 'failed', request: data.type, tag: data.tag, message: e.message }));
};
