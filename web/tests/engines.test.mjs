// SPDX-License-Identifier: MIT
// One table of cases, run in each of three engines (Debian's Chromium,
// Firefox ESR and WebKitGTK, web/tests/engines.mjs) at once: the frame at
// #t= moments under a held clock, the picture in whole blocks of device
// pixels, the sound after a click and after Play again, a missing and a
// damaged demo.wasm, a start within a rendering update, reduced motion,
// the player's keys, pause and seeks, #t=START,END, Share, and the controls
// inside the window, each against the native library's output.
// web/tests/page-*.test.mjs try the page much further, in Chromium alone.
//
//   DEMO_WEB_DIR=build-web DEMO_WEB_EXPECTED=build-test/web/web_expected \
//       node web/tests/engines.test.mjs [chromium] [firefox] [webkit]
//
// The test serves DEMO_WEB_DIR itself, on a free loopback port, under
// folders that say how: /held/ puts the page's clock in the test's hands,
// /sound/ records what the page hands to Web Audio, /missing/ and /cut/
// answer demo.wasm with a 404 and with its first 9000 bytes, /rendering/
// settles WebAssembly.instantiate within a rendering update. Every page
// gets a script ahead of its own that records console errors, warnings and
// uncaught exceptions: no engine's driver reports those alike.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { engineNames } from './engines.mjs';
import {
  WIDTH, assertSameFrame, blockErrors, decodePng, expectedFrames as framesOf, expectedSamples as samplesOf,
  frameCanvasBase64, recordSound,
} from './frames.mjs';
import { requiredEnv } from './env.mjs';
import { pressControl, problems, recordProblems, sleep, useEngine, waitFor } from './tab.mjs';

const WEB_DIR = path.resolve(requiredEnv('DEMO_WEB_DIR'));
const EXPECTED_TOOL = requiredEnv('DEMO_WEB_EXPECTED');
const ENGINES = process.argv.slice(2).length ? process.argv.slice(2) : engineNames;
const SUITE_TIMEOUT = { timeout: 150000 };  // a hang fails the suite, and the hooks still clean up

const SAMPLE_RATE = 11025;
const BLOCK = 4096;  // samples in each buffer the page queues
const ENDED_LINE = 'ended \u00b7 Play again starts it anew';
const TELL_OWNER = ' Reload the page, and if this stays so, tell the site\u2019s owner.';

const expectedFrames = (values) => framesOf(EXPECTED_TOOL, values);
const expectedSamples = (count, from) => samplesOf(EXPECTED_TOOL, count, from);

// ---- what runs in the page ahead of its own scripts, after
// recordProblems(); `ways` is the folder's list.
function instrument(ways) {
  // Full screen entered, left or refused, and whether the page had the focus.
  const screens = window.fullScreenEvents = [];
  for (const type of ['fullscreenchange', 'fullscreenerror'])
    document.addEventListener(type, () => screens.push(`${type} ${!!document.fullscreenElement} ${document.hasFocus()}`));
  // Each click and key of the visitor, once the page has handled it: the
  // page's state then (none before demo.js has run) and its line.
  const inputs = window.inputsSeen = [];
  for (const type of ['click', 'keydown'])
    addEventListener(type, (e) => e.isTrusted && inputs.push([type, document.body?.dataset.state ?? 'before demo.js',
                                                              document.getElementById('line')?.textContent]));

  // The page's clock stands at 0 ms until the test sets it; animation
  // frames still come, and carry that time.
  if (ways.includes('held')) {
    let now = 0;
    Object.defineProperty(performance, 'now', { configurable: true, value: () => now });
    const start = Date.now();
    Date.now = () => start + Math.floor(now);
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => request(() => callback(now));
    window.heldClock = { set: (ms) => { now = ms; } };
  }

  // WebAssembly.instantiate settled as WebKitGTK may settle it: within a
  // rendering update, among the microtasks after a ResizeObserver's
  // callback, for an element as deep as the page's line.
  if (ways.includes('rendering')) {
    const instantiate = WebAssembly.instantiate;
    WebAssembly.instantiate = (...args) => new Promise((resolve, reject) => {
      const settle = (outcome) => {
        const wrap = document.createElement('div'), probe = document.createElement('div');
        wrap.style.cssText = 'position: absolute; left: 0; top: 0';
        probe.style.cssText = 'width: 1px; height: 1px';
        wrap.append(probe);
        document.querySelector('main').append(wrap);
        const observer = new ResizeObserver(() => {
          observer.disconnect();
          wrap.remove();
          window.settledInRendering = true;
          outcome();
        });
        observer.observe(probe);
      };
      // The probe comes in a task of its own: made within an update, it would
      // be an undelivered notification itself.
      instantiate.apply(WebAssembly, args).then((value) => setTimeout(settle, 0, () => resolve(value)),
                                                (error) => setTimeout(settle, 0, () => reject(error)));
    });
  }
}

const PAGE_FILES = ['index.html', 'demo.js', 'demo.wasm', 'icon.png', 'preview.png', 'manifest.webmanifest', 'sw.js',
                    'icon-192.png', 'icon-512.png', 'icon-192-maskable.png', 'icon-512-maskable.png'];
const SLOW = {  // the links of slow networks: each answer so late, then at most so many bytes a second
  slow: { late: 400, rate: Infinity },
  slower: { late: 2000, rate: 50 * 1024 },
};

// The body at `rate` bytes a second, in tenths of a second.
async function trickle(res, data, rate) {
  const part = Number.isFinite(rate) ? Math.ceil(rate / 10) : data.length;
  for (let at = 0; at < data.length; at += part) {
    if (at) await sleep(100);
    if (res.destroyed) return;
    res.write(data.subarray(at, at + part));
  }
  res.end();
}

// The page's folder at /WAYS/ (WAYS: a comma-separated list, or "page"),
// index.html with instrument() ahead of its own first script; `requested`
// lists the paths asked for. Where `build` is given, index.html and sw.js
// are served as that build would have them (a mark in index.html, another
// hash in sw.js), as after an update of the site. On a free loopback
// port, or on `port` (the same site again). A way "gate" followed by
// letters of the run's own holds that run's demo.js until release(WAYS)
// lets it go, so that input given meanwhile is surely before demo.js.
function servePage(dir, port = 0) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png',
                  '.webmanifest': 'application/manifest+json' };
  const requested = [];
  const gates = new Map();  // WAYS -> { held, open }
  const gate = (ways) => {
    if (!gates.has(ways)) {
      let open;
      const held = new Promise((resolve) => { open = resolve; });
      gates.set(ways, { held, open });
    }
    return gates.get(ways);
  };
  let build = '';
  const server = http.createServer(async (req, res) => {
    const [, ways = '', name = ''] = /^\/([a-z,]+)\/(.*)$/.exec(new URL(req.url, 'http://127.0.0.1').pathname) || [];
    const file = name || 'index.html';
    requested.push(`${ways}/${file}`);
    if (!PAGE_FILES.includes(file)) {
      res.writeHead(404).end();
      return;
    }
    if (file === 'demo.wasm' && ways.split(',').includes('missing')) {
      res.writeHead(404).end('not found');
      return;
    }
    let data = fs.readFileSync(path.join(dir, file));
    if (file === 'demo.wasm' && ways.split(',').includes('cut'))
      data = data.subarray(0, 9000);
    if (file === 'index.html') {
      const sound = ways.split(',').includes('sound') ? `(${recordSound})();` : '';
      const script = `<script>(${recordProblems})();(${instrument})(${JSON.stringify(ways.split(','))});${sound}</script>\n`;
      const text = data.toString('utf8');
      assert.ok(text.includes('<head>\n'), 'index.html has a <head> line');
      data = Buffer.from(text.replace('<head>\n', '<head>\n' + script + (build ? `<!-- build ${build} -->\n` : '')));
    }
    if (file === 'sw.js' && build) {
      const text = data.toString('utf8');
      assert.match(text, /^const VERSION = '[0-9a-f]{16}';$/m);
      data = Buffer.from(text.replace(/^const VERSION = '[0-9a-f]{16}';$/m, `const VERSION = '${build.padStart(16, '0')}';`));
    }
    if (file === 'demo.js' && ways.split(',').some((way) => /^gate[a-z]+$/.test(way)))
      await gate(ways).held;
    const slow = SLOW[ways.split(',').find((way) => SLOW[way])] || { late: 0, rate: Infinity };
    if (slow.late) await sleep(slow.late);
    res.writeHead(200, { 'content-type': types[path.extname(file)], 'content-length': data.length, 'cache-control': 'no-store' });
    await trickle(res, data, slow.rate);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({
      server, requested, url: `http://127.0.0.1:${server.address().port}/`,
      setBuild: (value) => { build = value; },
      release: (ways) => gate(ways).open(),
      // Gone, as a site is to a visitor offline: every connection refused.
      close: () => new Promise((done) => {
        server.close(done);
        server.closeAllConnections();
      }),
    }));
  });
}

// ---- steps that every case takes in the page, through the engine's tab

const state = (tab) => tab.run(() => document.body.dataset.state);
const waitForState = (tab, states) => waitFor(tab, (want) => want.includes(document.body.dataset.state), states, `state ${states}`);
const line = (tab) => tab.run(() => document.getElementById('line').textContent);

// Two animation frames: whatever the page drew for the time set is on the canvas.
const settle = (tab) => tab.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

async function setClock(tab, ms) {
  await tab.run((value) => heldClock.set(value), ms);
  await settle(tab);
}

// The 320 x 240 frame canvas as RGBA bytes, read from a copy; read again
// until two reads agree, since WebKitGTK has once given a read with a few
// hundred pixels of something else in it (the canvas did not change).
async function canvasBytes(tab) {
  let last = await readCanvas(tab);
  for (let i = 0; i < 3; i++) {
    const next = await readCanvas(tab);
    if (next.equals(last))
      break;
    last = next;
  }
  return last;
}

async function readCanvas(tab) {
  const base64 = await tab.run(frameCanvasBase64);
  return Buffer.from(base64, 'base64');
}

// Boxes in CSS pixels: the picture, the bar, the line and each control shown.
function layout(tab) {
  return tab.run(() => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { name: e.id, left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    };
    const shown = [...document.querySelectorAll('button')].filter((b) => b.checkVisibility());
    return {
      screen: box(document.getElementById('screen')), bar: box(document.getElementById('bar')),
      controls: [document.getElementById('line'), ...shown].map(box), buttons: shown.map((b) => b.id),
      mode: document.getElementById('bar').className, width: innerWidth, height: innerHeight, ratio: devicePixelRatio,
    };
  });
}

const inside = (inner, width, height) =>
  inner.left >= 0 && inner.top >= 0 && inner.right <= width + 0.01 && inner.bottom <= height + 0.01;
const overlap = (a, b) =>  // by more than a float's rounding
  a.left < b.right - 0.01 && b.left < a.right - 0.01 && a.top < b.bottom - 0.01 && b.top < a.bottom - 0.01;

// ---- the table: each case with the tab it needs and what it does there.
// A case at a fractional ratio runs only where the engine takes one; a
// case that `loads` goes to its pages itself; todoIn names the engines
// where a case is known to fail still.

const MOMENTS = [  // [#t= value, the timer then (ms, as its 32-bit count)]
  ['12.5', 12500], ['37.5', 37500], ['1.005', 1005], ['2147483.648', -2147483648],
];
const SHARP_TICKS = 12345;
const KEYS_EARLY = { slow: ['x'], slower: ['Shift', 'x'] };  // pressed before demo.js has run

// n buffers from the at'th recorded on are the synthesizer's first n
// blocks, each queued where the one before ends, in a running context.
async function assertMusic(tab, at, n) {
  const got = await tab.run(([from, count]) => ({
    state: soundRecord.contexts.at(-1).context.state,
    buffers: soundRecord.buffers.slice(from, from + count).map((b) => ({
      format: [b.numberOfChannels, b.sampleRate, b.length], samples: Array.from(b.getChannelData(0), (x) => x * 32768),
    })),
    starts: soundRecord.starts.slice(from, from + count),
  }), [at, n]);
  assert.equal(got.state, 'running');
  assert.equal(got.buffers.length, n);
  const expected = expectedSamples(n * BLOCK, 0);
  for (const [i, buffer] of got.buffers.entries()) {
    assert.deepEqual(buffer.format, [1, SAMPLE_RATE, BLOCK], `buffer ${at + i}`);
    const want = expected.slice(i * BLOCK, (i + 1) * BLOCK);
    const wrong = buffer.samples.findIndex((s, k) => s !== want[k]);
    assert.equal(wrong, -1, `buffer ${at + i}, sample ${wrong}: ${buffer.samples[wrong]} instead of ${want[wrong]}`);
    assert.equal(got.starts[i].buffer, at + i, `buffer ${at + i} queued in turn`);
    assert.ok(Math.abs(got.starts[i].when - (got.starts[0].when + i * BLOCK / SAMPLE_RATE)) < 1e-9,
              `buffer ${at + i} starts at ${got.starts[i].when}, where the one before ends`);
  }
}

// The page opened by the page itself from the fresh tab, so that the test
// reaches it while it loads: until it has painted its line and its picture
// area, before demo.js has run.
async function startLoading(tab, url) {
  await tab.run((to) => { setTimeout(() => { location.href = to; }); }, url);
  const painting = () => document.readyState === 'loading' && !!document.getElementById('line') && !document.body.dataset.state &&
                         new Promise((resolve) => requestAnimationFrame(() => resolve(true)));
  for (const start = Date.now(); ;) {
    try {
      if (await tab.run(painting))
        return;
    } catch {
      // the document replaced between two looks
    }
    assert.ok(Date.now() - start < 20000, 'timed out waiting for the page to paint while it loads');
    await sleep(20);
  }
}

// The picture's middle in CSS pixels.
async function middleOfPicture(tab) {
  const { screen } = await layout(tab);
  return { x: screen.left + screen.width / 2, y: screen.top + screen.height / 2 };
}

// What the sound is doing, for a message.
function soundNow() {
  return { contexts: soundRecord.contexts.map((c) => c.context.state), buffers: soundRecord.buffers.length,
           line: document.getElementById('line').textContent, state: document.body.dataset.state, focus: document.activeElement.id };
}

async function sharpAt(tab, ratio) {
  const [expected] = expectedFrames([SHARP_TICKS]);
  await waitForState(tab, ['running']);
  await setClock(tab, SHARP_TICKS);
  const b = await layout(tab);
  assert.ok(!overlap(b.screen, b.bar), `the bar (${b.mode}) leaves the picture free`);
  assert.ok(Math.abs(b.ratio - ratio) < 1e-6, `devicePixelRatio ${b.ratio}`);
  ratio = b.ratio;  // as the engine has it (Firefox: in single precision)
  const shot = decodePng(await tab.screenshot());
  assert.ok(Math.abs(shot.width - b.width * ratio) < 1 && Math.abs(shot.height - b.height * ratio) < 1,
            `a screenshot of ${shot.width} x ${shot.height} device pixels`);
  const left = Math.round(b.screen.left * ratio), top = Math.round(b.screen.top * ratio);
  const scale = Math.floor(b.screen.width * ratio / WIDTH + 1e-6);
  assert.ok(scale >= 2, `scale ${scale}`);
  const { wrong, first } = blockErrors(shot, left, top, scale, expected);
  assert.equal(wrong, 0, `${wrong} device pixels differ from ${scale} x ${scale} blocks at (${left}, ${top}); ${first}`);
  assert.deepEqual(await problems(tab), []);
}

const cases = [
  {
    what: `the frame at #t=${MOMENTS.map((m) => m[0]).join(', ')} with the clock held, and 5 s on`,
    tab: { width: 1000, height: 800 }, ways: 'held', loads: true,
    async run(tab, url) {
      const expected = expectedFrames(MOMENTS.flatMap(([, ms]) => [ms, (ms + 5000) | 0]));
      for (const [i, [seconds, ms]] of MOMENTS.entries()) {
        await tab.goto(`${url}?${i}#t=${seconds}`);  // a new load each time
        await waitForState(tab, ['running']);
        await settle(tab);
        assertSameFrame(await canvasBytes(tab), expected[2 * i], `#t=${seconds}: ticks ${ms}`);
        await setClock(tab, 5000);
        assertSameFrame(await canvasBytes(tab), expected[2 * i + 1], `#t=${seconds}, 5 s on`);
        assert.deepEqual(await problems(tab), []);
      }
    },
  },
  // Sizes where the bar leaves the picture free at the largest scale. At
  // 1.333 exactly no whole number of CSS pixels up to 20 is a whole number
  // of device pixels: the canvas is styled 720.18px wide (960 device
  // pixels), Chromium lays it out in 64ths of a CSS pixel (720.171875px,
  // 959.99 device pixels) and resamples it; Firefox does not.
  ...[[1, 1000, 800], [2, 700, 560], [1.25, 1000, 700], [1.5, 900, 600],
      [1.35, 1000, 700], [1.65, 1000, 800], [1.333, 1000, 700, true]].map(([ratio, width, height, todo]) => ({
    what: `whole blocks of device pixels at ratio ${ratio} (${width} x ${height})`,
    tab: { width, height, ratio }, ways: 'held', fractional: !Number.isInteger(ratio),
    todoIn: todo && { chromium: 'no grid of whole CSS and device pixels within 20 CSS pixels at 1.333: Chromium draws the canvas a fraction of a device pixel small' },
    run: (tab) => sharpAt(tab, ratio),
  })),
  {
    what: 'the sound after a click, and after a key and Play again, is the synthesizer\u2019s from its first sample, block after block',
    tab: { width: 1000, height: 800 }, ways: 'held,sound',  // the picture at 0 ms: each run's music from sample 0
    async run(tab) {
      await waitForState(tab, ['running']);
      const { screen } = await layout(tab);
      await tab.click(screen.left + screen.width / 2, screen.top + screen.height / 2);  // the picture: sound on
      await waitFor(tab, () => soundRecord.contexts[0]?.context.state === 'running' && soundRecord.buffers.length >= 2,
                    null, soundNow);
      await assertMusic(tab, 0, 2);
      await tab.press('q');
      await waitFor(tab, (want) => document.getElementById('line').textContent === want, ENDED_LINE, 'the end');
      assert.deepEqual(await tab.run(() => [document.activeElement.id, document.activeElement.checkVisibility()]), ['play', true]);
      const first = await tab.run(() => soundRecord.buffers.length);
      await pressControl(tab, 'play');
      await waitFor(tab, (n) => soundRecord.buffers.length >= n + 4, first, soundNow);
      await assertMusic(tab, first, 4);
      assert.deepEqual(await tab.run(() => soundRecord.contexts.map((c) => [c.asked, c.context.sampleRate])),
                       [[SAMPLE_RATE, SAMPLE_RATE], [SAMPLE_RATE, SAMPLE_RATE]], 'a new context at 11025 Hz for the new run');
      assert.deepEqual(await problems(tab), []);
    },
  },
  ...[
    ['missing', 'demo.wasm missing', 'The demo could not be loaded.' + TELL_OWNER, /^error: demo: demo\.wasm: HTTP 404$/],
    ['cut', 'demo.wasm cut short', 'The demo\u2019s file arrived damaged.' + TELL_OWNER, /^error: demo: demo\.wasm: \S.+$/],
    ['cut,rendering', 'demo.wasm cut short, found so within a rendering update', 'The demo\u2019s file arrived damaged.' + TELL_OWNER,
     /^error: demo: demo\.wasm: \S.+$/],
  ].map(([ways, what, sentence, detail]) => ({
    what: `${what}: a sentence for the visitor, centred, no control, the detail in the console`,
    tab: { width: 800, height: 600 }, ways,
    async run(tab) {
      await waitForState(tab, ['failed']);
      assert.equal(await line(tab), sentence);
      const b = await layout(tab);
      assert.deepEqual(b.buttons, [], 'no control that cannot work');
      const box = b.controls[0];
      assert.ok(inside(box, b.width, b.height) && Math.abs(box.left + box.right - b.width) <= 2 &&
                Math.abs(box.top + box.bottom - b.height) <= 2, `centred: ${JSON.stringify(box)} in ${b.width} x ${b.height}`);
      if (ways.includes('rendering'))
        assert.equal(await tab.run(() => window.settledInRendering), true, 'settled in a ResizeObserver\u2019s callback');
      const seen = await problems(tab);
      assert.equal(seen.length, 1, seen.join(' | '));
      assert.match(seen[0], detail);
    },
  })),
  {
    what: 'demo.wasm started within a rendering update, after a ResizeObserver\u2019s callback: no undelivered notification',
    tab: { width: 1000, height: 800 }, ways: 'rendering',
    async run(tab) {
      await waitForState(tab, ['running']);
      await settle(tab);
      assert.equal(await tab.run(() => window.settledInRendering), true, 'settled in a ResizeObserver\u2019s callback');
      assert.deepEqual(await problems(tab), []);
    },
  },
  {
    what: 'with reduced motion the frame for 0 ms stands still until Play, and goes on from there',
    tab: { width: 1000, height: 800, reducedMotion: 'reduce' }, ways: 'held',
    async run(tab) {
      const expected = expectedFrames([0, 1000]);
      await waitForState(tab, ['still']);
      await settle(tab);
      assertSameFrame(await canvasBytes(tab), expected[0], 'the still picture');
      await setClock(tab, 5000);
      assertSameFrame(await canvasBytes(tab), expected[0], 'the still picture 5 s on');
      assert.match(await line(tab), /Play starts it$/);
      await pressControl(tab, 'play');
      assert.equal(await state(tab), 'running');
      await setClock(tab, 6000);
      assertSameFrame(await canvasBytes(tab), expected[1], '1 s after Play');
      assert.deepEqual(await problems(tab), []);
    },
  },
  // Input from the first paint on, kept for demo.js on the slow links (on
  // the slower one a modifier first, which must not stand for the keys).
  ...Object.entries({ slow: 'every answer 400 ms late', slower: 'every answer 2 s late, at 50 KB/s' }).flatMap(([link, how]) => [
    {
      what: `${how}: a click from the first paint on gives the music from its first sample, and the line says so at once`,
      tab: { width: 1000, height: 800, early: true }, ways: `held,sound,${link}`, loads: true, gated: true,
      async run(tab, url, release) {
        await startLoading(tab, url);
        const { x, y } = await middleOfPicture(tab);
        await tab.click(x, y);
        release();
        assert.deepEqual(await tab.run(() => inputsSeen), [['click', 'before demo.js', 'loading the page\u2026 \u00b7 sound on']]);
        await waitForState(tab, ['running']);
        await waitFor(tab, () => soundRecord.contexts[0]?.context.state === 'running' && soundRecord.buffers.length >= 2,
                      null, soundNow);
        await assertMusic(tab, 0, 2);
        assert.equal(await tab.run(() => soundRecord.contexts.length), 1, 'the context made in the click');
        await waitFor(tab, (want) => document.getElementById('line').textContent === want, 'sound on \u00b7 any key ends', soundNow);
        assert.deepEqual(await problems(tab), []);
      },
    },
    {
      what: `${how}: ${KEYS_EARLY[link].join(' then ')} from the first paint on: the key that ends the demo ends it once it has loaded`,
      tab: { width: 1000, height: 800, early: true }, ways: link, loads: true,
      async run(tab, url) {
        await startLoading(tab, url);
        for (const key of KEYS_EARLY[link])
          await tab.press(key);
        assert.deepEqual((await tab.run(() => inputsSeen)).map((input) => input.slice(0, 2)),
                         KEYS_EARLY[link].map(() => ['keydown', 'before demo.js']));
        await waitFor(tab, (want) => document.getElementById('line').textContent === want, ENDED_LINE, 'the end');
        assert.deepEqual(await problems(tab), []);
      },
    },
  ]),
  {
    what: 'every answer 2 s late, at 50 KB/s: from the first paint on, the placeholder in the picture\u2019s place, and no poster asked for',
    tab: { width: 800, height: 600, early: true }, ways: 'slower', loads: true,
    async run(tab, url) {
      await startLoading(tab, url);
      const address = await tab.run(() => /^url\("(.*)"\)$/.exec(getComputedStyle(document.getElementById('screen')).backgroundImage)?.[1]);
      assert.match(address ?? '', /^data:image\/png;base64,/, 'the placeholder on the picture\u2019s place');
      const placeholder = decodePng(Buffer.from(address.split(',')[1], 'base64'));
      const shot = decodePng(await tab.screenshot({ loading: true }));
      assert.equal(await tab.run(() => document.body.dataset.state ?? 'before demo.js'), 'before demo.js', 'the screenshot taken while it loads');
      const { x, y } = await middleOfPicture(tab);
      const ratio = shot.width / (await layout(tab)).width;
      const at = (Math.round(y * ratio) * shot.width + Math.round(x * ratio)) * 4;
      const left = (9 + 7 * 20) * 4, right = left + 4;  // the two pixels the middle lies between
      for (let c = 0; c < 3; c++) {
        const want = (placeholder.rgba[left + c] + placeholder.rgba[right + c]) / 2;
        assert.ok(Math.abs(shot.rgba[at + c] - want) <= 12, `channel ${c}: ${shot.rgba[at + c]} on the screen, ${want} in the placeholder`);
      }
      await waitForState(tab, ['running']);
      await settle(tab);
      assert.equal(await tab.run(() => getComputedStyle(document.getElementById('screen')).backgroundImage), 'none');
      assert.deepEqual(site.requested.filter((name) => name === 'slower/preview.png'), [], 'preview.png is for link previews');
      assert.deepEqual(await problems(tab), []);
    },
  },
  // Full screen at a size where the bar stands below the picture.
  {
    what: 'in full screen the controls lie over the picture at its largest scale and hide after a while; a move shows them',
    tab: { width: 1000, height: 800 }, ways: 'page',
    async run(tab) {
      await waitForState(tab, ['running']);
      await settle(tab);
      assert.equal((await layout(tab)).mode, 'below');
      // Firefox refuses full screen to a window without the focus, which
      // another case's window may have taken between the raise and the click.
      for (let tries = 1; ; tries++) {
        await pressControl(tab, 'full');
        await waitFor(tab, () => fullScreenEvents.length > 0, null, 'full screen or its refusal');
        const events = await tab.run(() => fullScreenEvents.splice(0));
        if (events[0] !== 'fullscreenerror false false' || tries === 5) break;
      }
      await waitFor(tab, () => !!document.fullscreenElement && document.getElementById('bar').className === 'over', null,
                    () => [!!document.fullscreenElement, document.getElementById('bar').className, fullScreenEvents]);
      await settle(tab);
      const b = await layout(tab);
      assert.ok(b.bar.top >= b.screen.top - 0.01 && b.bar.bottom <= b.screen.bottom + 0.01, 'the bar over the picture');
      const scale = Math.floor(b.screen.width * b.ratio / WIDTH + 1e-6);
      assert.ok(WIDTH * (scale + 1) > b.width * b.ratio || 240 * (scale + 1) > b.height * b.ratio, `scale ${scale} is the largest`);
      await tab.move(1, 1);  // off the bar, which a resting pointer would keep
      await waitFor(tab, () => getComputedStyle(document.getElementById('bar')).opacity === '0', null,
                    () => ({ hidden: getComputedStyle(document.getElementById('bar')).opacity, full: !!document.fullscreenElement,
                             body: document.body.className, focus: document.querySelector(':focus-visible')?.id,
                             hover: document.getElementById('bar').matches(':hover') }), 15000);
      await tab.move(b.width / 2, b.height / 2);
      await waitFor(tab, () => getComputedStyle(document.getElementById('bar')).opacity !== '0', null, 'the controls back');
      assert.deepEqual(await problems(tab), []);
    },
  },
  {
    what: 'offline, a reload runs the demo from the files the service worker kept, at its moment exactly; ' +
          'a new build of the site replaces them on the next visit',
    tab: { width: 800, height: 600 }, ways: 'held', loads: true,
    async run(tab) {
      const [expected] = expectedFrames([12500]);
      let own = await servePage(WEB_DIR);
      const { port } = own.server.address();
      const page = `${own.url}held/`;
      const kept = () => navigator.serviceWorker.ready.then(() => caches.keys());
      const visit = async (query, build) => {
        await tab.goto(`${page}?${query}#t=12.5`);
        await waitForState(tab, ['running']);
        await settle(tab);
        assertSameFrame(await canvasBytes(tab), expected, `${query}: #t=12.5`);
        assert.equal(await tab.run(() => (/<!-- build (\d+) -->/.exec(document.documentElement.outerHTML) || [])[1] || ''), build,
                     `${query}: the build shown`);
        assert.deepEqual(await problems(tab), []);
      };
      try {
        await visit('online', '');
        const [first] = await tab.run(kept);
        assert.match(first, /^demo-[0-9a-f]{16}$/);
        await own.close();
        await visit('offline', '');
        own = await servePage(WEB_DIR, port);
        own.setBuild('2');
        await visit('updated', '2');  // online: the network's files first
        await waitFor(tab, async () => (await caches.keys()).join() === 'demo-0000000000000002', null,
                      async () => caches.keys(), 20000);
        await own.close();
        await visit('offline-again', '2');
      } finally {
        await own.close();
      }
    },
  },
  {
    what: 'the player\u2019s keys: k pauses, the arrows seek 5 s, Space plays on, Home to the start; each frame the native one',
    tab: { width: 1000, height: 800 }, ways: 'held',
    async run(tab) {
      await waitForState(tab, ['running']);
      // [key, the clock then, the state, the frame shown, the time shown]
      const steps = [
        [null, 2000, 'running', 2000, '0:02'],
        ['k', 2000, 'paused', 2000, '0:02'],
        [null, 4000, 'paused', 2000, '0:02'],
        ['ArrowRight', 4000, 'paused', 7000, '0:07'],
        ['Space', 4000, 'running', 7000, '0:07'],
        [null, 5000, 'running', 8000, '0:08'],
        ['ArrowLeft', 5000, 'running', 3000, '0:03'],
        [null, 5500, 'running', 3500, '0:03'],
        ['Home', 5500, 'running', 0, '0:00'],
        [null, 6000, 'running', 500, '0:00'],
        ['q', 6000, 'ended', 500, '0:00'],
      ];
      const expected = expectedFrames(steps.map((step) => step[3]));
      for (const [i, [key, ms, want, ticks, time]] of steps.entries()) {
        const what = `${key || 'nothing'} at ${ms} ms`;
        if (key) await tab.press(key);
        await setClock(tab, ms);
        await waitForState(tab, [want]);
        assertSameFrame(await canvasBytes(tab), expected[i], `${what}: the frame for ${ticks} ms`);
        assert.equal(await tab.run(() => document.getElementById('time').textContent), time, what);
      }
      assert.deepEqual(await problems(tab), []);
    },
  },
  {
    what: '#t=10,12: from 10 s, paused at 12 s on its very frame; Pause and Play by the button go on from there',
    tab: { width: 1000, height: 800 }, ways: 'held', loads: true,
    async run(tab, url) {
      const expected = expectedFrames([10000, 11500, 12000, 13000]);
      await tab.goto(url + '#t=10,12');
      await waitForState(tab, ['running']);
      await settle(tab);
      assertSameFrame(await canvasBytes(tab), expected[0], 'from 10 s');
      await setClock(tab, 1500);
      assertSameFrame(await canvasBytes(tab), expected[1], '11.5 s');
      await setClock(tab, 2500);
      await waitForState(tab, ['paused']);
      assertSameFrame(await canvasBytes(tab), expected[2], 'paused at 12 s');
      await setClock(tab, 4000);
      assertSameFrame(await canvasBytes(tab), expected[2], 'standing at 12 s');
      await pressControl(tab, 'pause');  // reads Play while paused
      await waitForState(tab, ['running']);
      await setClock(tab, 5000);
      assertSameFrame(await canvasBytes(tab), expected[3], 'on past the end');
      assert.deepEqual(await problems(tab), []);
    },
  },
  {
    what: 'Share: the link to the moment, whole seconds while moving, to the millisecond paused, copied where there is no share sheet',
    tab: { width: 1000, height: 800 }, ways: 'held',
    async run(tab, url) {
      await waitForState(tab, ['running']);
      // What the page hands the clipboard (which it still writes).
      const sheet = await tab.run(() => {
        window.copied = [];
        const write = navigator.clipboard.writeText.bind(navigator.clipboard);
        navigator.clipboard.writeText = (text) => {
          copied.push(text);
          return write(text);
        };
        return typeof navigator.share;
      });
      assert.equal(sheet, 'undefined', 'no share sheet in this engine: the clipboard is used');
      await setClock(tab, 12345);
      for (const [i, link] of ['#t=12', '#t=12.345'].entries()) {
        await pressControl(tab, 'share');
        await waitFor(tab, (n) => copied.length > n, i, 'the link copied');
        assert.equal(await tab.run((n) => copied[n], i), url + link);
        await waitFor(tab, () => document.getElementById('line').textContent === 'link to 0:12 copied', null, soundNow);
        if (!i) await tab.press('k');  // paused: the very frame
      }
      assert.deepEqual(await problems(tab), []);
    },
  },
  // The bar below, beside, over the picture and wrapped; a ratio of 2.
  ...[[1280, 720, 1], [640, 480, 1], [390, 844, 1], [420, 320, 1], [700, 500, 2]].map(([width, height, ratio]) => ({
    what: `${width} x ${height} at ratio ${ratio}: the line and every control inside the window`,
    tab: { width, height, ratio }, ways: 'page',
    async run(tab) {
      await waitForState(tab, ['running']);
      await settle(tab);
      const b = await layout(tab);
      assert.deepEqual([b.width, b.height], [width, height]);
      const out = b.controls.filter((c) => !inside(c, width, height));
      assert.deepEqual(out, [], 'outside the window');
      assert.deepEqual(b.buttons.filter((id) => id !== 'full'), ['pause', 'sound', 'share', 'end']);
      assert.ok(inside(b.screen, width, height), 'the picture whole');
      assert.ok(b.mode === 'over' || !overlap(b.screen, b.bar), `the bar (${b.mode}) leaves the picture free`);
      assert.deepEqual(await problems(tab), []);
    },
  })),
];

// ---- each engine runs the table, the engines side by side

let site;
let runs = 0;  // gated runs so far
before(async () => {
  for (const name of PAGE_FILES)
    assert.ok(fs.existsSync(path.join(WEB_DIR, name)), `${WEB_DIR} has no ${name}: run make web`);
  site = await servePage(WEB_DIR);
});

after(() => new Promise((resolve) => (site ? site.server.close(resolve) : resolve())));

describe('the page in each engine', { concurrency: true }, () => {
  for (const name of ENGINES) {
    describe(name, { ...SUITE_TIMEOUT, concurrency: 4 }, () => {
      const engine = useEngine(name);

      for (const c of cases) {
        test(c.what, { todo: c.todoIn?.[name] }, async (t) => {
          if (c.fractional && engine().ratios !== 'any') {
            t.skip(`${engine().name} takes whole ratios only`);
            return;
          }
          const tab = await engine().open(c.tab);
          try {
            // A gated run's ways of its own, for its own demo.js.
            const ways = c.gated ? `${c.ways},gate${name}${runs++}`.replace(/[0-9]/g, (d) => 'abcdefghij'[d]) : c.ways;
            const url = `${site.url}${ways}/`;
            if (!c.loads)
              await tab.goto(url);
            await c.run(tab, url, () => site.release(ways));
          } finally {
            await tab.close();
          }
        });
      }
    });
  }
});
