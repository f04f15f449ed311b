// SPDX-License-Identifier: MIT
// The page's own files: how it names itself (title, description, link
// preview, icon, landmarks, an image with a name, a status announced), and
// its size after gzip -9 within the budget.
//
//   DEMO_WEB_DIR=build-web DEMO_WEB_EXPECTED=build-test/web/web_expected \
//       node --test web/tests/page-files.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { HEIGHT, WIDTH } from './frames.mjs';
import {
  browser, CODE_BUDGET, line, openDemo, testOwnRequests, usePage, WEB_DIR,
} from './page.mjs';

usePage();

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

test('index.html, demo.js and demo.wasm together fit 32 KB after gzip -9', () => {
  const compressed = ['index.html', 'demo.js', 'demo.wasm']
    .map((name) => zlib.gzipSync(fs.readFileSync(path.join(WEB_DIR, name)), { level: 9 }).length)
    .reduce((a, b) => a + b);
  console.log(`# index.html, demo.js and demo.wasm: ${compressed} bytes after gzip -9`);
  assert.ok(compressed <= CODE_BUDGET, `${compressed} bytes`);
});

testOwnRequests();
