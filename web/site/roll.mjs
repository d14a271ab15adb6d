// The piano roll: 16 lanes (melody tracks 0-7 placed by key, drums 8-15),
// notes as bars coloured by volume, the loop section shaded, and the
// playhead, which the view follows.
//
// Each track's notes are indexed by beat once, when the song opens, and the
// roll is drawn in tiles of TILE_BEATS beats that are kept: a frame copies
// at most two tiles and draws the playhead. A tile draws at most one bar per
// beat and row a lane can show, so a song of a million notes on one beat
// costs no more to show than one note there.
import { TRACKS, MELODY_TRACKS, NO_VALUE } from './engine.mjs';

const PIXELS_PER_BEAT = 6;
// Where the playhead sits across the view; with reduced motion the view
// stands still and turns a page when the playhead reaches its end.
const PLAYHEAD_AT = 0.25;
const LANE_GAP = 2;
const TILE_BEATS = 256;
const TILES_KEPT = 8;
// A note lasts at most 255 beats: a tile looks this far back for bars that
// reach into it.
const LONGEST_NOTE = 255;
const BAR_HEIGHT_MIN = 2;
const BAR_HEIGHT_MAX = 6;
const BACKGROUND = '#15181d';
const LANE_COLOURS = { melody: '#1c2027', drums: '#201c24' };
// A muted lane's bars show through at a quarter of their brightness.
const MUTED_VEIL = 0.75;
// The loop's labels: the height and opacity of their backing, and the least
// room between them.
const LABEL_HEIGHT = 14;
const LABEL_BACKING = 0.8;
const LABEL_GAP = 12;

export function laneHeight() {
  return Number.parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--lane-height')) || 28;
}

// One track's bars, ordered by start: one per note that gives a key, with
// its volume carried from the notes before when it gives none, as the
// sequencer does; of the bars on one beat and key only the longest is kept.
export function indexBars(notes) {
  const start = [];
  const key = [];
  const length = [];
  const volume = [];
  let carried = 0;
  for (let k = 0; k < notes.count; ++k) {
    if (notes.volume[k] !== NO_VALUE) carried = notes.volume[k];
    if (notes.key[k] === NO_VALUE) {
      if (start.length && notes.volume[k] !== NO_VALUE) volume[volume.length - 1] = carried;
      continue;
    }
    start.push(notes.start[k]);
    key.push(notes.key[k]);
    length.push(Math.max(notes.length[k], 1));
    volume.push(carried);
  }
  const order = start.map((_, i) => i);
  let sorted = true;
  for (let i = 1; i < start.length && sorted; ++i) sorted = start[i - 1] <= start[i];
  if (!sorted) order.sort((a, b) => start[a] - start[b] || a - b);
  // Keep one bar per beat and key: those of one beat are adjacent now.
  const kept = [];
  let beat = -1;
  let onBeat = new Map(); // key to its place in `kept`, for the bars of `beat`
  for (const i of order) {
    if (start[i] !== beat) {
      beat = start[i];
      onBeat = new Map();
    }
    const j = onBeat.get(key[i]);
    if (j === undefined) {
      onBeat.set(key[i], kept.length);
      kept.push(i);
    } else if (length[i] >= length[kept[j]]) {
      kept[j] = i;
    }
  }
  const bars = {
    count: kept.length,
    start: Uint32Array.from(kept, (i) => start[i]),
    key: Uint8Array.from(kept, (i) => key[i]),
    length: Uint8Array.from(kept, (i) => length[i]),
    volume: Uint8Array.from(kept, (i) => volume[i]),
    low: 0,
    high: 0,
  };
  if (bars.count) {
    bars.low = bars.key.reduce((a, b) => Math.min(a, b));
    bars.high = bars.key.reduce((a, b) => Math.max(a, b));
  }
  return bars;
}

// The first bar at or after `beat`.
function firstAt(bars, beat) {
  let low = 0;
  let high = bars.count;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (bars.start[mid] < beat) low = mid + 1;
    else high = mid;
  }
  return low;
}

// Quiet notes dark blue, loud ones bright orange.
function volumeColour(volume) {
  const v = Math.min(volume, 254) / 254;
  return `hsl(${Math.round(220 - 190 * v)}, 85%, ${Math.round(30 + 35 * v)}%)`;
}

export class Roll {
  constructor(canvas) {
    this.canvas = canvas;
    this.lanes = [];
    this.loop = { start: 0, end: 0 };
    this.tiles = new Map();
    this.shape = '';  // what the tiles were drawn for
    this.shown = '';  // what the canvas shows now
    this.draws = 0;   // frames drawn, for the tests
    this.labels = []; // the loop's labels last drawn, in CSS pixels, for the tests
    this.page = -1;   // with reduced motion: the page shown
    this.reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
  }

  setSong(info, notesPerTrack) {
    this.loop = { start: info.loopStart, end: info.loopEnd };
    this.lanes = notesPerTrack.map(indexBars);
    this.tiles.clear();
    this.shown = '';
  }

  clear() {
    this.lanes = [];
    this.loop = { start: 0, end: 0 };
    this.tiles.clear();
    this.shown = '';
  }

  resize() {
    const ratio = window.devicePixelRatio || 1;
    const width = this.canvas.clientWidth;
    const lane = laneHeight();
    const height = lane * TRACKS;
    if (this.canvas.style.height !== `${height}px`) this.canvas.style.height = `${height}px`;
    if (this.canvas.width !== Math.round(width * ratio) || this.canvas.height !== Math.round(height * ratio)) {
      this.canvas.width = Math.round(width * ratio);
      this.canvas.height = Math.round(height * ratio);
    }
    const shape = `${lane} ${ratio}`;
    if (shape !== this.shape) {
      this.shape = shape;
      this.tiles.clear();
    }
    return { width, height, ratio, lane };
  }

  // The first beat the view shows with the playhead at `beat`.
  viewStart(beat, width) {
    const beats = width / PIXELS_PER_BEAT;
    if (!this.reducedMotion.matches) return beat - beats * PLAYHEAD_AT;
    const page = Math.floor(beat / (beats * (1 - PLAYHEAD_AT)));
    return page * beats * (1 - PLAYHEAD_AT) - beats * PLAYHEAD_AT / 2;
  }

  // Draws the view at `beat` (fractional) with the tracks of mask `muted`
  // muted; returns false, drawing nothing, when the canvas shows that already.
  draw(beat, muted) {
    const { width, height, ratio, lane } = this.resize();
    // The view moves in whole device pixels.
    const first = Math.round(this.viewStart(beat, width) * PIXELS_PER_BEAT * ratio) / (PIXELS_PER_BEAT * ratio);
    const playhead = Math.round((beat - first) * PIXELS_PER_BEAT * ratio) / ratio;
    const key = `${first} ${playhead} ${muted} ${width} ${height} ${ratio}`;
    if (key === this.shown) return false;
    this.shown = key;
    ++this.draws;
    const g = this.canvas.getContext('2d');
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.fillStyle = BACKGROUND;
    g.fillRect(0, 0, this.canvas.width, this.canvas.height);
    const last = first + width / PIXELS_PER_BEAT;
    for (let tile = Math.floor(first / TILE_BEATS); tile * TILE_BEATS < last; ++tile) {
      if (tile < 0) continue;
      const x = Math.round((tile * TILE_BEATS - first) * PIXELS_PER_BEAT * ratio);
      g.drawImage(this.tile(tile, lane, ratio), x, 0);
    }
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    for (let t = 0; t < TRACKS; ++t) {
      if (!((muted >> t) & 1)) continue;
      g.globalAlpha = MUTED_VEIL;
      g.fillStyle = t < MELODY_TRACKS ? LANE_COLOURS.melody : LANE_COLOURS.drums;
      g.fillRect(0, t * lane + LANE_GAP / 2, width, lane - LANE_GAP);
      g.globalAlpha = 1;
    }
    this.labels = [];
    if (this.loop.end > this.loop.start) this.drawLoopLabels(g, first);
    g.fillStyle = '#ffffff';
    g.fillRect(playhead, 0, 2, height);
    return true;
  }

  // Tile `n`: beats n x TILE_BEATS onwards, every lane, drawn once and kept.
  tile(n, lane, ratio) {
    let canvas = this.tiles.get(n);
    if (canvas) {
      this.tiles.delete(n);
      this.tiles.set(n, canvas); // the most recently used last
      return canvas;
    }
    canvas = document.createElement('canvas');
    canvas.width = Math.round(TILE_BEATS * PIXELS_PER_BEAT * ratio);
    canvas.height = Math.round(lane * TRACKS * ratio);
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const from = n * TILE_BEATS;
    const x = (b) => (b - from) * PIXELS_PER_BEAT;
    for (let t = 0; t < TRACKS; ++t) this.drawLane(g, t, lane, from, x);
    if (this.loop.end > this.loop.start) {
      const start = Math.max(x(this.loop.start), 0);
      const end = Math.min(x(this.loop.end), TILE_BEATS * PIXELS_PER_BEAT);
      if (end > start) {
        g.fillStyle = 'rgba(95, 191, 111, 0.12)';
        g.fillRect(start, 0, end - start, lane * TRACKS);
      }
      g.fillStyle = '#5fbf6f';
      g.fillRect(x(this.loop.start), 0, 2, lane * TRACKS);
      g.fillRect(x(this.loop.end) - 2, 0, 2, lane * TRACKS);
    }
    this.tiles.set(n, canvas);
    if (this.tiles.size > TILES_KEPT) this.tiles.delete(this.tiles.keys().next().value);
    return canvas;
  }

  drawLane(g, t, height, from, x) {
    const top = t * height;
    g.fillStyle = t < MELODY_TRACKS ? LANE_COLOURS.melody : LANE_COLOURS.drums;
    g.fillRect(0, top + LANE_GAP / 2, TILE_BEATS * PIXELS_PER_BEAT, height - LANE_GAP);
    const bars = this.lanes[t];
    if (!bars || !bars.count) return;
    const span = bars.high - bars.low + 1;
    const inner = height - LANE_GAP - 2;
    const barHeight = Math.max(BAR_HEIGHT_MIN, Math.min(BAR_HEIGHT_MAX, inner / span));
    const rows = Math.max(1, Math.floor((inner - barHeight) / BAR_HEIGHT_MIN) + 1);
    // The longest bar drawn from each beat and row of this tile.
    const back = Math.min(from, LONGEST_NOTE);
    const drawn = new Uint8Array((back + TILE_BEATS) * rows);
    const end = from + TILE_BEATS;
    for (let i = firstAt(bars, from - back); i < bars.count && bars.start[i] < end; ++i) {
      const start = bars.start[i];
      const length = bars.length[i];
      if (start + length < from) continue;
      const place = span > 1 ? (bars.key[i] - bars.low) / (span - 1) : 0;
      const row = Math.round(place * (rows - 1));
      const cell = (start - from + back) * rows + row;
      if (drawn[cell] >= length) continue;
      drawn[cell] = length;
      const y = top + LANE_GAP / 2 + 1 + (inner - barHeight) * (1 - place);
      g.fillStyle = volumeColour(bars.volume[i]);
      g.fillRect(x(start), y, Math.max(length * PIXELS_PER_BEAT - 1, 2), barHeight);
    }
  }

  // The loop's labels, on a backing so they stay legible over notes; on a
  // loop too short for both, only the start's, and on a shorter one none.
  drawLoopLabels(g, first) {
    const x = (b) => (b - first) * PIXELS_PER_BEAT;
    g.font = '11px system-ui, sans-serif';
    g.textBaseline = 'top';
    const start = x(this.loop.start) + 4;
    const end = x(this.loop.end) - 4;
    const startText = 'loop ▶';
    const endText = '◀ loop end';
    const startWidth = g.measureText(startText).width;
    const endWidth = g.measureText(endText).width;
    const label = (text, left, width) => {
      g.globalAlpha = LABEL_BACKING;
      g.fillStyle = BACKGROUND;
      g.fillRect(left - 2, 1, width + 4, LABEL_HEIGHT);
      g.globalAlpha = 1;
      g.fillStyle = '#5fbf6f';
      g.fillText(text, left, 2);
      this.labels.push({ text, left, right: left + width });
    };
    const room = end - start;
    if (room >= startWidth + endWidth + LABEL_GAP) {
      label(startText, start, startWidth);
      label(endText, end - endWidth, endWidth);
    } else if (room >= startWidth) {
      label(startText, start, startWidth);
    }
  }
}
