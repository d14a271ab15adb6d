// Plays the chunks of PCM the render worker sends through a message port:
// a queue of a few chunks, so the worker can stay just ahead of the sound
// with no shared memory. Tells the page which chunk is sounding, and counts
// underruns: the times the queue ran dry while the song was still playing.
const PCM_SCALE = 1 / 32768;
// Stereo samples queued before a song, or a position after a seek, starts
// to sound, so the first render calls' jitter cannot open a gap.
const PREBUFFER_FRAMES = 4096;

class KestruneOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.offset = 0; // stereo samples of queue[0] already played
    this.generation = 0;
    this.started = false; // false while prebuffering
    this.underruns = 0;
    this.worker = null;
    this.slowness = 1; // a test's stand-in for a slow machine: each copy done this many times
    this.port.onmessage = ({ data }) => {
      if (data.type === 'slow') {
        this.slowness = Math.max(1, Math.round(Number(data.factor) || 1));
        return;
      }
      if (data.type !== 'connect') return;
      this.worker = data.port;
      this.worker.onmessage = ({ data: message }) => this.receive(message);
    };
  }

  receive(message) {
    if (message.type === 'flush') {
      // Chunks of an earlier position or song are dropped unheard.
      this.generation = message.generation;
      this.queue = [];
      this.offset = 0;
      this.started = false;
    } else if (message.type === 'chunk' && message.generation === this.generation) {
      this.queue.push(message);
      const queued = this.queue.reduce((sum, chunk) => sum + chunk.frames, 0) - this.offset;
      if (queued >= PREBUFFER_FRAMES || message.last) this.started = true;
    }
  }

  // Moves on past the chunk at the head of the queue.
  finishChunk() {
    const chunk = this.queue.shift();
    this.offset = 0;
    this.worker.postMessage({ type: 'consumed', generation: chunk.generation });
    if (chunk.last) {
      this.started = false;
      this.port.postMessage({ type: 'ended', tag: chunk.tag, position: chunk.position + chunk.frames });
    }
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    let i = 0;
    while (this.started && i < left.length && this.queue.length) {
      const chunk = this.queue[0];
      if (this.offset === 0) {
        this.port.postMessage({
          type: 'playing', tag: chunk.tag, position: chunk.position, frames: chunk.frames, beat: chunk.beat,
          levels: chunk.levels,
          time: currentTime + i / sampleRate,
        });
      }
      const n = Math.min(left.length - i, chunk.frames - this.offset);
      const pcm = chunk.samples;
      for (let r = 0; r < this.slowness; ++r) {
        for (let k = 0; k < n; ++k) {
          const s = 2 * (this.offset + k);
          left[i + k] = pcm[s] * PCM_SCALE;
          right[i + k] = pcm[s + 1] * PCM_SCALE;
        }
      }
      i += n;
      this.offset += n;
      if (this.offset === chunk.frames) this.finishChunk();
    }
    if (this.started && i < left.length) {
      // Ran dry before the song's end: counted, and the queue refilled
      // before the sound goes on, so one late chunk is one gap.
      this.started = false;
      ++this.underruns;
      this.port.postMessage({ type: 'underrun', count: this.underruns });
    }
    left.fill(0, i);
    right.fill(0, i);
    return true;
  }
}

registerProcessor('kestrune-output', KestruneOutput);
