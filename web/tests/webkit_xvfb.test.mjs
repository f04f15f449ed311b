// SPDX-License-Identifier: MIT
// WebKitGTK's X server, as web/tests/engines.mjs runs it: it keeps what its
// clients left (it does not reset when its last client has gone, so that
// the next tab's browser is not cut off as it connects), tabs open one
// after another with no client in between, and closing the engine ends it.
//
//   node web/tests/webkit_xvfb.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';

import { openEngine } from './engines.mjs';

const SUITE_TIMEOUT = { timeout: 60000 };  // a hang fails the test, and the hooks still clean up
const MARK = 'DEMO_XVFB_MARK';

// xprop, a client that connects, does its work and goes: its standard
// output, or the error that ended it.
function xprop(display, ...args) {
  try {
    return execFileSync('xprop', ['-display', display, '-root', ...args],
                        { encoding: 'utf8', stdio: 'pipe', timeout: 10000 });
  } catch (error) {
    return `failed: ${error.stderr || error.message}`;
  }
}

let engine;

before(async () => {
  engine = await openEngine('webkit');
});

after(() => engine?.close());

test('the server keeps a property past its last client, and a tab opens after it', SUITE_TIMEOUT, async () => {
  // Each xprop is the server's only client: with a reset between, the second finds no property.
  assert.equal(xprop(engine.display, '-f', MARK, '8s', '-set', MARK, 'kept'), '');
  assert.equal(xprop(engine.display, MARK).trim(), `${MARK}(STRING) = "kept"`);
  for (let i = 0; i < 2; i++) {
    const tab = await engine.open({ width: 320, height: 240 });
    assert.equal(await tab.run(() => innerWidth), 320);
    await tab.close();
  }
  assert.equal(xprop(engine.display, MARK).trim(), `${MARK}(STRING) = "kept"`);
});

test('closing the engine ends its server', SUITE_TIMEOUT, async () => {
  const { display } = engine;
  await engine.close();
  engine = null;
  // SIGTERM ends Xvfb at once; a moment for its socket to go.
  let left = '';
  for (let i = 0; i < 50 && !left.startsWith('failed'); i++) {
    left = xprop(display, MARK);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.match(left, /^failed: .*unable to open display/s);
});
