// Saving a song's notes as a MIDI file: made at once by the module on the
// page, as qxhost -o SONG.mid writes it, and handed to the browser's
// downloads.
import { RATE, songLength, songMidi } from './engine.mjs';
import { EXPORT_MAX_SECONDS } from './export.mjs';

const MS_PER_SECOND = 1000;

function trackList(mask) {
  return [...Array(16).keys()].filter((t) => (mask >> t) & 1).join(',');
}

// The qxhost command that writes the same file.
function qxhostCommand(songName, fileName, { passes, muted }) {
  const quote = (s) => (/^[\w.,+-]+$/.test(s) ? s : `'${s.replace(/'/g, "'\\''")}'`);
  let command = `qxhost ${quote(songName)} --loops ${passes}`;
  if (muted) command += ` --mute ${trackList(muted)}`;
  return `${command} -o ${quote(fileName)}`;
}

// Saves `song` ({name, bytes}) with `options` ({passes, muted}) through the
// module `module`, which holds the song's waveforms; `message(text, kind)`
// tells the user how it went.
export function saveMidi(module, song, options, message) {
  const name = `${song.name.replace(/\.org$/i, '')}.mid`;
  let bytes;
  try {
    bytes = songMidi(module, song.bytes, options.passes, EXPORT_MAX_SECONDS * MS_PER_SECOND, options.muted);
  } catch (e) {
    message(`${name} could not be made: ${e.message.replace(/\.$/, '')}. qxhost writes the same file:`
      + ` ${qxhostCommand(song.name, name, options)}`);
    return;
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: 'audio/midi' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  // As the WAV export says it: the song went on past the limit.
  const cut = songLength(module, song.bytes, options.passes, 0) > EXPORT_MAX_SECONDS * RATE
    ? ` It is cut at the limit of ${EXPORT_MAX_SECONDS} s.` : '';
  message(`${name} is in the browser's downloads (${bytes.length} bytes): the notes of`
    + ` ${options.passes === 1 ? 'one pass, the loop marked' : `${options.passes} passes`}.${cut}`, 'info');
}
