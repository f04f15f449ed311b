// The built web page in a real headless Chromium (Debian's), driven by
// Playwright: the picture equals the native library's frame byte for byte,
// the sound handed to Web Audio equals the synthesizer's samples from the
// first one, clicks and motion are dropped and a key press ends the demo.
//
//   DEMO_WEB_DIR=build-web DEMO_WEB_EXPECTED=build-test/web/web_expected \
//       node web/tests/page.test.mjs
//
// The page is served from DEMO_WEB_DIR on 127.0.0.1 by the test itself;
// DEMO_WEB_EXPECTED is the native tool that computes what the page must
// show and play.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';

import { chromium } from 'playwright-core';

const WEB_DIR = path.resolve(requiredEnv('DEMO_WEB_DIR'));
const EXPECTED_TOOL = requiredEnv('DEMO_WEB_EXPECTED');
const PAGE_FILES = ['index.html', 'demo.js', 'demo.wasm'];
const SUITE_TIMEOUT = { timeout: 90000 };  // a hang fails the suite, and the hooks still clean up
const CODE_BUDGET = 64 * 1024;  // demo.js and demo.wasm together, compressed with gzip -9

const WIDTH = 320;
const HEIGHT = 240;
const FRAME_BYTES = WIDTH * HEIGHT * 4;
const SAMPLE_RATE = 11025;
const BLOCK = 4096;        // samples in each buffer the page queues
const SOUND_BLOCKS = 8;    // buffers compared with the synthesizer
const ENDED_LINE = 'ended \u00b7 reload to start again';
const START_LINE = 'click for sound \u00b7 any key ends';

// The page's clock starts, paused, at LOAD_TIME: SDL's timer counts from
// there, so a jump to LOAD_TIME + t draws the frame for ticks = t. The
// values are increasing, since the clock cannot go back; the last is past
// 2^31 ms, where the 32-bit timer reads negative.
const LOAD_TIME = Date.UTC(2026, 0, 1);
const PICTURE_TICKS = [40, 3000, 12345, 40017, 100000, 2147483648 + 500];

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) {
    console.error(`page.test.mjs: ${name} is not set`);
    process.exit(2);
  }
  return value;
}

// The 32-bit signed value that the timer's milliseconds are stored as.
function asTicks(ms) {
  return ms | 0;
}

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

function expectedFrames(values) {
  const out = execFileSync(EXPECTED_TOOL, ['frame', ...values.map(String)],
                           { maxBuffer: FRAME_BYTES * values.length + 1 });
  assert.equal(out.length, FRAME_BYTES * values.length);
  return values.map((_, i) => out.subarray(i * FRAME_BYTES, (i + 1) * FRAME_BYTES));
}

function expectedSamples(count) {
  const out = execFileSync(EXPECTED_TOOL, ['sound', String(count)], { maxBuffer: 2 * count + 1 });
  assert.equal(out.length, 2 * count);
  return Array.from({ length: count }, (_, i) => out.readInt16LE(2 * i));
}

// A static server for the page's folder alone, on a free loopback port;
// records every path asked for.
function serveFolder(dir) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm' };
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
      res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({ server, requested, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}

// Every console error or warning and every uncaught exception of a page.
function watchConsole(page) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning')
      problems.push(`${message.type()}: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`exception: ${error.message}`));
  return problems;
}

// A new page of the context with the demo loaded and started, and the list
// of its console problems.
async function openDemo(context) {
  const page = await context.newPage();
  const problems = watchConsole(page);
  await page.goto(site.url);
  await page.waitForFunction(() => window.Module && Module.calledRun === true);
  return { page, problems };
}

// The canvas as RGBA bytes, read with getImageData from a copy: repeated
// reads of the page's own canvas would draw Chrome's warning about
// readbacks, which must stay a sign of the page reading its canvas back.
async function canvasBytes(page) {
  const base64 = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext('2d');
    context.drawImage(canvas, 0, 0);
    const data = context.getImageData(0, 0, copy.width, copy.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000)
      text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

function assertSameFrame(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: canvas size`);
  if (actual.equals(expected))
    return;
  let differing = 0;
  let first = -1;
  for (let p = 0; p < actual.length; p += 4) {
    if (actual.compare(expected, p, p + 4, p, p + 4) !== 0) {
      differing++;
      if (first < 0)
        first = p / 4;
    }
  }
  const at = (b) => Array.from(b.subarray(first * 4, first * 4 + 4)).join(',');
  assert.fail(`${what}: ${differing} of ${WIDTH * HEIGHT} pixels differ, the first at ` +
              `(${first % WIDTH}, ${Math.floor(first / WIDTH)}): ${at(actual)} instead of ${at(expected)}`);
}

let site;
let browser;

before(async () => {
  for (const name of PAGE_FILES)
    assert.ok(fs.existsSync(path.join(WEB_DIR, name)), `${WEB_DIR} has no ${name}: run make web`);
  const executablePath = findOnPath('chromium');
  assert.ok(executablePath, 'no chromium on PATH (Debian package chromium)');
  site = await serveFolder(WEB_DIR);
  browser = await chromium.launch({ executablePath, headless: true });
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
      const canvas = document.getElementById('screen');
      const box = canvas.getBoundingClientRect();
      return {
        width: canvas.width, height: canvas.height, shownWidth: box.width, shownHeight: box.height,
        rendering: getComputedStyle(canvas).imageRendering,
        background: getComputedStyle(document.body).backgroundColor,
        line: document.getElementById('line').textContent,
      };
    });
    // 1000 x 800: three times 320 x 240 leaves room for the line, four does not.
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
    // One event is taken per frame: enough frames to take them all.
    let ms = clock - LOAD_TIME;
    for (let i = 0; i < 30; i++) {
      ms += 17;
      await jumpTo(ms);
    }
    ms += 1000;
    await jumpTo(ms);
    assertSameFrame(await canvasBytes(page), expectedFrames([asTicks(ms)])[0], `ticks ${asTicks(ms)} after the events`);
    assert.equal(await page.textContent('#line'), START_LINE);
  });

  test('a key press ends it: the last frame stays and the line says so', async () => {
    const last = await canvasBytes(page);
    await page.keyboard.press('a');
    let ms = clock - LOAD_TIME;
    ms += 17;
    await jumpTo(ms);  // the frame that takes the key press draws nothing
    assert.equal(await page.textContent('#line'), ENDED_LINE);
    for (const step of [17, 1000, 60000]) {
      ms += step;
      await jumpTo(ms);
      assertSameFrame(await canvasBytes(page), last, `${ms - LOAD_TIME} ms after the end`);
    }
    assert.deepEqual(problems, []);
  });
});

describe('the sound', SUITE_TIMEOUT, () => {
  let context;
  let page;
  let problems;

  before(async () => {
    context = await browser.newContext();
    // Records every AudioContext the page makes, every buffer it creates and
    // when each buffer source is started.
    await context.addInitScript(() => {
      const record = { contexts: [], buffers: [], starts: [] };
      window.soundRecord = record;
      const NativeContext = window.AudioContext;
      window.AudioContext = class extends NativeContext {
        constructor(options) {
          super(options);
          record.contexts.push({ asked: options ? options.sampleRate : undefined, context: this });
        }
      };
      const createBuffer = BaseAudioContext.prototype.createBuffer;
      BaseAudioContext.prototype.createBuffer = function (...args) {
        const buffer = createBuffer.apply(this, args);
        record.buffers.push(buffer);
        return buffer;
      };
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (when, ...rest) {
        record.starts.push({ when, buffer: record.buffers.indexOf(this.buffer) });
        return start.call(this, when, ...rest);
      };
    });
    ({ page, problems } = await openDemo(context));
  });

  after(async () => {
    await context?.close();
  });

  test('nothing is played before the first click', async () => {
    await page.waitForTimeout(500);
    const made = await page.evaluate(() => [soundRecord.contexts.length, soundRecord.buffers.length]);
    assert.deepEqual(made, [0, 0]);
  });

  test('after a click the buffers hold the music from its first sample, back to back', async () => {
    await page.mouse.click(20, 20);
    await page.waitForFunction((n) => soundRecord.buffers.length >= n, SOUND_BLOCKS, { timeout: 30000 });
    const got = await page.evaluate((n) => {
      const r = soundRecord;
      const buffers = r.buffers.slice(0, n).map((b) => {
        const data = b.getChannelData(0);
        const samples = Array.from(data, (x) => x * 32768);
        return { channels: b.numberOfChannels, rate: b.sampleRate, length: b.length, samples };
      });
      return {
        contexts: r.contexts.map((c) => ({ asked: c.asked, rate: c.context.sampleRate })),
        buffers,
        starts: r.starts.slice(0, n),
      };
    }, SOUND_BLOCKS);

    assert.deepEqual(got.contexts, [{ asked: SAMPLE_RATE, rate: SAMPLE_RATE }]);
    const expected = expectedSamples(SOUND_BLOCKS * BLOCK);
    for (const [i, buffer] of got.buffers.entries()) {
      assert.deepEqual([buffer.channels, buffer.rate, buffer.length], [1, SAMPLE_RATE, BLOCK], `buffer ${i}`);
      const want = expected.slice(i * BLOCK, (i + 1) * BLOCK);
      const wrong = buffer.samples.findIndex((s, k) => s !== want[k]);
      assert.equal(wrong, -1, `buffer ${i}, sample ${wrong}: ${buffer.samples[wrong]} instead of ${want[wrong]}`);
    }
    // Each buffer starts where the one before ends, in order.
    const first = got.starts[0].when;
    for (const [i, start] of got.starts.entries()) {
      assert.equal(start.buffer, i);
      assert.ok(Math.abs(start.when - (first + (i * BLOCK) / SAMPLE_RATE)) < 1e-9, `buffer ${i} starts at ${start.when}`);
    }
  });

  test('a key press stops the sound', async () => {
    await page.keyboard.press('Enter');
    await page.waitForFunction((line) => document.getElementById('line').textContent === line, ENDED_LINE);
    const before = await page.evaluate(() => soundRecord.buffers.length);
    await page.waitForTimeout(500);
    const after = await page.evaluate(() => [soundRecord.buffers.length, soundRecord.contexts[0].context.state]);
    assert.deepEqual(after, [before, 'closed']);
  });

  test('reloading starts it again', async () => {
    await page.reload();
    await page.waitForFunction(() => window.Module && Module.calledRun === true);
    assert.equal(await page.textContent('#line'), START_LINE);
    const first = await canvasBytes(page);
    await page.waitForTimeout(200);
    assert.ok(!first.equals(await canvasBytes(page)), 'the picture moves');
    assert.deepEqual(problems, []);
  });
});

test('the page needs only its three files', () => {
  const asked = new Set(site.requested.map((name) => (name === '/' ? '/index.html' : name)));
  assert.deepEqual([...asked].sort(), PAGE_FILES.map((name) => '/' + name).sort());
});

test('demo.js and demo.wasm together fit 64 KB after gzip -9', () => {
  const compressed = ['demo.js', 'demo.wasm']
    .map((name) => zlib.gzipSync(fs.readFileSync(path.join(WEB_DIR, name)), { level: 9 }).length)
    .reduce((a, b) => a + b);
  assert.ok(compressed <= CODE_BUDGET, `${compressed} bytes`);
});
