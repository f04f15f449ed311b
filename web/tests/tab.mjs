// SPDX-License-Identifier: MIT
// Steps shared by the tests that drive a tab of any engine
// (web/tests/engines.mjs): the engine opened for a suite, waiting on the
// page, pressing a control, and the recorder of the page's problems that
// runs ahead of its own scripts.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';

import { openEngine } from './engines.mjs';

// Engine `name` for the tests of the suite this is called in: opened (its
// name and version logged) before them, closed after them. Returns a
// function that gives it.
export function useEngine(name) {
  let engine;
  before(async () => {
    engine = await openEngine(name);
    console.log(`# ${engine.name} ${engine.version}`);
  });
  after(() => engine?.close());
  return () => engine;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// In the page, ahead of its own scripts (run stringified, so it uses
// nothing from here): its console errors and warnings and its exceptions,
// in window.pageProblems. No engine's driver reports those alike.
export function recordProblems() {
  const problems = window.pageProblems = [];
  for (const type of ['error', 'warn']) {
    const original = console[type];
    console[type] = function (...args) {
      problems.push(`${type}: ${args.join(' ')}`);
      return original.apply(this, args);
    };
  }
  addEventListener('error', (e) => problems.push(`exception: ${e.message}`));
  addEventListener('unhandledrejection', (e) => problems.push(`exception: ${e.reason}`));
}

// What recordProblems() has recorded so far.
export const problems = (tab) => tab.run(() => window.pageProblems);

// Until fn(arg) in the page is true; `what` names it, and, if it is a
// function, says in the page what stands in the way.
export async function waitFor(tab, fn, arg, what, timeout = 20000) {
  for (const start = Date.now(); ;) {
    if (await tab.run(fn, arg))
      return;
    if (Date.now() - start >= timeout)
      assert.fail(`timed out waiting for ${typeof what === 'function' ? JSON.stringify(await tab.run(what)) : what}`);
    await sleep(50);
  }
}

// A control pressed as a visitor would: the pointer moved onto it first
// (hidden controls come back with it), then, once it is shown, a click.
export async function pressControl(tab, id) {
  const centre = await tab.run((name) => {
    const r = document.getElementById(name).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, id);
  await tab.move(centre.x, centre.y);
  await waitFor(tab, (name) => document.getElementById(name).checkVisibility() &&
                               getComputedStyle(document.getElementById('bar')).opacity === '1', id, `${id} shown`);
  await tab.click(centre.x, centre.y);
}
