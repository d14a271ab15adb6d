// The service worker: keeps the page, the module, the waveform bank and the
// shipped songs in a cache named after the build, so that after one visit
// the player works with no network and can be installed as an app. A new
// build has a new name (scripts/web writes it and the file list), is
// fetched whole and replaces the old cache.
const VERSION = '@VERSION@';
const FILES = ['./', /* @FILES@ */];
const CACHE = `kestrune-${VERSION}`;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    // One by one: a file the server lacks is left out, not the whole cache.
    // A file the page has just fetched is checked with the server, not
    // downloaded again.
    await Promise.all(FILES.map((file) => cache.add(new Request(file, { cache: 'no-cache' })).catch(() => {})));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('kestrune-') && name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

// What the cache holds comes from it; everything else from the network.
self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    const hit = await cache.match(request, { ignoreSearch: true });
    return hit || fetch(request);
  })());
});
