// The page kept for offline use by its service worker, and the notice that
// a new version is ready.

import { $ } from './support.js';

// The service worker keeps the page's files for offline use; a page opened
// from a file, or in a browser without service workers, goes without.
export function keepOffline() {
  if (!('serviceWorker' in navigator) || !/^https?:$/.test(location.protocol)) {
    document.body.dataset.offline = 'none';
    return;
  }
  // A page that ran under an earlier build's worker runs that build until
  // it is reloaded; the new worker takes over at once, and the page says so.
  const earlier = !!navigator.serviceWorker.controller;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (earlier) newVersionReady();
  });
  // The browser asks the server for sw.js itself, never its HTTP cache, so
  // that a new build is seen at the first load after it.
  navigator.serviceWorker.register('sw.js', { updateViaCache: 'none' })
    .then((registration) => {
      if (registration.waiting && earlier) newVersionReady();
      // A server may still answer that check with "not modified" when the
      // new sw.js kept the old one's modification time: the page asks for
      // it afresh, which puts it in the browser's cache, and checks again.
      // Offline, the check is left for the next load.
      if (!earlier) return navigator.serviceWorker.ready;
      return fetch('sw.js', { cache: 'reload' }).then(() => registration.update(), () => {})
        .then(() => navigator.serviceWorker.ready);
    })
    .then(() => { document.body.dataset.offline = 'ready'; },
      (error) => {
        document.body.dataset.offline = 'none';
        console.log(`The page cannot be kept for offline use: ${error.message || error}`);
      });
}

function newVersionReady() {
  document.body.dataset.update = 'ready';
  $('update').hidden = false;
}
$('reload').addEventListener('click', () => location.reload());
