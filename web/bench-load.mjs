// SPDX-License-Identifier: MIT
// How soon the page's picture moves on a slow network, in Debian's headless
// Chromium: the time from the start of the navigation to the first frame of
// demo.wasm's (the page's data-state becoming "running"), and to the first
// picture of any kind in the picture's place (a placeholder in the first
// paint, a poster drawn, or the first frame), for each page folder given,
// with every request answered 400 ms late, and on a link of 2 s latency
// and 50 KB/s. Medians of RUNS loads (5, or the environment's RUNS), each
// in a fresh browser context (nothing cached).
// Usage: [RUNS=N] node web/bench-load.mjs PAGE_DIR...   (from the
// repository's root, after make web and cd web && npm ci)
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { launchChromium } from './tests/chromium.mjs';

const RUNS = Number(process.env.RUNS) || 5;  // loads per folder and network
const dirs = process.argv.slice(2);
if (!dirs.length) {
  console.error('usage: node web/bench-load.mjs PAGE_DIR...');
  process.exit(2);
}

function serve(dir) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png' };
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://127.0.0.1').pathname;
    fs.readFile(path.join(dir, name === '/' ? 'index.html' : path.basename(name)), (err, data) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': types[path.extname(name || '.html')] || 'text/html', 'content-length': data.length });
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// When the page first moved, and when its picture's place first showed a
// picture, in ms since the navigation began: the first paint, where the
// picture's place has a background image then (index.html's placeholder);
// else a poster image drawn on a canvas, or the first frame.
function watchPage() {
  window.loadTimes = {};
  const seen = (ms) => { loadTimes.picture = Math.min(loadTimes.picture ?? Infinity, ms); };
  new MutationObserver(() => {
    if (document.body?.dataset.state === 'running' && !loadTimes.moving) {
      loadTimes.moving = performance.now();
      seen(loadTimes.moving);
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-state'] });
  let placeholder = false;  // seen on the picture's place before the first paint's entry came
  new MutationObserver(() => {
    const screen = document.getElementById('screen');
    if (screen && !document.body?.dataset.state && getComputedStyle(screen).backgroundImage !== 'none') placeholder = true;
  }).observe(document, { subtree: true, childList: true });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries())
      if (entry.name === 'first-contentful-paint' && placeholder) seen(entry.startTime);
  }).observe({ type: 'paint', buffered: true });
  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    if (args[0] instanceof HTMLImageElement) seen(performance.now());
    return drawImage.apply(this, args);
  };
}

const networks = {
  'every request 400 ms late': async (context) => {
    await context.route('**/*', async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 400));
      await route.continue();
    });
  },
  '2 s latency, 50 KB/s': async (context, page) => {
    const session = await context.newCDPSession(page);
    await session.send('Network.enable');
    await session.send('Network.emulateNetworkConditions',
                       { offline: false, latency: 2000, downloadThroughput: 50 * 1024, uploadThroughput: 50 * 1024 });
  },
};

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

const browser = await launchChromium();
try {
  for (const dir of dirs) {
    const server = await serve(path.resolve(dir));
    const url = `http://127.0.0.1:${server.address().port}/`;
    for (const [network, slow] of Object.entries(networks)) {
      const moving = [], picture = [];
      for (let run = 0; run < RUNS; run++) {
        const context = await browser.newContext();
        await context.addInitScript(watchPage);
        const page = await context.newPage();
        await slow(context, page);
        await page.goto(url);
        await page.waitForFunction(() => loadTimes.moving, null, { timeout: 60000 });
        await page.waitForTimeout(100);  // the paint entries, delivered late
        const times = await page.evaluate(() => loadTimes);
        moving.push(times.moving);
        picture.push(times.picture);
        await context.close();
      }
      console.log(`${dir}, ${network}: a picture at ${(median(picture) / 1000).toFixed(2)} s, ` +
                  `moving at ${(median(moving) / 1000).toFixed(2)} s (medians of ${RUNS})`);
    }
    server.close();
  }
} finally {
  await browser.close();
}
