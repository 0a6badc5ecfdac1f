// The page's service worker: it keeps every file of the site in a cache of
// its own on the first visit, so that the page loads and runs with the
// network gone. The build fills in the files with the SHA-256 of each and
// the cache's name, a digest of them all: a new build is a new cache, taken
// as a whole.
'use strict';

const Files = {
@FILES@};
const CacheName = 'mirelok1-@VERSION@';

function hex(buffer) {
  return [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// A file of this build: the copy the page's own load left in the browser's
// cache when it is this build's (no second download on the first visit),
// otherwise the server's.
async function fetchChecked(name) {
  for (const cache of ['default', 'reload']) {
    const response = await fetch(name, { cache });
    if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
    const digest = hex(await crypto.subtle.digest('SHA-256', await response.clone().arrayBuffer()));
    if (digest === Files[name]) return response;
  }
  throw new Error(`${name}: the server has another build's file`);
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const responses = await Promise.all(Object.keys(Files).map(fetchChecked));
    const cache = await caches.open(CacheName);
    await Promise.all(Object.keys(Files).map((name, i) => cache.put(name, responses[i])));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('mirelok1-') && n !== CacheName)
      .map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

// The site's own files from the cache, the network only for what it does
// not hold; the page asks for nothing else.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(caches.open(CacheName)
    .then((cache) => cache.match(request, { ignoreSearch: true }))
    .then((hit) => hit || fetch(request)));
});
