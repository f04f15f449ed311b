// SPDX-License-Identifier: MIT
// Every control by click, tap and keyboard, the focus moving on; the keys
// of the browser and the system kept, every other key ending the demo; the
// controls over the picture hidden when idle, a press on them hidden that
// only shows them, kept while one has the focus; reduced motion.
//
//   DEMO_WEB_DIR=build-web DEMO_WEB_EXPECTED=build-test/web/web_expected \
//       node --test web/tests/page-controls.test.mjs
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { recordSound } from './frames.mjs';
import {
  browser, canvasBytes, ENDED_LINE, IDLE_MS, idleOut, line, LOAD_TIME, openDemo, START_LINE, SUITE_TIMEOUT,
  testOwnRequests, usePage, waitForLine,
} from './page.mjs';

usePage();

describe('the controls', SUITE_TIMEOUT, () => {
  // How each way presses a control: the mouse, a finger, the keyboard (Tab
  // to it, then Enter or Space).
  const ways = {
    click: (page, name) => page.getByRole('button', { name, exact: true }).click(),
    tap: (page, name) => page.getByRole('button', { name, exact: true }).tap(),
    keyboard: async (page, name) => {
      for (let i = 0; i < 8; i++) {
        if (await page.evaluate(() => document.activeElement?.textContent) === name)
          break;
        await page.keyboard.press('Tab');
      }
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), name, `Tab reaches ${name}`);
      await page.keyboard.press(name === 'Sound' ? 'Space' : 'Enter');
    },
  };

  for (const [way, press] of Object.entries(ways)) {
    test(`Sound, Full screen and End by ${way}`, async () => {
      const context = await browser.newContext({ hasTouch: way === 'tap', isMobile: way === 'tap',
                                                 viewport: way === 'tap' ? { width: 390, height: 844 } : undefined });
      try {
        await context.addInitScript(recordSound);
        const { page, problems } = await openDemo(context);
        const sound = page.getByRole('button', { name: 'Sound', exact: true });
        const pressed = async () => [await sound.getAttribute('aria-pressed'),
          await page.evaluate(() => soundRecord.gains.map((g) => g.gain.value))];

        const ends = way === 'tap' ? ' \u00b7 End ends' : ' \u00b7 any key ends';  // a touch screen may have no keys
        await press(page, 'Sound');  // starts the music
        await page.waitForFunction(() => soundRecord.buffers.length > 0);
        assert.deepEqual(await pressed(), ['true', [1]]);
        assert.equal(await line(page), 'sound on' + ends);
        await press(page, 'Sound');  // mutes it
        assert.deepEqual(await pressed(), ['false', [0]]);
        assert.equal(await line(page), 'sound off' + ends);
        await press(page, 'Sound');  // and back
        assert.deepEqual(await pressed(), ['true', [1]]);
        assert.equal(await page.evaluate(() => soundRecord.contexts.length), 1);

        await press(page, 'Full screen');
        await page.waitForFunction(() => document.fullscreenElement === document.documentElement &&
                                         document.getElementById('full').getAttribute('aria-pressed') === 'true');
        await press(page, 'Full screen');
        await page.waitForFunction(() => document.fullscreenElement === null &&
                                         document.getElementById('full').getAttribute('aria-pressed') === 'false');

        await press(page, 'End');
        await waitForLine(page, ENDED_LINE);
        await page.waitForFunction(() => soundRecord.contexts[0].context.state === 'closed');
        // The focus goes on to what comes next, not to the page.
        assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.textContent]),
                         ['play', 'Play again']);
        await press(page, 'Play again');
        assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'sound');
        await page.waitForFunction(() => soundRecord.contexts.length === 2 && soundRecord.contexts[1].context.state === 'running');
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  test('a tap on the picture starts the sound', async () => {
    const context = await browser.newContext({ hasTouch: true, isMobile: true, viewport: { width: 390, height: 844 } });
    try {
      await context.addInitScript(recordSound);
      const { page, problems } = await openDemo(context);
      assert.equal(await line(page), 'tap for sound \u00b7 End ends');
      // Buttons for a finger: at least 44 CSS pixels tall.
      const heights = await page.$$eval('button', (all) => all.filter((b) => b.checkVisibility()).map((b) => b.offsetHeight));
      assert.ok(heights.length >= 3 && heights.every((h) => h >= 44), heights.join(' '));
      await page.locator('#screen').tap();
      await page.waitForFunction(() => soundRecord.buffers.length > 0);
      assert.equal(await line(page), 'sound on \u00b7 End ends');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

test('keys of the browser and the system keep their action; a letter ends the demo', SUITE_TIMEOUT, async () => {
  const context = await browser.newContext();
  try {
    const { page, problems } = await openDemo(context);
    await page.evaluate(() => {
      window.keysSeen = [];
      window.addEventListener('keydown', (e) => keysSeen.push({ key: e.key, cancelled: e.defaultPrevented }));
    });
    const browserKeys = ['Alt', 'Shift', 'Control', 'Meta', 'Control+r', 'F5', 'F11', 'F12', 'Alt+Tab',
                         'AudioVolumeUp', 'MediaPlayPause', 'PrintScreen', 'Tab'];
    for (const key of browserKeys) {
      await page.keyboard.press(key);
      await page.waitForTimeout(50);
      assert.notEqual(await line(page), ENDED_LINE, `${key} ended the demo`);
    }
    const seen = await page.evaluate(() => keysSeen);
    assert.ok(seen.length >= browserKeys.length, `${seen.length} key presses seen`);
    assert.deepEqual(seen.filter((k) => k.cancelled), [], 'cancelled');
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('q');
    await waitForLine(page, ENDED_LINE);
    assert.deepEqual((await page.evaluate(() => keysSeen)).at(-1), { key: 'q', cancelled: true });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

describe('controls hidden over the picture', { timeout: 300000 }, () => {
  // The controls over the picture at 640 x 480, hidden after 3 s untouched.
  async function openIdle(options = {}) {
    const context = await browser.newContext({ viewport: { width: 640, height: 480 }, ...options });
    await context.clock.install({ time: LOAD_TIME });
    await context.clock.pauseAt(LOAD_TIME);
    const { page, problems } = await openDemo(context);
    assert.equal(await page.evaluate(() => document.getElementById('bar').className), 'over');
    await idleOut(page);
    return { context, page, problems };
  }
  const shown = (page) => page.waitForFunction(() => getComputedStyle(document.getElementById('bar')).opacity === '1');
  const state = (page) => page.evaluate(() => document.body.dataset.state);

  for (const way of ['click', 'tap']) {
    test(`a ${way} where End lies hidden only shows the controls; the next one ends`, async () => {
      const { context, page, problems } = await openIdle(way === 'tap' ? { hasTouch: true, isMobile: true } : {});
      try {
        const end = await page.locator('#end').boundingBox();
        const press = () => (way === 'tap' ? page.touchscreen.tap(end.x + end.width / 2, end.y + end.height / 2)
                                           : page.mouse.click(end.x + end.width / 2, end.y + end.height / 2));
        await press();
        await shown(page);
        assert.equal(await state(page), 'running');
        assert.equal(await line(page), way === 'tap' ? 'tap for sound \u00b7 End ends' : START_LINE, 'nor does it start the sound');
        await press();
        await waitForLine(page, ENDED_LINE);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  test('the controls stay shown while one of them has the keyboard focus', async () => {
    const { context, page, problems } = await openIdle();
    try {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'pause');  // the bar's first control
      await shown(page);
      await page.clock.runFor(3 * IDLE_MS);
      await page.waitForTimeout(400);  // the fade, were it fading
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('bar')).opacity), '1');
      await page.evaluate(() => document.activeElement.blur());
      await idleOut(page);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

test('with reduced motion: the first frame stands still until Play', SUITE_TIMEOUT, async () => {
  const context = await browser.newContext({ reducedMotion: 'reduce' });
  try {
    const { page, problems } = await openDemo(context);
    const still = await canvasBytes(page);
    assert.ok(!still.equals(Buffer.alloc(still.length)), 'a picture is drawn');
    await page.waitForTimeout(300);
    assert.ok(still.equals(await canvasBytes(page)), 'the picture stands still');
    assert.match(await line(page), /Play starts it$/);
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'still');
    await page.getByRole('button', { name: 'Play' }).click();
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sound', 'the focus goes on to Sound');
    await page.waitForTimeout(300);
    assert.ok(!still.equals(await canvasBytes(page)), 'the picture moves');
    assert.ok(!(await page.getByRole('button', { name: 'Play' }).isVisible()));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

testOwnRequests();
