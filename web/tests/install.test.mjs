// SPDX-License-Identifier: MIT
// The page as an app, in Debian's Chromium with a profile of its own: the
// web app's manifest (its name, full-screen display, black colours, icons
// of 192 and 512 pixels for any use and maskable, each the size it says),
// and Chromium's own verdict that the page can be installed, once its
// service worker runs. The offline reload is in engines.test.mjs, in all
// three engines; this is what only Chromium reports.
//
//   DEMO_WEB_DIR=build-web node web/tests/install.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchChromiumProfile } from './chromium.mjs';
import { decodePng } from './frames.mjs';
import { requiredEnv } from './env.mjs';
import { serveFolder } from './serve_folder.mjs';

const WEB_DIR = path.resolve(requiredEnv('DEMO_WEB_DIR'));
const TIMEOUT = { timeout: 60000 };

let site, profile, context, page, manifest;
before(async () => {
  site = await serveFolder(WEB_DIR);
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-install-'));
  context = await launchChromiumProfile(profile);
  page = context.pages()[0] || await context.newPage();
  await page.goto(site.url);
  await page.waitForFunction(() => document.body.dataset.state === 'running');
  await page.evaluate(() => navigator.serviceWorker.ready);
  manifest = JSON.parse(fs.readFileSync(path.join(WEB_DIR, 'manifest.webmanifest'), 'utf8'));
});

after(async () => {
  await context?.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  await new Promise((resolve) => (site ? site.server.close(resolve) : resolve()));
});

test('Chromium reads the manifest without an error and finds the page installable', TIMEOUT, async () => {
  const session = await context.newCDPSession(page);
  const read = await session.send('Page.getAppManifest');
  assert.match(read.url, /\/manifest\.webmanifest$/);
  assert.deepEqual(read.errors, []);
  const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
  assert.deepEqual(installabilityErrors, []);
});

test('the manifest: the name, full screen, black, from the page\u2019s own folder', () => {
  assert.match(manifest.name, /^demo: /);
  assert.equal(manifest.short_name, 'demo');
  assert.equal(manifest.display, 'fullscreen');
  assert.equal(manifest.background_color, '#000000');
  assert.equal(manifest.theme_color, '#000000');
  assert.equal(manifest.start_url, './');
  assert.equal(manifest.scope, './');
});

// Each icon the size it says; a maskable one opaque, its picture (anything
// not black) inside the central circle of 80 % that every mask keeps; one
// for any use with the picture whole and a transparent border.
test('the icons: 192 and 512 pixels, for any use and maskable, each as it says', () => {
  const listed = manifest.icons.map((icon) => `${icon.sizes} ${icon.purpose}`).sort();
  assert.deepEqual(listed, ['192x192 any', '192x192 maskable', '512x512 any', '512x512 maskable']);
  for (const icon of manifest.icons) {
    const png = decodePng(fs.readFileSync(path.join(WEB_DIR, icon.src)));
    const size = Number(icon.sizes.split('x')[0]);
    assert.deepEqual([png.width, png.height], [size, size], icon.src);
    assert.equal(icon.type, 'image/png');
    let outside = 0, clear = 0, seen = 0;
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        const p = (y * size + x) * 4;
        const [r, g, b, a] = png.rgba.subarray(p, p + 4);
        if (a === 0) clear++;
        if (a !== 0 && (r || g || b)) {
          seen++;
          if (Math.hypot(x + 0.5 - size / 2, y + 0.5 - size / 2) > 0.4 * size) outside++;
        }
      }
    }
    assert.ok(seen > size * size / 8, `${icon.src}: a picture of ${seen} pixels`);
    if (icon.purpose === 'maskable') {
      assert.equal(clear, 0, `${icon.src}: opaque`);
      assert.equal(outside, 0, `${icon.src}: ${outside} pixels of the picture outside the safe circle`);
    } else {
      assert.ok(clear > 0, `${icon.src}: a transparent border`);
    }
  }
});
