// SPDX-License-Identifier: MIT
// What the page's test files in Chromium share (web/tests/page-*.test.mjs):
// the page served from DEMO_WEB_DIR on 127.0.0.1 by the test itself, Debian's
// headless Chromium through Playwright, the native tool DEMO_WEB_EXPECTED
// that computes what the page must show and play, and the steps and checks
// that more than one file takes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchChromium } from './chromium.mjs';
import {
  HEIGHT, WIDTH, blockErrors, decodePng, expectedFrames as framesOf, expectedSamples as samplesOf, frameCanvasBase64,
} from './frames.mjs';
import { requiredEnv } from './env.mjs';
import { serveFolder } from './serve_folder.mjs';

export const WEB_DIR = path.resolve(requiredEnv('DEMO_WEB_DIR'));
export const EXPECTED_TOOL = requiredEnv('DEMO_WEB_EXPECTED');
export const PAGE_FILES = ['index.html', 'demo.js', 'demo.wasm', 'icon.png', 'preview.png', 'manifest.webmanifest', 'sw.js',
                           'icon-192.png', 'icon-512.png', 'icon-192-maskable.png', 'icon-512-maskable.png'];
export const SUITE_TIMEOUT = { timeout: 120000 };  // a hang fails the suite, and the hooks still clean up
export const CODE_BUDGET = 32 * 1024;  // index.html, demo.js and demo.wasm together, compressed with gzip -9

export const SAMPLE_RATE = 11025;
export const BLOCK = 4096;        // samples in each buffer the page queues
export const SOUND_BLOCKS = 8;    // buffers compared with the synthesizer
export const ENDED_LINE = 'ended \u00b7 Play again starts it anew';
export const START_LINE = 'click for sound \u00b7 any key ends';
export const SOUND_ON_LINE = 'sound on \u00b7 any key ends';
export const NEEDS = 'Chrome or Edge 91, Firefox 89, Safari 16.4 or a later version';
export const IDLE_MS = 3000;      // controls over the picture hide after this long untouched
// Where scripts are off in the browser or in a sandboxed frame.
export const NO_SCRIPT = 'This demo needs JavaScript, which is off here. Switch it on for this page and reload it, or, where another ' +
                  'site shows the page in a frame, open the page on its own.';

// The page's clock starts, paused, at LOAD_TIME: the page's timer counts
// from there, so a jump to LOAD_TIME + t draws the frame for ticks = t. The
// values are increasing, since the clock cannot go back; the last is past
// 2^31 ms, where the 32-bit timer reads negative.
export const LOAD_TIME = Date.UTC(2026, 0, 1);
export const PICTURE_TICKS = [40, 3000, 12345, 40017, 100000, 2147483648 + 500];

// The 32-bit signed value that the timer's milliseconds are stored as.
export function asTicks(ms) {
  return ms | 0;
}

export const expectedFrames = (values) => framesOf(EXPECTED_TOOL, values);
export const expectedSamples = (count, from = 0) => samplesOf(EXPECTED_TOOL, count, from);

// The music's sample at `ms` milliseconds after the moment `seconds` (a
// decimal string): floor((seconds + ms / 1000) * 11025), the piece starting
// over every 2^31 samples.
export function sampleAfter(seconds, ms) {
  const [whole, fraction = ''] = seconds.split('.');
  const den = 10n ** BigInt(fraction.length);
  const num = BigInt(whole + fraction) * 1000n + BigInt(ms) * den;
  return Number(num * BigInt(SAMPLE_RATE) / (den * 1000n) % 2n ** 31n);
}

// Every console error or warning and every uncaught exception of a page;
// a resource that the test itself made fail may be reported, and so may
// the lines that match `expected` (which are kept in problems.expected).
export function watchConsole(page, { failedLoads = false, expected = null } = {}) {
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

export function line(page) {
  return page.textContent('#line');
}

export async function waitForLine(page, text) {
  await page.waitForFunction((want) => document.getElementById('line').textContent === want, text);
}


// Records, beside recordSound's, what the page asks of demo.wasm: each
// web_seek (the sample, and how many frames and blocks came before it),
// the first sample of each block that web_samples returns, and each frame's
// timer value with the sound's context time then (null while it does not
// run), so that a test can tell how far apart picture and music are.
export function recordTimeline() {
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
export async function pictureAheadOfMusic(page) {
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
export async function setVisibility(page, visibility) {
  await page.evaluate((value) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value === 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  }, visibility);
}

// A new page of the context with the demo loaded and started, and the list
// of its console problems.
export async function openDemo(context) {
  const page = await context.newPage();
  const problems = watchConsole(page);
  await page.goto(site.url);
  await waitForStart(page);
  return { page, problems };
}

export function waitForStart(page) {
  return page.waitForFunction(() => ['running', 'still'].includes(document.body.dataset.state));
}

// The frame's canvas (320 x 240, which the page draws enlarged on the
// screen canvas) as RGBA bytes. Chrome's warning about readbacks must stay
// a sign of the page reading its canvas back, hence the copy.
export async function canvasBytes(page) {
  const base64 = await page.evaluate(frameCanvasBase64);
  return Buffer.from(base64, 'base64');
}

// The page's screenshot shows `expected` in sharp blocks at the largest
// whole scale that the viewport holds; returns the scale.
export async function assertSharp(page, ratio, expected) {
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
export async function idleOut(page) {
  await page.clock.runFor(IDLE_MS + 100);
  await page.waitForFunction(() => getComputedStyle(document.getElementById('bar')).opacity === '0');
}

export function boxes(page) {
  return page.evaluate(() => {
    const box = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    };
    return { screen: box('screen'), bar: box('bar'), line: box('line'), width: innerWidth, height: innerHeight };
  });
}

export function inside(inner, width, height) {
  return inner.left >= 0 && inner.top >= 0 && inner.right <= width + 0.01 && inner.bottom <= height + 0.01;
}

export function overlap(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}


// n buffers of the page's, from the first'th recorded on, equal the
// synthesizer's blocks from sample `from` on, each queued where the one
// before ends.
export async function assertMusic(page, n, { first = 0, from = 0 } = {}) {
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


// Every control and the line inside the viewport, and (unless the bar lies
// over it) the picture free of the bar; `what` names the layout.
export async function assertAllInside(page, what) {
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
export async function settle(page) {
  await waitForStart(page);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}


// The page's server and the browser, live once usePage() has run them:
// each test file serves the page and opens Chromium for itself.
export let site;
export let browser;

export function usePage() {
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
}

// The last test of each file: over every page that the file's tests
// loaded, the page asked only its own folder for its files, all of which
// are there.
export function testOwnRequests() {
  test('the page asks only its own folder for its files, all of which are there', () => {
    const asked = new Set(site.requested.map((name) => (name === '/' ? '/index.html' : name)));
    const own = new Set(PAGE_FILES.map((name) => '/' + name));
    assert.deepEqual([...asked].filter((name) => !own.has(name)), []);
    for (const name of ['/index.html', '/demo.js', '/demo.wasm'])
      assert.ok(asked.has(name), name);
  });

}
