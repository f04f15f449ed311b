// SPDX-License-Identifier: MIT
// Every canvas pixel one uniform block of device pixels at every ratio, and
// the picture whole and every control inside the window at every size,
// ratio and motion setting: loaded afresh, resized, full screen, a phone
// turned, the controls over the picture where a bar would cost a step.
//
//   DEMO_WEB_DIR=build-web DEMO_WEB_EXPECTED=build-test/web/web_expected \
//       node --test web/tests/page-layout.test.mjs
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import { HEIGHT, WIDTH, decodePng } from './frames.mjs';
import {
  assertAllInside, assertSharp, boxes, browser, canvasBytes, ENDED_LINE, expectedFrames, idleOut, inside, line,
  LOAD_TIME, openDemo, overlap, settle, site, SUITE_TIMEOUT, testOwnRequests, usePage, waitForLine,
  watchConsole,
} from './page.mjs';

usePage();

describe('exact pixels at every device pixel ratio', SUITE_TIMEOUT, () => {
  const TICKS = 12345;
  let expected;
  before(() => {
    [expected] = expectedFrames([TICKS]);
  });

  const layouts = [
    [1, 1280, 720], [1, 720, 1280],
    [1.25, 1000, 700], [1.25, 700, 1000],
    [1.5, 900, 600], [1.5, 600, 900],
    [2, 800, 600], [2, 600, 800],
    [3, 844, 390], [3, 390, 844],
    // Browser zoom over a scaled screen: 150 % at 90 % and at 110 %, 200 % at 67 % (2 / 3).
    [1.35, 1000, 700], [1.35, 700, 1000], [1.65, 900, 640], [1.65, 640, 900], [4 / 3, 1000, 700], [4 / 3, 600, 900],
  ];
  for (const [ratio, width, height] of layouts) {
    test(`${width} x ${height} at ratio ${+ratio.toFixed(4)}: each canvas pixel is one uniform block of device pixels`, async () => {
      const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: ratio });
      try {
        await context.clock.install({ time: LOAD_TIME });
        await context.clock.pauseAt(LOAD_TIME);
        const { page, problems } = await openDemo(context);
        const over = await page.evaluate(() => document.getElementById('bar').className === 'over');
        if (over)
          await idleOut(page);
        await page.clock.pauseAt(LOAD_TIME + TICKS);
        await assertSharp(page, ratio, expected);
        const { screen, bar } = await boxes(page);
        assert.ok(over || !overlap(screen, bar), 'the bar leaves the picture free');
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});

describe('window sizes', SUITE_TIMEOUT, () => {
  const sizes = [
    // [width, height, scale]: the bar beside where below would cost a step;
    // 0: smaller than the picture, which shrinks to fit.
    [1280, 720, 3], [1000, 800, 3], [390, 844, 1], [300, 200, 0], [200, 400, 0],
  ];
  for (const [width, height, scale] of sizes) {
    test(`${width} x ${height}: the picture whole${scale ? ` at ${scale} x` : ', shrunk'}, the status visible beside or below it`, async () => {
      const context = await browser.newContext({ viewport: { width, height } });
      try {
        const { page, problems } = await openDemo(context);
        const b = await boxes(page);
        if (scale)
          assert.deepEqual([b.screen.width, b.screen.height], [WIDTH * scale, HEIGHT * scale]);
        else
          assert.ok(b.screen.width < WIDTH && Math.abs(b.screen.width / b.screen.height - WIDTH / HEIGHT) < 0.02,
                    `${b.screen.width} x ${b.screen.height}`);
        assert.ok(inside(b.screen, width, height), 'the picture is whole');
        assert.ok(Math.abs(b.screen.left + b.screen.right - width) <= 2 || scale, 'centred across');
        assert.ok(inside(b.line, width, height), 'the status line is on the screen');
        assert.ok(await page.getByRole('button', { name: 'End' }).isVisible());
        assert.ok(!overlap(b.screen, b.bar), 'the bar leaves the picture free');
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  // The sizes at which controls were cut off, loaded afresh (the line's
  // sentence grows after the first layout), then a sample of the grid of
  // window sizes that web/tests/layout.test.mjs checks whole, reached by
  // resizing, at ratios from 1 to 3.5 and in both motion settings.
  const named = [
    [400, 300, 1, 'no-preference'], [400, 240, 1, 'reduce'], [390, 188, 3.5, 'no-preference'],
    [341, 164, 4, 'no-preference'], [341, 164, 4, 'reduce'],
  ];
  for (const [width, height, ratio, reducedMotion] of named) {
    test(`${width} x ${height} at ratio ${ratio}, ${reducedMotion}: every control inside once the page has settled`, async () => {
      const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: ratio, reducedMotion });
      try {
        const page = await context.newPage();
        const problems = watchConsole(page);
        await page.goto(site.url);
        await settle(page);
        await assertAllInside(page, `${width} x ${height}`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  const grid = [
    [300, 200], [300, 700], [340, 260], [420, 320], [480, 360], [560, 240], [640, 480], [660, 500],
    [700, 300], [760, 620], [860, 400], [1100, 180], [1100, 700], [1366, 657],
  ];
  for (const ratio of [1, 1.25, 2, 3, 3.5]) {
    for (const reducedMotion of ['no-preference', 'reduce']) {
      test(`${grid.length} window sizes at ratio ${ratio}, ${reducedMotion}: every control inside`, async () => {
        const context = await browser.newContext({ viewport: { width: grid[0][0], height: grid[0][1] },
                                                   deviceScaleFactor: ratio, reducedMotion });
        try {
          const { page, problems } = await openDemo(context);
          for (const [width, height] of grid) {
            await page.setViewportSize({ width, height });
            await settle(page);
            await assertAllInside(page, `${width} x ${height}`);
          }
          assert.deepEqual(problems, []);
        } finally {
          await context.close();
        }
      });
    }
  }
});

describe('controls over the picture where a bar would cost a scale step', SUITE_TIMEOUT, () => {
  const TICKS = 4321;
  for (const [ratio, scale] of [[1, 2], [2, 4]]) {
    test(`640 x 480 at ratio ${ratio}: ${scale} x, the controls over it until idle, back with a pointer or a key`, async () => {
      const context = await browser.newContext({ viewport: { width: 640, height: 480 }, deviceScaleFactor: ratio });
      try {
        await context.clock.install({ time: LOAD_TIME });
        await context.clock.pauseAt(LOAD_TIME);
        const { page, problems } = await openDemo(context);
        const opacity = () => page.evaluate(() => getComputedStyle(document.getElementById('bar')).opacity);
        assert.equal(await page.evaluate(() => document.getElementById('bar').className), 'over');
        await assertAllInside(page, '640 x 480');
        await idleOut(page);
        await page.clock.pauseAt(LOAD_TIME + TICKS);
        assert.equal(await assertSharp(page, ratio, expectedFrames([TICKS])[0]), scale);
        await page.mouse.move(100, 100);
        await page.waitForFunction(() => getComputedStyle(document.getElementById('bar')).opacity === '1');
        await idleOut(page);
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'pause');  // the bar's first control
        await page.waitForFunction(() => getComputedStyle(document.getElementById('bar')).opacity === '1');
        assert.equal(await opacity(), '1');
        await assertAllInside(page, '640 x 480, the controls back');
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});

describe('phones that turn', { timeout: 300000 }, () => {
  // Where each control and the picture are, and how the page is zoomed.
  const placement = (page) => page.evaluate(() => {
    const box = (e) => [e.id, ...['left', 'top', 'width', 'height'].map((k) => e.getBoundingClientRect()[k])];
    return { zoom: visualViewport.scale, size: [innerWidth, innerHeight], mode: document.getElementById('bar').className,
             boxes: [...document.querySelectorAll('#screen, #bar, #line, button')].filter((e) => e.checkVisibility()).map(box) };
  });

  // [from, to, ratio]: a phone held one way, then turned, and back.
  const turns = [[[640, 360], [360, 640], 3], [[915, 412], [412, 915], 2.625], [[390, 844], [844, 390], 3]];
  for (const [from, to, ratio] of turns) {
    test(`a phone turned from ${from.join(' x ')} to ${to.join(' x ')} and back at ratio ${ratio}: laid out as a fresh load`, async () => {
      const phone = { isMobile: true, hasTouch: true, deviceScaleFactor: ratio };
      const context = await browser.newContext({ ...phone, viewport: { width: from[0], height: from[1] } });
      try {
        const { page, problems } = await openDemo(context);
        const fresh = {};
        for (const size of [from, to]) {
          const other = await browser.newContext({ ...phone, viewport: { width: size[0], height: size[1] } });
          const { page: loaded } = await openDemo(other);
          await settle(loaded);
          fresh[size] = await placement(loaded);
          await other.close();
        }
        const turn = async (size) => {
          await page.setViewportSize({ width: size[0], height: size[1] });
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
          await page.waitForTimeout(100);
        };
        for (const size of [to, from]) {
          await turn(size);
          assert.deepEqual(await placement(page), fresh[size], `turned to ${size.join(' x ')}`);
          assert.equal(fresh[size].zoom, 1);
          await assertAllInside(page, `turned to ${size.join(' x ')}`);
        }
        // Sharp after each turn, with the last frame standing.
        await page.keyboard.press('q');
        await waitForLine(page, ENDED_LINE);
        const last = await canvasBytes(page);
        for (const size of [to, from]) {
          await turn(size);
          if (fresh[size].mode !== 'over')
            await assertSharp(page, ratio, last);
        }
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});

test('a resized window (or full screen) is fitted anew, with the last frame kept after the end', SUITE_TIMEOUT, async () => {
  const context = await browser.newContext({ viewport: { width: 700, height: 500 } });
  try {
    const { page, problems } = await openDemo(context);
    assert.equal((await boxes(page)).screen.width, 2 * WIDTH);  // the controls over it
    await page.keyboard.press('a');
    await waitForLine(page, ENDED_LINE);
    const last = await canvasBytes(page);
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.waitForFunction((w) => document.getElementById('screen').getBoundingClientRect().width === w, 3 * WIDTH);
    // The enlarged picture is the last frame, 3 x 3 device pixels each.
    const shot = decodePng(await page.screenshot());
    const { screen } = await boxes(page);
    for (const [x, y] of [[0, 0], [WIDTH - 1, HEIGHT - 1], [160, 120], [17, 203]]) {
      const at = ((screen.top + 3 * y + 1) * shot.width + screen.left + 3 * x + 1) * 4;
      assert.equal(shot.rgba.readUInt32BE(at), last.readUInt32BE((y * WIDTH + x) * 4), `pixel (${x}, ${y})`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

testOwnRequests();
