// SPDX-License-Identifier: MIT
// Loading and its failures: each failure one centred sentence for the
// visitor, the detail in the console and no exception; WebAssembly or
// JavaScript off; the placeholder while demo.wasm is held back; demo.wasm asked
// for before demo.js has come; the progress; input during loading; and the
// page in frames that other sites sandbox.
//
//   DEMO_WEB_DIR=build-web DEMO_WEB_EXPECTED=build-test/web/web_expected \
//       node --test web/tests/page-loading.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { launchChromium } from './chromium.mjs';
import { decodePng, recordSound, WIDTH } from './frames.mjs';
import {
  BLOCK, boxes, browser, ENDED_LINE, expectedFrames, expectedSamples, inside, line,
  NEEDS, NO_SCRIPT, openDemo, site, SOUND_ON_LINE, START_LINE, SUITE_TIMEOUT, testOwnRequests, usePage,
  waitForLine, waitForStart, watchConsole, WEB_DIR,
} from './page.mjs';

usePage();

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

describe('in another site\u2019s frame, sandboxed', { timeout: 300000 }, () => {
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

testOwnRequests();
