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

// The same browser with a profile of its own in `dir`, as a visitor's is
// (not incognito, as launch()'s contexts are): what only such a profile
// has, as installing the page as an app. A context; close() ends it.
export function launchChromiumProfile(dir, args = []) {
  const executablePath = findOnPath('chromium');
  assert.ok(executablePath, 'no chromium on PATH (Debian package chromium)');
  return chromium.launchPersistentContext(dir, { executablePath, headless: true, args });
}
