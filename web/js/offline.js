// SPDX-License-Identifier: MIT
// The service worker (sw.js) that keeps the page's files for offline use
// and as an installed app, asked for once the demo runs: not before, since
// on a slow link the demo's own files come first. A frame sandboxed without
// allow-same-origin may not read navigator.serviceWorker, and a private
// window may have none; the demo runs without it.
export function keepOffline() {
  let workers = null;
  try {
    workers = isSecureContext ? navigator.serviceWorker : null;
  } catch {
    return;
  }
  if (workers) workers.register('sw.js').catch((e) => console.info('demo: not kept for offline use: ' + e.message));
}
