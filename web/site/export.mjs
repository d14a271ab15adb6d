// Saving a song as a WAV file: rendered in the export worker, and written
// as it comes, to a file the user picks where the browser can write files
// (the File System Access API), else into a download assembled in memory,
// which the browser can hold only up to a size.
import { RATE, TRACKS } from './engine.mjs';
import { WAV_HEADER_BYTES, BYTES_PER_FRAME, wavHeader } from './wav.mjs';

// A WAV file ends here at the latest, as qxhost's --max-seconds by default.
export const EXPORT_MAX_SECONDS = 3600;
// The largest download kept in memory. Chromium failed one of 635 MB in
// most tries, with only a "Network error" in its download list that the
// page never hears of; this is well below that.
export const BLOB_BYTES_MAX = 250e6;
// Chunks the worker renders ahead of the writing.
const CHUNKS_AHEAD = 2;

const megabytes = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;

function trackList(mask) {
  return [...Array(TRACKS).keys()].filter((t) => (mask >> t) & 1).join(',');
}

// The qxhost command that writes the same file (a WAV file, or a MIDI file,
// which has no fade).
export function qxhostCommand(songName, fileName, { passes, fadeSeconds, muted }) {
  const quote = (s) => (/^[\w.,+-]+$/.test(s) ? s : `'${s.replace(/'/g, "'\\''")}'`);
  let command = `qxhost ${quote(songName)} --loops ${passes}`;
  if (fadeSeconds) command += ` --fade ${fadeSeconds}`;
  if (muted) command += ` --mute ${trackList(muted)}`;
  return `${command} -o ${quote(fileName)}`;
}

// Writes to the file the user picks. The browser writes to a copy beside it
// and replaces the file only when closed, so an aborted export leaves an
// existing file as it was.
async function fileSink(name) {
  const handle = await window.showSaveFilePicker({
    suggestedName: name,
    types: [{ description: 'WAV audio', accept: { 'audio/wav': ['.wav'] } }],
  });
  const writable = await handle.createWritable();
  return {
    write: (bytes) => writable.write(bytes),
    close: async (header) => {
      await writable.write({ type: 'write', position: 0, data: header });
      await writable.close();
      return `Saved ${handle.name}`;
    },
    abort: () => writable.abort().catch(() => {}),
  };
}

// Collects the file in memory and hands it to the browser's downloads.
function blobSink(name) {
  let parts = [];
  return {
    write: async (bytes) => { parts.push(bytes); },
    close: async (header) => {
      parts[0] = header;
      const url = URL.createObjectURL(new Blob(parts, { type: 'audio/wav' }));
      parts = [];
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      return `${name} is in the browser's downloads`;
    },
    abort: async () => { parts = []; },
  };
}

class Cancelled extends Error {}

// The sink the WAV file goes to: a file the user picks where the browser
// can write files, else (or when no file can be picked) a download.
async function openSink(name, canPick, bytes) {
  if (!canPick) return blobSink(name);
  try {
    return await fileSink(name);
  } catch (e) {
    if (e.name === 'AbortError') throw new Cancelled();
    // No file can be picked here (no permission, no dialog): a download instead.
    if (bytes > BLOB_BYTES_MAX) throw e;
    return blobSink(name);
  }
}

// Renders `song` in the export worker into `sink`, calling `show` with the
// frames written so far; resolves with {cut, header, bytes} once all is
// written. `job` ({stopped, failNow, worker}) lets the caller stop it: its
// failNow rejects the wait, and the caller ends the worker.
function renderInWorker(song, options, sink, job, show) {
  return new Promise((resolve, reject) => {
    job.failNow = reject;
    const worker = new Worker(new URL('export-worker.mjs', import.meta.url), { type: 'module' });
    job.worker = worker;
    let written = 0;
    let writing = Promise.resolve();
    const write = (data, after) => {
      writing = writing.then(() => !job.stopped && sink.write(data)).then(after).catch(reject);
    };
    worker.onerror = (e) => reject(new Error(e.message || 'the export worker failed'));
    worker.onmessage = ({ data }) => {
      if (data.type === 'begin') {
        write(data.header, () => {
          for (let i = 0; i < CHUNKS_AHEAD; ++i) worker.postMessage({ type: 'more' });
        });
      } else if (data.type === 'chunk') {
        write(data.bytes, () => {
          written += data.frames;
          show(written);
          worker.postMessage({ type: 'more' });
        });
      } else if (data.type === 'end') {
        writing.then(() => resolve({ cut: data.cut, header: wavHeader(written), bytes: WAV_HEADER_BYTES + written * BYTES_PER_FRAME }));
      } else if (data.type === 'failed') {
        reject(new Error(data.message));
      }
    };
    worker.postMessage({ type: 'start', bytes: song.bytes, ...options, limitSeconds: EXPORT_MAX_SECONDS });
  });
}

// Starts saving `song` with `options` ({passes, fadeSeconds, muted}),
// showing its progress in `shown` ({box, label, progress, message}); calls
// `done` when it is over. Returns the export ({cancel()}), or null when it
// cannot start.
export function saveExport(song, options, shown, done) {
  const name = `${song.name.replace(/\.org$/i, '')}.wav`;
  const limit = EXPORT_MAX_SECONDS * RATE;
  const frames = Math.min(song.duration || limit, limit);
  const bytes = WAV_HEADER_BYTES + frames * BYTES_PER_FRAME;
  const canPick = typeof window.showSaveFilePicker === 'function';
  if (!canPick && bytes > BLOB_BYTES_MAX) {
    shown.message(`${name} would be ${megabytes(bytes)}: more than this browser can save, as it keeps a`
      + ` download in memory (up to ${megabytes(BLOB_BYTES_MAX)}) and cannot write files. Choose fewer`
      + ` loops, use a browser that can write files (Chrome, Edge), or render it with qxhost:`
      + ` ${qxhostCommand(song.name, name, options)}`);
    return null;
  }
  const job = { stopped: false, failNow: null, worker: null };
  const run = {
    cancel() {
      if (job.stopped) return;
      job.stopped = true;
      if (job.failNow) job.failNow(new Cancelled());
    },
  };

  const show = (written) => {
    const part = frames ? Math.min(written / frames, 1) : 1;
    shown.progress.value = part;
    shown.progress.setAttribute('aria-valuetext', `${Math.floor(part * 100)}%`);
    shown.label.textContent = `Rendering ${name}: ${Math.floor(part * 100)}%`;
  };

  (async () => {
    let sink = null;
    try {
      sink = await openSink(name, canPick, bytes);
      if (job.stopped) throw new Cancelled();
      shown.box.hidden = false;
      show(0);
      shown.message(`Rendering ${name} (${megabytes(bytes)})…`, 'info');
      // The header again, for the length as rendered.
      const { cut, header, bytes: saved } = await renderInWorker(song, options, sink, job, show);
      const where = await sink.close(header);
      const note = cut ? ` It is cut at the limit of ${EXPORT_MAX_SECONDS} s.` : '';
      shown.message(`${where} (${megabytes(saved)}).${note}`, 'info');
    } catch (e) {
      if (sink) await sink.abort();
      if (e instanceof Cancelled) {
        shown.message('The export was cancelled; nothing was saved.', 'info');
      } else {
        shown.message(`${name} could not be saved: ${(e.message || e.name).replace(/\.$/, '')}. Nothing was written;`
          + ` qxhost renders the same file: ${qxhostCommand(song.name, name, options)}`);
      }
    } finally {
      job.stopped = true;
      if (job.worker) job.worker.terminate();
      done();
    }
  })();
  return run;
}
