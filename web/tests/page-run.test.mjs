// SPDX-License-Identifier: MIT
// The picture is the native library's frame, byte for byte, at every moment
// that a run reaches: on the page's clock held in the test's hands, after a
// key ends it, after Play again from 0, and at the moments that an address's
// #t= names (the music from that moment's sample).
//
//   DEMO_WEB_DIR=build-web DEMO_WEB_EXPECTED=build-test/web/web_expected \
//       node --test web/tests/page-run.test.mjs
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { HEIGHT, WIDTH, assertSameFrame, recordSound } from './frames.mjs';
import {
  assertMusic, asTicks, browser, canvasBytes, ENDED_LINE, expectedFrames, line, LOAD_TIME, openDemo,
  PICTURE_TICKS, sampleAfter, site, SOUND_ON_LINE, START_LINE, SUITE_TIMEOUT, testOwnRequests, usePage,
  waitForLine, waitForStart, watchConsole,
} from './page.mjs';

usePage();

describe('the page under a controlled clock', SUITE_TIMEOUT, () => {
  let context;
  let page;
  let problems;
  let clock = LOAD_TIME;  // where the page's clock stands

  // Moves the page's clock on to LOAD_TIME + ms and stops it there; the
  // frame due in between runs at that time.
  async function jumpTo(ms) {
    clock = LOAD_TIME + ms;
    await page.clock.pauseAt(clock);
  }

  before(async () => {
    context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
    await context.clock.install({ time: LOAD_TIME });
    await context.clock.pauseAt(LOAD_TIME);
    ({ page, problems } = await openDemo(context));
  });

  after(async () => {
    await context?.close();
  });

  test('the canvas is shown at a whole scale that fits, with sharp pixels, on black', async () => {
    const look = await page.evaluate(() => {
      const canvas = document.getElementById('frame');
      const screen = document.getElementById('screen');
      const box = screen.getBoundingClientRect();
      return {
        width: canvas.width, height: canvas.height, shownWidth: box.width, shownHeight: box.height,
        rendering: getComputedStyle(screen).imageRendering,
        background: getComputedStyle(document.body).backgroundColor,
        line: document.getElementById('line').textContent,
      };
    });
    // 1000 x 800: three times 320 x 240 leaves room for the bar, four does not fit.
    assert.deepEqual(look, {
      width: WIDTH, height: HEIGHT, shownWidth: 3 * WIDTH, shownHeight: 3 * HEIGHT,
      rendering: 'pixelated', background: 'rgb(0, 0, 0)', line: START_LINE,
    });
  });

  test('each frame equals the native frame with its own palette', async () => {
    const expected = expectedFrames(PICTURE_TICKS.map(asTicks));
    for (const [i, ms] of PICTURE_TICKS.entries()) {
      await jumpTo(ms);
      assertSameFrame(await canvasBytes(page), expected[i], `ticks ${asTicks(ms)}`);
    }
  });

  test('mouse motion, a click and a key release leave it running', async () => {
    const box = await page.locator('#screen').boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 5 });
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.up('b');
    let ms = clock - LOAD_TIME;
    for (let i = 0; i < 30; i++) {
      ms += 17;
      await jumpTo(ms);
    }
    ms += 1000;
    await jumpTo(ms);
    assertSameFrame(await canvasBytes(page), expectedFrames([asTicks(ms)])[0], `ticks ${asTicks(ms)} after the events`);
    assert.equal(await line(page), SOUND_ON_LINE);  // the click started the sound
  });

  test('a key press ends it: the last frame stays and the line says so', async () => {
    const last = await canvasBytes(page);
    await page.keyboard.press('a');
    let ms = clock - LOAD_TIME;
    ms += 17;
    await jumpTo(ms);
    assert.equal(await line(page), ENDED_LINE);
    for (const step of [17, 1000, 60000]) {
      ms += step;
      await jumpTo(ms);
      assertSameFrame(await canvasBytes(page), last, `${ms - LOAD_TIME} ms after the end`);
    }
    assert.deepEqual(problems, []);
  });

  test('Play again, which has the focus after the end, starts the picture from its start', async () => {
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.textContent]),
                     ['play', 'Play again']);
    assert.ok(!(await page.getByRole('button', { name: 'End' }).isVisible()));
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sound');
    const ms = clock - LOAD_TIME;
    const expected = expectedFrames([0, 17, 3000]);
    assertSameFrame(await canvasBytes(page), expected[0], 'ticks 0 again');
    await jumpTo(ms + 17);
    assertSameFrame(await canvasBytes(page), expected[1], 'ticks 17 again');
    await jumpTo(ms + 3000);
    assertSameFrame(await canvasBytes(page), expected[2], 'ticks 3000 again');
    assert.ok(await page.getByRole('button', { name: 'End' }).isVisible());
    assert.deepEqual(problems, []);
  });
});

describe('a link to a moment: #t=SECONDS', SUITE_TIMEOUT, () => {
  // [the address's value, the window's timer then (ms, as its 32-bit
  // count), the music's sample then]
  const moments = [
    ['12.5', 12500, 137812],
    ['1.005', 1005, 11080],
    ['2147483.648', -2147483648, 53687091],  // the timer reads negative, the music has started over
  ];

  // A page at the address, under a clock that stands at LOAD_TIME.
  async function openAt(hash, options = {}) {
    const context = await browser.newContext();
    await context.clock.install({ time: LOAD_TIME });
    await context.clock.pauseAt(LOAD_TIME);
    await context.addInitScript(recordSound);
    const page = await context.newPage();
    const problems = watchConsole(page, options);
    await page.goto(site.url + hash);
    await waitForStart(page);
    return { context, page, problems };
  }

  // The clock run on until the page has queued n buffers.
  async function queued(page, n) {
    for (let ms = 100; await page.evaluate(() => soundRecord.buffers.length) < n; ms += 100) {
      assert.ok(ms < 20000, 'no sound queued');
      await page.clock.pauseAt(LOAD_TIME + 5000 + ms);
    }
  }

  for (const [seconds, ticks, sample] of moments) {
    test(`#t=${seconds}: the frame for ${ticks} ms, the music of 5 s later once clicked then; Play again from 0, off the address`, async () => {
      const { context, page, problems } = await openAt(`#t=${seconds}`);
      try {
        const expected = expectedFrames([ticks, asTicks(ticks + 5000), 0]);
        assertSameFrame(await canvasBytes(page), expected[0], `#t=${seconds}`);
        await page.clock.pauseAt(LOAD_TIME + 5000);
        assertSameFrame(await canvasBytes(page), expected[1], `#t=${seconds}, 5 s on`);
        // The sound joins the picture where it is: at the sample of 5 s on.
        await page.mouse.click(20, 20);
        await queued(page, 3);
        assert.equal(sampleAfter(seconds, 0), sample);
        await assertMusic(page, 3, { from: sampleAfter(seconds, 5000) });
        await page.keyboard.press('q');
        await waitForLine(page, ENDED_LINE);
        const before = await page.evaluate(() => soundRecord.buffers.length);
        await page.getByRole('button', { name: 'Play again' }).click();
        assertSameFrame(await canvasBytes(page), expected[2], 'Play again');
        await queued(page, before + 3);
        await assertMusic(page, 3, { first: before, from: 0 });
        // A reload would start from 0 too.
        assert.equal(await page.evaluate(() => location.href), site.url);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  test('the forms of video sites: 1:30, 1:02:03, 1m30s, 1h2m3s, 90s, npt:', async () => {
    const { context, page, problems } = await openAt('#t=1:30');
    try {
      const [at90, at3723] = expectedFrames([90000, 3723000]);
      assertSameFrame(await canvasBytes(page), at90, '#t=1:30');
      for (const [hash, expected] of [['#t=1:02:03', at3723], ['#t=1m30s', at90], ['#t=1h2m3s', at3723], ['#t=90s', at90],
                                      ['#t=npt:1:02:03', at3723]]) {
        await page.evaluate((to) => new Promise((resolve) => {
          addEventListener('hashchange', resolve, { once: true });
          location.hash = to;
        }), hash);
        assertSameFrame(await canvasBytes(page), expected, hash);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('a changed address starts a run at its moment', async () => {
    const { context, page, problems } = await openAt('#t=3');
    try {
      const expected = expectedFrames([3000, 40017]);
      assertSameFrame(await canvasBytes(page), expected[0], '#t=3');
      // (A listener added after the page's runs after it.)
      await page.evaluate(() => new Promise((resolve) => {
        addEventListener('hashchange', resolve, { once: true });
        location.hash = '#t=40.017';
      }));
      assertSameFrame(await canvasBytes(page), expected[1], '#t=40.017');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  for (const hash of ['#t=-3', '#t=abc', '#t=1e3', '#t=', '#t=1:75']) {
    test(`${hash} is ignored with a line in the console: the demo starts from 0`, async () => {
      const { context, page, problems } = await openAt(hash, { expected: /^demo: / });
      try {
        assertSameFrame(await canvasBytes(page), expectedFrames([0])[0], hash);
        assert.deepEqual(problems, []);
        assert.equal(problems.expected.length, 1);
        assert.match(problems.expected[0], /names no time \(such as #t=90, #t=1:30 or #t=1m30s\)/);
        assert.ok(problems.expected[0].includes(hash));
      } finally {
        await context.close();
      }
    });
  }
});

testOwnRequests();
