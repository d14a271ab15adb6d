// Saving a song's notes as a MIDI file: made at once by the package's
// module, as qxhost -o SONG.mid writes it, and handed to the browser's
// downloads.
import { RATE, songLength, songMidi } from './engine.mjs';
import { EXPORT_MAX_SECONDS, qxhostCommand } from './export.mjs';

const MS_PER_SECOND = 1000;
// How long the download's object URL is kept for the browser to fetch it.
const URL_KEPT_MS = 60000;

// Saves `song` ({name, bytes}) with `options` ({passes, muted}) through
// `engine`, which holds the song's waveforms; `message(text, kind)` tells
// the user how it went.
export function saveMidi(engine, song, options, message) {
  const name = `${song.name.replace(/\.org$/i, '')}.mid`;
  let bytes;
  try {
    bytes = songMidi(engine, song.bytes, options.passes, EXPORT_MAX_SECONDS * MS_PER_SECOND, options.muted);
  } catch (e) {
    message(`${name} could not be made: ${e.message.replace(/\.$/, '')}. qxhost writes the same file:`
      + ` ${qxhostCommand(song.name, name, { passes: options.passes, muted: options.muted })}`);
    return;
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: 'audio/midi' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), URL_KEPT_MS);
  // As the WAV export says it: the song went on past the limit.
  const cut = songLength(engine, song.bytes, options.passes, 0) > EXPORT_MAX_SECONDS * RATE
    ? ` It is cut at the limit of ${EXPORT_MAX_SECONDS} s.` : '';
  message(`${name} is in the browser's downloads (${bytes.length} bytes): the notes of`
    + ` ${options.passes === 1 ? 'one pass, the loop marked' : `${options.passes} passes`}.${cut}`, 'info');
}
