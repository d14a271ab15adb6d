// Songs shared by link: the song's bytes deflate-compressed and in base64url
// in the address's fragment, which never reaches a server, with the
// settings it plays with:
//   #org=BYTES&name=NAME&passes=N&fade=SECONDS&mute=MASK&start=SECONDS
// Browsers take addresses of a few megabytes (Chromium 2 MB, Firefox and
// Safari more), but mail and chat programs cut them far sooner; the bound
// keeps a link within what they pass on.
export const LINK_SONG_BYTES_MAX = 32 * 1024;

const FORMAT = 'deflate';

async function through(bytes, stream) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

function base64url(bytes) {
  let text = '';
  const STEP = 0x8000;
  for (let i = 0; i < bytes.length; i += STEP) text += String.fromCharCode(...bytes.subarray(i, i + STEP));
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  const plain = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(plain, (c) => c.charCodeAt(0));
}

export class LinkError extends Error {}

// The fragment for the song and settings: {fragment} or {tooLarge: bytes}.
export async function songFragment(name, bytes, { passes, fadeSeconds, muted, startSeconds }) {
  const packed = await through(bytes, new CompressionStream(FORMAT));
  if (packed.length > LINK_SONG_BYTES_MAX) return { tooLarge: packed.length };
  const params = new URLSearchParams({
    name, passes: String(passes), fade: String(fadeSeconds), mute: String(muted),
    start: String(Math.round(startSeconds * 10) / 10),
  });
  return { fragment: `#org=${base64url(packed)}&${params}` };
}

// True when `hash` is a song's link.
export function isSongLink(hash) {
  return hash.startsWith('#org=');
}

// The song and settings a link holds; throws LinkError when it is damaged.
export async function readFragment(hash) {
  const params = new URLSearchParams(hash.slice(1));
  let bytes;
  try {
    const packed = fromBase64url(params.get('org') || '');
    if (packed.length > LINK_SONG_BYTES_MAX) throw new Error('too long');
    bytes = await through(packed, new DecompressionStream(FORMAT));
  } catch {
    throw new LinkError('This link does not hold a whole song: it may have been cut short when it was copied.');
  }
  const number = (key, fallback) => {
    const value = Number(params.get(key));
    return params.has(key) && Number.isFinite(value) ? value : fallback;
  };
  return {
    name: params.get('name') || 'shared.org',
    bytes,
    passes: number('passes', 1),
    fadeSeconds: number('fade', 0),
    muted: number('mute', 0),
    startSeconds: Math.max(0, number('start', 0)),
  };
}
