// The page: opens songs, drives the playback worker and the audio
// worklet, shows the piano roll and the meters, mutes and solos tracks,
// and exports WAV files.
import {
  RATE, TRACKS, MELODY_TRACKS, SongError, loadEngine, readSongInfo, fetchWaves, checkSong,
  Session, formatSamples, songSamples, fadeSamples, SONG_BYTES_MAX,
} from './engine.mjs';
import { Roll } from './roll.mjs';
import { wavFile } from './wav.mjs';
import { runSelftest } from './selftest.mjs';

const SEEK_STEP_SECONDS = 10;
// A WAV file ends here at the latest, as qxhost's --max-seconds by default.
const EXPORT_MAX_SECONDS = 3600;
const ALL_TRACKS = (1 << TRACKS) - 1;
const VOLUME_FULL = 254;
// Seconds over which a meter falls from full to about a third.
const METER_FALL = 0.3;
// How many of the worklet's reports of sounding chunks are kept.
const REPORTS_KEPT = 32;

const $ = (id) => document.getElementById(id);
const ui = {
  file: $('file'), shipped: $('shipped'), message: $('message'), play: $('play'), stop: $('stop'),
  songName: $('song-name'), position: $('position'), seek: $('seek'), duration: $('duration'),
  loops: $('loops'), fade: $('fade'), download: $('download'), lanes: $('lanes'), roll: $('roll'),
  selftest: $('selftest'),
};

const state = {
  module: null,
  song: null,      // {name, shipped, bytes, info, perBeat, duration, span}
  muted: 0,
  playing: false,
  ended: false,    // played to the end: play starts again from the start
  position: 0,     // where playback is when not playing
  reports: [],     // chunks the worklet started, newest last
  levelsSeen: new Array(TRACKS).fill(-1),
  meters: new Array(TRACKS).fill(0),
  lastFrame: 0,
};
const roll = new Roll(ui.roll);
const worker = new Worker(new URL('render-worker.mjs', import.meta.url), { type: 'module' });
let audio = null; // {context, node}

// ---- messages

function showMessage(text, kind = 'error') {
  ui.message.hidden = !text;
  ui.message.textContent = text || '';
  ui.message.className = kind;
}

// ---- options

function passes() { return Number(ui.loops.value); }
function fadeSeconds() {
  const seconds = Number(ui.fade.value);
  return passes() === 0 || !(seconds > 0) ? 0 : seconds;
}

// ---- songs

function tellWorkerToLoad(position) {
  const { bytes } = state.song;
  worker.postMessage({
    type: 'load', bytes, passes: passes(), fadeSeconds: fadeSeconds(), muted: state.muted, position,
  });
}

// The song's length as qxhost --info shows it for the loop count, with the
// fade added; what the seek bar spans (endless: the first pass).
function measure(bytes) {
  const fade = fadeSamples(state.module, fadeSeconds());
  const duration = passes() ? songSamples(state.module, bytes, passes()) + fade : 0;
  return { duration, span: duration || songSamples(state.module, bytes, 1) };
}

// Reads, checks and fetches what a song needs; only a song that loads
// replaces the one open, so a bad file leaves the player as it was.
// `shipped` names the shipped song it is, if it is one.
async function openSong(name, bytes, shipped = '') {
  try {
    const info = readSongInfo(state.module, bytes);
    const warning = checkSong(info);
    await fetchWaves(state.module, info);
    const session = new Session(state.module, bytes, passes(), fadeSeconds(), 0);
    const notes = info.tracks.map((track, t) => session.notes(t, track.noteCount));
    session.destroy();
    stop();
    const perBeat = Math.floor(info.tempo * RATE / 1000);
    state.song = { name, shipped, bytes, info, perBeat, ...measure(bytes) };
    state.muted = 0;
    state.position = 0;
    roll.setSong(info, notes);
    tellWorkerToLoad(0);
    showMessage(warning, 'warning');
    updateSong();
  } catch (e) {
    if (!(e instanceof SongError)) console.error(e);
    showMessage(`${name}: ${e.message}`);
  }
  ui.shipped.value = state.song ? state.song.shipped : '';
}

async function openFile(file) {
  if (!file) return;
  let bytes;
  try {
    bytes = new Uint8Array(await file.slice(0, SONG_BYTES_MAX).arrayBuffer());
  } catch (e) {
    showMessage(`${file.name}: the file cannot be read (${e.message}).`);
    return;
  }
  await openSong(file.name, bytes);
}

async function openShipped(name) {
  try {
    const response = await fetch(new URL(`songs/${name}`, import.meta.url));
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
    await openSong(name, new Uint8Array(await response.arrayBuffer()), name);
  } catch (e) {
    showMessage(`${name}: the song cannot be fetched (${e.message}).`);
  }
}

async function listShipped() {
  const response = await fetch(new URL('songs/index.json', import.meta.url));
  const names = response.ok ? await response.json() : [];
  // Shown while a song of one's own is open.
  const other = new Option('(your song)', '');
  other.disabled = true;
  ui.shipped.append(other, ...names.map((name) => new Option(name, name)));
  return names;
}

// Loops or fade changed: the same song and position with the new setting.
function reloadOptions() {
  ui.fade.disabled = passes() === 0;
  if (!state.song) return;
  Object.assign(state.song, measure(state.song.bytes));
  const position = Math.min(currentPosition(), state.song.span);
  state.position = position;
  state.ended = false;
  state.reports = [];
  tellWorkerToLoad(position);
  updateSong();
}

// ---- audio

async function startAudio() {
  if (audio) return audio;
  const context = new AudioContext({ sampleRate: RATE, latencyHint: 'playback' });
  await context.audioWorklet.addModule(new URL('output-worklet.mjs', import.meta.url));
  const node = new AudioWorkletNode(context, 'kestrune-output', {
    numberOfInputs: 0, outputChannelCount: [2],
  });
  node.connect(context.destination);
  const channel = new MessageChannel();
  node.port.postMessage({ type: 'connect', port: channel.port1 }, [channel.port1]);
  worker.postMessage({ type: 'connect', port: channel.port2 }, [channel.port2]);
  node.port.onmessage = ({ data }) => {
    if (data.type === 'playing') {
      state.reports.push(data);
      if (state.reports.length > REPORTS_KEPT) state.reports.shift();
    } else if (data.type === 'ended') {
      finish(data.position);
    }
  };
  audio = { context, node };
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

function currentPosition() {
  const now = soundingReport();
  if (!now) return state.position;
  return now.report.position + Math.min(now.into, now.report.frames);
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
  const wasOpen = !!state.song;
  state.playing = false;
  if (audio) audio.context.suspend();
  state.position = 0;
  state.ended = false;
  state.reports = [];
  if (wasOpen) worker.postMessage({ type: 'seek', position: 0 });
  updateTransport();
}

function finish(position) {
  state.playing = false;
  state.ended = true;
  state.position = position;
  state.reports = [];
  if (audio) audio.context.suspend();
  updateTransport();
}

function togglePlay() {
  if (state.playing) pause();
  else play();
}

function seekTo(sample) {
  if (!state.song) return;
  const end = state.song.span;
  const target = Math.max(0, Math.min(Math.round(sample), end));
  state.position = target;
  state.ended = false;
  state.reports = [];
  worker.postMessage({ type: 'seek', position: target });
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

function buildLanes() {
  for (let t = 0; t < TRACKS; ++t) {
    const kind = t < MELODY_TRACKS ? 'melody' : 'drums';
    const button = document.createElement('button');
    button.type = 'button';
    button.className = `lane ${kind}`;
    button.dataset.track = t;
    button.setAttribute('aria-label', `Track ${t}, ${kind}: mute`);
    button.setAttribute('aria-pressed', 'false');
    button.title = 'Click: mute · shift-click: solo · m: mute';
    button.innerHTML = `<span class="name">${t < MELODY_TRACKS ? 'm' : 'd'}${t}</span>`
      + '<span class="meter" aria-hidden="true"><span class="fill"></span></span>';
    button.addEventListener('click', (e) => laneClick(t, e));
    ui.lanes.append(button);
  }
  ui.roll.addEventListener('click', (e) => {
    const rect = ui.roll.getBoundingClientRect();
    const t = Math.floor(((e.clientY - rect.top) / rect.height) * TRACKS);
    if (t >= 0 && t < TRACKS) laneClick(t, e);
  });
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

// ---- display

function updateSong() {
  const song = state.song;
  ui.songName.textContent = song ? song.name : '';
  ui.seek.max = String(song ? song.span : 0);
  ui.duration.textContent = song && passes() === 0 ? 'endless' : formatSamples(song ? song.duration : 0);
  ui.download.disabled = !song || passes() === 0;
  ui.download.title = passes() === 0 ? 'An endless song cannot be saved: choose a loop count' : '';
  updateLanes();
  updateTransport();
}

function updateTransport() {
  const open = !!state.song;
  ui.play.disabled = !open;
  ui.stop.disabled = !open;
  ui.seek.disabled = !open;
  ui.play.textContent = state.playing ? '❚❚' : '▶';
  ui.play.setAttribute('aria-label', state.playing ? 'Pause' : 'Play');
  showPosition(currentPosition());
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
    if (!state.playing || (state.muted >> t) & 1) level = 0;
    state.meters[t] = level;
    ui.lanes.children[t].querySelector('.fill').style.transform = `scaleX(${level.toFixed(3)})`;
  }
}

function frame(time) {
  const dt = state.lastFrame ? (time - state.lastFrame) / 1000 : 0;
  state.lastFrame = time;
  if (state.song) {
    if (state.playing) showPosition(currentPosition());
    roll.draw(currentBeat(), state.muted);
    updateMeters(dt);
  }
  requestAnimationFrame(frame);
}

// ---- export

function download() {
  const song = state.song;
  if (!song || passes() === 0) return;
  showMessage('Rendering the WAV file…', 'info');
  // Let the message show before the render holds this thread.
  setTimeout(() => {
    try {
      const session = new Session(state.module, song.bytes, passes(), fadeSeconds(), state.muted);
      const limit = EXPORT_MAX_SECONDS * RATE;
      const pcm = session.renderAll(limit);
      session.destroy();
      const url = URL.createObjectURL(new Blob([wavFile(pcm)], { type: 'audio/wav' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = song.name.replace(/\.org$/i, '') + '.wav';
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      const cut = pcm.length / 2 >= limit;
      showMessage(cut ? `The WAV file is cut at the limit of ${EXPORT_MAX_SECONDS} s.` : '', 'info');
    } catch (e) {
      showMessage(`The WAV file could not be made: ${e.message}`);
    }
  }, 0);
}

// ---- input

function typingIn(target) {
  return target instanceof HTMLInputElement && target.type !== 'range'
    || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement;
}

function onKey(e) {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === ' ' && !typingIn(e.target)) {
    e.preventDefault();
    togglePlay();
  } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !typingIn(e.target)) {
    e.preventDefault();
    seekBy(e.key === 'ArrowLeft' ? -SEEK_STEP_SECONDS : SEEK_STEP_SECONDS);
  } else if (e.key === 'm' && e.target.classList && e.target.classList.contains('lane')) {
    toggleMute(Number(e.target.dataset.track));
  }
}

function wireInput() {
  ui.file.addEventListener('change', () => {
    openFile(ui.file.files[0]);
    ui.file.value = '';
  });
  ui.shipped.addEventListener('change', () => openShipped(ui.shipped.value));
  ui.play.addEventListener('click', togglePlay);
  ui.stop.addEventListener('click', stop);
  ui.seek.addEventListener('input', () => { ui.position.textContent = formatSamples(Number(ui.seek.value)); });
  ui.seek.addEventListener('change', () => seekTo(Number(ui.seek.value)));
  ui.loops.addEventListener('change', reloadOptions);
  ui.fade.addEventListener('change', reloadOptions);
  ui.download.addEventListener('click', download);
  document.addEventListener('keydown', onKey);
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dropping');
    openFile(e.dataTransfer.files[0]);
  });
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

async function start() {
  buildLanes();
  wireInput();
  try {
    state.module = await loadEngine();
  } catch (e) {
    showMessage(`The player could not start: ${e.message}`);
    return;
  }
  await selftestIfAsked();
  window.addEventListener('hashchange', selftestIfAsked);
  const names = await listShipped();
  if (names.length) await openShipped(names[0]);
  document.body.dataset.ready = 'true';
  requestAnimationFrame(frame);
}

start();
