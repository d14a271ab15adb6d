// PCM as bytes: raw little-endian 16-bit stereo, and the plain 44-byte
// header of a 16-bit PCM WAV file.
import { RATE } from './engine.mjs';

const CHANNELS = 2;
const BYTES_PER_SAMPLE = 2;
export const WAV_HEADER_BYTES = 44;
export const BYTES_PER_FRAME = CHANNELS * BYTES_PER_SAMPLE;
const FORMAT_PCM = 1;
const FORMAT_CHUNK_BYTES = 16;

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// `pcm` (interleaved Int16Array) as little-endian bytes.
export function pcmBytes(pcm) {
  if (littleEndian) return new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength);
  const bytes = new Uint8Array(pcm.length * BYTES_PER_SAMPLE);
  const view = new DataView(bytes.buffer);
  pcm.forEach((v, i) => view.setInt16(i * BYTES_PER_SAMPLE, v, true));
  return bytes;
}

// The header of a WAV file of `frames` stereo frames.
export function wavHeader(frames) {
  const dataBytes = frames * BYTES_PER_FRAME;
  const header = new Uint8Array(WAV_HEADER_BYTES);
  const view = new DataView(header.buffer);
  const text = (at, s) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  view.setUint32(4, WAV_HEADER_BYTES - 8 + dataBytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, FORMAT_CHUNK_BYTES, true);
  view.setUint16(20, FORMAT_PCM, true);
  view.setUint16(22, CHANNELS, true);
  view.setUint32(24, RATE, true);
  view.setUint32(28, RATE * BYTES_PER_FRAME, true);
  view.setUint16(32, BYTES_PER_FRAME, true);
  view.setUint16(34, BYTES_PER_SAMPLE * 8, true);
  text(36, 'data');
  view.setUint32(40, dataBytes, true);
  return header;
}
