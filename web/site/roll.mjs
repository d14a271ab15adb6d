// The piano roll: 16 lanes (melody tracks 0-7 placed by key, drums 8-15),
// notes as bars coloured by volume, the loop section shaded, and the
// playhead, which the view follows.
import { TRACKS, MELODY_TRACKS } from './engine.mjs';

const NO_VALUE = 255;
const PIXELS_PER_BEAT = 6;
// Where the playhead sits across the view.
const PLAYHEAD_AT = 0.25;
const LANE_GAP = 2;

export function laneHeight() {
  return Number.parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--lane-height')) || 28;
}

// Bars to draw: one per note that gives a key, its volume carried from the
// notes before when it gives none, as the sequencer does.
export function barsOf(notes) {
  const bars = [];
  let volume = 0;
  for (const note of notes) {
    if (note.volume !== NO_VALUE) volume = note.volume;
    if (note.key === NO_VALUE) {
      if (bars.length && note.volume !== NO_VALUE) bars[bars.length - 1].volume = volume;
      continue;
    }
    bars.push({ start: note.start, length: Math.max(note.length, 1), key: note.key, volume });
  }
  return bars;
}

function keyRange(bars) {
  let low = Infinity;
  let high = -Infinity;
  for (const bar of bars) {
    low = Math.min(low, bar.key);
    high = Math.max(high, bar.key);
  }
  return bars.length ? { low, high } : { low: 0, high: 0 };
}

// Quiet notes dark blue, loud ones bright orange.
function volumeColour(volume) {
  const v = Math.min(volume, 254) / 254;
  return `hsl(${220 - 190 * v}, 85%, ${30 + 35 * v}%)`;
}

export class Roll {
  constructor(canvas) {
    this.canvas = canvas;
    this.lanes = [];
    this.loop = { start: 0, end: 0 };
  }

  setSong(info, notesPerTrack) {
    this.loop = { start: info.loopStart, end: info.loopEnd };
    this.lanes = notesPerTrack.map((notes) => {
      const bars = barsOf(notes);
      return { bars, range: keyRange(bars) };
    });
  }

  resize() {
    const ratio = window.devicePixelRatio || 1;
    const width = this.canvas.clientWidth;
    const height = laneHeight() * TRACKS;
    this.canvas.style.height = `${height}px`;
    if (this.canvas.width !== Math.round(width * ratio) || this.canvas.height !== Math.round(height * ratio)) {
      this.canvas.width = Math.round(width * ratio);
      this.canvas.height = Math.round(height * ratio);
    }
    return { width, height, ratio };
  }

  // `beat` may be fractional; `muted` is the mask of muted tracks.
  draw(beat, muted) {
    const { width, height, ratio } = this.resize();
    const g = this.canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const lane = laneHeight();
    const first = beat - (width * PLAYHEAD_AT) / PIXELS_PER_BEAT;
    const last = first + width / PIXELS_PER_BEAT;
    const x = (b) => (b - first) * PIXELS_PER_BEAT;

    g.fillStyle = '#15181d';
    g.fillRect(0, 0, width, height);
    this.lanes.forEach((l, t) => this.drawLane(g, l, t, lane, x, first, last, (muted >> t) & 1));
    if (this.loop.end > this.loop.start) this.drawLoop(g, x, height);
    g.fillStyle = '#ffffff';
    g.fillRect(x(beat), 0, 2, height);
  }

  // The loop section: shaded, its ends marked and labelled.
  drawLoop(g, x, height) {
    const start = x(this.loop.start);
    const end = x(this.loop.end);
    g.fillStyle = 'rgba(95, 191, 111, 0.12)';
    g.fillRect(start, 0, end - start, height);
    g.fillStyle = '#5fbf6f';
    g.fillRect(start, 0, 2, height);
    g.fillRect(end - 2, 0, 2, height);
    g.font = '11px system-ui, sans-serif';
    g.textBaseline = 'top';
    g.fillText('loop ▶', start + 4, 2);
    g.textAlign = 'right';
    g.fillText('◀ loop end', end - 4, 2);
    g.textAlign = 'left';
  }

  drawLane(g, lane, t, height, x, first, last, muted) {
    const top = t * height;
    g.fillStyle = t < MELODY_TRACKS ? '#1c2027' : '#201c24';
    g.fillRect(0, top + LANE_GAP / 2, this.canvas.clientWidth, height - LANE_GAP);
    g.globalAlpha = muted ? 0.25 : 1;
    const span = lane.range.high - lane.range.low + 1;
    const inner = height - LANE_GAP - 2;
    const barHeight = Math.max(2, Math.min(6, inner / span));
    for (const bar of lane.bars) {
      if (bar.start + bar.length < first || bar.start > last) continue;
      const y = top + LANE_GAP / 2 + 1 + (inner - barHeight) * (1 - (bar.key - lane.range.low) / Math.max(span - 1, 1));
      g.fillStyle = volumeColour(bar.volume);
      g.fillRect(x(bar.start), y, Math.max(bar.length * PIXELS_PER_BEAT - 1, 2), barHeight);
    }
    g.globalAlpha = 1;
  }
}
