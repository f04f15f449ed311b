// SPDX-License-Identifier: MIT
// The music as each engine plays it (Debian's Chromium, Firefox ESR and
// WebKitGTK, web/tests/engines.mjs), on the real clock: what reaches the
// output after a first click, a new #t=, Sound off and on, and Play again
// is each time one exact run of the synthesizer's samples (no blend of
// neighbouring samples, no step at a block's edge); and while it plays the
// picture shows the moment being heard, without a jump in the music.
//
//   DEMO_WEB_DIR=build-web DEMO_WEB_EXPECTED=build-test/web/web_expected \
//       [DEMO_SYNC_SECONDS=60] node web/tests/sound.test.mjs [chromium] [firefox] [webkit]
//
// DEMO_SYNC_SECONDS: how long picture and music are compared (10 s).
// The test serves DEMO_WEB_DIR on a free loopback port, its index.html with
// web/tests/heard.mjs's recorder ahead of the page's own scripts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { engineNames } from './engines.mjs';
import { requiredEnv } from './env.mjs';
import { expectedSamples } from './frames.mjs';
import { TAP_PATH, TAP_SOURCE, findRun, findRuns, heardEnd, heardSamples, recordHeard } from './heard.mjs';
import { pressControl, problems, recordProblems, sleep, useEngine, waitFor } from './tab.mjs';

const WEB_DIR = path.resolve(requiredEnv('DEMO_WEB_DIR'));
const EXPECTED_TOOL = requiredEnv('DEMO_WEB_EXPECTED');
const ENGINES = process.argv.slice(2).length ? process.argv.slice(2) : engineNames;
const SUITE_TIMEOUT = { timeout: 150000 };

const RATE = 11025;
const BLOCK = 4096;             // samples in each buffer the page queues
const SPAN = 4 * BLOCK;         // samples heard for each check: three block edges at least
const SETTLE = 5513;           // samples heard after an action before its check starts
const SYNC_SECONDS = Number(process.env.DEMO_SYNC_SECONDS) || 10;  // of music and picture compared
const SYNC_MS = 20;             // the most that the picture may be off the music heard (median)
const EXPECTED = expectedSamples(EXPECTED_TOOL, (SYNC_SECONDS + 30) * RATE, 0);  // more than any run here reaches

function servePage(dir) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png' };
  const server = http.createServer((req, res) => {
    // /44100/...: the page in a browser that refuses a context at 11025 Hz
    // and runs its own at 44100 Hz.
    const [, own, name] = /^\/(44100\/)?(.*)$/.exec(new URL(req.url, 'http://127.0.0.1').pathname);
    const file = name || 'index.html';
    let data;
    if (file === TAP_PATH) {
      data = Buffer.from(TAP_SOURCE);
    } else if (['index.html', 'demo.js', 'demo.wasm', 'icon.png', 'preview.png'].includes(file)) {
      data = fs.readFileSync(path.join(dir, file));
    } else {
      res.writeHead(404).end();
      return;
    }
    if (file === 'index.html') {
      const text = data.toString('utf8');
      assert.ok(text.includes('<head>\n'), 'index.html has a <head> line');
      const script = `<script>(${recordProblems})();${own ? `(${refuseRate})();` : ''}(${recordHeard})(${JSON.stringify(TAP_PATH)});</script>\n`;
      data = Buffer.from(text.replace('<head>\n', '<head>\n' + script));
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)], 'content-length': data.length, 'cache-control': 'no-store' });
    res.end(data);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}

// In the page: a context asked for a rate is refused; one without runs at 44100 Hz.
function refuseRate() {
  const Native = window.AudioContext;
  window.AudioContext = class extends Native {
    constructor(options) {
      if (options && options.sampleRate) throw new DOMException('The sample rate is not supported', 'NotSupportedError');
      super({ sampleRate: 44100 });
    }
  };
}

// What the sound is doing, for a message.
function soundNow() {
  return { contexts: window.heard.contexts.map((c) => [c.context.state, c.chunks.length]),
           line: document.getElementById('line').textContent, state: document.body.dataset.state };
}

async function clickPicture(tab) {
  const box = await tab.run(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await tab.click(box.x, box.y);
}

// The music that context `index` plays from SETTLE samples after now on,
// count samples of it: an exact run of the synthesizer's samples in each
// stretch of sound (`one`: a single run, no silence in between), the last
// from a sample within [low, high) seconds. Returns { frame, sample }: a
// frame of the context and the synthesizer's sample heard there.
async function assertHeard(tab, index, [low, high], what, { count = SPAN, one = false, rate = RATE } = {}) {
  await waitFor(tab, (i) => window.heard.contexts.length > i && window.heard.contexts[i].context.state === 'running', index, soundNow);
  const from = await tab.run(heardEnd, index) + SETTLE;
  await waitFor(tab, ([i, end]) => (window.heard.contexts[i].chunks.at(-1)?.frame ?? 0) + 128 >= end, [index, from + count], soundNow,
                20000 + count / RATE * 1000);
  const got = await tab.run(heardSamples, [index, from, count]);
  assert.equal(got.rate, rate, `${what}: the context's rate`);
  assert.equal(got.samples.length, count, `${what}: samples recorded`);
  const runs = one ? [findRun(got.samples, EXPECTED, 0, what)] : findRuns(got.samples, EXPECTED, 0, what);
  const last = runs.at(-1);
  assert.ok(last.sample >= low * RATE && last.sample < high * RATE,
            `${what}: the music heard from sample ${last.sample}, not within ${low}..${high} s`);
  return { frame: got.from + last.first, sample: last.sample };
}

// Of samples heard at 44100 Hz, the frames that fall on the blocks'
// samples (one in four, where each block starts on a whole sample of both
// clocks), as a list heard at 11025 Hz; the phase whose frames are all
// whole samples of 1/32768, the first where none is.
function onTheBlocksSamples(samples) {
  const phases = [0, 1, 2, 3].map((p) => samples.filter((_, i) => i % 4 === p));
  return phases.find((list) => list.every((x) => Number.isNaN(x) || Number.isInteger(x))) || phases[0];
}

const cases = [
  {
    what: 'the music heard after a first click, a new #t=, Sound off and on, and Play again is each time an exact run of the synthesizer\u2019s samples',
    async run(tab) {
      await waitFor(tab, () => document.body.dataset.state === 'running', null, 'running');
      await clickPicture(tab);
      await assertHeard(tab, 0, [0, 10], 'after the first click');
      await tab.run(() => { location.hash = '#t=12.5'; });
      await assertHeard(tab, 0, [12.5, 20], 'after #t=12.5');
      await pressControl(tab, 'sound');
      await waitFor(tab, () => document.getElementById('sound').getAttribute('aria-pressed') === 'false', null, 'sound off');
      await sleep(300);
      await pressControl(tab, 'sound');
      await assertHeard(tab, 0, [12.5, 25], 'after Sound off and on');
      await tab.press('q');
      await waitFor(tab, () => document.body.dataset.state === 'ended', null, 'the end');
      await pressControl(tab, 'play');
      await assertHeard(tab, 1, [0, 10], 'after Play again');
      assert.deepEqual(await problems(tab), []);
    },
  },
  {
    what: `while the sound plays the picture shows the moment heard (median within ${SYNC_MS} ms over ${SYNC_SECONDS} s), and the music runs on without a jump`,
    async run(tab) {
      await waitFor(tab, () => document.body.dataset.state === 'running', null, 'running');
      await clickPicture(tab);
      await waitFor(tab, () => window.heard.contexts[0]?.context.state === 'running', null, soundNow);
      const firstFrame = await tab.run(() => window.heard.frames.length);
      const heard = await assertHeard(tab, 0, [0, 10], 'the music', { count: SYNC_SECONDS * RATE, one: true });
      const frames = (await tab.run((n) => window.heard.frames.slice(n), firstFrame))
        .filter((f) => f.heard !== null && f.context === 0 && f.heard * RATE >= heard.frame);
      assert.ok(frames.length >= SYNC_SECONDS * 5, `${frames.length} frames drawn while the music was heard`);
      // ms the picture is ahead of the sample heard as it is drawn
      const offsets = frames.map((f) => f.ticks - (heard.sample + f.heard * RATE - heard.frame) * 1000 / RATE);
      const sorted = offsets.map(Math.abs).sort((a, b) => a - b);
      const median = sorted[Math.floor(sorted.length / 2)];
      const signed = [...offsets].sort((a, b) => a - b);
      console.log(`# ${tab.engine}: picture ahead of the music heard by ${signed[0].toFixed(1)} to ${signed.at(-1).toFixed(1)} ms, ` +
                  `median ${signed[Math.floor(signed.length / 2)].toFixed(1)}; |offset| median ${median.toFixed(1)}, ` +
                  `99 % within ${sorted[Math.floor(sorted.length * 0.99)].toFixed(1)}; ${frames.length} frames over ${SYNC_SECONDS} s`);
      assert.ok(median <= SYNC_MS, `the picture off the music heard by ${median.toFixed(1)} ms (median of |offset|)`);
      assert.deepEqual(await problems(tab), []);
    },
  },
  {
    what: 'Pause and Play hold the music heard at its sample: one exact run across the pause',
    async run(tab) {
      await waitFor(tab, () => document.body.dataset.state === 'running', null, 'running');
      await clickPicture(tab);
      await assertHeard(tab, 0, [0, 10], 'before the pause');
      const from = await tab.run(heardEnd, 0);
      await tab.press('k');
      await waitFor(tab, () => window.heard.contexts[0].context.state === 'suspended', null, soundNow);
      await sleep(500);
      await tab.press('k');
      const count = 2 * SPAN;
      await waitFor(tab, ([i, end]) => (window.heard.contexts[i].chunks.at(-1)?.frame ?? 0) + 128 >= end, [0, from + count], soundNow);
      const got = await tab.run(heardSamples, [0, from, count]);
      findRun(got.samples, EXPECTED, 0, 'across the pause');
      assert.deepEqual(await problems(tab), []);
    },
  },
  {
    what: 'in a context at 44100 Hz (the browser refused 11025 Hz), one frame in four heard is exactly the synthesizer\u2019s sample',
    path: '44100/',
    // Chromium and WebKit resample a block by linear interpolation from
    // its start: a start on a sample of both clocks puts every fourth frame
    // on one of the block's samples. Firefox's resampler filters.
    skipIn: { firefox: 'Firefox resamples through a filter: no frame heard is one of the block\u2019s samples' },
    async run(tab) {
      await waitFor(tab, () => document.body.dataset.state === 'running', null, 'running');
      await clickPicture(tab);
      await waitFor(tab, () => window.heard.contexts[0]?.context.state === 'running', null, soundNow);
      const from = await tab.run(heardEnd, 0) + 4 * SETTLE;
      const count = 4 * SPAN;
      await waitFor(tab, (end) => (window.heard.contexts[0].chunks.at(-1)?.frame ?? 0) + 128 >= end, from + count, soundNow);
      const got = await tab.run(heardSamples, [0, from, count]);
      assert.equal(got.rate, 44100, 'the context\u2019s rate');
      const run = findRun(onTheBlocksSamples(got.samples), EXPECTED, 0, 'one frame in four');
      assert.ok(run.sample < 10 * RATE, `the music heard from sample ${run.sample}`);
      assert.deepEqual(await problems(tab), []);
    },
  },
];

let site;
before(async () => {
  for (const name of ['index.html', 'demo.js', 'demo.wasm'])
    assert.ok(fs.existsSync(path.join(WEB_DIR, name)), `${WEB_DIR} has no ${name}: run make web`);
  site = await servePage(WEB_DIR);
});

after(() => new Promise((resolve) => (site ? site.server.close(resolve) : resolve())));

describe('the music heard in each engine', { concurrency: true }, () => {
  for (const name of ENGINES) {
    describe(name, SUITE_TIMEOUT, () => {
      const engine = useEngine(name);

      for (const c of cases) {
        test(c.what, { skip: c.skipIn?.[name] }, async () => {
          const tab = await engine().open({ width: 1000, height: 800 });
          tab.engine = engine().name;
          try {
            await tab.goto(site.url + (c.path || ''));
            await c.run(tab);
          } finally {
            await tab.close();
          }
        });
      }
    });
  }
});
