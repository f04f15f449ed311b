// SPDX-License-Identifier: MIT
// The built web page in a real headless Chromium (Debian's), driven by
// Playwright, as its visitors meet it: the picture equals the native
// library's frame byte for byte and fills whole blocks of device pixels at
// every ratio, the sound handed to Web Audio equals the synthesizer's
// samples from the first one and survives a suspension and a hidden tab,
// Play again and an address's #t= start both exactly where they say, every
// control stays inside the window at every size, ratio and motion setting,
// each load failure is one sentence for the visitor (the detail in the
// console) and no exception, the controls work by click, tap and keyboard,
// and the keys of the browser stay the browser's.
//
//   DEMO_WEB_DIR=build-web DEMO_WEB_EXPECTED=build-test/web/web_expected \
//       node web/tests/page.test.mjs
//
// The page is served from DEMO_WEB_DIR on 127.0.0.1 by the test itself;
// DEMO_WEB_EXPECTED is the native tool that computes what the page must
// show and play.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

import { launchChromium } from './chromium.mjs';
import {
  HEIGHT, WIDTH, assertSameFrame, blockErrors, decodePng, expectedFrames as framesOf, expectedSamples as samplesOf,
  frameCanvasBase64, recordSound,
} from './frames.mjs';
import { requiredEnv } from './env.mjs';

const WEB_DIR = path.resolve(requiredEnv('DEMO_WEB_DIR'));
const EXPECTED_TOOL = requiredEnv('DEMO_WEB_EXPECTED');
const PAGE_FILES = ['index.html', 'demo.js', 'demo.wasm', 'icon.png', 'preview.png', 'manifest.webmanifest', 'sw.js',
                    'icon-192.png', 'icon-512.png', 'icon-192-maskable.png', 'icon-512-maskable.png'];
const SUITE_TIMEOUT = { timeout: 120000 };  // a hang fails the suite, and the hooks still clean up
const CODE_BUDGET = 32 * 1024;  // index.html, demo.js and demo.wasm together, compressed with gzip -9

const SAMPLE_RATE = 11025;
const BLOCK = 4096;        // samples in each buffer the page queues
const SOUND_BLOCKS = 8;    // buffers compared with the synthesizer
const ENDED_LINE = 'ended \u00b7 Play again starts it anew';
const START_LINE = 'click for sound \u00b7 any key ends';
const SOUND_ON_LINE = 'sound on \u00b7 any key ends';
const NEEDS = 'Chrome or Edge 91, Firefox 89, Safari 16.4 or a later version';
const IDLE_MS = 3000;      // controls over the picture hide after this long untouched
// Where scripts are off in the browser or in a sandboxed frame.
const NO_SCRIPT = 'This demo needs JavaScript, which is off here. Switch it on for this page and reload it, or, where another ' +
                  'site shows the page in a frame, open the page on its own.';

// The page's clock starts, paused, at LOAD_TIME: the page's timer counts
// from there, so a jump to LOAD_TIME + t draws the frame for ticks = t. The
// values are increasing, since the clock cannot go back; the last is past
// 2^31 ms, where the 32-bit timer reads negative.
const LOAD_TIME = Date.UTC(2026, 0, 1);
const PICTURE_TICKS = [40, 3000, 12345, 40017, 100000, 2147483648 + 500];

// The 32-bit signed value that the timer's milliseconds are stored as.
function asTicks(ms) {
  return ms | 0;
}

const expectedFrames = (values) => framesOf(EXPECTED_TOOL, values);
const expectedSamples = (count, from = 0) => samplesOf(EXPECTED_TOOL, count, from);

// The music's sample at `ms` milliseconds after the moment `seconds` (a
// decimal string): floor((seconds + ms / 1000) * 11025), the piece starting
// over every 2^31 samples.
function sampleAfter(seconds, ms) {
  const [whole, fraction = ''] = seconds.split('.');
  const den = 10n ** BigInt(fraction.length);
  const num = BigInt(whole + fraction) * 1000n + BigInt(ms) * den;
  return Number(num * BigInt(SAMPLE_RATE) / (den * 1000n) % 2n ** 31n);
}

// A static server for the page's folder alone, on a free loopback port;
// records every path asked for.
function serveFolder(dir) {
  const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png',
    '.webmanifest': 'application/manifest+json',
  };
  const requested = [];
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    requested.push(name);
    const file = path.join(dir, name.endsWith('/') ? name + 'index.html' : name);
    if (!file.startsWith(dir + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream', 'content-length': data.length });
      res.end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({ server, requested, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}

// Every console error or warning and every uncaught exception of a page;
// a resource that the test itself made fail may be reported, and so may
// the lines that match `expected` (which are kept in problems.expected).
function watchConsole(page, { failedLoads = false, expected = null } = {}) {
  const problems = [];
  Object.defineProperty(problems, 'expected', { value: [] });
  page.on('console', (message) => {
    if (failedLoads && /^Failed to load resource/.test(message.text()))
      return;
    if (expected && expected.test(message.text())) {
      problems.expected.push(message.text());
      return;
    }
    if (message.type() === 'error' || message.type() === 'warning')
      problems.push(`${message.type()}: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`exception: ${error.message}`));
  return problems;
}

function line(page) {
  return page.textContent('#line');
}

async function waitForLine(page, text) {
  await page.waitForFunction((want) => document.getElementById('line').textContent === want, text);
}


// Records, beside recordSound's, what the page asks of demo.wasm: each
// web_seek (the sample, and how many frames and blocks came before it),
// the first sample of each block that web_samples returns, and each frame's
// timer value with the sound's context time then (null while it does not
// run), so that a test can tell how far apart picture and music are.
function recordTimeline() {
  const record = { seeks: [], blocks: [], frames: [] };
  window.timelineRecord = record;
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async (...args) => {
    const { module, instance } = await instantiate.apply(WebAssembly, args);
    const own = instance.exports;
    let next = 0;
    const exports = {
      ...own,
      web_seek: (sample) => {
        record.seeks.push({ sample, frames: record.frames.length, blocks: record.blocks.length });
        next = sample;
        return own.web_seek(sample);
      },
      web_samples: () => {
        record.blocks.push(next);
        next += own.web_sound_block();
        return own.web_samples();
      },
      web_frame: (ticks) => {
        const context = window.soundRecord?.contexts.at(-1)?.context;
        record.frames.push({ ticks, time: context?.state === 'running' ? context.currentTime : null });
        return own.web_frame(ticks);
      },
    };
    return { module, instance: { exports } };
  };
}

// How far the picture is ahead of the music (ms) at each frame drawn while
// the music played: the frame's timer value against the sample that the
// context was playing then, by the blocks queued since the last seek.
async function pictureAheadOfMusic(page) {
  const { seeks, blocks, frames, starts } = await page.evaluate(() => ({ ...timelineRecord, starts: soundRecord.starts.map((s) => s.when) }));
  const ahead = [];
  for (const [f, { ticks, time }] of frames.entries()) {
    const seek = seeks.findLast((s) => s.frames <= f);
    if (time === null || !seek) continue;
    let playing = -1;
    for (let b = seek.blocks; b < blocks.length && starts[b] <= time; b++) playing = b;
    if (playing < 0) continue;  // its first block not yet begun
    ahead.push(ticks - (blocks[playing] + (time - starts[playing]) * SAMPLE_RATE) * 1000 / SAMPLE_RATE);
  }
  return ahead;
}

// The tab as hidden or shown, as a browser reports it.
async function setVisibility(page, visibility) {
  await page.evaluate((value) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value === 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  }, visibility);
}

// A new page of the context with the demo loaded and started, and the list
// of its console problems.
async function openDemo(context) {
  const page = await context.newPage();
  const problems = watchConsole(page);
  await page.goto(site.url);
  await waitForStart(page);
  return { page, problems };
}

function waitForStart(page) {
  return page.waitForFunction(() => ['running', 'still'].includes(document.body.dataset.state));
}

// The frame's canvas (320 x 240, which the page draws enlarged on the
// screen canvas) as RGBA bytes. Chrome's warning about readbacks must stay
// a sign of the page reading its canvas back, hence the copy.
async function canvasBytes(page) {
  const base64 = await page.evaluate(frameCanvasBase64);
  return Buffer.from(base64, 'base64');
}

// The page's screenshot shows `expected` in sharp blocks at the largest
// whole scale that the viewport holds; returns the scale.
async function assertSharp(page, ratio, expected) {
  const shot = decodePng(await page.screenshot());
  const { screen, width, height } = await boxes(page);
  assert.deepEqual([shot.width, shot.height], [Math.round(width * ratio), Math.round(height * ratio)]);
  // Where the box lands in device pixels, to within one: at fractional
  // ratios its CSS rectangle is rounded to the engine's layout units.
  const left = Math.round(screen.left * ratio), top = Math.round(screen.top * ratio);
  const scale = Math.round(screen.width * ratio / WIDTH - 0.45);
  assert.ok(scale >= 1);
  assert.ok(WIDTH * (scale + 1) > shot.width || HEIGHT * (scale + 1) > shot.height, `scale ${scale} is not the largest`);
  let best = null;
  for (const [dx, dy] of [[0, 0], [-1, 0], [1, 0], [0, -1], [0, 1], [-1, -1], [1, 1], [-1, 1], [1, -1]]) {
    const got = { ...blockErrors(shot, left + dx, top + dy, scale, expected), at: [left + dx, top + dy] };
    if (!best || got.wrong < best.wrong) best = got;
    if (!got.wrong) break;
  }
  const { wrong, first, at } = best;
  assert.equal(wrong, 0, `${wrong} device pixels differ from ${scale} x ${scale} blocks at (${at}); ${first}`);
  return scale;
}

// Controls laid over the picture, once hidden after a while untouched (the
// page's clock run on past IDLE_MS).
async function idleOut(page) {
  await page.clock.runFor(IDLE_MS + 100);
  await page.waitForFunction(() => getComputedStyle(document.getElementById('bar')).opacity === '0');
}

function boxes(page) {
  return page.evaluate(() => {
    const box = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    };
    return { screen: box('screen'), bar: box('bar'), line: box('line'), width: innerWidth, height: innerHeight };
  });
}

function inside(inner, width, height) {
  return inner.left >= 0 && inner.top >= 0 && inner.right <= width + 0.01 && inner.bottom <= height + 0.01;
}

function overlap(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

let site;
let browser;

before(async () => {
  for (const name of PAGE_FILES)
    assert.ok(fs.existsSync(path.join(WEB_DIR, name)), `${WEB_DIR} has no ${name}: run make web`);
  site = await serveFolder(WEB_DIR);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (site ? site.server.close(resolve) : resolve()));
});

describe('the page under a controlled clock', SUITE_TIMEOUT, () => {
  let context;
  let page;
  let problems;
  let clock = LOAD_TIME;  // where the page's clock stands

  // Moves the page's clock on to LOAD_TIME + ms and stops it there; the
  // frame due in between runs at that time.
  async function jumpTo(ms) {
    clock = LOAD_TIME + ms;
    await page.clock.pauseAt(clock);
  }

  before(async () => {
    context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
    await context.clock.install({ time: LOAD_TIME });
    await context.clock.pauseAt(LOAD_TIME);
    ({ page, problems } = await openDemo(context));
  });

  after(async () => {
    await context?.close();
  });

  test('the canvas is shown at a whole scale that fits, with sharp pixels, on black', async () => {
    const look = await page.evaluate(() => {
      const canvas = document.getElementById('frame');
      const screen = document.getElementById('screen');
      const box = screen.getBoundingClientRect();
      return {
        width: canvas.width, height: canvas.height, shownWidth: box.width, shownHeight: box.height,
        rendering: getComputedStyle(screen).imageRendering,
        background: getComputedStyle(document.body).backgroundColor,
        line: document.getElementById('line').textContent,
      };
    });
    // 1000 x 800: three times 320 x 240 leaves room for the bar, four does not fit.
    assert.deepEqual(look, {
      width: WIDTH, height: HEIGHT, shownWidth: 3 * WIDTH, shownHeight: 3 * HEIGHT,
      rendering: 'pixelated', background: 'rgb(0, 0, 0)', line: START_LINE,
    });
  });

  test('each frame equals the native frame with its own palette', async () => {
    const expected = expectedFrames(PICTURE_TICKS.map(asTicks));
    for (const [i, ms] of PICTURE_TICKS.entries()) {
      await jumpTo(ms);
      assertSameFrame(await canvasBytes(page), expected[i], `ticks ${asTicks(ms)}`);
    }
  });

  test('mouse motion, a click and a key release leave it running', async () => {
    const box = await page.locator('#screen').boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 5 });
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.up('b');
    let ms = clock - LOAD_TIME;
    for (let i = 0; i < 30; i++) {
      ms += 17;
      await jumpTo(ms);
    }
    ms += 1000;
    await jumpTo(ms);
    assertSameFrame(await canvasBytes(page), expectedFrames([asTicks(ms)])[0], `ticks ${asTicks(ms)} after the events`);
    assert.equal(await line(page), SOUND_ON_LINE);  // the click started the sound
  });

  test('a key press ends it: the last frame stays and the line says so', async () => {
    const last = await canvasBytes(page);
    await page.keyboard.press('a');
    let ms = clock - LOAD_TIME;
    ms += 17;
    await jumpTo(ms);
    assert.equal(await line(page), ENDED_LINE);
    for (const step of [17, 1000, 60000]) {
      ms += step;
      await jumpTo(ms);
      assertSameFrame(await canvasBytes(page), last, `${ms - LOAD_TIME} ms after the end`);
    }
    assert.deepEqual(problems, []);
  });

  test('Play again, which has the focus after the end, starts the picture from its start', async () => {
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.textContent]),
                     ['play', 'Play again']);
    assert.ok(!(await page.getByRole('button', { name: 'End' }).isVisible()));
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sound');
    const ms = clock - LOAD_TIME;
    const expected = expectedFrames([0, 17, 3000]);
    assertSameFrame(await canvasBytes(page), expected[0], 'ticks 0 again');
    await jumpTo(ms + 17);
    assertSameFrame(await canvasBytes(page), expected[1], 'ticks 17 again');
    await jumpTo(ms + 3000);
    assertSameFrame(await canvasBytes(page), expected[2], 'ticks 3000 again');
    assert.ok(await page.getByRole('button', { name: 'End' }).isVisible());
    assert.deepEqual(problems, []);
  });
});

// n buffers of the page's, from the first'th recorded on, equal the
// synthesizer's blocks from sample `from` on, each queued where the one
// before ends.
async function assertMusic(page, n, { first = 0, from = 0 } = {}) {
  const got = await page.evaluate(([at, count]) => {
    const r = soundRecord;
    return {
      buffers: r.buffers.slice(at, at + count).map((b) => ({
        channels: b.numberOfChannels, rate: b.sampleRate, length: b.length,
        samples: Array.from(b.getChannelData(0), (x) => x * 32768),
      })),
      starts: r.starts.slice(at, at + count),
    };
  }, [first, n]);
  assert.equal(got.buffers.length, n, 'buffers queued');
  const expected = expectedSamples(n * BLOCK, from);
  for (const [i, buffer] of got.buffers.entries()) {
    assert.deepEqual([buffer.channels, buffer.rate, buffer.length], [1, SAMPLE_RATE, BLOCK], `buffer ${i}`);
    const want = expected.slice(i * BLOCK, (i + 1) * BLOCK);
    const wrong = buffer.samples.findIndex((s, k) => s !== want[k]);
    assert.equal(wrong, -1, `buffer ${i}, sample ${wrong}: ${buffer.samples[wrong]} instead of ${want[wrong]}`);
  }
  const start = got.starts[0].when;
  for (const [i, queued] of got.starts.entries()) {
    assert.equal(queued.buffer, first + i);
    assert.ok(Math.abs(queued.when - (start + (i * BLOCK) / SAMPLE_RATE)) < 1e-9, `buffer ${i} starts at ${queued.when}`);
  }
}

describe('a link to a moment: #t=SECONDS', SUITE_TIMEOUT, () => {
  // [the address's value, the window's timer then (ms, as its 32-bit
  // count), the music's sample then]
  const moments = [
    ['12.5', 12500, 137812],
    ['1.005', 1005, 11080],
    ['2147483.648', -2147483648, 53687091],  // the timer reads negative, the music has started over
  ];

  // A page at the address, under a clock that stands at LOAD_TIME.
  async function openAt(hash, options = {}) {
    const context = await browser.newContext();
    await context.clock.install({ time: LOAD_TIME });
    await context.clock.pauseAt(LOAD_TIME);
    await context.addInitScript(recordSound);
    const page = await context.newPage();
    const problems = watchConsole(page, options);
    await page.goto(site.url + hash);
    await waitForStart(page);
    return { context, page, problems };
  }

  // The clock run on until the page has queued n buffers.
  async function queued(page, n) {
    for (let ms = 100; await page.evaluate(() => soundRecord.buffers.length) < n; ms += 100) {
      assert.ok(ms < 20000, 'no sound queued');
      await page.clock.pauseAt(LOAD_TIME + 5000 + ms);
    }
  }

  for (const [seconds, ticks, sample] of moments) {
    test(`#t=${seconds}: the frame for ${ticks} ms, the music of 5 s later once clicked then; Play again from 0, off the address`, async () => {
      const { context, page, problems } = await openAt(`#t=${seconds}`);
      try {
        const expected = expectedFrames([ticks, asTicks(ticks + 5000), 0]);
        assertSameFrame(await canvasBytes(page), expected[0], `#t=${seconds}`);
        await page.clock.pauseAt(LOAD_TIME + 5000);
        assertSameFrame(await canvasBytes(page), expected[1], `#t=${seconds}, 5 s on`);
        // The sound joins the picture where it is: at the sample of 5 s on.
        await page.mouse.click(20, 20);
        await queued(page, 3);
        assert.equal(sampleAfter(seconds, 0), sample);
        await assertMusic(page, 3, { from: sampleAfter(seconds, 5000) });
        await page.keyboard.press('q');
        await waitForLine(page, ENDED_LINE);
        const before = await page.evaluate(() => soundRecord.buffers.length);
        await page.getByRole('button', { name: 'Play again' }).click();
        assertSameFrame(await canvasBytes(page), expected[2], 'Play again');
        await queued(page, before + 3);
        await assertMusic(page, 3, { first: before, from: 0 });
        // A reload would start from 0 too.
        assert.equal(await page.evaluate(() => location.href), site.url);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  test('the forms of video sites: 1:30, 1:02:03, 1m30s, 1h2m3s, 90s, npt:', async () => {
    const { context, page, problems } = await openAt('#t=1:30');
    try {
      const [at90, at3723] = expectedFrames([90000, 3723000]);
      assertSameFrame(await canvasBytes(page), at90, '#t=1:30');
      for (const [hash, expected] of [['#t=1:02:03', at3723], ['#t=1m30s', at90], ['#t=1h2m3s', at3723], ['#t=90s', at90],
                                      ['#t=npt:1:02:03', at3723]]) {
        await page.evaluate((to) => new Promise((resolve) => {
          addEventListener('hashchange', resolve, { once: true });
          location.hash = to;
        }), hash);
        assertSameFrame(await canvasBytes(page), expected, hash);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('a changed address starts a run at its moment', async () => {
    const { context, page, problems } = await openAt('#t=3');
    try {
      const expected = expectedFrames([3000, 40017]);
      assertSameFrame(await canvasBytes(page), expected[0], '#t=3');
      // (A listener added after the page's runs after it.)
      await page.evaluate(() => new Promise((resolve) => {
        addEventListener('hashchange', resolve, { once: true });
        location.hash = '#t=40.017';
      }));
      assertSameFrame(await canvasBytes(page), expected[1], '#t=40.017');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  for (const hash of ['#t=-3', '#t=abc', '#t=1e3', '#t=', '#t=1:75']) {
    test(`${hash} is ignored with a line in the console: the demo starts from 0`, async () => {
      const { context, page, problems } = await openAt(hash, { expected: /^demo: / });
      try {
        assertSameFrame(await canvasBytes(page), expectedFrames([0])[0], hash);
        assert.deepEqual(problems, []);
        assert.equal(problems.expected.length, 1);
        assert.match(problems.expected[0], /names no time \(such as #t=90, #t=1:30 or #t=1m30s\)/);
        assert.ok(problems.expected[0].includes(hash));
      } finally {
        await context.close();
      }
    });
  }
});

describe('the sound', SUITE_TIMEOUT, () => {
  let context;
  let page;
  let problems;

  // The first n buffers equal the synthesizer's blocks from where the
  // music joined the picture, and each starts where the one before ends.
  async function assertMusicFromTheStart(n) {
    return assertMusic(page, n, { from: (await seeks())[0].sample });
  }

  function soundState() {
    return page.evaluate(() => ({
      contexts: soundRecord.contexts.length,
      state: soundRecord.contexts[0]?.context.state,
      time: soundRecord.contexts[0]?.context.currentTime,
      buffers: soundRecord.buffers.length,
    }));
  }

  before(async () => {
    context = await browser.newContext();
    await context.addInitScript(recordSound);
    await context.addInitScript(recordTimeline);
    ({ page, problems } = await openDemo(context));
  });

  const seeks = () => page.evaluate(() => timelineRecord.seeks);

  after(async () => {
    await context?.close();
  });

  test('nothing is played before the first click', async () => {
    await page.waitForTimeout(500);
    const made = await page.evaluate(() => [soundRecord.contexts.length, soundRecord.buffers.length]);
    assert.deepEqual(made, [0, 0]);
  });

  test('after a late click the music joins the picture at the sample of its time, back to back', async () => {
    await page.mouse.click(20, 20);
    await page.waitForFunction((n) => soundRecord.buffers.length >= n, SOUND_BLOCKS, { timeout: 30000 });
    const contexts = await page.evaluate(() => soundRecord.contexts.map((c) => ({ asked: c.asked, rate: c.context.sampleRate })));
    assert.deepEqual(contexts, [{ asked: SAMPLE_RATE, rate: SAMPLE_RATE }]);
    // Between the frame before and the frame after, at floor(ms * 11025 / 1000).
    const [seek] = await seeks();
    const ticks = await page.evaluate((f) => timelineRecord.frames.slice(f - 1, f + 1).map((x) => x.ticks), seek.frames);
    assert.ok(ticks[0] > 400, `the picture at ${ticks[0]} ms`);
    assert.ok(Math.floor(ticks[0] * 11.025) <= seek.sample && seek.sample <= Math.floor(ticks[1] * 11.025),
              `sample ${seek.sample} between frames at ${ticks}`);
    await assertMusicFromTheStart(SOUND_BLOCKS);
    assert.equal(await line(page), SOUND_ON_LINE);
  });

  test('a suspended context is resumed', async () => {
    await page.evaluate(() => soundRecord.contexts[0].context.suspend());
    await page.waitForFunction(() => soundRecord.contexts[0].context.state === 'running', null, { timeout: 10000 });
  });

  test('a hidden tab pauses the picture and the music, and shown again both go on from there', async () => {
    const lastTicks = () => page.evaluate(() => timelineRecord.frames.at(-1).ticks);
    await setVisibility(page, 'hidden');
    await page.waitForFunction(() => soundRecord.contexts[0].context.state === 'suspended');
    const paused = await soundState();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const pausedAt = await lastTicks();
    await page.waitForTimeout(600);
    const still = await soundState();
    assert.deepEqual(still, paused, 'nothing moves while hidden');
    assert.equal(await lastTicks(), pausedAt, 'the picture stands while hidden');
    await setVisibility(page, 'visible');
    await page.waitForFunction(() => soundRecord.contexts[0].context.state === 'running');
    await page.waitForFunction((n) => soundRecord.buffers.length > n + 1, paused.buffers, { timeout: 30000 });
    // The queue was never restarted: every buffer so far follows its
    // predecessor in samples and in time.
    await assertMusicFromTheStart((await soundState()).buffers);
    assert.equal((await seeks()).length, 1);
  });

  test('a key press stops the sound', async () => {
    await page.keyboard.press('Enter');
    await waitForLine(page, ENDED_LINE);
    const before = await page.evaluate(() => soundRecord.buffers.length);
    await page.waitForTimeout(500);
    const after = await page.evaluate(() => [soundRecord.buffers.length, soundRecord.contexts[0].context.state]);
    assert.deepEqual(after, [before, 'closed']);
  });

  test('Play again plays the music from its first sample, in a new context', async () => {
    const before = await page.evaluate(() => soundRecord.buffers.length);
    await page.getByRole('button', { name: 'Play again' }).click();
    await page.waitForFunction((n) => soundRecord.buffers.length >= n + 4, before);
    assert.equal(await page.evaluate(() => soundRecord.contexts.length), 2);
    await assertMusic(page, 4, { first: before });
    assert.equal(await line(page), SOUND_ON_LINE);
    await page.keyboard.press('x');
    await waitForLine(page, ENDED_LINE);
  });

  test('reloading starts it again', async () => {
    await page.reload();
    await waitForStart(page);
    assert.equal(await line(page), START_LINE);
    const first = await canvasBytes(page);
    await page.waitForTimeout(200);
    assert.ok(!first.equals(await canvasBytes(page)), 'the picture moves');
    assert.deepEqual(problems, []);
  });
});

describe('loading and its failures', SUITE_TIMEOUT, () => {
  const wasm = () => fs.readFileSync(path.join(WEB_DIR, 'demo.wasm'));
  const notFound = (route) => route.fulfill({ status: 404, body: 'not found' });
  const TELL_OWNER = ' Reload the page, and if this stays so, tell the site\u2019s owner.';
  const TOO_OLD = `This browser is too old for the demo. Open the page in ${NEEDS}.`;
  // A browser without SIMD rejects every module with a SIMD instruction (prefix 0xfd).
  const noSimd = () => {
    const validate = WebAssembly.validate;
    const instantiate = WebAssembly.instantiate;
    const simd = (bytes) => new Uint8Array(bytes.buffer || bytes).includes(0xfd);
    WebAssembly.validate = (bytes) => !simd(bytes) && validate(bytes);
    WebAssembly.instantiate = (bytes, imports) =>
      simd(bytes) ? Promise.reject(new WebAssembly.CompileError('invalid opcode 0xfd')) : instantiate(bytes, imports);
  };
  // Each with the visitor's sentence and the console's detail (none where
  // the browser's own line names the failed load).
  const cases = [
    { what: 'demo.wasm missing', route: ['demo.wasm', notFound],
      line: 'The demo could not be loaded.' + TELL_OWNER, detail: /^demo: demo\.wasm: HTTP 404$/ },
    { what: 'the server gone before demo.wasm', route: ['demo.wasm', (route) => route.abort('connectionrefused')],
      line: 'The demo could not be loaded: there is no connection to its site. Check the connection, then reload the page.',
      detail: /^demo: demo\.wasm: Failed to fetch$/ },
    { what: 'demo.js missing', route: ['demo.js', notFound],
      line: 'The demo\u2019s code could not be loaded.' + TELL_OWNER },
    { what: 'demo.wasm cut short',
      route: ['demo.wasm', (route) => route.fulfill({ contentType: 'application/wasm', body: wasm().subarray(0, 9000) })],
      line: 'The demo\u2019s file arrived damaged.' + TELL_OWNER, detail: /^demo: demo\.wasm: WebAssembly\.instantiate\(\): .+/ },
    { what: 'WebAssembly switched off', init: () => { delete window.WebAssembly; }, early: true,
      line: 'WebAssembly, which the demo needs, is switched off in this browser. Switch it on in the browser\u2019s settings, ' +
            'or ask whoever manages the browser, then reload the page.',
      detail: /^demo: this browser has no WebAssembly object, though it is recent enough to have one/ },
    { what: 'a browser too old for WebAssembly', early: true,
      init: () => { delete window.WebAssembly; delete Promise.allSettled; },
      line: TOO_OLD, detail: /^demo: this browser has no WebAssembly$/ },
    { what: 'a browser too old for WebAssembly SIMD', early: true,
      init: `(${noSimd})(); delete Promise.withResolvers;`,
      line: TOO_OLD, detail: /^demo: this browser’s WebAssembly has no SIMD$/ },
    { what: 'a recent browser without WebAssembly SIMD', early: true, init: noSimd,
      line: 'This browser runs WebAssembly without the SIMD instructions that the demo needs, as where a setting or a policy ' +
            'turns off its JavaScript optimiser (JIT), or on a processor without them. Switch the optimiser on for this page, ' +
            'or ask whoever manages the device, then reload the page.',
      detail: /^demo: this browser’s WebAssembly has no SIMD, though it is recent enough/ },
    { what: 'the page opened from a file', file: true, early: true,
      line: 'This page works only from a web server, not opened as a file. Open it from its site, or serve its folder with a web server.',
      detail: /^demo: opened as a file: .*make serve-web serves the page on http:\/\/127\.0\.0\.1:8000\/$/ },
  ];

  // The failure's sentence alone, centred, at a size where the bar was
  // below the picture and at one where it was beside it.
  async function assertFailure(page, c) {
    await page.waitForFunction(() => document.body.dataset.state === 'failed');
    const text = await line(page);
    assert.equal(text, c.line);
    assert.match(text, /^[A-Z].*\.$/, 'a sentence');
    assert.ok(await page.locator('#line').isVisible());
    assert.equal(await page.locator('button:visible').count(), 0, 'no control that cannot work');
    const { line: box, width, height } = await boxes(page);
    assert.ok(inside(box, width, height), 'inside the viewport');
    assert.ok(Math.abs(box.left + box.right - width) <= 2 && Math.abs(box.top + box.bottom - height) <= 2,
              `centred: ${JSON.stringify(box)} in ${width} x ${height}`);
    // What a visitor does next: a click, a tap, a key.
    await page.mouse.click(100, 100);
    await page.keyboard.press('a');
    await page.waitForTimeout(100);
    assert.equal(await line(page), text);
  }

  const viewports = { below: { width: 800, height: 600 }, beside: { width: 1920, height: 969 } };
  for (const c of cases) {
    for (const [where, viewport] of Object.entries(viewports)) {
      test(`${c.what}, the bar ${where}: a sentence for the visitor, the detail in the console, no exception`, async () => {
        const context = await browser.newContext({ viewport });
        try {
          if (c.init)
            await context.addInitScript(c.init);
          if (c.route)
            await context.route(`**/${c.route[0]}`, c.route[1]);
          const asked = [];
          const page = await context.newPage();
          page.on('request', (request) => asked.push(new URL(request.url()).pathname));
          const problems = watchConsole(page, { failedLoads: true, expected: /^demo: / });
          await page.goto(c.file ? pathToFileURL(path.join(WEB_DIR, 'index.html')).href : site.url);
          await assertFailure(page, c);
          assert.deepEqual(problems, []);
          if (c.detail) {
            assert.equal(problems.expected.length, 1, problems.expected.join(' | '));
            assert.match(problems.expected[0], c.detail);
          } else {
            assert.deepEqual(problems.expected, []);
          }
          if (c.early)
            assert.ok(!asked.some((name) => name.endsWith('demo.wasm')), 'found out before the download');
        } finally {
          await context.close();
        }
      });
    }
  }

  // Without its compilers (as a browser's setting or a policy against
  // JavaScript optimisation may have it), V8 offers no WebAssembly.
  test('in a browser with WebAssembly switched off, the page says so', async () => {
    const off = await launchChromium(['--js-flags=--jitless']);
    try {
      const page = await off.newPage({ viewport: viewports.below });
      const problems = watchConsole(page, { expected: /^demo: / });
      await page.goto(site.url);
      await assertFailure(page, cases.find((c) => c.what === 'WebAssembly switched off'));
      assert.equal(problems.expected.length, 1);
      assert.deepEqual(problems, []);
    } finally {
      await off.close();
    }
  });

  test('with JavaScript off: the sentence that asks for it, centred, and no control', async () => {
    const context = await browser.newContext({ javaScriptEnabled: false, viewport: viewports.below });
    try {
      const page = await context.newPage();
      await page.goto(site.url);
      const sentence = page.locator('noscript p');
      assert.equal(await sentence.textContent(), NO_SCRIPT);
      assert.ok(await sentence.isVisible());
      assert.equal(await page.locator('button:visible').count(), 0);
      assert.ok(!(await page.locator('#line').isVisible()), 'no line that says it loads');
      const box = await sentence.boundingBox();
      assert.ok(Math.abs(2 * box.x + box.width - viewports.below.width) <= 2, `centred: ${JSON.stringify(box)}`);
      assert.ok(box.y >= 0 && box.y + box.height <= viewports.below.height);
    } finally {
      await context.close();
    }
  });

  // demo.wasm held back until release() is called.
  async function slowDemo(context) {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await context.route('**/demo.wasm', async (route) => {
      await held;
      await route.continue();
    });
    const page = await context.newPage();
    const problems = watchConsole(page);
    await page.goto(site.url);
    return { page, problems, release };
  }

  // The frame at 3 s with each 16 x 16 block averaged (rounded), as RGBA.
  function blockAverages(frame) {
    const out = Buffer.alloc(20 * 15 * 4, 255);
    for (let y = 0; y < 15; y++)
      for (let x = 0; x < 20; x++)
        for (let c = 0; c < 3; c++) {
          let sum = 0;
          for (let dy = 0; dy < 16; dy++)
            for (let dx = 0; dx < 16; dx++) sum += frame[((y * 16 + dy) * WIDTH + x * 16 + dx) * 4 + c];
          out[(y * 20 + x) * 4 + c] = Math.floor((sum + 128) / 256);
        }
    return out;
  }

  test('while demo.wasm is held back, the placeholder (the frame at 3 s in 20 x 15 blocks) fills the picture\u2019s place; then the picture alone, sharp', async () => {
    const ratio = 1.5;
    const context = await browser.newContext({ viewport: { width: 800, height: 600 }, deviceScaleFactor: ratio });
    try {
      const { page, problems, release } = await slowDemo(context);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      assert.equal(await page.evaluate(() => document.body.dataset.state), 'loading');
      const frame3s = expectedFrames([3000])[0];
      const preview = decodePng(fs.readFileSync(path.join(WEB_DIR, 'preview.png')));
      assert.ok(preview.rgba.equals(frame3s), 'preview.png, the link preview, is the frame at 3 s');
      const address = await page.evaluate(() => /^url\("(.*)"\)$/.exec(getComputedStyle(document.getElementById('screen')).backgroundImage)?.[1]);
      assert.match(address ?? '', /^data:image\/png;base64,/);
      const placeholder = decodePng(Buffer.from(address.split(',')[1], 'base64'));
      assert.deepEqual([placeholder.width, placeholder.height], [20, 15]);
      assert.ok(placeholder.rgba.equals(blockAverages(frame3s)), 'the frame at 3 s, each 16 x 16 block averaged');
      // On the screen: the canvas's middle shows the placeholder's middle (enlarged smoothly).
      const shot = decodePng(await page.screenshot());
      const { screen } = await boxes(page);
      const at = (Math.round((screen.top + screen.height / 2) * ratio) * shot.width + Math.round((screen.left + screen.width / 2) * ratio)) * 4;
      const left = (9 + 7 * 20) * 4, right = left + 4;  // the two pixels the middle lies between
      for (let c = 0; c < 3; c++) {
        const want = (placeholder.rgba[left + c] + placeholder.rgba[right + c]) / 2;
        assert.ok(Math.abs(shot.rgba[at + c] - want) <= 12, `channel ${c}: ${shot.rgba[at + c]} on the screen, ${want} in the placeholder`);
      }
      release();
      await waitForStart(page);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('screen')).backgroundImage), 'none');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  // Every request answered 400 ms late: demo.wasm is asked for beside
  // demo.js, not after it has come. (docs/web.md has the times measured.)
  test('on a slow network demo.wasm is on its way before demo.js has arrived', async () => {
    const context = await browser.newContext();
    try {
      await context.route('**/*', async (route) => {
        await new Promise((resolve) => setTimeout(resolve, 400));
        await route.continue();
      });
      const page = await context.newPage();
      const problems = watchConsole(page);
      const times = {};
      const name = (request) => new URL(request.url()).pathname;
      page.on('request', (request) => { times[`asked ${name(request)}`] = performance.now(); });
      page.on('requestfinished', (request) => { times[`got ${name(request)}`] = performance.now(); });
      await page.goto(site.url);
      await waitForStart(page);
      assert.ok(times['asked /demo.wasm'] < times['got /demo.js'], JSON.stringify(times));
      assert.ok(!('asked /preview.png' in times), 'no poster: preview.png is for link previews alone');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('the progress of the download is shown, up to 100 %', async () => {
    const context = await browser.newContext();
    try {
      await context.addInitScript(() => {
        window.linesSeen = [];
        new MutationObserver(() => {
          const text = document.getElementById('line')?.textContent;
          if (text && text !== linesSeen.at(-1)) linesSeen.push(text);
        }).observe(document, { subtree: true, childList: true, characterData: true });
      });
      const { page, problems } = await openDemo(context);
      const seen = await page.evaluate(() => linesSeen);
      const progress = seen.filter((text) => /^loading\u2026 \d+ %$/.test(text));
      assert.ok(progress.length >= 1, seen.join(' | '));
      assert.equal(progress.at(-1), 'loading\u2026 100 %');
      assert.equal(seen.at(-1), START_LINE);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('loading is said in words, and a click during it gives sound from the first sample', async () => {
    const context = await browser.newContext();
    try {
      await context.addInitScript(recordSound);
      const { page, problems, release } = await slowDemo(context);
      assert.match(await line(page), /^loading/);
      await page.mouse.click(30, 30);
      assert.equal(await page.evaluate(() => soundRecord.contexts.length), 1, 'the click made the context');
      release();
      await waitForStart(page);
      await page.waitForFunction(() => soundRecord.buffers.length >= 2);
      const first = await page.evaluate(() => Array.from(soundRecord.buffers[0].getChannelData(0), (x) => x * 32768));
      assert.deepEqual(first, expectedSamples(BLOCK));
      assert.equal(await line(page), SOUND_ON_LINE);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('a key during loading ends the demo once it has loaded', async () => {
    const context = await browser.newContext();
    try {
      const { page, problems, release } = await slowDemo(context);
      await page.keyboard.press('x');
      assert.equal(await line(page), 'ending as soon as the demo has loaded');
      release();
      await waitForLine(page, ENDED_LINE);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('the controls', SUITE_TIMEOUT, () => {
  // How each way presses a control: the mouse, a finger, the keyboard (Tab
  // to it, then Enter or Space).
  const ways = {
    click: (page, name) => page.getByRole('button', { name, exact: true }).click(),
    tap: (page, name) => page.getByRole('button', { name, exact: true }).tap(),
    keyboard: async (page, name) => {
      for (let i = 0; i < 8; i++) {
        if (await page.evaluate(() => document.activeElement?.textContent) === name)
          break;
        await page.keyboard.press('Tab');
      }
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), name, `Tab reaches ${name}`);
      await page.keyboard.press(name === 'Sound' ? 'Space' : 'Enter');
    },
  };

  for (const [way, press] of Object.entries(ways)) {
    test(`Sound, Full screen and End by ${way}`, async () => {
      const context = await browser.newContext({ hasTouch: way === 'tap', isMobile: way === 'tap',
                                                 viewport: way === 'tap' ? { width: 390, height: 844 } : undefined });
      try {
        await context.addInitScript(recordSound);
        const { page, problems } = await openDemo(context);
        const sound = page.getByRole('button', { name: 'Sound', exact: true });
        const pressed = async () => [await sound.getAttribute('aria-pressed'),
          await page.evaluate(() => soundRecord.gains.map((g) => g.gain.value))];

        const ends = way === 'tap' ? ' \u00b7 End ends' : ' \u00b7 any key ends';  // a touch screen may have no keys
        await press(page, 'Sound');  // starts the music
        await page.waitForFunction(() => soundRecord.buffers.length > 0);
        assert.deepEqual(await pressed(), ['true', [1]]);
        assert.equal(await line(page), 'sound on' + ends);
        await press(page, 'Sound');  // mutes it
        assert.deepEqual(await pressed(), ['false', [0]]);
        assert.equal(await line(page), 'sound off' + ends);
        await press(page, 'Sound');  // and back
        assert.deepEqual(await pressed(), ['true', [1]]);
        assert.equal(await page.evaluate(() => soundRecord.contexts.length), 1);

        await press(page, 'Full screen');
        await page.waitForFunction(() => document.fullscreenElement === document.documentElement &&
                                         document.getElementById('full').getAttribute('aria-pressed') === 'true');
        await press(page, 'Full screen');
        await page.waitForFunction(() => document.fullscreenElement === null &&
                                         document.getElementById('full').getAttribute('aria-pressed') === 'false');

        await press(page, 'End');
        await waitForLine(page, ENDED_LINE);
        await page.waitForFunction(() => soundRecord.contexts[0].context.state === 'closed');
        // The focus goes on to what comes next, not to the page.
        assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.textContent]),
                         ['play', 'Play again']);
        await press(page, 'Play again');
        assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'sound');
        await page.waitForFunction(() => soundRecord.contexts.length === 2 && soundRecord.contexts[1].context.state === 'running');
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  test('a tap on the picture starts the sound', async () => {
    const context = await browser.newContext({ hasTouch: true, isMobile: true, viewport: { width: 390, height: 844 } });
    try {
      await context.addInitScript(recordSound);
      const { page, problems } = await openDemo(context);
      assert.equal(await line(page), 'tap for sound \u00b7 End ends');
      // Buttons for a finger: at least 44 CSS pixels tall.
      const heights = await page.$$eval('button', (all) => all.filter((b) => b.checkVisibility()).map((b) => b.offsetHeight));
      assert.ok(heights.length >= 3 && heights.every((h) => h >= 44), heights.join(' '));
      await page.locator('#screen').tap();
      await page.waitForFunction(() => soundRecord.buffers.length > 0);
      assert.equal(await line(page), 'sound on \u00b7 End ends');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

test('keys of the browser and the system keep their action; a letter ends the demo', SUITE_TIMEOUT, async () => {
  const context = await browser.newContext();
  try {
    const { page, problems } = await openDemo(context);
    await page.evaluate(() => {
      window.keysSeen = [];
      window.addEventListener('keydown', (e) => keysSeen.push({ key: e.key, cancelled: e.defaultPrevented }));
    });
    const browserKeys = ['Alt', 'Shift', 'Control', 'Meta', 'Control+r', 'F5', 'F11', 'F12', 'Alt+Tab',
                         'AudioVolumeUp', 'MediaPlayPause', 'PrintScreen', 'Tab'];
    for (const key of browserKeys) {
      await page.keyboard.press(key);
      await page.waitForTimeout(50);
      assert.notEqual(await line(page), ENDED_LINE, `${key} ended the demo`);
    }
    const seen = await page.evaluate(() => keysSeen);
    assert.ok(seen.length >= browserKeys.length, `${seen.length} key presses seen`);
    assert.deepEqual(seen.filter((k) => k.cancelled), [], 'cancelled');
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('q');
    await waitForLine(page, ENDED_LINE);
    assert.deepEqual((await page.evaluate(() => keysSeen)).at(-1), { key: 'q', cancelled: true });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

describe('exact pixels at every device pixel ratio', SUITE_TIMEOUT, () => {
  const TICKS = 12345;
  let expected;
  before(() => {
    [expected] = expectedFrames([TICKS]);
  });

  const layouts = [
    [1, 1280, 720], [1, 720, 1280],
    [1.25, 1000, 700], [1.25, 700, 1000],
    [1.5, 900, 600], [1.5, 600, 900],
    [2, 800, 600], [2, 600, 800],
    [3, 844, 390], [3, 390, 844],
    // Browser zoom over a scaled screen: 150 % at 90 % and at 110 %, 200 % at 67 % (2 / 3).
    [1.35, 1000, 700], [1.35, 700, 1000], [1.65, 900, 640], [1.65, 640, 900], [4 / 3, 1000, 700], [4 / 3, 600, 900],
  ];
  for (const [ratio, width, height] of layouts) {
    test(`${width} x ${height} at ratio ${+ratio.toFixed(4)}: each canvas pixel is one uniform block of device pixels`, async () => {
      const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: ratio });
      try {
        await context.clock.install({ time: LOAD_TIME });
        await context.clock.pauseAt(LOAD_TIME);
        const { page, problems } = await openDemo(context);
        const over = await page.evaluate(() => document.getElementById('bar').className === 'over');
        if (over)
          await idleOut(page);
        await page.clock.pauseAt(LOAD_TIME + TICKS);
        await assertSharp(page, ratio, expected);
        const { screen, bar } = await boxes(page);
        assert.ok(over || !overlap(screen, bar), 'the bar leaves the picture free');
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});

// Every control and the line inside the viewport, and (unless the bar lies
// over it) the picture free of the bar; `what` names the layout.
async function assertAllInside(page, what) {
  const got = await page.evaluate(() => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { name: e.id, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    const shown = [...document.querySelectorAll('button')].filter((b) => b.checkVisibility());
    return { controls: [document.getElementById('line'), ...shown].map(box), width: innerWidth, height: innerHeight,
             over: document.getElementById('bar').className === 'over',
             screen: box(document.getElementById('screen')), bar: box(document.getElementById('bar')) };
  });
  const out = got.controls.filter((c) => !inside(c, got.width, got.height)).map((c) => `${c.name} ${JSON.stringify(c)}`);
  assert.deepEqual(out, [], `${what}: outside the viewport`);
  assert.ok(got.controls.length >= 3, `${what}: ${got.controls.length} controls shown`);
  assert.ok(got.over || !overlap(got.screen, got.bar), `${what}: the bar covers the picture`);
}

// Settled: the state reached, the last sentence on the line, and the
// layout redone for it (two animation frames for the resize observer).
async function settle(page) {
  await waitForStart(page);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

describe('window sizes', SUITE_TIMEOUT, () => {
  const sizes = [
    // [width, height, scale]: the bar beside where below would cost a step;
    // 0: smaller than the picture, which shrinks to fit.
    [1280, 720, 3], [1000, 800, 3], [390, 844, 1], [300, 200, 0], [200, 400, 0],
  ];
  for (const [width, height, scale] of sizes) {
    test(`${width} x ${height}: the picture whole${scale ? ` at ${scale} x` : ', shrunk'}, the status visible beside or below it`, async () => {
      const context = await browser.newContext({ viewport: { width, height } });
      try {
        const { page, problems } = await openDemo(context);
        const b = await boxes(page);
        if (scale)
          assert.deepEqual([b.screen.width, b.screen.height], [WIDTH * scale, HEIGHT * scale]);
        else
          assert.ok(b.screen.width < WIDTH && Math.abs(b.screen.width / b.screen.height - WIDTH / HEIGHT) < 0.02,
                    `${b.screen.width} x ${b.screen.height}`);
        assert.ok(inside(b.screen, width, height), 'the picture is whole');
        assert.ok(Math.abs(b.screen.left + b.screen.right - width) <= 2 || scale, 'centred across');
        assert.ok(inside(b.line, width, height), 'the status line is on the screen');
        assert.ok(await page.getByRole('button', { name: 'End' }).isVisible());
        assert.ok(!overlap(b.screen, b.bar), 'the bar leaves the picture free');
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  // The sizes at which controls were cut off, loaded afresh (the line's
  // sentence grows after the first layout), then a sample of the grid of
  // window sizes that web/tests/layout.test.mjs checks whole, reached by
  // resizing, at ratios from 1 to 3.5 and in both motion settings.
  const named = [
    [400, 300, 1, 'no-preference'], [400, 240, 1, 'reduce'], [390, 188, 3.5, 'no-preference'],
    [341, 164, 4, 'no-preference'], [341, 164, 4, 'reduce'],
  ];
  for (const [width, height, ratio, reducedMotion] of named) {
    test(`${width} x ${height} at ratio ${ratio}, ${reducedMotion}: every control inside once the page has settled`, async () => {
      const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: ratio, reducedMotion });
      try {
        const page = await context.newPage();
        const problems = watchConsole(page);
        await page.goto(site.url);
        await settle(page);
        await assertAllInside(page, `${width} x ${height}`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  const grid = [
    [300, 200], [300, 700], [340, 260], [420, 320], [480, 360], [560, 240], [640, 480], [660, 500],
    [700, 300], [760, 620], [860, 400], [1100, 180], [1100, 700], [1366, 657],
  ];
  for (const ratio of [1, 1.25, 2, 3, 3.5]) {
    for (const reducedMotion of ['no-preference', 'reduce']) {
      test(`${grid.length} window sizes at ratio ${ratio}, ${reducedMotion}: every control inside`, async () => {
        const context = await browser.newContext({ viewport: { width: grid[0][0], height: grid[0][1] },
                                                   deviceScaleFactor: ratio, reducedMotion });
        try {
          const { page, problems } = await openDemo(context);
          for (const [width, height] of grid) {
            await page.setViewportSize({ width, height });
            await settle(page);
            await assertAllInside(page, `${width} x ${height}`);
          }
          assert.deepEqual(problems, []);
        } finally {
          await context.close();
        }
      });
    }
  }
});

describe('controls over the picture where a bar would cost a scale step', SUITE_TIMEOUT, () => {
  const TICKS = 4321;
  for (const [ratio, scale] of [[1, 2], [2, 4]]) {
    test(`640 x 480 at ratio ${ratio}: ${scale} x, the controls over it until idle, back with a pointer or a key`, async () => {
      const context = await browser.newContext({ viewport: { width: 640, height: 480 }, deviceScaleFactor: ratio });
      try {
        await context.clock.install({ time: LOAD_TIME });
        await context.clock.pauseAt(LOAD_TIME);
        const { page, problems } = await openDemo(context);
        const opacity = () => page.evaluate(() => getComputedStyle(document.getElementById('bar')).opacity);
        assert.equal(await page.evaluate(() => document.getElementById('bar').className), 'over');
        await assertAllInside(page, '640 x 480');
        await idleOut(page);
        await page.clock.pauseAt(LOAD_TIME + TICKS);
        assert.equal(await assertSharp(page, ratio, expectedFrames([TICKS])[0]), scale);
        await page.mouse.move(100, 100);
        await page.waitForFunction(() => getComputedStyle(document.getElementById('bar')).opacity === '1');
        await idleOut(page);
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'sound');
        await page.waitForFunction(() => getComputedStyle(document.getElementById('bar')).opacity === '1');
        assert.equal(await opacity(), '1');
        await assertAllInside(page, '640 x 480, the controls back');
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});

describe('as a player: phones that turn, hidden controls, focus, one timeline, frames', { timeout: 300000 }, () => {
  // Where each control and the picture are, and how the page is zoomed.
  const placement = (page) => page.evaluate(() => {
    const box = (e) => [e.id, ...['left', 'top', 'width', 'height'].map((k) => e.getBoundingClientRect()[k])];
    return { zoom: visualViewport.scale, size: [innerWidth, innerHeight], mode: document.getElementById('bar').className,
             boxes: [...document.querySelectorAll('#screen, #bar, #line, button')].filter((e) => e.checkVisibility()).map(box) };
  });

  // [from, to, ratio]: a phone held one way, then turned, and back.
  const turns = [[[640, 360], [360, 640], 3], [[915, 412], [412, 915], 2.625], [[390, 844], [844, 390], 3]];
  for (const [from, to, ratio] of turns) {
    test(`a phone turned from ${from.join(' x ')} to ${to.join(' x ')} and back at ratio ${ratio}: laid out as a fresh load`, async () => {
      const phone = { isMobile: true, hasTouch: true, deviceScaleFactor: ratio };
      const context = await browser.newContext({ ...phone, viewport: { width: from[0], height: from[1] } });
      try {
        const { page, problems } = await openDemo(context);
        const fresh = {};
        for (const size of [from, to]) {
          const other = await browser.newContext({ ...phone, viewport: { width: size[0], height: size[1] } });
          const { page: loaded } = await openDemo(other);
          await settle(loaded);
          fresh[size] = await placement(loaded);
          await other.close();
        }
        const turn = async (size) => {
          await page.setViewportSize({ width: size[0], height: size[1] });
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
          await page.waitForTimeout(100);
        };
        for (const size of [to, from]) {
          await turn(size);
          assert.deepEqual(await placement(page), fresh[size], `turned to ${size.join(' x ')}`);
          assert.equal(fresh[size].zoom, 1);
          await assertAllInside(page, `turned to ${size.join(' x ')}`);
        }
        // Sharp after each turn, with the last frame standing.
        await page.keyboard.press('q');
        await waitForLine(page, ENDED_LINE);
        const last = await canvasBytes(page);
        for (const size of [to, from]) {
          await turn(size);
          if (fresh[size].mode !== 'over')
            await assertSharp(page, ratio, last);
        }
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  // The controls over the picture at 640 x 480, hidden after 3 s untouched.
  async function openIdle(options = {}) {
    const context = await browser.newContext({ viewport: { width: 640, height: 480 }, ...options });
    await context.clock.install({ time: LOAD_TIME });
    await context.clock.pauseAt(LOAD_TIME);
    const { page, problems } = await openDemo(context);
    assert.equal(await page.evaluate(() => document.getElementById('bar').className), 'over');
    await idleOut(page);
    return { context, page, problems };
  }
  const shown = (page) => page.waitForFunction(() => getComputedStyle(document.getElementById('bar')).opacity === '1');
  const state = (page) => page.evaluate(() => document.body.dataset.state);

  for (const way of ['click', 'tap']) {
    test(`a ${way} where End lies hidden only shows the controls; the next one ends`, async () => {
      const { context, page, problems } = await openIdle(way === 'tap' ? { hasTouch: true, isMobile: true } : {});
      try {
        const end = await page.locator('#end').boundingBox();
        const press = () => (way === 'tap' ? page.touchscreen.tap(end.x + end.width / 2, end.y + end.height / 2)
                                           : page.mouse.click(end.x + end.width / 2, end.y + end.height / 2));
        await press();
        await shown(page);
        assert.equal(await state(page), 'running');
        assert.equal(await line(page), way === 'tap' ? 'tap for sound \u00b7 End ends' : START_LINE, 'nor does it start the sound');
        await press();
        await waitForLine(page, ENDED_LINE);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  test('the controls stay shown while one of them has the keyboard focus', async () => {
    const { context, page, problems } = await openIdle();
    try {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'sound');
      await shown(page);
      await page.clock.runFor(3 * IDLE_MS);
      await page.waitForTimeout(400);  // the fade, were it fading
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('bar')).opacity), '1');
      await page.evaluate(() => document.activeElement.blur());
      await idleOut(page);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  // The real clock, about 12 s: a late click, a hidden tab, Sound off and
  // on, a changed #t=.
  test('picture and music at most one sound buffer apart: a late click, a hidden tab, Sound off and on, #t=', async () => {
    const context = await browser.newContext();
    try {
      await context.addInitScript(recordSound);
      await context.addInitScript(recordTimeline);
      const { page, problems } = await openDemo(context);
      await page.waitForTimeout(1200);
      await page.mouse.click(20, 20);
      await page.waitForFunction(() => soundRecord.buffers.length > 0);
      await page.waitForTimeout(1500);
      await setVisibility(page, 'hidden');
      await page.waitForTimeout(1500);
      await setVisibility(page, 'visible');
      await page.waitForTimeout(1500);
      const sound = page.getByRole('button', { name: 'Sound', exact: true });
      await sound.click();
      await page.waitForTimeout(1000);
      await sound.click();
      await page.waitForTimeout(1000);
      const joined = await page.evaluate(() => timelineRecord.seeks.length);
      await page.evaluate(() => { location.hash = '#t=30'; });
      await page.waitForTimeout(1500);
      const ahead = await pictureAheadOfMusic(page);
      const seeks = await page.evaluate(() => timelineRecord.seeks.map((s) => s.sample));
      assert.equal(seeks[joined], 330750, 'the music of #t=30 from its sample');
      assert.ok(ahead.length > 200, `${ahead.length} frames with music`);
      const most = Math.max(...ahead.map(Math.abs));
      console.log(`# picture ahead of the music: ${Math.min(...ahead).toFixed(1)} to ${Math.max(...ahead).toFixed(1)} ms ` +
                  `over ${ahead.length} frames, ${seeks.length} joins`);
      assert.ok(most <= 1000 * BLOCK / SAMPLE_RATE, `${most.toFixed(1)} ms apart`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  // As in a browser whose audio output takes a while to start (Firefox:
  // 0.7-1.8 s): the line never says "sound on" before it plays.
  test('"sound starting" until the sound plays', async () => {
    const context = await browser.newContext();
    try {
      await context.addInitScript(recordSound);
      await context.addInitScript(() => {
        const resume = AudioContext.prototype.resume;
        let held = [];
        window.startAudio = () => held.forEach((f) => f());
        AudioContext.prototype.resume = function () {
          return new Promise((resolve) => held.push(() => resume.call(this).then(resolve)));
        };
        const Recorded = window.AudioContext;
        window.AudioContext = class extends Recorded {
          constructor(options) {
            super(options);
            this.suspend();
          }
        };
        window.linesSeen = [];
        new MutationObserver(() => {
          const text = document.getElementById('line')?.textContent;
          linesSeen.push([text, soundRecord.contexts.at(-1)?.context.state]);
        }).observe(document, { subtree: true, childList: true, characterData: true });
      });
      const { page, problems } = await openDemo(context);
      await page.mouse.click(20, 20);
      await waitForLine(page, 'sound starting\u2026 \u00b7 any key ends');
      await page.waitForTimeout(500);
      assert.equal(await line(page), 'sound starting\u2026 \u00b7 any key ends');
      await page.evaluate(() => startAudio());
      await waitForLine(page, SOUND_ON_LINE);
      const early = (await page.evaluate(() => linesSeen)).filter(([text, s]) => text === SOUND_ON_LINE && s !== 'running');
      assert.deepEqual(early, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  // The page in another site's frame, sandboxed.
  const embed = (sandbox) => `<!doctype html><title>embed</title><body style="margin:0">` +
    `<iframe sandbox="${sandbox}" src="/" style="border:0;width:800px;height:600px"></iframe>`;
  async function openEmbed(sandbox, wasm) {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    await context.route('**/embed.html', (route) => route.fulfill({ contentType: 'text/html', body: embed(sandbox) }));
    if (wasm) await context.route('**/demo.wasm', wasm);
    const page = await context.newPage();
    const problems = watchConsole(page, { failedLoads: true, expected: /^demo: |CORS policy/ });
    await page.goto(site.url + 'embed.html');
    return { context, page, problems, frame: page.frameLocator('iframe') };
  }

  test('sandbox="allow-scripts": the sandbox, not the connection, is named', async () => {
    const { context, page, problems, frame } = await openEmbed('allow-scripts');
    try {
      const inner = page.frames()[1];
      await inner.waitForFunction(() => document.body.dataset.state === 'failed');
      assert.equal(await frame.locator('#line').textContent(),
                   `The site that shows this demo in a frame keeps it from loading its file. Open the demo on its own, at ${site.url}, ` +
                   'or tell that site\u2019s owner.');
      assert.deepEqual(problems, []);
      assert.match(problems.expected.filter((t) => t.startsWith('demo: ')).join(), /a sandboxed frame without allow-same-origin/);
    } finally {
      await context.close();
    }
  });

  test('sandbox="allow-scripts" with demo.wasm open to every origin: the demo runs', async () => {
    const bytes = fs.readFileSync(path.join(WEB_DIR, 'demo.wasm'));
    const { context, page, problems } = await openEmbed('allow-scripts', (route) => route.fulfill({
      contentType: 'application/wasm', body: bytes, headers: { 'access-control-allow-origin': '*' } }));
    try {
      await page.frames()[1].waitForFunction(() => document.body.dataset.state === 'running');
      assert.deepEqual(problems, []);
      assert.deepEqual(problems.expected, []);
    } finally {
      await context.close();
    }
  });

  test('sandbox="": the sentence on JavaScript fits a frame too', async () => {
    const { context, frame } = await openEmbed('');
    try {
      const sentence = frame.locator('noscript p');
      assert.equal(await sentence.textContent(), NO_SCRIPT);
      assert.ok(await sentence.isVisible());
      assert.equal(await frame.locator('button:visible').count(), 0);
    } finally {
      await context.close();
    }
  });
});

test('a resized window (or full screen) is fitted anew, with the last frame kept after the end', SUITE_TIMEOUT, async () => {
  const context = await browser.newContext({ viewport: { width: 700, height: 500 } });
  try {
    const { page, problems } = await openDemo(context);
    assert.equal((await boxes(page)).screen.width, 2 * WIDTH);  // the controls over it
    await page.keyboard.press('a');
    await waitForLine(page, ENDED_LINE);
    const last = await canvasBytes(page);
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.waitForFunction((w) => document.getElementById('screen').getBoundingClientRect().width === w, 3 * WIDTH);
    // The enlarged picture is the last frame, 3 x 3 device pixels each.
    const shot = decodePng(await page.screenshot());
    const { screen } = await boxes(page);
    for (const [x, y] of [[0, 0], [WIDTH - 1, HEIGHT - 1], [160, 120], [17, 203]]) {
      const at = ((screen.top + 3 * y + 1) * shot.width + screen.left + 3 * x + 1) * 4;
      assert.equal(shot.rgba.readUInt32BE(at), last.readUInt32BE((y * WIDTH + x) * 4), `pixel (${x}, ${y})`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('with reduced motion: the first frame stands still until Play', SUITE_TIMEOUT, async () => {
  const context = await browser.newContext({ reducedMotion: 'reduce' });
  try {
    const { page, problems } = await openDemo(context);
    const still = await canvasBytes(page);
    assert.ok(!still.equals(Buffer.alloc(still.length)), 'a picture is drawn');
    await page.waitForTimeout(300);
    assert.ok(still.equals(await canvasBytes(page)), 'the picture stands still');
    assert.match(await line(page), /Play starts it$/);
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'still');
    await page.getByRole('button', { name: 'Play' }).click();
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sound', 'the focus goes on to Sound');
    await page.waitForTimeout(300);
    assert.ok(!still.equals(await canvasBytes(page)), 'the picture moves');
    assert.ok(!(await page.getByRole('button', { name: 'Play' }).isVisible()));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the page names itself: title, description, link preview, icon, landmarks, an image with a name, a status announced', async () => {
  const context = await browser.newContext();
  try {
    const { page, problems } = await openDemo(context);
    const meta = await page.evaluate(() => {
      const content = (selector) => document.querySelector(selector)?.getAttribute('content');
      return {
        title: document.title,
        description: content('meta[name=description]'),
        ogTitle: content('meta[property="og:title"]'),
        ogDescription: content('meta[property="og:description"]'),
        ogImage: content('meta[property="og:image"]'),
        ogImageAlt: content('meta[property="og:image:alt"]'),
        card: content('meta[name="twitter:card"]'),
        icon: document.querySelector('link[rel=icon]')?.getAttribute('href'),
        live: document.getElementById('line').getAttribute('aria-live'),
        noscript: document.querySelectorAll('noscript').length > 0,
      };
    });
    assert.match(meta.title, /^demo: ./);
    for (const key of ['description', 'ogTitle', 'ogDescription'])
      assert.ok(meta[key] && meta[key].length > 20, key);
    assert.equal(meta.live, 'polite');
    assert.equal(meta.ogImage, 'preview.png', 'relative, as built without WEB_BASE_URL');
    assert.equal(meta.card, 'summary_large_image');
    assert.match(meta.ogImageAlt, /grey-green/);
    // Landmarks: the page's main part and a heading that names it.
    assert.equal(await page.getByRole('main').count(), 1);
    assert.match(await page.getByRole('heading', { level: 1 }).textContent(), /^demo: /);
    assert.ok(meta.noscript);
    const image = await page.getByRole('img', { name: /lens/ });
    assert.equal(await image.evaluate((e) => e.id), 'screen');
    assert.ok(await page.getByRole('status').isVisible());
    // The preview is a frame of the demo, the icon a square of it.
    for (const [file, size] of [[meta.ogImage, [WIDTH, HEIGHT]], [meta.icon, [32, 32]]]) {
      const png = fs.readFileSync(path.join(WEB_DIR, file));
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], size, file);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the page asks only its own folder for its files, all of which are there', () => {
  const asked = new Set(site.requested.map((name) => (name === '/' ? '/index.html' : name)));
  const own = new Set(PAGE_FILES.map((name) => '/' + name));
  assert.deepEqual([...asked].filter((name) => !own.has(name)), []);
  for (const name of ['/index.html', '/demo.js', '/demo.wasm'])
    assert.ok(asked.has(name), name);
});

test('index.html, demo.js and demo.wasm together fit 32 KB after gzip -9', () => {
  const compressed = ['index.html', 'demo.js', 'demo.wasm']
    .map((name) => zlib.gzipSync(fs.readFileSync(path.join(WEB_DIR, name)), { level: 9 }).length)
    .reduce((a, b) => a + b);
  console.log(`# index.html, demo.js and demo.wasm: ${compressed} bytes after gzip -9`);
  assert.ok(compressed <= CODE_BUDGET, `${compressed} bytes`);
});
