// The page: opens songs into a playlist, drives the playback worker and the
// audio worklet, shows the piano roll and the meters, mutes and solos
// tracks, and exports WAV files through the export worker.
import {
  RATE, TRACKS, MELODY_TRACKS, SongError, loadEngine, readSongInfo, fetchWaves, checkSong,
  Session, formatSamples, songLength, songBytesMax,
} from './engine.mjs';
import { Roll } from './roll.mjs';
import { runSelftest } from './selftest.mjs';
import { saveExport } from './export.mjs';

const SEEK_STEP_SECONDS = 10;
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

const $ = (id) => document.getElementById(id);
const ui = {
  boot: $('boot'), file: $('file'), shipped: $('shipped'), message: $('message'),
  previous: $('previous'), play: $('play'), stop: $('stop'), next: $('next'),
  songName: $('song-name'), position: $('position'), seek: $('seek'), duration: $('duration'),
  loops: $('loops'), fade: $('fade'), volume: $('volume'), download: $('download'),
  underruns: $('underruns'), playlist: $('playlist'), lanes: $('lanes'), roll: $('roll'),
  selftest: $('selftest'),
  exportBox: $('export'), exportLabel: $('export-label'), exportProgress: $('export-progress'),
  exportCancel: $('export-cancel'),
};

const state = {
  module: null,
  song: null,      // {name, shipped, bytes, info, perBeat, duration, span}
  playlist: [],    // {name, shipped, file, bytes, failed}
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
  lastFrame: 0,
  frameAsked: false,
  exporting: null, // the export under way: {cancel()}
};
const roll = new Roll(ui.roll);
const worker = new Worker(new URL('render-worker.mjs', import.meta.url), { type: 'module' });
let audio = null; // {context, node, gain}
// For the tests and for a look from the console.
window.kestrunePlayer = { state, roll };

// ---- messages

function showMessage(text, kind = 'error') {
  ui.message.hidden = !text;
  ui.message.textContent = text || '';
  ui.message.className = kind;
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
  ui.fade.disabled = passes() === 0;
}

function saveSettings() {
  const settings = { loops: passes(), fade: Number(ui.fade.value), volume: Number(ui.volume.value) };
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

// The fade as typed, brought into its range; says so when it was not.
function checkFade() {
  const typed = Number(ui.fade.value);
  const seconds = clampFade(typed);
  if (seconds !== typed || ui.fade.value === '') {
    ui.fade.value = String(seconds);
    if (typed > FADE_MAX) showMessage(`The fade-out is at most ${FADE_MAX} s; it is set to ${FADE_MAX} s.`, 'warning');
  }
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
    state.song = { name, shipped, bytes, info, perBeat, ...measure(bytes) };
    state.muted = 0;
    state.position = 0;
    state.ended = false;
    roll.setSong(info, notes);
    // Playing goes on into the new song; the worklet waits for its first chunks.
    tellWorkerToLoad(0);
    showMessage(warning, 'warning');
    updateSong();
    return true;
  } catch (e) {
    if (!(e instanceof SongError)) console.error(e);
    showMessage(`${name}: ${e.message}`);
    return false;
  } finally {
    ui.shipped.value = state.song ? state.song.shipped : '';
  }
}

async function entryBytes(entry) {
  if (entry.bytes) return entry.bytes;
  if (entry.file) {
    try {
      const bytes = new Uint8Array(
        await entry.file.slice(0, songBytesMax(state.module)).arrayBuffer());
      bytes.fileSize = entry.file.size; // for the verdict: the file may hold more
      return bytes;
    } catch (e) {
      throw new SongError(`the file cannot be read (${e.message}).`);
    }
  }
  let response;
  try {
    response = await fetch(new URL(`songs/${encodeURIComponent(entry.shipped)}`, import.meta.url));
  } catch (e) {
    throw new SongError(`the song cannot be fetched (${e.message}).`);
  }
  if (!response.ok) throw new SongError(`the song cannot be fetched (${response.status} ${response.statusText}).`);
  return new Uint8Array(await response.arrayBuffer());
}

// Opens entry `index` of `list`, which becomes the playlist once a song of
// it opens; true when it did. A failed entry is marked and left in place.
async function openEntry(list, index) {
  const entry = list[index];
  let bytes;
  try {
    bytes = await entryBytes(entry);
  } catch (e) {
    entry.failed = true;
    showMessage(`${entry.name}: ${e.message}`);
    if (list === state.playlist) updatePlaylist();
    return false;
  }
  const opened = await openSong(entry.name, bytes, entry.shipped);
  entry.failed = !opened;
  if (opened) {
    state.playlist = list;
    state.current = index;
  }
  updatePlaylist();
  return opened;
}

// Opens the first entry of `list` that opens, from `from` on.
async function openFirst(list, from = 0) {
  for (let i = from; i < list.length; ++i) {
    if (await openEntry(list, i)) return true;
  }
  return false;
}

// Several files picked or dropped form the playlist, in their order; a
// file that is no song is reported, and the others still play.
async function openFiles(files) {
  const list = [...files].map((file) => ({ name: file.name, file, shipped: '' }));
  if (!list.length) return;
  if (await openFirst(list)) setHash('');
}

function shippedList(names) {
  return names.map((name) => ({ name, shipped: name }));
}

async function openShipped(name) {
  const list = state.playlist.length && state.playlist.every((e) => e.shipped)
    ? state.playlist : shippedList(state.shippedNames);
  const index = list.findIndex((e) => e.shipped === name);
  if (index < 0) {
    showMessage(`There is no shipped song called "${name}".`);
    return false;
  }
  return openEntry(list, index);
}

// Moves `step` entries along the playlist, over entries that fail. True
// when a song opened.
async function go(step) {
  const list = state.playlist;
  for (let i = state.current + step; i >= 0 && i < list.length; i += step) {
    if (list[i].failed && step !== 0) continue;
    if (await openEntry(list, i)) return true;
  }
  return false;
}

async function next() { return go(1); }

async function previous() {
  if (currentPosition() > PREVIOUS_RESTARTS_AFTER * RATE || state.current <= 0) {
    seekTo(0);
    return;
  }
  await go(-1);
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
  if (location.hash && !location.hash.startsWith('#song=')) return;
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
  const channel = new MessageChannel();
  node.port.postMessage({ type: 'connect', port: channel.port1 }, [channel.port1]);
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
  audio = { context, node, gain };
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

// The song played to its end: on to the next in the playlist, playing.
async function songEnded(position) {
  state.position = position;
  state.reports = [];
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

function updatePlaylist() {
  const items = state.playlist.map((entry, i) => {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = entry.name;
    if (i === state.current) button.setAttribute('aria-current', 'true');
    if (entry.failed) {
      item.className = 'failed';
      button.append(Object.assign(document.createElement('span'), { textContent: ' (cannot be played)' }));
    }
    button.addEventListener('click', () => openEntry(state.playlist, i));
    item.append(button);
    return item;
  });
  ui.playlist.replaceChildren(...items);
  ui.previous.disabled = !state.song;
  ui.next.disabled = !state.playlist.slice(state.current + 1).some((e) => !e.failed);
}

// ---- display

function updateSong() {
  const song = state.song;
  ui.songName.textContent = song ? song.name : '';
  ui.seek.max = String(song ? song.span : 0);
  ui.duration.textContent = song && passes() === 0 ? 'endless' : formatSamples(song ? song.duration : 0);
  ui.download.disabled = !song || passes() === 0 || !!state.exporting;
  ui.download.title = passes() === 0 ? 'An endless song cannot be saved: choose a loop count' : '';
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
  showPosition(currentPosition());
  if (!state.playing) {
    state.meters.fill(0);
    for (const lane of ui.lanes.children) lane.querySelector('.fill').style.transform = 'scaleX(0)';
  }
  if ('mediaSession' in navigator) navigator.mediaSession.playbackState = state.playing ? 'playing' : 'paused';
  updateMediaPosition();
  requestDraw();
}

function showPosition(position) {
  ui.position.textContent = formatSamples(position);
  ui.seek.setAttribute('aria-valuetext', ui.position.textContent);
  if (document.activeElement !== ui.seek || state.playing) ui.seek.value = String(position);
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

// Frames are drawn while playing, and once after a change while not: a
// paused page draws nothing.
function requestDraw() {
  if (state.frameAsked) return;
  state.frameAsked = true;
  requestAnimationFrame(frame);
}

function frame(time) {
  state.frameAsked = false;
  const dt = state.lastFrame ? Math.min((time - state.lastFrame) / 1000, 1) : 0;
  state.lastFrame = state.playing ? time : 0;
  if (state.song) {
    if (state.playing) showPosition(currentPosition());
    roll.draw(currentBeat(), state.muted);
    if (state.playing) updateMeters(dt);
  }
  if (state.playing) requestDraw();
}

// ---- Media Session: the lock screen's and the headset's controls

function updateMediaSession() {
  if (!('mediaSession' in navigator) || !state.song) return;
  navigator.mediaSession.metadata = new MediaMetadata({
    title: state.song.name.replace(/\.org$/i, ''),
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
    box: ui.exportBox, label: ui.exportLabel, progress: ui.exportProgress, message: showMessage,
  };
  const run = saveExport(song, options, shown, () => {
    state.exporting = null;
    ui.exportBox.hidden = true;
    updateSong();
  });
  if (!run) return;
  state.exporting = run;
  updateSong();
}

// ---- input

function typingIn(target) {
  return target instanceof HTMLInputElement && target.type !== 'range'
    || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement;
}

function onKey(e) {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const lane = e.target.classList && e.target.classList.contains('lane');
  if (e.key === ' ' && !typingIn(e.target)) {
    e.preventDefault();
    togglePlay();
  } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !typingIn(e.target)
             && e.target !== ui.seek && e.target !== ui.volume) {
    e.preventDefault();
    seekBy(e.key === 'ArrowLeft' ? -SEEK_STEP_SECONDS : SEEK_STEP_SECONDS);
  } else if (e.key === 'm' && lane) {
    toggleMute(Number(e.target.dataset.track));
  } else if (e.key === 's' && lane) {
    solo(Number(e.target.dataset.track));
  }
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
  ui.seek.addEventListener('input', () => { ui.position.textContent = formatSamples(Number(ui.seek.value)); });
  ui.seek.addEventListener('change', () => seekTo(Number(ui.seek.value)));
  ui.loops.addEventListener('change', reloadOptions);
  ui.fade.addEventListener('change', reloadOptions);
  ui.volume.addEventListener('input', () => {
    if (audio) audio.gain.gain.setTargetAtTime(volumeGain(), audio.context.currentTime, 0.02);
    ui.volume.setAttribute('aria-valuetext', `${ui.volume.value}%`);
  });
  ui.volume.addEventListener('change', saveSettings);
  ui.download.addEventListener('click', startExport);
  ui.exportCancel.addEventListener('click', () => state.exporting && state.exporting.cancel());
  document.addEventListener('keydown', onKey);
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dropping');
    openFiles(e.dataTransfer.files);
  });
  window.addEventListener('resize', requestDraw);
  roll.reducedMotion.addEventListener('change', requestDraw);
  worker.addEventListener('message', ({ data }) => {
    if (data.type === 'failed') showMessage(`Playback: ${data.message}`);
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
  const name = hashSong();
  if (name && (!state.song || state.song.shipped !== name)) await openShipped(name);
}

async function start() {
  ui.boot.remove();
  loadSettings();
  buildLanes();
  wireInput();
  wireMediaSession();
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
  if (asked && names.includes(asked)) await openShipped(asked);
  else if (names.length) await openFirst(shippedList(names));
  if (asked && !names.includes(asked)) showMessage(`There is no shipped song called "${asked}".`);
  document.body.dataset.ready = 'true';
  requestDraw();
}

start();
