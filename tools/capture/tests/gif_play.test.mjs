// SPDX-License-Identifier: MIT
// demo-capture's GIF played in a real headless Chromium (Debian's), driven
// by the web page tests' playwright-core: at each --fps an <img> plays the
// GIF while the browser's screencast records the page as PNG pictures, each
// with the time it was composited, and every picture is named by the PNG
// frame of the same run that has its pixels. (A canvas cannot sample it:
// drawImage of an animated image draws its first frame.) Which frame shows
// at which moment, against the frames' true times (frame i at i / fps): the
// GIF plays at the demo's speed, every frame at its own time, and shows
// only the frames it keeps, whatever the frame rate. It prints that as a
// table over the rates.
//
//   DEMO_CAPTURE=build-test/tools/capture/demo-capture \
//       node tools/capture/tests/gif_play.test.mjs
//
// The files are handed to the browser by Playwright's routing, from an
// origin of their own, so that the canvas may read them back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

// Chromium as the web page's test runs it (make test runs npm ci in web/).
import { launchChromium } from '../../../web/tests/chromium.mjs';
import { requiredEnv } from '../../../web/tests/env.mjs';

const CAPTURE = requiredEnv('DEMO_CAPTURE');
const SUITE_TIMEOUT = { timeout: 120000 };  // a hang fails the suite, and the hooks still clean up

// 3 s of the demo, played for 2.5 s, before it loops; 10 and 50 fps keep
// every frame, 60 every second, 144 every third.
const RATES = [10, 50, 60, 144];
const SECONDS = 3;
const PLAY_MS = 2500;
const ORIGIN = 'http://gif.test/';
// How far apart from their true times the pictures may be shown, beyond a
// kept frame's own length: the GIF's times rounded to hundredths, the
// screen's frames 1/60 s apart, and a busy machine.
const LAG_SLACK = 0.05;  // s
const SPEED_SLACK = 0.03;  // demo seconds a second, off 1

const TYPES = { '.gif': 'image/gif', '.png': 'image/png', '.html': 'text/html' };

// The GIF keeps every k-th frame, k = ceil(fps / 50).
const stepOf = (fps) => Math.ceil(fps / 50);

describe('demo-capture --gif in Chromium', SUITE_TIMEOUT, () => {
  let dir, browser, page, cdp;
  const rows = [];

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gif-play-'));
    fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><title>GIFs</title><body style="margin: 0"></body>');
    for (const fps of RATES)
      execFileSync(CAPTURE, ['--seconds', String(SECONDS), '--fps', String(fps),
                             '--gif', path.join(dir, `${fps}.gif`), path.join(dir, String(fps))]);
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 320, height: 240 } });
    await page.route(`${ORIGIN}**`, (route) => {
      const name = new URL(route.request().url()).pathname.slice(1);
      const file = path.join(dir, name);
      if (name.includes('..') || !fs.existsSync(file))
        return route.fulfill({ status: 404 });
      return route.fulfill({ path: file, contentType: TYPES[path.extname(name)] });
    });
    await page.goto(`${ORIGIN}index.html`);
    // FNV-1a over the RGBA words of a picture, drawn at its own size.
    await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      const context = canvas.getContext('2d', { willReadFrequently: true });
      window.pictureHash = (picture) => {
        canvas.width = picture.width;
        canvas.height = picture.height;
        context.drawImage(picture, 0, 0);
        const words = new Uint32Array(context.getImageData(0, 0, canvas.width, canvas.height).data.buffer);
        let h = 0x811c9dc5;
        for (let w = 0; w < words.length; ++w)
          h = Math.imul(h ^ words[w], 0x01000193) >>> 0;
        return h;
      };
    });
    cdp = await page.context().newCDPSession(page);
  });

  after(async () => {
    await browser?.close();
    if (dir)
      fs.rmSync(dir, { recursive: true, force: true });
    if (!rows.length)
      return;
    // Which frame shows at which moment from the GIF's first picture on,
    // with its true time; then each rate's figures.
    const cell = (r, m) => {
      const s = r.shown.filter((x) => x.at <= m + 1e-6).pop();
      return `${s.frame} (${(s.frame / r.fps).toFixed(3)} s)`;
    };
    console.log(`\n| moment | ${rows.map((r) => `${r.fps} fps`).join(' | ')} |`);
    console.log(`|---|${rows.map(() => '---|').join('')}`);
    for (let m = 0; m <= PLAY_MS / 1000 - 0.5; m += 0.25)
      console.log(`| ${m.toFixed(2)} s | ${rows.map((r) => cell(r, m)).join(' | ')} |`);
    console.log('\n| --fps | k | GIF frames a second | pictures recorded | frames among them | ' +
                'demo seconds a second | lag spread | allowed |');
    console.log('|---|---|---|---|---|---|---|---|');
    for (const r of rows)
      console.log(`| ${r.fps} | ${r.k} | ${+(r.fps / r.k).toFixed(2)} | ${r.pictures} | ${r.seen} | ` +
                  `${r.speed.toFixed(3)} | ${(r.spread * 1000).toFixed(0)} ms | ` +
                  `${((r.k / r.fps + LAG_SLACK) * 1000).toFixed(0)} ms |`);
  });

  for (const fps of RATES) {
    test(`${fps} fps plays at the demo's speed, each frame at its own time`, async (t) => {
      const frames = Math.ceil(SECONDS * fps), k = stepOf(fps);
      const names = Array.from({ length: frames }, (_, i) => `${fps}/frame-${String(i).padStart(6, '0')}.png`);
      // The PNG frames' hashes, then the GIF put on the page and what the
      // page shows recorded until PLAY_MS after, then the recording's hashes.
      await page.evaluate(async (names) => {
        const pictures = await Promise.all(names.map(async (name) =>
          createImageBitmap(await (await fetch(name)).blob())));
        window.frameHashes = pictures.map(window.pictureHash);
        // The last GIF off the page, and the page painted so, before the recording.
        document.body.replaceChildren();
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      }, names);
      const recorded = [];  // [moment in s, PNG of the page in base64]
      const onFrame = (f) => {
        recorded.push([f.metadata.timestamp, f.data]);
        cdp.send('Page.screencastFrameAck', { sessionId: f.sessionId }).catch(() => {});
      };
      cdp.on('Page.screencastFrame', onFrame);
      await cdp.send('Page.startScreencast', { format: 'png' });
      await page.evaluate(async (gif) => {
        const img = new Image();
        img.src = gif;
        await img.decode();
        document.body.replaceChildren(img);
      }, `${fps}.gif`);
      await new Promise((resolve) => setTimeout(resolve, PLAY_MS));
      await cdp.send('Page.stopScreencast');
      cdp.off('Page.screencastFrame', onFrame);
      const played = {
        frameHashes: await page.evaluate(() => window.frameHashes),
        samples: await page.evaluate(async (recorded) => Promise.all(recorded.map(async ([at, png]) =>
          [at, window.pictureHash(await createImageBitmap(await (await fetch(`data:image/png;base64,${png}`)).blob()))])),
        recorded),
      };

      // Each picture as the frame that has its pixels: two frames in a row
      // may be the same picture, so the first such from the one shown last
      // on, one that the GIF keeps if there is one.
      const byHash = new Map();
      played.frameHashes.forEach((h, i) => byHash.set(h, [...(byHash.get(h) || []), i]));
      // From the GIF's first showing on (before it, the empty page).
      const start = played.samples.findIndex(([, h]) => byHash.has(h));
      assert.ok(start >= 0, `none of ${played.samples.length} pictures recorded is a frame of the capture`);
      let last = 0;
      const seenFrames = played.samples.slice(start).map(([at, h]) => {
        const candidates = byHash.get(h);
        assert.ok(candidates, `at ${at} s a picture that is no frame of the capture`);
        last = candidates.find((i) => i >= last && i % k === 0) ?? candidates.find((i) => i >= last) ??
               candidates[candidates.length - 1];
        return { at, frame: last };
      });
      assert.equal(seenFrames[0].frame, 0, 'the GIF does not begin with frame 0');
      const span = seenFrames[seenFrames.length - 1].at - seenFrames[0].at;
      assert.ok(seenFrames.length >= 10 && span >= 1.5,
                `only ${seenFrames.length} pictures recorded, over ${span.toFixed(3)} s`);

      // How far each picture is behind its frame's true time, from an
      // unknown start: within one kept frame's length and the slack of
      // each other, all along.
      const lags = seenFrames.map((s) => s.at - s.frame / fps);
      const minLag = Math.min(...lags), maxLag = Math.max(...lags);
      // The speed: the least-squares slope of the true time over the moment.
      const n = seenFrames.length;
      const mt = seenFrames.reduce((a, s) => a + s.at, 0) / n;
      const mf = seenFrames.reduce((a, s) => a + s.frame / fps, 0) / n;
      let sxy = 0, sxx = 0;
      for (const s of seenFrames) {
        sxy += (s.at - mt) * (s.frame / fps - mf);
        sxx += (s.at - mt) ** 2;
      }
      const speed = sxy / sxx;
      const seen = new Set(seenFrames.map((s) => s.frame)).size;
      const t0 = seenFrames[0].at;
      rows.push({ fps, k, pictures: n, seen, speed, spread: maxLag - minLag,
                  shown: seenFrames.map((s) => ({ at: s.at - t0, frame: s.frame })) });
      t.diagnostic(`${n} pictures, ${seen} frames; ${speed.toFixed(3)} demo seconds a second; shown ` +
                   `${((maxLag - minLag) * 1000).toFixed(0)} ms apart from their true times at most`);
      assert.ok(Math.abs(speed - 1) <= SPEED_SLACK, `${speed.toFixed(3)} demo seconds a second`);
      assert.ok(maxLag - minLag <= k / fps + LAG_SLACK,
                `shown ${((maxLag - minLag) * 1000).toFixed(0)} ms apart from their true times, more than ` +
                `a kept frame (${(k / fps * 1000).toFixed(0)} ms) and ${LAG_SLACK * 1000} ms`);
      const extra = seenFrames.filter((s) => s.frame % k !== 0).map((s) => s.frame);
      assert.deepEqual(extra, [], `frames shown that the GIF should leave out (k = ${k})`);
    });
  }
});
