// SPDX-License-Identifier: MIT
// demo-capture's GIF played in real browsers, Debian's Chromium, Firefox
// ESR and WebKitGTK: at each --fps an <img> plays the GIF while the page is
// recorded as pictures, each with the moment it was taken, and every
// picture is named by the PNG frame of the same run that has its pixels
// (both decoded here, compared whole). (A canvas cannot sample it:
// drawImage of an animated image draws its first frame, in all three.)
// Chromium's screencast gives each picture the time it was composited;
// Firefox is asked for screenshots through its driver, and WebKitGTK's
// window is taken from its X server (xwd), one after another, each timed
// from its request. Which frame shows at which moment, against the
// frames' true times (frame i at i / fps): the GIF begins with frame 0 and
// shows only the frames it keeps, and plays at the demo's speed, every
// frame at its own time, whatever the frame rate. It prints that as a
// table over the rates, for each engine.
//
//   DEMO_CAPTURE=build-test/tools/capture/demo-capture \
//       node tools/capture/tests/gif_play.test.mjs [chromium] [firefox] [webkit]
//
// The files are served from 127.0.0.1 by the test itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

// The browsers as the web page's tests open them (make test runs npm ci in web/).
import { launchChromium } from '../../../web/tests/chromium.mjs';
import { openEngine } from '../../../web/tests/engines.mjs';
import { decodePng } from '../../../web/tests/frames.mjs';
import { requiredEnv } from '../../../web/tests/env.mjs';
import { decodeXwd, takeXwd, windowOf } from './x_window.mjs';

const CAPTURE = requiredEnv('DEMO_CAPTURE');
const SUITE_TIMEOUT = { timeout: 150000 };  // a hang fails the suite, and the hooks still clean up

// 3 s of the demo, played for 2.5 s, before it loops; 10 and 50 fps keep
// every frame, 60 every second, 144 every third.
const RATES = [10, 50, 60, 144];
const SECONDS = 3;
const PLAY_MS = 2500;
// How far apart from their true times the pictures may be shown, beyond a
// kept frame's own length: the GIF's times rounded to hundredths, the
// screen's frames 1/60 s apart, a screenshot's own time, and a busy machine.
const LAG_SLACK = 0.05;  // s
const SPEED_SLACK = 0.03;  // demo seconds a second, off 1

const TYPES = { '.gif': 'image/gif', '.png': 'image/png', '.html': 'text/html' };

// The GIF keeps every k-th frame, k = ceil(fps / 50).
const stepOf = (fps) => Math.ceil(fps / 50);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// In the page: the GIF shown alone at the top left, as a page shows one
// (loaded there, not decoded ahead), until it has loaded. A block: as a
// line's content it would leave room below it, and WebKitGTK would show a
// scroll bar over it.
async function showGif(gif) {
  const img = new Image();
  img.style.display = 'block';
  const loaded = new Promise((resolve, reject) => {
    img.onload = resolve;
    img.onerror = () => reject(new Error(`${gif} did not load`));
  });
  img.src = gif;
  document.body.replaceChildren(img);
  await loaded;
}

// In the page: the page emptied, and painted so.
async function emptyPage() {
  document.body.replaceChildren();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

// Each engine's recorder: open() gives record(gif), which empties the
// page, shows the GIF and returns { shown, pictures: [[moment in s, picture]] }
// over PLAY_MS, `shown` the moment the GIF was put on the page (null where
// the recording begins before it, the empty page first). `timingTodo`:
// the rates whose timing an engine's own fault fails, with the fault.
const ENGINES = [
  // The screencast: every picture composited, with the compositor's time.
  { name: 'chromium', async open(url) {
    const browser = await launchChromium();
    const page = await browser.newPage({ viewport: { width: 320, height: 240 } });
    await page.goto(url);
    const cdp = await page.context().newCDPSession(page);
    return {
      async record(gif) {
        await page.evaluate(emptyPage);
        const pictures = [];
        const onFrame = (f) => {
          pictures.push([f.metadata.timestamp, Buffer.from(f.data, 'base64')]);
          cdp.send('Page.screencastFrameAck', { sessionId: f.sessionId }).catch(() => {});
        };
        cdp.on('Page.screencastFrame', onFrame);
        await cdp.send('Page.startScreencast', { format: 'png' });
        await page.evaluate(showGif, gif);
        await sleep(PLAY_MS);
        await cdp.send('Page.stopScreencast');
        cdp.off('Page.screencastFrame', onFrame);
        return { shown: null, pictures: pictures.map(([at, png]) => [at, decodePng(png)]) };
      },
      close: () => browser.close(),
    };
  } },
  // Screenshots of the viewport through the driver, one after another
  // (10 to 50 ms each), each at its request.
  { name: 'firefox', async open(url) {
    const engine = await openEngine('firefox');
    const tab = await engine.open({ width: 320, height: 240 });
    await tab.goto(url);
    return {
      async record(gif) {
        await tab.run(emptyPage);
        await tab.run(showGif, gif);
        const shown = performance.now() / 1000;
        const pictures = [];
        while (performance.now() / 1000 - shown < PLAY_MS / 1000) {
          const at = performance.now() / 1000;
          pictures.push([at, await tab.screenshot()]);
        }
        return { shown, pictures: pictures.map(([at, png]) => [at, decodePng(png)]) };
      },
      close: () => engine.close(),
    };
  } },
  // The browser's window as its X server shows it (xwd, about 5 ms each),
  // one after another, each at its request: the driver's own screenshots
  // are painted anew by the page's thread, and delay the GIF's frames.
  { name: 'webkit', timingTodo: {
    10: 'WebKitGTK 2.50: in about half the runs frame 0 reaches the screen 70 to 100 ms after the GIF\'s clock ' +
        'started, frame 1 20 to 30 ms after it (shown 110 to 146 ms apart of the 150 allowed under load; 195 ' +
        'when the GIF was decoded ahead)',
  }, async open(url) {
    const engine = await openEngine('webkit');
    const tab = await engine.open({ width: 320, height: 240 });
    await tab.goto(url);
    const window = await windowOf(engine.display, 'MiniBrowser');
    return {
      async record(gif) {
        await tab.run(emptyPage);
        await tab.run(showGif, gif);
        const shown = performance.now() / 1000;
        const taken = [];
        while (performance.now() / 1000 - shown < PLAY_MS / 1000) {
          const at = performance.now() / 1000;
          taken.push([at, await takeXwd(engine.display, window)]);
        }
        return { shown, pictures: taken.map(([at, xwd]) => [at, viewportOf(decodeXwd(xwd))]) };
      },
      close: () => engine.close(),
    };
  } },
];

const chosen = process.argv.slice(2);
const engines = chosen.length ? ENGINES.filter((e) => chosen.includes(e.name)) : ENGINES;
assert.ok(engines.length === (chosen.length || ENGINES.length),
          `engines: ${ENGINES.map((e) => e.name).join(', ')}`);

// The pixels of a picture, whole, as one digest; its size beside.
function digestOf({ width, height, rgba }) {
  return { size: `${width} x ${height}`, digest: crypto.createHash('sha256').update(rgba).digest('hex') };
}

// The 320 x 240 viewport at the foot of a window's picture (MiniBrowser's
// toolbar above it).
function viewportOf({ width, height, rgba }) {
  assert.ok(width === 320 && height >= 240, `a window of ${width} x ${height}`);
  return { width: 320, height: 240, rgba: rgba.subarray((height - 240) * width * 4) };
}

// The GIFs and their PNG frames, from one run a rate, served.
let dir, server, url;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gif-play-'));
  fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><title>GIFs</title><body style="margin: 0"></body>');
  for (const fps of RATES)
    execFileSync(CAPTURE, ['--seconds', String(SECONDS), '--fps', String(fps),
                           '--gif', path.join(dir, `${fps}.gif`), path.join(dir, String(fps))]);
  server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://x').pathname.slice(1) || 'index.html';
    const file = path.join(dir, name);
    if (name.includes('..') || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  url = `http://127.0.0.1:${server.address().port}/`;
});

after(() => {
  server?.close();
  if (dir)
    fs.rmSync(dir, { recursive: true, force: true });
});

for (const { name, open, timingTodo = {} } of engines) describe(`demo-capture --gif in ${name}`, SUITE_TIMEOUT, () => {
  let recorder;
  const rows = [];

  before(async () => {
    recorder = await open(url);
  });

  after(async () => {
    await recorder?.close();
    if (!rows.length)
      return;
    // Which frame shows at which moment from the GIF's first picture on,
    // with its true time; then each rate's figures.
    const cell = (r, m) => {
      const s = r.shown.filter((x) => x.at <= m + 1e-6).pop();
      return `${s.frame} (${(s.frame / r.fps).toFixed(3)} s)`;
    };
    console.log(`\n${name}:\n\n| moment | ${rows.map((r) => `${r.fps} fps`).join(' | ')} |`);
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

  // Each rate recorded once, for both of its tests: the pictures as frames.
  const played = new Map();
  const playedAt = (fps) => {
    if (!played.has(fps))
      played.set(fps, play(fps));
    return played.get(fps);
  };

  async function play(fps) {
    const frames = Math.ceil(SECONDS * fps), k = stepOf(fps);
    // The PNG frames' pixels, then what the page shows recorded as it plays the GIF.
    const frameDigests = Array.from({ length: frames }, (_, i) => digestOf(decodePng(
      fs.readFileSync(path.join(dir, String(fps), `frame-${String(i).padStart(6, '0')}.png`)))).digest);
    const { shown, pictures } = await recorder.record(`${fps}.gif`);
    const samples = pictures.map(([at, picture]) => [at, digestOf(picture)]);

    // Each picture as the frame that has its pixels: two frames in a row
    // may be the same picture, so the first such from the one shown last
    // on, one that the GIF keeps if there is one.
    const byDigest = new Map();
    frameDigests.forEach((h, i) => byDigest.set(h, [...(byDigest.get(h) || []), i]));
    // From the GIF's first showing on (before it, the empty page).
    const start = samples.findIndex(([, p]) => byDigest.has(p.digest));
    assert.ok(start >= 0, `none of ${samples.length} pictures recorded is a frame of the capture ` +
                          `(the first is ${samples[0]?.[1].size})`);
    let last = 0;
    const seenFrames = samples.slice(start).map(([at, p]) => {
      const candidates = byDigest.get(p.digest);
      assert.ok(candidates, `at ${at} s a picture (${p.size}) that is no frame of the capture`);
      last = candidates.find((i) => i >= last && i % k === 0) ?? candidates.find((i) => i >= last) ??
             candidates[candidates.length - 1];
      return { at, frame: last };
    });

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
    const row = { fps, k, pictures: n, seen, speed, spread: maxLag - minLag, shownAt: shown, seenFrames,
                  shown: seenFrames.map((s) => ({ at: s.at - t0, frame: s.frame })) };
    rows.push(row);
    return row;
  }

  for (const fps of RATES) {
    test(`${fps} fps shows frame 0 first, then only the frames it keeps`, async (t) => {
      const { k, seenFrames, shownAt, pictures, seen } = await playedAt(fps);
      t.diagnostic(`${pictures} pictures, ${seen} frames`);
      const first = seenFrames[0];
      if (shownAt === null) {
        assert.equal(first.frame, 0, 'the GIF does not begin with frame 0');
      } else {
        // The first picture taken after the GIF was put on the page: no
        // later a frame than the time since then allows.
        assert.ok(first.frame / fps <= first.at - shownAt + LAG_SLACK,
                  `frame ${first.frame} shown ${((first.at - shownAt) * 1000).toFixed(0)} ms after the GIF ` +
                  'was put on the page');
      }
      const extra = seenFrames.filter((s) => s.frame % k !== 0).map((s) => s.frame);
      assert.deepEqual(extra, [], `frames shown that the GIF should leave out (k = ${k})`);
    });

    test(`${fps} fps plays at the demo's speed, each frame at its own time`, { todo: timingTodo[fps] }, async (t) => {
      const { k, seenFrames, pictures, seen, speed, spread } = await playedAt(fps);
      t.diagnostic(`${pictures} pictures, ${seen} frames; ${speed.toFixed(3)} demo seconds a second; shown ` +
                   `${(spread * 1000).toFixed(0)} ms apart from their true times at most`);
      const span = seenFrames[seenFrames.length - 1].at - seenFrames[0].at;
      assert.ok(seenFrames.length >= 10 && span >= 1.5,
                `only ${seenFrames.length} pictures recorded, over ${span.toFixed(3)} s`);
      assert.ok(Math.abs(speed - 1) <= SPEED_SLACK, `${speed.toFixed(3)} demo seconds a second`);
      assert.ok(spread <= k / fps + LAG_SLACK,
                `shown ${(spread * 1000).toFixed(0)} ms apart from their true times, more than ` +
                `a kept frame (${(k / fps * 1000).toFixed(0)} ms) and ${LAG_SLACK * 1000} ms`);
    });
  }
});
