// The page: opens songs into a playlist that the browser keeps, drives the
// playback worker and the audio worklet, shows the piano roll, the meters
// and the scope, mutes and solos tracks, shares songs by link, and exports
// WAV files through the export worker.
import {
  RATE, TRACKS, MELODY_TRACKS, SongError, loadEngine, readSongInfo, fetchWaves, checkSong,
  Session, formatSamples, songLength, songBytesMax,
} from './engine.mjs';
import { Roll } from './roll.mjs';
import { runSelftest } from './selftest.mjs';
import { saveExport } from './export.mjs';
import { saveMidi } from './midi.mjs';
import { loadPlaylist, savePlaylist, keepSong, STORE_BYTES_MAX } from './store.mjs';
import { songFragment, readFragment, isSongLink, LINK_SONG_BYTES_MAX } from './share.mjs';
import { makeSlider } from './slider.mjs';

const SEEK_STEP_SECONDS = 10;
// The seek bar's keys: arrows, Page Up/Down.
const SEEK_BAR_STEP_SECONDS = 5;
const SEEK_BAR_PAGE_SECONDS = 30;
// The seek bar counts tenths of a second.
const SEEK_BAR_UNIT = 0.1;
const VOLUME_STEP = 5;
// How often the display changes at most, per second: the time and the seek
// bar, the meters, the roll and the scope, all in the same frames. A frame
// costs about the same whatever it changes (in Chromium drawing without a
// GPU, 4 to 5 ms of the renderer), so their number is what counts: at 6 a
// second the page takes about a quarter of the renderer's time it took
// drawing every frame.
const DISPLAY_RATES = { time: 6, meters: 6, roll: 6, scope: 6 };
// How often the position is written down while playing, in ms.
const KEEP_POSITION_MS = 5000;
const ALL_TRACKS = (1 << TRACKS) - 1;
const VOLUME_FULL = 254;
// Seconds over which a meter falls from full to about a third.
const METER_FALL = 0.3;
// How many of the worklet's reports of sounding chunks are kept.
const REPORTS_KEPT = 32;
// A touch held this long on a track solos it.
const LONG_PRESS_MS = 500;
// "Previous" within this many seconds of a song's start goes to the song
// before; later it goes back to the start.
const PREVIOUS_RESTARTS_AFTER = 3;
const SETTINGS_KEY = 'kestrune.settings';
// What a playlist entry carries when dragged to another place.
const ENTRY_TYPE = 'application/x-kestrune-entry';

const $ = (id) => document.getElementById(id);
const ui = {
  boot: $('boot'), file: $('file'), shipped: $('shipped'), message: $('message'),
  messageClose: $('message-close'), share: $('share'), shuffle: $('shuffle'), repeat: $('repeat'),
  clear: $('clear'), help: $('help'), helpButton: $('help-button'), helpClose: $('help-close'),
  scopeToggle: $('scope-toggle'), scopeBox: $('scope-box'), scope: $('scope'),
  previous: $('previous'), play: $('play'), stop: $('stop'), next: $('next'),
  songName: $('song-name'), position: $('position'), seek: $('seek'), duration: $('duration'),
  loops: $('loops'), fade: $('fade'), volume: $('volume'), download: $('download'),
  downloadMidi: $('download-midi'),
  underruns: $('underruns'), playlist: $('playlist'), lanes: $('lanes'), roll: $('roll'),
  selftest: $('selftest'),
  exportBox: $('export'), exportLabel: $('export-label'), exportProgress: $('export-progress'),
  exportCancel: $('export-cancel'),
};

const state = {
  module: null,
  song: null,      // {name, shipped, bytes, info, perBeat, duration, span, loopStart}
  playlist: [],    // {id, name, shipped, bytes, kept, failed, reason}
  shippedNames: [], // the songs in songs/
  current: -1,     // the playlist entry open
  muted: 0,
  playing: false,
  ended: false,    // played to the end: play starts again from the start
  position: 0,     // where playback is when not playing
  tag: 0,          // numbers what the worker was last asked to play; older reports are stale
  reports: [],     // chunks the worklet started, newest last
  underruns: 0,
  levelsSeen: new Array(TRACKS).fill(-1),
  meters: new Array(TRACKS).fill(0),
  lastMeters: 0,   // when the meters, the time, the roll and the scope last changed
  lastTime: 0,
  lastRoll: 0,
  lastScope: 0,
  lastKept: 0,     // when the position was last written down
  frameAsked: false,
  changed: true,   // something to show that the rates do not wait for
  seekHeld: false, // a pointer holds the seek bar, or its input is not yet done
  shuffle: false,
  repeat: 'off',   // 'off', 'all', 'one'
  history: [],     // the entries shuffle played, for "previous"
  scope: false,
  keptBytes: 0,    // song bytes the browser keeps for the playlist
  nextId: 1,
  exporting: null, // the export under way: {cancel()}
};
// The test switch: DISPLAY_RATES set to Infinity draws every frame, as the
// page did before it kept to them.
const display = { ...DISPLAY_RATES };
makeSlider(ui.seek, { min: 0, max: 0, step: SEEK_BAR_UNIT });
makeSlider(ui.volume, { min: 0, max: 100, step: 1, value: 100 });
const roll = new Roll(ui.roll);
const worker = new Worker(new URL('render-worker.mjs', import.meta.url), { type: 'module' });
let audio = null; // {context, node, gain}
// For the tests and for a look from the console.
window.kestrunePlayer = {
  state, roll, display, position: () => currentPosition() / RATE, redraw: () => requestDraw(),
  kept: () => keeping, // the playlist's last write to the browser's store
  // A test's stand-in for a slow machine where none can be made: the
  // render worker and the audio worklet each do their work `factor` times.
  slowDown: (factor) => {
    slowness = factor;
    worker.postMessage({ type: 'slow', factor });
    if (audio) audio.node.port.postMessage({ type: 'slow', factor });
  },
};
let slowness = 1;

// ---- messages

// One message at a time, in a place of fixed height; each has a cause,
// and goes when its cause does (a field corrected, a new song).
let messageCause = '';

function showMessage(text, kind = 'error', cause = '') {
  messageCause = text ? cause : '';
  ui.message.hidden = !text;
  ui.message.textContent = text || '';
  ui.message.className = kind;
  ui.messageClose.hidden = !text;
}

function clearMessage(...causes) {
  if (!ui.message.hidden && causes.includes(messageCause)) showMessage('');
}

// ---- settings, kept in the browser between visits

const FADE_MAX = Number(ui.fade.max);

function loadSettings() {
  let saved = {};
  try {
    saved = JSON.parse(localStorage.getItem(SETTINGS_KEY) || '{}') || {};
  } catch {
    saved = {}; // storage refused or unreadable: the defaults
  }
  if ([...ui.loops.options].some((o) => o.value === String(saved.loops))) ui.loops.value = String(saved.loops);
  if (Number.isFinite(saved.fade)) ui.fade.value = String(clampFade(saved.fade));
  if (Number.isFinite(saved.volume)) ui.volume.value = String(Math.max(0, Math.min(100, saved.volume)));
  if (['off', 'all', 'one'].includes(saved.repeat)) state.repeat = saved.repeat;
  state.shuffle = saved.shuffle === true;
  state.scope = saved.scope === true;
  ui.fade.disabled = passes() === 0;
  showVolume();
  showModes();
}

function saveSettings() {
  const settings = {
    loops: passes(), fade: Number(ui.fade.value), volume: Number(ui.volume.value),
    repeat: state.repeat, shuffle: state.shuffle, scope: state.scope,
  };
  try {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // Storage refused (private mode, file://): the settings last this visit.
  }
}

// ---- options

function clampFade(seconds) {
  return Number.isFinite(seconds) ? Math.max(0, Math.min(seconds, FADE_MAX)) : 0;
}

function passes() { return Number(ui.loops.value); }
function fadeSeconds() {
  const seconds = clampFade(Number(ui.fade.value));
  return passes() === 0 ? 0 : seconds;
}

// The fade as typed, brought into its range; says so when it was not, and
// takes back what it said once the field is right.
function checkFade() {
  const typed = Number(ui.fade.value);
  const seconds = clampFade(typed);
  if (seconds !== typed || ui.fade.value === '') {
    ui.fade.value = String(seconds);
    if (typed > FADE_MAX) showMessage(`The fade-out is at most ${FADE_MAX} s; it is set to ${FADE_MAX} s.`, 'warning', 'fade');
    else if (typed < 0) showMessage('The fade-out cannot be less than 0 s; it is set to 0 s.', 'warning', 'fade');
    else showMessage('The fade-out must be a number of seconds; it is set to 0 s.', 'warning', 'fade');
    return;
  }
  clearMessage('fade');
}

// ---- songs

function tellWorkerToLoad(position) {
  const { bytes } = state.song;
  state.tag += 1;
  state.reports = [];
  worker.postMessage({
    type: 'load', tag: state.tag, bytes, passes: passes(), fadeSeconds: fadeSeconds(),
    muted: state.muted, position,
  });
}

// The song's length for the loop count and fade, as qxhost plays it; what
// the seek bar spans (endless: the first pass).
function measure(bytes) {
  const duration = songLength(state.module, bytes, passes(), fadeSeconds());
  return { duration, span: duration || songLength(state.module, bytes, 1, 0) };
}

// Reads, checks and fetches what a song needs; only a song that loads
// replaces the one open, so a bad file leaves the player as it was. True
// when it opened.
async function openSong(name, bytes, shipped = '') {
  try {
    const info = readSongInfo(state.module, bytes);
    const warning = checkSong(state.module, bytes, info, bytes.fileSize);
    await fetchWaves(state.module, info);
    const session = new Session(state.module, bytes, passes(), fadeSeconds(), 0);
    const notes = info.tracks.map((_, t) => session.notes(t));
    session.destroy();
    const perBeat = Math.floor(info.tempo * RATE / 1000);
    const loopStart = Math.floor(info.loopStart * RATE * info.tempo / 1000);
    state.song = { name, shipped, bytes, info, perBeat, loopStart, ...measure(bytes) };
    state.muted = 0;
    state.position = 0;
    state.ended = false;
    roll.setSong(info, notes);
    // Playing goes on into the new song; the worklet waits for its first chunks.
    tellWorkerToLoad(0);
    // What was said of the song before goes with it.
    clearMessage('song', 'link', 'export');
    if (warning) showMessage(warning, 'warning', 'song');
    updateSong();
    return true;
  } catch (e) {
    if (!(e instanceof SongError)) console.error(e);
    showMessage(`${name}: ${e.message}`, 'error', 'song');
    lastFailure = e.message;
    return false;
  } finally {
    ui.shipped.value = state.song ? state.song.shipped : '';
  }
}

let lastFailure = '';

async function fileBytes(file) {
  try {
    const bytes = new Uint8Array(await file.slice(0, songBytesMax(state.module)).arrayBuffer());
    bytes.fileSize = file.size; // for the verdict: the file may hold more
    return bytes;
  } catch (e) {
    throw new SongError(`the file cannot be read (${e.message}).`);
  }
}

async function entryBytes(entry) {
  if (entry.bytes) return entry.bytes;
  if (entry.error) throw new SongError(entry.error);
  let response;
  try {
    response = await fetch(new URL(`songs/${encodeURIComponent(entry.shipped)}`, import.meta.url));
  } catch (e) {
    throw new SongError(`the song cannot be fetched (${e.message}).`);
  }
  if (!response.ok) throw new SongError(`the song cannot be fetched (${response.status} ${response.statusText}).`);
  return new Uint8Array(await response.arrayBuffer());
}

// Opens the playlist's entry `index`; true when it did. A failed entry is
// marked, with its reason beside it, and left in place.
async function openEntry(index) {
  const entry = state.playlist[index];
  if (!entry) return false;
  let bytes;
  try {
    bytes = await entryBytes(entry);
  } catch (e) {
    entry.failed = true;
    entry.reason = e.message;
    showMessage(`${entry.name}: ${e.message}`, 'error', 'song');
    updatePlaylist();
    return false;
  }
  const opened = await openSong(entry.name, bytes, entry.shipped);
  entry.failed = !opened;
  entry.reason = opened ? '' : lastFailure;
  if (opened) {
    if (state.current !== index && state.current >= 0) state.history.push(state.playlist[state.current]);
    state.current = index;
    keepPlaylist();
  }
  updatePlaylist();
  return opened;
}

// Opens the first entry that opens, from `from` on.
async function openFirst(from = 0) {
  for (let i = from; i < state.playlist.length; ++i) {
    if (await openEntry(i)) return true;
  }
  return false;
}

function newEntry(fields) {
  return { id: `${Date.now().toString(36)}-${state.nextId++}`, shipped: '', bytes: null, kept: false, ...fields };
}

// Adds a song to the playlist and, when its bytes are ours to keep, keeps
// them in the browser, within the bound.
async function addEntry(fields) {
  const entry = newEntry(fields);
  state.playlist.push(entry);
  if (entry.bytes) {
    try {
      entry.kept = await keepSong(entry.id, entry.bytes, state.keptBytes);
      if (entry.kept) state.keptBytes += entry.bytes.length;
      else {
        showMessage(`${entry.name} plays now but is not kept for the next visit: the playlist keeps at most`
          + ` ${STORE_BYTES_MAX / 1048576} MB of songs in this browser. Remove some to keep more.`, 'warning', 'store');
      }
    } catch (e) {
      // The browser's own bound met, or it keeps nothing here.
      entry.kept = false;
      showMessage(`${entry.name} plays now but is not kept for the next visit: this browser would not`
        + ` keep it (${e.message || e.name}).`, 'warning', 'store');
    }
  }
  return entry;
}

// Files picked or dropped join the playlist, in their order, and the first
// that opens plays; a file that is no song is marked, and the others still play.
async function openFiles(files) {
  const picked = [...files];
  await started; // the engine, and the playlist of the last visit, first
  const from = state.playlist.length;
  for (const file of picked) {
    let bytes = null;
    let error = '';
    try {
      bytes = await fileBytes(file);
    } catch (e) {
      error = e.message;
    }
    await addEntry({ name: file.name, bytes, error });
  }
  updatePlaylist();
  if (state.playlist.length > from && await openFirst(from)) setHash('');
}

// A shipped song picked: its entry in the playlist, added when it is not there.
async function openShipped(name) {
  if (!state.shippedNames.includes(name)) {
    showMessage(`There is no shipped song called "${name}".`, 'error', 'song');
    return false;
  }
  let index = state.playlist.findIndex((e) => e.shipped === name);
  if (index < 0) {
    await addEntry({ name, shipped: name });
    index = state.playlist.length - 1;
  }
  return openEntry(index);
}

// The entry after the current one (or before, `step` -1), over failed
// ones; with shuffle one at random, with repeat all round the list.
function nextIndex(step) {
  const list = state.playlist;
  const open = list.map((e, i) => i).filter((i) => !list[i].failed && i !== state.current);
  if (!open.length) return -1;
  if (state.shuffle && step > 0) return open[Math.floor(Math.random() * open.length)];
  for (let k = 1; k <= list.length; ++k) {
    let i = state.current + step * k;
    if (state.repeat === 'all') i = ((i % list.length) + list.length) % list.length;
    else if (i < 0 || i >= list.length) return -1;
    if (!list[i].failed && i !== state.current) return i;
  }
  return -1;
}

// Moves along the playlist, over entries that fail. True when a song opened.
async function go(step) {
  for (let tries = 0; tries < state.playlist.length; ++tries) {
    const i = nextIndex(step);
    if (i < 0) return false;
    if (await openEntry(i)) return true;
  }
  return false;
}

async function next() { return go(1); }

async function previous() {
  if (currentPosition() > PREVIOUS_RESTARTS_AFTER * RATE) {
    seekTo(0);
    return;
  }
  if (state.shuffle) {
    while (state.history.length) {
      const index = state.playlist.indexOf(state.history.pop());
      if (index >= 0 && await openEntry(index)) {
        state.history.pop(); // the one just left, pushed by the opening
        return;
      }
    }
  }
  if (!await go(-1)) seekTo(0);
}

// ---- the playlist kept between visits

let keeping = Promise.resolve();
function keepPlaylist() {
  const entries = [...state.playlist];
  const current = state.current;
  const position = state.song ? currentPosition() : 0;
  state.lastKept = performance.now();
  keeping = keeping.then(() => savePlaylist(entries, current, position)).catch(() => {});
  return keeping;
}

// The playlist of the last visit: true when it had a song to open.
async function restorePlaylist() {
  let kept = null;
  try {
    kept = await loadPlaylist();
  } catch {
    kept = null; // nothing kept, or the browser keeps nothing here
  }
  if (!kept || !kept.entries.length) return false;
  state.playlist = kept.entries.map((e) => {
    if (e.bytes) e.bytes.fileSize = e.fileSize || e.bytes.length;
    return { ...e, kept: !e.shipped, failed: false, reason: '' };
  });
  state.keptBytes = state.playlist.reduce((sum, e) => sum + (e.bytes ? e.bytes.length : 0), 0);
  updatePlaylist();
  if (kept.current >= 0 && await openEntry(kept.current)) {
    if (kept.position) seekTo(kept.position);
    return true;
  }
  return openFirst();
}

function removeEntry(index) {
  const [entry] = state.playlist.splice(index, 1);
  if (!entry) return;
  if (entry.kept && entry.bytes) state.keptBytes -= entry.bytes.length;
  if (index < state.current) state.current -= 1;
  else if (index === state.current) state.current = -1; // the song stays open, in no entry
  keepPlaylist();
  updatePlaylist();
}

function moveEntry(from, to) {
  const list = state.playlist;
  if (from === to || to < 0 || to >= list.length) return;
  const current = list[state.current];
  const [entry] = list.splice(from, 1);
  list.splice(to, 0, entry);
  state.current = current ? list.indexOf(current) : -1;
  keepPlaylist();
  updatePlaylist();
}

function clearPlaylist() {
  state.playlist = [];
  state.current = -1;
  state.keptBytes = 0;
  state.history = [];
  keepPlaylist();
  updatePlaylist();
}

async function listShipped() {
  let names = [];
  try {
    const response = await fetch(new URL('songs/index.json', import.meta.url));
    if (response.ok) names = await response.json();
  } catch {
    names = [];
  }
  state.shippedNames = names;
  // Shown while a song of one's own is open.
  const other = new Option('(your song)', '');
  other.disabled = true;
  ui.shipped.append(other, ...names.map((name) => new Option(name, name)));
  return names;
}

// Loops or fade changed: the same song and position with the new setting.
function reloadOptions() {
  clearMessage('link');
  checkFade();
  ui.fade.disabled = passes() === 0;
  saveSettings();
  if (!state.song) return;
  Object.assign(state.song, measure(state.song.bytes));
  const position = Math.min(currentPosition(), state.song.span);
  state.position = position;
  state.ended = false;
  tellWorkerToLoad(position);
  updateSong();
}

// #song=NAME opens the shipped song NAME.
function hashSong() {
  const asked = location.hash.match(/^#song=(.+)$/);
  return asked ? decodeURIComponent(asked[1]) : null;
}

// Shows `name`'s link in the address, where the address is a song's link
// or none (never over #selftest).
function setHash(name) {
  if (location.hash && !location.hash.startsWith('#song=') && !isSongLink(location.hash)) return;
  const url = name ? `#song=${encodeURIComponent(name)}` : location.pathname + location.search;
  history.replaceState(null, '', url);
}

// ---- audio

function volumeGain() {
  const v = Number(ui.volume.value) / 100;
  return v * v; // even steps to the ear
}

async function startAudio() {
  if (audio) return audio;
  const context = new AudioContext({ sampleRate: RATE, latencyHint: 'playback' });
  await context.audioWorklet.addModule(new URL('output-worklet.mjs', import.meta.url));
  const node = new AudioWorkletNode(context, 'kestrune-output', {
    numberOfInputs: 0, outputChannelCount: [2],
  });
  const gain = new GainNode(context, { gain: volumeGain() });
  node.connect(gain).connect(context.destination);
  // The scope shows the song as it sounds before the volume; its analyser
  // is in the graph only while the scope is on.
  const analyser = new AnalyserNode(context, { fftSize: SCOPE_SAMPLES });
  const channel = new MessageChannel();
  node.port.postMessage({ type: 'connect', port: channel.port1 }, [channel.port1]);
  if (slowness > 1) node.port.postMessage({ type: 'slow', factor: slowness });
  worker.postMessage({ type: 'connect', port: channel.port2 }, [channel.port2]);
  node.port.onmessage = ({ data }) => {
    if (data.type === 'underrun') {
      state.underruns += 1;
      ui.underruns.textContent = `underruns: ${state.underruns}`;
      ui.underruns.dataset.count = String(state.underruns);
      return;
    }
    if (data.tag !== state.tag) return; // of a song or position left behind
    if (data.type === 'playing') {
      state.reports.push(data);
      if (state.reports.length > REPORTS_KEPT) state.reports.shift();
    } else if (data.type === 'ended') {
      songEnded(data.position);
    }
  };
  audio = { context, node, gain, analyser, scoped: false, wave: new Float32Array(SCOPE_SAMPLES) };
  connectScope();
  return audio;
}

function latency() {
  const c = audio.context;
  return (c.outputLatency || 0) + (c.baseLatency || 0);
}

// The latest chunk that is sounding now, and how far into it the sound is.
function soundingReport() {
  if (!audio || !state.playing) return null;
  const heard = audio.context.currentTime - latency();
  for (let i = state.reports.length - 1; i >= 0; --i) {
    const r = state.reports[i];
    if (r.time <= heard) return { report: r, into: Math.floor((heard - r.time) * RATE) };
  }
  return null;
}

// Where the sound is, never past the song's end.
function currentPosition() {
  const now = soundingReport();
  const position = now ? now.report.position + Math.min(now.into, now.report.frames) : state.position;
  const end = state.song && state.song.duration;
  return end ? Math.min(position, end) : position;
}

function currentBeat() {
  const now = soundingReport();
  const perBeat = state.song ? state.song.perBeat : 0;
  if (!now || !perBeat) return perBeat ? state.position / perBeat : 0;
  return now.report.beat + Math.min(now.into, now.report.frames) / perBeat;
}

// ---- transport

async function play() {
  if (!state.song) return;
  const { context } = await startAudio();
  if (state.ended) seekTo(0);
  state.playing = true;
  await context.resume();
  updateTransport();
}

function pause() {
  if (!state.playing) return;
  state.position = currentPosition();
  state.playing = false;
  if (audio) audio.context.suspend();
  // What was queued plays on from here when resumed; the reports are kept.
  updateTransport();
  keepPlaylist();
}

function stop() {
  state.playing = false;
  if (audio) audio.context.suspend();
  state.position = 0;
  state.ended = false;
  if (state.song) {
    state.tag += 1;
    state.reports = [];
    worker.postMessage({ type: 'seek', tag: state.tag, position: 0 });
  }
  updateTransport();
}

// The song played to its end: again with repeat one, else on to the next
// in the playlist, playing.
async function songEnded(position) {
  state.position = position;
  state.reports = [];
  if (state.repeat === 'one') {
    seekTo(0);
    return;
  }
  if (await next()) return;
  state.playing = false;
  state.ended = true;
  if (audio) audio.context.suspend();
  updateTransport();
}

function togglePlay() {
  if (state.playing) pause();
  else play();
}

function seekTo(sample) {
  if (!state.song) return;
  const target = Math.max(0, Math.min(Math.round(sample), state.song.span));
  state.position = target;
  state.ended = false;
  state.tag += 1;
  state.reports = [];
  worker.postMessage({ type: 'seek', tag: state.tag, position: target });
  updateTransport();
  if (!state.playing) keepPlaylist();
}

function seekBy(seconds) {
  seekTo(currentPosition() + seconds * RATE);
}

// ---- tracks

function setMuted(mask) {
  state.muted = mask & ALL_TRACKS;
  worker.postMessage({ type: 'mute', muted: state.muted });
  updateLanes();
  requestDraw();
}

function toggleMute(t) { setMuted(state.muted ^ (1 << t)); }

// Solo: only this track sounds; soloing the one track that sounds brings
// all back.
function solo(t) {
  const only = ALL_TRACKS & ~(1 << t);
  setMuted(state.muted === only ? 0 : only);
}

function laneClick(t, event) {
  if (event.shiftKey) solo(t);
  else toggleMute(t);
}

// A touch or pen held on a track solos it; the click that ends it does
// nothing more.
function wireLongPress(element, trackAt) {
  let timer = 0;
  let held = false;
  const cancel = () => { clearTimeout(timer); timer = 0; };
  element.addEventListener('pointerdown', (e) => {
    if (e.pointerType === 'mouse') return;
    held = false;
    cancel();
    const t = trackAt(e);
    timer = setTimeout(() => { held = true; timer = 0; solo(t); }, LONG_PRESS_MS);
  });
  for (const end of ['pointerup', 'pointercancel', 'pointerleave']) element.addEventListener(end, cancel);
  element.addEventListener('contextmenu', (e) => e.preventDefault());
  element.addEventListener('click', (e) => {
    if (held) {
      held = false;
      e.stopImmediatePropagation();
      e.preventDefault();
    }
  }, true);
}

function buildLanes() {
  for (let t = 0; t < TRACKS; ++t) {
    const kind = t < MELODY_TRACKS ? 'melody' : 'drums';
    const button = document.createElement('button');
    button.type = 'button';
    button.className = `lane ${kind}`;
    button.dataset.track = t;
    button.setAttribute('aria-pressed', 'false');
    button.title = 'Click: mute · shift-click or hold: solo · m: mute · s: solo';
    // The name read out starts with the one shown.
    button.innerHTML = `<span class="name">${t < MELODY_TRACKS ? 'm' : 'd'}${t}</span>`
      + `<span class="visually-hidden"> mute (${kind} track ${t})</span>`
      + '<span class="meter" aria-hidden="true"><span class="fill"></span></span>';
    button.addEventListener('click', (e) => laneClick(t, e));
    wireLongPress(button, () => t);
    ui.lanes.append(button);
  }
  const trackAt = (e) => {
    const rect = ui.roll.getBoundingClientRect();
    return Math.floor(((e.clientY - rect.top) / rect.height) * TRACKS);
  };
  ui.roll.addEventListener('click', (e) => {
    const t = trackAt(e);
    if (t >= 0 && t < TRACKS) laneClick(t, e);
  });
  wireLongPress(ui.roll, trackAt);
}

function updateLanes() {
  const song = state.song;
  [...ui.lanes.children].forEach((button, t) => {
    const muted = ((state.muted >> t) & 1) === 1;
    button.setAttribute('aria-pressed', String(muted));
    button.classList.toggle('muted', muted);
    button.classList.toggle('empty', !song || song.info.tracks[t].noteCount === 0);
  });
}

// ---- playlist

// Each entry: its name (click or Enter plays it), the reason it cannot be
// played, and a remove button; dragged, or moved with Alt+arrows.
function updatePlaylist() {
  const focused = document.activeElement && document.activeElement.closest
    && document.activeElement.closest('#playlist li');
  const focusedEntry = focused ? focused.dataset.id : null;
  const items = state.playlist.map((entry, i) => {
    const item = document.createElement('li');
    item.draggable = true;
    item.dataset.id = entry.id;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'entry';
    button.textContent = entry.name;
    if (i === state.current) button.setAttribute('aria-current', 'true');
    button.addEventListener('click', () => openEntry(i));
    button.addEventListener('keydown', (e) => entryKey(e, i));
    item.append(button);
    if (entry.failed) {
      item.classList.add('failed');
      const reason = document.createElement('span');
      reason.className = 'reason';
      reason.textContent = entry.reason ? `cannot be played: ${entry.reason}` : 'cannot be played';
      item.append(reason);
    }
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'remove';
    remove.textContent = '×';
    remove.title = 'Remove from the playlist (Delete)';
    remove.setAttribute('aria-label', `Remove ${entry.name}`);
    remove.addEventListener('click', () => removeEntry(i));
    item.append(remove);
    item.addEventListener('dragstart', (e) => {
      e.dataTransfer.setData(ENTRY_TYPE, String(i));
      e.dataTransfer.effectAllowed = 'move';
    });
    item.addEventListener('dragover', (e) => {
      if (e.dataTransfer.types.includes(ENTRY_TYPE)) e.preventDefault();
    });
    item.addEventListener('drop', (e) => {
      if (!e.dataTransfer.types.includes(ENTRY_TYPE)) return;
      e.preventDefault();
      e.stopPropagation();
      moveEntry(Number(e.dataTransfer.getData(ENTRY_TYPE)), i);
    });
    return item;
  });
  ui.playlist.replaceChildren(...items);
  if (focusedEntry) {
    const again = [...ui.playlist.children].find((li) => li.dataset.id === focusedEntry);
    if (again) again.querySelector('.entry').focus();
  }
  ui.previous.disabled = !state.song;
  ui.next.disabled = nextIndex(1) < 0;
  ui.clear.disabled = !state.playlist.length;
}

function entryKey(e, i) {
  if (e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
    e.preventDefault();
    e.stopPropagation();
    moveEntry(i, e.key === 'ArrowUp' ? i - 1 : i + 1);
  } else if (e.key === 'Delete') {
    e.preventDefault();
    const after = ui.playlist.children[i + 1] || ui.playlist.children[i - 1];
    removeEntry(i);
    const li = after && [...ui.playlist.children].find((l) => l.dataset.id === after.dataset.id);
    (li ? li.querySelector('.entry') : ui.file).focus();
  }
}

function showModes() {
  ui.shuffle.setAttribute('aria-pressed', String(state.shuffle));
  ui.repeat.dataset.repeat = state.repeat;
  ui.repeat.textContent = `Repeat: ${state.repeat}`;
  ui.scopeToggle.setAttribute('aria-pressed', String(state.scope));
  ui.scopeBox.hidden = !state.scope;
}

// ---- display

function updateSong() {
  const song = state.song;
  ui.songName.textContent = song ? song.name : '';
  ui.seek.max = String(song ? Math.floor(song.span / RATE / SEEK_BAR_UNIT) * SEEK_BAR_UNIT : 0);
  ui.duration.textContent = song && passes() === 0 ? 'endless' : formatSamples(song ? song.duration : 0);
  ui.download.disabled = !song || passes() === 0 || !!state.exporting;
  ui.download.title = passes() === 0 ? 'An endless song cannot be saved: choose a loop count' : '';
  ui.downloadMidi.disabled = !song || passes() === 0;
  ui.downloadMidi.title = ui.download.title;
  ui.share.disabled = !song;
  updateLanes();
  updateTransport();
  updateMediaSession();
}

function updateTransport() {
  const open = !!state.song;
  ui.play.disabled = !open;
  ui.stop.disabled = !open;
  ui.seek.disabled = !open;
  ui.play.textContent = state.playing ? '❚❚' : '▶';
  ui.play.setAttribute('aria-label', state.playing ? 'Pause' : 'Play');
  state.changed = true;
  showPosition(currentPosition());
  if (!state.playing) {
    state.meters.fill(0);
    for (const lane of ui.lanes.children) lane.querySelector('.fill').style.transform = 'scaleX(0)';
  }
  if ('mediaSession' in navigator) navigator.mediaSession.playbackState = state.playing ? 'playing' : 'paused';
  updateMediaPosition();
  requestDraw();
}

// "1:02": the time a screen reader speaks for the seek bar.
function clock(samples) {
  const seconds = Math.floor(samples / RATE);
  const two = (n) => String(n).padStart(2, '0');
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}:${two(seconds % 60)}`;
  return `${Math.floor(minutes / 60)}:${two(minutes % 60)}:${two(seconds % 60)}`;
}

// Where the seek bar shows `position`: endless, the passes after the first
// go round the loop again.
function placeInSong(position) {
  const song = state.song;
  if (!song || position <= song.span || passes() !== 0 || song.span <= song.loopStart) return position;
  return song.loopStart + ((position - song.loopStart) % (song.span - song.loopStart));
}

function showPosition(position) {
  const text = formatSamples(position);
  if (ui.position.textContent !== text) ui.position.textContent = text;
  if (state.seekHeld) return; // the hand on the seek bar has it
  const place = placeInSong(position);
  const value = String(Math.round(place / RATE / SEEK_BAR_UNIT) * SEEK_BAR_UNIT);
  if (ui.seek.value !== value) ui.seek.value = value;
  showSeekText(place);
}

function showSeekText(place) {
  const song = state.song;
  const total = !song ? '0:00' : passes() === 0 ? `${clock(song.span)}, endless` : clock(song.duration);
  const text = `${clock(place)} of ${total}`;
  if (ui.seek.getAttribute('aria-valuetext') !== text) ui.seek.setAttribute('aria-valuetext', text);
}

function showVolume() {
  ui.volume.setAttribute('aria-valuetext', `${ui.volume.value} %`);
}

function setVolume(value) {
  ui.volume.value = String(Math.max(0, Math.min(100, value)));
  if (audio) audio.gain.gain.setTargetAtTime(volumeGain(), audio.context.currentTime, 0.02);
  showVolume();
}

function updateMeters(dt) {
  const now = soundingReport();
  const fall = Math.exp(-dt / METER_FALL);
  for (let t = 0; t < TRACKS; ++t) {
    let level = state.meters[t] * fall;
    if (now && !((state.muted >> t) & 1)) {
      const volume = now.report.levels[2 * t];
      const start = now.report.levels[2 * t + 1];
      const struck = start !== state.levelsSeen[t];
      state.levelsSeen[t] = start;
      // Melody notes hold their level; drums ring out from their stroke.
      if (volume && (t < MELODY_TRACKS || struck)) level = Math.max(level, volume / VOLUME_FULL);
    }
    if ((state.muted >> t) & 1) level = 0;
    if (Math.abs(level - state.meters[t]) < 0.002 && level !== 0) continue;
    state.meters[t] = level;
    ui.lanes.children[t].querySelector('.fill').style.transform = `scaleX(${level.toFixed(3)})`;
  }
}

// Frames are drawn while playing, each part no more often than its rate
// (DISPLAY_RATES), and once after a change while not: a paused page, or a
// hidden one, draws nothing.
function requestDraw() {
  state.changed = true;
  askFrame(0);
}

// A frame now, or after `delay` ms; a frame asked now goes before one
// waiting.
let frameTimer = 0;
function askFrame(delay) {
  if (document.hidden) return;
  if (delay > 1) {
    if (!state.frameAsked && !frameTimer) {
      frameTimer = setTimeout(() => {
        frameTimer = 0;
        askFrame(0);
      }, delay);
    }
    return;
  }
  clearTimeout(frameTimer);
  frameTimer = 0;
  if (state.frameAsked) return;
  state.frameAsked = true;
  requestAnimationFrame(frame);
}

const period = (rate) => 1000 / rate;

function frame(time) {
  state.frameAsked = false;
  if (document.hidden) return;
  const changed = state.changed;
  state.changed = false;
  const due = (last, rate) => changed || time - last >= period(rate) - 2;
  if (state.song) {
    if (state.playing && due(state.lastTime, display.time)) {
      state.lastTime = time;
      showPosition(currentPosition());
    }
    if (due(state.lastRoll, display.roll) || !state.playing) {
      state.lastRoll = time;
      roll.draw(currentBeat(), state.muted);
    }
    if (state.playing && due(state.lastMeters, display.meters)) {
      const dt = state.lastMeters ? Math.min((time - state.lastMeters) / 1000, 1) : 0;
      state.lastMeters = time;
      updateMeters(dt);
    }
    if (state.scope && audio && due(state.lastScope, display.scope)) {
      state.lastScope = time;
      drawScope();
    }
    if (state.playing && time - state.lastKept > KEEP_POSITION_MS) keepPlaylist();
  }
  if (!state.playing) {
    state.lastMeters = 0;
    return;
  }
  // The next frame when the first part is due again.
  const next = Math.min(...[[state.lastTime, display.time], [state.lastRoll, display.roll],
    [state.lastMeters, display.meters], ...(state.scope ? [[state.lastScope, display.scope]] : [])]
    .map(([last, rate]) => last + period(rate)));
  if (Number.isFinite(next)) askFrame(next - performance.now() - 8);
}

// ---- the scope: the sound of the last few milliseconds, as it leaves
const SCOPE_SAMPLES = 1024;

function drawScope() {
  const canvas = ui.scope;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(canvas.clientWidth * ratio);
  const height = Math.round(canvas.clientHeight * ratio);
  if (!width || !height) return;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const g = canvas.getContext('2d');
  g.fillStyle = '#15181d';
  g.fillRect(0, 0, width, height);
  g.fillStyle = '#2a2f38';
  g.fillRect(0, Math.floor(height / 2), width, 1);
  if (!state.playing) return;
  audio.analyser.getFloatTimeDomainData(audio.wave);
  g.strokeStyle = '#f0a040';
  g.lineWidth = ratio;
  g.beginPath();
  const wave = audio.wave;
  for (let x = 0; x < width; ++x) {
    const v = wave[Math.floor((x / width) * wave.length)];
    const y = (0.5 - v * 0.48) * height;
    if (x === 0) g.moveTo(x, y);
    else g.lineTo(x, y);
  }
  g.stroke();
}

// ---- Media Session: the lock screen's and the headset's controls

function updateMediaSession() {
  if (!('mediaSession' in navigator) || !state.song) return;
  const title = state.song.name.replace(/\.org$/i, '');
  // New metadata makes the browser fetch its artwork again.
  if (navigator.mediaSession.metadata && navigator.mediaSession.metadata.title === title) return;
  navigator.mediaSession.metadata = new MediaMetadata({
    title,
    artist: 'Organya song',
    album: 'kestrune',
    artwork: [{ src: new URL('favicon.svg', import.meta.url).href, type: 'image/svg+xml', sizes: 'any' }],
  });
}

function updateMediaPosition() {
  if (!('mediaSession' in navigator) || !navigator.mediaSession.setPositionState) return;
  const song = state.song;
  try {
    if (!song || !song.duration) {
      navigator.mediaSession.setPositionState();
      return;
    }
    navigator.mediaSession.setPositionState({
      duration: song.duration / RATE, position: currentPosition() / RATE, playbackRate: 1,
    });
  } catch {
    // A position the browser will not take just goes unshown.
  }
}

function wireMediaSession() {
  if (!('mediaSession' in navigator)) return;
  const actions = {
    play: () => play(),
    pause: () => pause(),
    stop: () => stop(),
    previoustrack: () => previous(),
    nexttrack: () => next(),
    seekbackward: (d) => seekBy(-(d.seekOffset || SEEK_STEP_SECONDS)),
    seekforward: (d) => seekBy(d.seekOffset || SEEK_STEP_SECONDS),
    seekto: (d) => seekTo(d.seekTime * RATE),
  };
  for (const [action, handler] of Object.entries(actions)) {
    try {
      navigator.mediaSession.setActionHandler(action, handler);
    } catch {
      // An action this browser does not know.
    }
  }
}

// ---- export

function startExport() {
  const song = state.song;
  if (!song || passes() === 0 || state.exporting) return;
  const options = { passes: passes(), fadeSeconds: fadeSeconds(), muted: state.muted };
  const shown = {
    box: ui.exportBox, label: ui.exportLabel, progress: ui.exportProgress,
    message: (text, kind) => showMessage(text, kind, 'export'),
  };
  const run = saveExport(song, options, shown, () => {
    state.exporting = null;
    // The focus on the cancel button, hidden now, goes back to where the
    // export started.
    const focusLost = ui.exportBox.contains(document.activeElement) || document.activeElement === document.body;
    ui.exportBox.hidden = true;
    updateSong();
    if (focusLost && !ui.download.disabled) ui.download.focus();
  });
  if (!run) return;
  state.exporting = run;
  updateSong();
}

// The song's notes as a MIDI file, with the loops and mutes chosen.
function startMidiExport() {
  if (!state.song || passes() === 0) return;
  saveMidi(state.module, state.song, { passes: passes(), muted: state.muted },
    (text, kind) => showMessage(text, kind, 'export'));
}

// ---- sharing

async function shareSong() {
  const song = state.song;
  if (!song) return;
  const settings = {
    passes: passes(), fadeSeconds: fadeSeconds(), muted: state.muted, startSeconds: currentPosition() / RATE,
  };
  const made = await songFragment(song.name, song.bytes, settings);
  if (made.tooLarge) {
    showMessage(`${song.name} is too large to share by link: ${(made.tooLarge / 1024).toFixed(1)} KB compressed,`
      + ` and a link holds at most ${LINK_SONG_BYTES_MAX / 1024} KB. Share the file itself.`, 'warning', 'link');
    return;
  }
  const url = `${location.origin}${location.pathname}${location.search}${made.fragment}`;
  history.replaceState(null, '', url);
  state.link = url;
  try {
    await navigator.clipboard.writeText(url);
    showMessage(`A link to ${song.name} with these settings is copied; it is also in the address bar.`, 'info', 'link');
  } catch {
    showMessage(`The link to ${song.name} with these settings is in the address bar: copy it from there.`, 'info', 'link');
  }
}

// A song's link: the song, then its settings, as it was shared.
async function openLink(hash) {
  let shared;
  try {
    shared = await readFragment(hash);
  } catch (e) {
    showMessage(e.message, 'error', 'link');
    return false;
  }
  if (![...ui.loops.options].some((o) => o.value === String(shared.passes)) && shared.passes > 0) {
    ui.loops.append(new Option(String(shared.passes), String(shared.passes)));
  }
  ui.loops.value = String(shared.passes);
  ui.fade.value = String(clampFade(shared.fadeSeconds));
  ui.fade.disabled = passes() === 0;
  const same = state.playlist.findIndex((e) => e.bytes && e.name === shared.name
    && e.bytes.length === shared.bytes.length && e.bytes.every((b, i) => b === shared.bytes[i]));
  if (same < 0) await addEntry({ name: shared.name, bytes: shared.bytes });
  const index = same < 0 ? state.playlist.length - 1 : same;
  if (!await openEntry(index)) return false;
  setMuted(shared.muted);
  if (shared.startSeconds) seekTo(shared.startSeconds * RATE);
  return true;
}

// ---- input

function typingIn(target) {
  return target instanceof HTMLInputElement && target.type !== 'range'
    || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement;
}

// The seek bar's own keys: seconds, not its tenths.
function seekBarKey(e) {
  const position = currentPosition();
  const steps = {
    ArrowLeft: -SEEK_BAR_STEP_SECONDS, ArrowDown: -SEEK_BAR_STEP_SECONDS,
    ArrowRight: SEEK_BAR_STEP_SECONDS, ArrowUp: SEEK_BAR_STEP_SECONDS,
    PageDown: -SEEK_BAR_PAGE_SECONDS, PageUp: SEEK_BAR_PAGE_SECONDS,
  };
  if (e.key in steps) seekTo(placeInSong(position) + steps[e.key] * RATE);
  else if (e.key === 'Home') seekTo(0);
  else if (e.key === 'End') seekTo(state.song ? state.song.span : 0);
  else return;
  e.preventDefault();
  e.stopImmediatePropagation();
}

function toggleHelp() {
  if (ui.help.open) ui.help.close();
  else ui.help.showModal();
}

function cycleRepeat() {
  state.repeat = { off: 'all', all: 'one', one: 'off' }[state.repeat];
  showModes();
  saveSettings();
  updatePlaylist();
}

function toggleShuffle() {
  state.shuffle = !state.shuffle;
  state.history = [];
  showModes();
  saveSettings();
  updatePlaylist();
}

function connectScope() {
  if (!audio || audio.scoped === state.scope) return;
  if (state.scope) audio.node.connect(audio.analyser);
  else audio.node.disconnect(audio.analyser);
  audio.scoped = state.scope;
}

function toggleScope() {
  state.scope = !state.scope;
  connectScope();
  showModes();
  saveSettings();
  requestDraw();
}

function onKey(e) {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  if (ui.help.open && e.key !== '?') return; // the dialog's own keys (Esc closes it)
  const lane = e.target.classList && e.target.classList.contains('lane');
  const typing = typingIn(e.target);
  const keys = {
    n: next, p: previous, '+': () => setVolume(Number(ui.volume.value) + VOLUME_STEP),
    '=': () => setVolume(Number(ui.volume.value) + VOLUME_STEP),
    '-': () => setVolume(Number(ui.volume.value) - VOLUME_STEP),
    h: toggleShuffle, r: cycleRepeat, o: () => ui.file.click(), '?': toggleHelp,
  };
  if (e.key === ' ' && !typing) {
    e.preventDefault();
    togglePlay();
  } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !typing
             && e.target !== ui.seek && e.target !== ui.volume) {
    e.preventDefault();
    seekBy(e.key === 'ArrowLeft' ? -SEEK_STEP_SECONDS : SEEK_STEP_SECONDS);
  } else if (e.key === 'm' && lane) {
    toggleMute(Number(e.target.dataset.track));
  } else if (e.key === 's' && lane) {
    solo(Number(e.target.dataset.track));
  } else if (e.key in keys && !typing) {
    e.preventDefault();
    keys[e.key]();
    if (e.key === '+' || e.key === '=' || e.key === '-') saveSettings();
  }
}

// A press on the seek bar, by mouse, finger or pen: the bar is the hand's
// until it lets go, and playback moves once, on release.
function wireSeekBar() {
  let moved = false; // an input since the press, not yet sought to
  const release = () => {
    if (!state.seekHeld) return;
    // The change event, when the value moved, comes with the release; a
    // press the bar took no change from seeks here.
    setTimeout(() => {
      if (!state.seekHeld) return;
      state.seekHeld = false;
      if (moved) seekTo(Number(ui.seek.value) * RATE);
      else requestDraw();
      moved = false;
    }, 0);
  };
  ui.seek.addEventListener('pointerdown', () => {
    state.seekHeld = true;
    moved = false;
  });
  window.addEventListener('pointerup', release);
  window.addEventListener('pointercancel', release);
  ui.seek.addEventListener('input', () => {
    state.seekHeld = true;
    moved = true;
    const place = Number(ui.seek.value) * RATE;
    ui.position.textContent = formatSamples(place);
    showSeekText(place);
  });
  ui.seek.addEventListener('change', () => {
    state.seekHeld = false;
    moved = false;
    seekTo(Number(ui.seek.value) * RATE);
  });
  // Before the slider's own keys, which step in tenths.
  ui.seek.addEventListener('keydown', seekBarKey, { capture: true });
}

function wireInput() {
  ui.file.addEventListener('change', () => {
    openFiles(ui.file.files);
    ui.file.value = '';
  });
  ui.shipped.addEventListener('change', async () => {
    if (await openShipped(ui.shipped.value)) setHash(ui.shipped.value);
  });
  ui.previous.addEventListener('click', previous);
  ui.next.addEventListener('click', next);
  ui.play.addEventListener('click', togglePlay);
  ui.stop.addEventListener('click', stop);
  wireSeekBar();
  ui.loops.addEventListener('change', reloadOptions);
  ui.fade.addEventListener('change', reloadOptions);
  ui.volume.addEventListener('input', () => setVolume(Number(ui.volume.value)));
  ui.volume.addEventListener('change', saveSettings);
  ui.download.addEventListener('click', startExport);
  ui.downloadMidi.addEventListener('click', startMidiExport);
  ui.share.addEventListener('click', shareSong);
  ui.shuffle.addEventListener('click', toggleShuffle);
  ui.repeat.addEventListener('click', cycleRepeat);
  ui.clear.addEventListener('click', clearPlaylist);
  ui.scopeToggle.addEventListener('click', toggleScope);
  ui.helpButton.addEventListener('click', toggleHelp);
  ui.helpClose.addEventListener('click', () => ui.help.close());
  ui.help.addEventListener('close', () => ui.helpButton.focus());
  ui.messageClose.addEventListener('click', () => {
    showMessage('');
    ui.file.focus();
  });
  ui.exportCancel.addEventListener('click', () => state.exporting && state.exporting.cancel());
  document.addEventListener('keydown', onKey);
  // Files dragged over the page: one outline from the first enter to the
  // leave of the last element, not one per element crossed.
  let dragDepth = 0;
  const carriesFiles = (e) => e.dataTransfer && e.dataTransfer.types.includes('Files');
  const endDrag = () => {
    dragDepth = 0;
    document.body.classList.remove('dropping');
  };
  document.addEventListener('dragenter', (e) => {
    if (!carriesFiles(e)) return;
    dragDepth += 1;
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragover', (e) => {
    if (carriesFiles(e)) e.preventDefault();
  });
  document.addEventListener('dragleave', (e) => {
    if (!carriesFiles(e)) return;
    dragDepth = Math.max(0, dragDepth - 1);
    if (!dragDepth) document.body.classList.remove('dropping');
  });
  document.addEventListener('drop', (e) => {
    endDrag();
    if (!e.dataTransfer || !e.dataTransfer.files.length) return;
    e.preventDefault();
    openFiles(e.dataTransfer.files);
  });
  document.addEventListener('dragend', endDrag);
  window.addEventListener('resize', requestDraw);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) keepPlaylist();
    else requestDraw();
  });
  window.addEventListener('pagehide', () => keepPlaylist());
  roll.reducedMotion.addEventListener('change', requestDraw);
  worker.addEventListener('message', ({ data }) => {
    if (data.type === 'failed') showMessage(`Playback: ${data.message}`, 'error', 'song');
  });
}

// #selftest checks the demo, #selftest=NAME another shipped song.
async function selftestIfAsked() {
  const asked = location.hash.match(/^#selftest(?:=(.+))?$/);
  if (!asked) return;
  ui.selftest.textContent = '';
  await runSelftest(state.module, ui.selftest, asked[1] ? decodeURIComponent(asked[1]) : undefined);
}

async function onHashChange() {
  await selftestIfAsked();
  if (isSongLink(location.hash)) {
    if (location.href !== state.link) await openLink(location.hash);
    return;
  }
  const name = hashSong();
  if (name && (!state.song || state.song.shipped !== name)) await openShipped(name);
}

// Once the page has been here, it works offline: the service worker keeps it.
function keepForOffline() {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  // A new build's worker takes over from the one this page came from: its
  // files are in the cache now, for the next load.
  const before = navigator.serviceWorker.controller;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (before) showMessage('A new version of the player is ready: reload the page to use it.', 'info', 'update');
  });
  navigator.serviceWorker.register('sw.js').catch(() => {
    // No worker (a private window, say): the page works while online.
  });
}

// Resolved once the page has started: its engine loaded and its playlist
// restored.
let startedNow;
const started = new Promise((resolve) => { startedNow = resolve; });

async function start() {
  ui.boot.remove();
  loadSettings();
  buildLanes();
  wireInput();
  wireMediaSession();
  keepForOffline();
  try {
    state.module = await loadEngine();
  } catch (e) {
    showMessage(`The player could not start: ${e.message}. Serve it with scripts/web --serve,`
      + ' or from a server that sends .wasm files as application/wasm.');
    return;
  }
  await selftestIfAsked();
  window.addEventListener('hashchange', onHashChange);
  const names = await listShipped();
  const asked = hashSong();
  const restored = await restorePlaylist();
  if (isSongLink(location.hash)) {
    await openLink(location.hash);
  } else if (asked && names.includes(asked)) {
    await openShipped(asked);
  } else if (!restored && names.length) {
    // The first visit: the shipped songs.
    for (const name of names) await addEntry({ name, shipped: name });
    await openFirst();
  }
  if (asked && !names.includes(asked)) showMessage(`There is no shipped song called "${asked}".`, 'error', 'song');
  document.body.dataset.ready = 'true';
  startedNow();
  requestDraw();
}

start();
