// The playlist kept in the browser between visits (IndexedDB): the list,
// the entry open and its position in one record, and the bytes of each
// opened file in a record of its own, written once when the file is added.
// Shipped songs are kept by name. The bytes kept are bounded; a song over
// the bound stays in the list for this visit only.

const DATABASE = 'kestrune';
const DATABASE_VERSION = 1;
const SONGS = 'songs';
const LIST = 'playlist';
const LIST_KEY = 'current';
// The most song bytes kept, all entries together.
export const STORE_BYTES_MAX = 32 * 1024 * 1024;

let opening = null;

function request(r) {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

function database() {
  if (!opening) {
    opening = new Promise((resolve, reject) => {
      if (!('indexedDB' in self)) {
        reject(new Error('this browser keeps no data for pages'));
        return;
      }
      const r = indexedDB.open(DATABASE, DATABASE_VERSION);
      r.onupgradeneeded = () => {
        r.result.createObjectStore(SONGS);
        r.result.createObjectStore(LIST);
      };
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    opening.catch(() => { opening = null; });
  }
  return opening;
}

async function transaction(stores, mode, work) {
  const db = await database();
  const t = db.transaction(stores, mode);
  const done = new Promise((resolve, reject) => {
    t.oncomplete = resolve;
    t.onabort = () => reject(t.error || new Error('the write was abandoned'));
    t.onerror = () => reject(t.error);
  });
  const result = await work(t);
  await done;
  return result;
}

// The list as kept: [{id, name, shipped, bytes, fileSize}] (fileSize: the
// opened file's size, which may be more than the bytes read), the index of the entry
// open (-1 for none) and its position in samples; null when nothing is kept.
export async function loadPlaylist() {
  return transaction([SONGS, LIST], 'readonly', async (t) => {
    const list = await request(t.objectStore(LIST).get(LIST_KEY));
    if (!list || !Array.isArray(list.entries)) return null;
    const songs = t.objectStore(SONGS);
    const entries = [];
    for (const e of list.entries) {
      const bytes = e.shipped ? null : await request(songs.get(e.id));
      if (!e.shipped && !bytes) continue; // its bytes were not kept
      entries.push({ id: e.id, name: e.name, shipped: e.shipped || '', bytes: bytes || null,
        fileSize: Number(e.fileSize) || 0 });
    }
    const current = entries.findIndex((e) => e.id === list.currentId);
    return { entries, current, position: current >= 0 ? Number(list.position) || 0 : 0 };
  });
}

// Keeps `bytes` under `id`, when the bound allows: true when kept.
export async function keepSong(id, bytes, keptBytes) {
  if (keptBytes + bytes.length > STORE_BYTES_MAX) return false;
  await transaction([SONGS], 'readwrite', async (t) => { t.objectStore(SONGS).put(bytes, id); });
  return true;
}

// Writes the list (the bytes are kept already) and drops the bytes of
// songs no longer in it.
export async function savePlaylist(entries, current, position) {
  return transaction([SONGS, LIST], 'readwrite', async (t) => {
    const kept = entries.filter((e) => e.shipped || e.kept)
      .map((e) => ({ id: e.id, name: e.name, shipped: e.shipped, fileSize: e.bytes ? e.bytes.fileSize : 0 }));
    const at = entries[current];
    const currentId = at && (at.shipped || at.kept) ? at.id : null;
    t.objectStore(LIST).put({ entries: kept, currentId, position: currentId ? position : 0 }, LIST_KEY);
    const songs = t.objectStore(SONGS);
    const ids = new Set(kept.map((e) => e.id));
    const keys = await request(songs.getAllKeys());
    for (const key of keys) if (!ids.has(key)) songs.delete(key);
  });
}
