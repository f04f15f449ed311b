// SPDX-License-Identifier: MIT
// The page as a video player: Pause and Play hold the frame and the music
// at the same moment and go on from there; the player's keys (Space, k,
// the arrows, Home, m, f) do what a video player's do and every other key
// still ends the demo; the time is shown; #t=START,END pauses at END and
// ?t= starts where video sites' links start; Share gives the link to the
// moment; the Media Session's actions drive it; and a screen reader hears
// "sound on" once for one click.
//
//   DEMO_WEB_DIR=build-web DEMO_WEB_EXPECTED=build-test/web/web_expected \
//       node --test web/tests/page-player.test.mjs
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { assertSameFrame, recordSound } from './frames.mjs';
import {
  assertMusic, browser, canvasBytes, ENDED_LINE, expectedFrames, line, LOAD_TIME, openDemo, recordTimeline,
  SAMPLE_RATE, site, SOUND_ON_LINE, SUITE_TIMEOUT, testOwnRequests, usePage, waitForLine, watchConsole,
} from './page.mjs';

usePage();

const PAUSED_LINE = 'paused \u00b7 Space or k plays';
const state = (page) => page.evaluate(() => document.body.dataset.state);
const shownTime = (page) => page.textContent('#time');

// A page under the test's clock (Playwright's, stopped at LOAD_TIME): `to(ms)`
// moves it on to LOAD_TIME + ms, and the frame due runs at that time.
async function openHeld(address = '', options = {}) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 }, ...options });
  await context.clock.install({ time: LOAD_TIME });
  await context.clock.pauseAt(LOAD_TIME);
  const page = await context.newPage();
  const problems = watchConsole(page);
  await page.goto(site.url + address);
  await page.waitForFunction(() => document.body.dataset.state === 'running');
  const to = (ms) => page.clock.pauseAt(LOAD_TIME + ms);
  return { context, page, problems, to };
}

// The frame on the canvas is the native one for `ticks`.
async function assertFrame(page, ticks, what) {
  assertSameFrame(await canvasBytes(page), expectedFrames([ticks])[0], `${what}: the frame for ${ticks} ms`);
}

describe('the player\u2019s keys under a held clock', SUITE_TIMEOUT, () => {
  // Each step: [what is done, the clock then (ms since the load), the
  // state, the frame shown (its timer value), the time shown].
  const steps = [
    ['nothing', 2000, 'running', 2000, '0:02'],
    ['k', 2000, 'paused', 2000, '0:02'],
    ['nothing', 5000, 'paused', 2000, '0:02'],                   // the frame stands
    ['ArrowRight', 5000, 'paused', 7000, '0:07'],                // 5 s on, still paused
    ['nothing', 6000, 'paused', 7000, '0:07'],
    ['Space', 6000, 'running', 7000, '0:07'],                    // on from the frame that stood
    ['nothing', 6500, 'running', 7500, '0:07'],
    ['ArrowLeft', 6500, 'running', 2500, '0:02'],                // 5 s back
    ['nothing', 6600, 'running', 2600, '0:02'],
    ['Home', 6600, 'running', 0, '0:00'],                        // to the start
    ['nothing', 6640, 'running', 40, '0:00'],
    ['ArrowLeft', 6640, 'running', 0, '0:00'],                   // never before the start
    ['Shift+K', 6700, 'paused', 60, '0:00'],                     // a capital K too (Caps Lock, Shift)
    ['held k', 6800, 'running', 60, '0:00'],                     // a held key's repeats toggle nothing more
    ['held ArrowRight', 6800, 'running', 15060, '0:15'],         // an arrow's repeats seek on: 3 presses
    ['nothing', 70800, 'running', 79060, '1:19'],
    ['Control+k', 71000, 'running', 79260, '1:19'],              // the browser's: nothing
    ['ArrowUp', 71500, 'ended', 79760, '1:19'],                  // every other key ends the demo
    ['nothing', 80000, 'ended', 79760, '1:19'],
  ];

  test(steps.map((s) => s[0]).filter((s) => s !== 'nothing').join(', ') + ': each frame the native one', async () => {
    const { context, page, problems, to } = await openHeld();
    try {
      let clock = 0;
      for (const [done, ms, want, ticks, time] of steps) {
        const what = `${done} at ${ms} ms`;
        if (ms !== clock) await to(ms);
        clock = ms;
        if (done.startsWith('held ')) {
          const key = done.slice(5);
          await page.keyboard.down(key);
          await page.keyboard.down(key);  // repeats, as a held key sends them
          await page.keyboard.down(key);
          await page.keyboard.up(key);
        } else if (done !== 'nothing') {
          await page.keyboard.press(done);
        }
        assert.equal(await state(page), want, what);
        await assertFrame(page, ticks, what);
        assert.equal(await shownTime(page), time, what);
        if (want === 'paused') assert.equal(await line(page), PAUSED_LINE, what);
        if (want === 'ended') assert.equal(await line(page), ENDED_LINE, what);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('Pause, the button: it reads Play while paused and keeps the focus; Space on a control presses it instead', async () => {
    const { context, page, problems, to } = await openHeld();
    try {
      const pause = page.locator('#pause');
      assert.deepEqual([await pause.isVisible(), await pause.textContent()], [true, 'Pause']);
      await to(1000);
      await pause.click();
      assert.deepEqual([await state(page), await pause.textContent(), await line(page)], ['paused', 'Play', PAUSED_LINE]);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'pause');
      await to(3000);
      await assertFrame(page, 1000, 'paused by the button');
      await page.keyboard.press('Space');  // on the focused button: the button's press
      assert.deepEqual([await state(page), await pause.textContent()], ['running', 'Pause']);
      await to(3500);
      await assertFrame(page, 1500, 'played by Space on the button');
      await page.locator('#sound').focus();
      await page.keyboard.press('Space');  // presses Sound, does not pause
      assert.equal(await state(page), 'running');
      assert.equal(await page.locator('#sound').getAttribute('aria-pressed'), 'true');
      await page.keyboard.press('m');      // m: the sound off
      assert.equal(await page.locator('#sound').getAttribute('aria-pressed'), 'false');
      await page.keyboard.press('m');
      assert.equal(await page.locator('#sound').getAttribute('aria-pressed'), 'true');
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('f');      // f: full screen and back
      await page.waitForFunction(() => document.fullscreenElement === document.documentElement);
      await page.keyboard.press('f');
      await page.waitForFunction(() => document.fullscreenElement === null);
      assert.equal(await state(page), 'running');
      await page.keyboard.press('End');    // End is no player key here: it ends the demo, as any other
      assert.equal(await state(page), 'ended');
      assert.ok(!(await pause.isVisible()), 'no Pause after the end');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('an address that names a stretch or a video site\u2019s start', SUITE_TIMEOUT, () => {
  test('#t=10,12: from 10 s, paused at 12 s on its very frame, on past it with Play; a new #t=START,END likewise', async () => {
    const { context, page, problems, to } = await openHeld('#t=10,12');
    try {
      await assertFrame(page, 10000, 'at the start');
      await to(1500);
      await assertFrame(page, 11500, 'on the way');
      await to(2500);
      assert.equal(await state(page), 'paused');
      await assertFrame(page, 12000, 'at the end');
      assert.equal(await shownTime(page), '0:12');
      await to(5000);
      await assertFrame(page, 12000, 'standing at the end');
      await page.keyboard.press('k');
      await to(6000);
      await assertFrame(page, 13000, 'on past the end');
      assert.equal(await state(page), 'running');
      await page.evaluate(() => { location.hash = '#t=30,30.5'; });  // a new stretch while it runs
      await page.waitForFunction(() => document.getElementById('time').textContent === '0:30');
      await assertFrame(page, 30000, 'a new #t=30,30.5');
      await to(6400);
      await assertFrame(page, 30400, 'on the way');
      await to(6600);
      assert.equal(await state(page), 'paused');
      await assertFrame(page, 30500, 'paused at the new end');
      await page.keyboard.press('ArrowRight');  // a seek of the visitor's own: on from 35.5 s, paused
      await page.keyboard.press('k');
      await to(7600);
      await assertFrame(page, 36500, 'on after a seek');
      await page.evaluate(() => { location.hash = '#t=40,41'; });
      await page.waitForFunction(() => document.getElementById('time').textContent === '0:40');
      await to(7800);
      await page.keyboard.press('ArrowRight');  // before the end: the end no longer holds
      await to(8800);
      assert.equal(await state(page), 'running');
      await assertFrame(page, 46200, 'a seek past a stretch\u2019s end drops it');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('?t=1m30s starts at 90 s; Play again takes ?t= and #t= off the address', async () => {
    const { context, page, problems, to } = await openHeld('?t=1m30s');
    try {
      await assertFrame(page, 90000, '?t=1m30s');
      await to(1000);
      await assertFrame(page, 91000, '?t=1m30s, 1 s on');
      await page.keyboard.press('q');
      await page.locator('#play').click();
      assert.equal(await page.evaluate(() => location.search + location.hash), '');
      await assertFrame(page, 0, 'Play again');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('#t=12,10 (an end before the start) is ignored with a line in the console', async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const problems = watchConsole(page, { expected: /^demo: #t=12,10 names no time/ });
      await page.goto(site.url + '#t=12,10');
      await page.waitForFunction(() => document.body.dataset.state === 'running');
      assert.equal(problems.expected.length, 1);
      assert.ok(Number((await shownTime(page)).split(':')[1]) < 5, 'from the start');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('Share', SUITE_TIMEOUT, () => {
  test('the link to the moment goes to the clipboard: whole seconds while moving, to the millisecond paused; it opens there', async () => {
    const { context, page, problems, to } = await openHeld('?t=90&x=1');
    try {
      await context.grantPermissions(['clipboard-read', 'clipboard-write']);
      const address = site.url + '?x=1';  // the link's own ?t= gives way to its #t=
      await to(2345);
      await page.locator('#share').click();
      await waitForLine(page, 'link to 1:32 copied');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), address + '#t=92');
      await page.keyboard.press('k');
      await page.locator('#share').click();
      await waitForLine(page, 'link to 1:32 copied');
      const link = await page.evaluate(() => navigator.clipboard.readText());
      assert.equal(link, address + '#t=92.345');
      const paused = await canvasBytes(page);
      await to(2345 + 5000);  // the line says the run's words again
      assert.equal(await line(page), PAUSED_LINE);

      await page.goto(link);  // the link opens on the very frame
      await page.waitForFunction(() => document.body.dataset.state === 'running');
      assertSameFrame(await canvasBytes(page), paused, 'the shared link\u2019s frame');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('the system\u2019s share sheet where there is one: the link handed to it, nothing copied; closed, nothing said', async () => {
    // Chromium on Linux has no share sheet: here one that records what it
    // is given, and one that the visitor closes.
    const { context, page, problems, to } = await openHeld('', {});
    try {
      await page.evaluate(() => {
        window.shared = [];
        navigator.share = (data) => {
          shared.push(data);
          return shared.length > 1 ? Promise.reject(new DOMException('closed', 'AbortError')) : Promise.resolve();
        };
        navigator.clipboard.writeText = () => Promise.reject(new Error('the clipboard was used'));
      });
      await to(12500);
      const before = await line(page);
      await page.locator('#share').click();
      await page.waitForFunction(() => shared.length === 1);
      assert.deepEqual(await page.evaluate(() => shared),
                       [{ title: await page.title(), url: site.url + '#t=12' }]);
      await page.locator('#share').click();
      await page.waitForFunction(() => shared.length === 2);
      await page.evaluate(() => Promise.resolve());  // the sheet's answer taken
      assert.equal(await line(page), before, 'nothing said for a sheet that the visitor closed');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
  test('a clipboard that refuses: the line shows the link itself, the reason in the console', async () => {
    const { context, page, problems, to } = await openHeld();
    try {
      await page.evaluate(() => {
        navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
      });
      await to(12500);
      await page.locator('#share').click();
      await waitForLine(page, `the link to 0:12: ${site.url}#t=12`);
      assert.deepEqual(problems, ['warning: demo: the clipboard: Write permission denied.']);
    } finally {
      await context.close();
    }
  });
});

test('the Media Session: title, icon, state, and its actions play, pause, seek and stop the demo', SUITE_TIMEOUT, async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  try {
    await context.clock.install({ time: LOAD_TIME });
    await context.clock.pauseAt(LOAD_TIME);
    // The handlers as the system holds them, so that the test can act as
    // its media keys and lock screen do.
    await context.addInitScript(() => {
      window.sessionActions = {};
      const set = MediaSession.prototype.setActionHandler;
      MediaSession.prototype.setActionHandler = function (action, handler) {
        sessionActions[action] = handler;
        return set.call(this, action, handler);
      };
    });
    const page = await context.newPage();
    const problems = watchConsole(page);
    await page.goto(site.url);
    await page.waitForFunction(() => document.body.dataset.state === 'running');
    const session = () => page.evaluate(() => ({
      title: navigator.mediaSession.metadata.title, artwork: navigator.mediaSession.metadata.artwork.map((a) => a.src),
      state: navigator.mediaSession.playbackState, actions: Object.keys(sessionActions).sort(),
    }));
    assert.deepEqual(await session(), {
      title: await page.title(), artwork: [site.url + 'icon.png'], state: 'playing',
      actions: ['pause', 'play', 'seekbackward', 'seekforward', 'seekto', 'stop'],
    });
    const act = (action, details = {}) => page.evaluate(([a, d]) => sessionActions[a]({ action: a, ...d }), [action, details]);
    // [action, its details, the clock then, the state, the frame]
    const steps = [
      ['pause', {}, 1000, 'paused', 1000],
      ['seekforward', {}, 1500, 'paused', 6000],
      ['seekforward', { seekOffset: 10 }, 1500, 'paused', 16000],
      ['play', {}, 1500, 'running', 16000],
      ['seekbackward', {}, 2000, 'running', 11500],
      ['seekto', { seekTime: 42.25 }, 2000, 'running', 42250],
      ['stop', {}, 2500, 'ended', 42750],
    ];
    for (const [action, details, ms, want, ticks] of steps) {
      await page.clock.pauseAt(LOAD_TIME + ms);
      await act(action, details);
      assert.equal(await state(page), want, action);
      assert.equal((await session()).state, { running: 'playing', paused: 'paused', ended: 'none' }[want], action);
      await assertFrame(page, ticks, `${action} at ${ms} ms`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

describe('pause and the music, on the real clock', SUITE_TIMEOUT, () => {
  test('Pause suspends the music at its sample and Play goes on with it, unjoined; a seek while paused joins at the sought sample', async () => {
    const context = await browser.newContext();
    try {
      await context.addInitScript(recordSound);
      await context.addInitScript(recordTimeline);
      const { page, problems } = await openDemo(context);
      const now = () => page.evaluate(() => ({ state: soundRecord.contexts[0].context.state, time: soundRecord.contexts[0].context.currentTime,
                                               seeks: timelineRecord.seeks.length, buffers: soundRecord.buffers.length }));
      await page.mouse.click(20, 20);
      await page.waitForFunction(() => soundRecord.contexts[0]?.context.state === 'running' && soundRecord.buffers.length >= 4);
      await page.keyboard.press('k');
      await page.waitForFunction(() => soundRecord.contexts[0].context.state === 'suspended');
      const held = await now();
      await page.waitForTimeout(400);
      assert.deepEqual(await now(), held, 'the music stands while paused, nothing queued');
      await page.keyboard.press('k');
      await page.waitForFunction(() => soundRecord.contexts[0].context.state === 'running');
      await page.waitForTimeout(400);
      const on = await now();
      assert.equal(on.seeks, held.seeks, 'the music goes on from its sample: no new join');
      assert.ok(on.time > held.time);
      const first = (await page.evaluate(() => timelineRecord.seeks.at(-1))).sample;
      await assertMusic(page, on.buffers, { from: first });  // every block, back to back, from the one join

      await page.keyboard.press('k');
      await page.waitForFunction(() => soundRecord.contexts[0].context.state === 'suspended');
      await page.keyboard.press('ArrowRight');
      const ticks = await page.evaluate(() => timelineRecord.frames.at(-1).ticks);  // the frame sought, drawn at once
      const before = await now();
      await page.keyboard.press('k');
      await page.waitForFunction((n) => soundRecord.buffers.length >= n + 4, before.buffers);
      const joined = await page.evaluate(() => timelineRecord.seeks.at(-1));
      assert.equal(joined.sample, Math.floor(ticks * SAMPLE_RATE / 1000), `joined at the sample of ${ticks} ms`);
      await assertMusic(page, 4, { first: before.buffers, from: joined.sample });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('paused between animation frames, the frame shown is the moment that Share names and Play goes on from', async () => {
    const context = await browser.newContext();
    try {
      await context.grantPermissions(['clipboard-read', 'clipboard-write']);
      await context.addInitScript(recordTimeline);
      const { page, problems } = await openDemo(context);
      for (let i = 0; i < 3; i++) {
        await page.waitForTimeout(300 + 7 * i);  // the key lands anywhere between two animation frames
        await page.keyboard.press('k');
        await page.locator('#share').click();
        await page.waitForFunction(() => /copied$/.test(document.getElementById('line').textContent));
        const link = await page.evaluate(() => navigator.clipboard.readText());
        const [, seconds] = /#t=([\d.]+)$/.exec(link);
        const ms = Math.round(Number(seconds) * 1000);
        await assertFrame(page, ms, `paused, Share names ${link}`);
        await page.keyboard.press('k');
        await page.waitForFunction(() => timelineRecord.frames.length > 0 && document.body.dataset.state === 'running');
        const next = await page.evaluate((n) => new Promise((resolve) => requestAnimationFrame(() => resolve(timelineRecord.frames.at(-1).ticks))));
        assert.ok(next >= ms && next < ms + 100, `on from ${ms} ms: ${next}`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('one click: "sound on" said once to a screen reader; Sound off and on, once each', async () => {
    const context = await browser.newContext();
    try {
      await context.addInitScript(recordSound);
      const { page, problems } = await openDemo(context);
      // Each text that the line's live region is given, as a screen reader hears it.
      await page.evaluate(() => {
        window.said = [];
        const status = document.getElementById('line');
        new MutationObserver(() => said.push(status.textContent)).observe(status, { childList: true, characterData: true, subtree: true });
      });
      await page.mouse.click(20, 20);
      await page.waitForFunction(() => soundRecord.contexts[0]?.context.state === 'running' && soundRecord.buffers.length > 0);
      await page.waitForTimeout(500);
      assert.deepEqual((await page.evaluate(() => said)).filter((text) => text === SOUND_ON_LINE).length, 1,
                       JSON.stringify(await page.evaluate(() => said)));
      await page.evaluate(() => { said.length = 0; });
      await page.locator('#sound').click();
      await page.locator('#sound').click();
      await page.waitForTimeout(300);
      assert.deepEqual(await page.evaluate(() => said), ['sound off \u00b7 any key ends', SOUND_ON_LINE]);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

testOwnRequests();
