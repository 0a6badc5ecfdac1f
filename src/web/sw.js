// The page's service worker: it keeps every file of the site in a cache of
// its own on the first visit, so that the page loads and runs with the
// network gone. The build fills in the list and the cache's name, which is
// a digest of the files: a new build is a new cache, taken as a whole.
'use strict';

const Files = [@FILES@];
const CacheName = 'mirelok1-@VERSION@';

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CacheName)
    .then((cache) => cache.addAll(Files.map((f) => new Request(f, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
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
