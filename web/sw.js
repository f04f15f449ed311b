// SPDX-License-Identifier: MIT
// The page's service worker: it keeps the page's files, so that the demo
// runs offline, and as an installed app. The network comes first, so that
// a visitor online always gets the site's current files; the kept ones
// answer where it fails. The build writes the list of files and a hash of
// their contents below: a new version of any file is a new sw.js, which the
// browser installs on the next visit, keeping the new files under the new
// hash and deleting the old ones.
'use strict';

// The first 16 hex digits of a SHA-256 over the files' names and contents.
const VERSION = '@DEMO_WEB_VERSION@';
// Relative to this script; './' is index.html.
const FILES = [@DEMO_WEB_FILES@];
const CACHE = 'demo-' + VERSION;

self.addEventListener('install', (event) => {
  // Past any HTTP cache, so that the files kept are the version hashed.
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((name) => new Request(name, { cache: 'no-cache' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith('demo-') && name !== CACHE)
                                      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// A page's address may carry ?t= or another query: the same file.
async function kept(request) {
  const cache = await caches.open(CACHE);
  return (await cache.match(request, { ignoreSearch: true })) ||
         (request.mode === 'navigate' ? cache.match('./') : undefined);
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).catch(async (error) => {
    const response = await kept(request);
    if (response) return response;
    throw error;
  }));
});
