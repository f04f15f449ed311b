// SPDX-License-Identifier: MIT
// Debian's Chromium, headless, through playwright-core as web/package-lock.json
// pins it: the browser of the page's and the videos' tests (engines.mjs has
// Firefox ESR and WebKitGTK beside it).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { chromium } from 'playwright-core';

// A program on PATH, or null.
export function findOnPath(name) {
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

// The browser found on PATH, never one that Playwright would download.
export function launchChromium(args = []) {
  const executablePath = findOnPath('chromium');
  assert.ok(executablePath, 'no chromium on PATH (Debian package chromium)');
  return chromium.launch({ executablePath, headless: true, args });
}
