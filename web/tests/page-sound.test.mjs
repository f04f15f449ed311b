// SPDX-License-Identifier: MIT
// The sound handed to Web Audio is the synthesizer's samples from the
// sample where it joins the picture, back to back, through a late click, a
// suspension, a hidden tab, a key and Play again; picture and music stay
// within one buffer of each other on the real clock, and the line never says
// "sound on" before the sound plays.
//
//   DEMO_WEB_DIR=build-web DEMO_WEB_EXPECTED=build-test/web/web_expected \
//       node --test web/tests/page-sound.test.mjs
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { recordSound } from './frames.mjs';
import {
  assertMusic, BLOCK, browser, canvasBytes, ENDED_LINE, line, openDemo, pictureAheadOfMusic, recordTimeline,
  SAMPLE_RATE, setVisibility, SOUND_BLOCKS, SOUND_ON_LINE, START_LINE, SUITE_TIMEOUT, testOwnRequests, usePage,
  waitForLine, waitForStart,
} from './page.mjs';

usePage();

describe('the sound', SUITE_TIMEOUT, () => {
  let context;
  let page;
  let problems;

  // The first n buffers equal the synthesizer's blocks from where the
  // music joined the picture, and each starts where the one before ends.
  async function assertMusicFromTheStart(n) {
    return assertMusic(page, n, { from: (await seeks())[0].sample });
  }

  function soundState() {
    return page.evaluate(() => ({
      contexts: soundRecord.contexts.length,
      state: soundRecord.contexts[0]?.context.state,
      time: soundRecord.contexts[0]?.context.currentTime,
      buffers: soundRecord.buffers.length,
    }));
  }

  before(async () => {
    context = await browser.newContext();
    await context.addInitScript(recordSound);
    await context.addInitScript(recordTimeline);
    ({ page, problems } = await openDemo(context));
  });

  const seeks = () => page.evaluate(() => timelineRecord.seeks);

  after(async () => {
    await context?.close();
  });

  test('nothing is played before the first click', async () => {
    await page.waitForTimeout(500);
    const made = await page.evaluate(() => [soundRecord.contexts.length, soundRecord.buffers.length]);
    assert.deepEqual(made, [0, 0]);
  });

  test('after a late click the music joins the picture at the sample of its time, back to back', async () => {
    await page.mouse.click(20, 20);
    await page.waitForFunction((n) => soundRecord.buffers.length >= n, SOUND_BLOCKS, { timeout: 30000 });
    const contexts = await page.evaluate(() => soundRecord.contexts.map((c) => ({ asked: c.asked, rate: c.context.sampleRate })));
    assert.deepEqual(contexts, [{ asked: SAMPLE_RATE, rate: SAMPLE_RATE }]);
    // Between the frame before and the frame after, at floor(ms * 11025 / 1000).
    const [seek] = await seeks();
    const ticks = await page.evaluate((f) => timelineRecord.frames.slice(f - 1, f + 1).map((x) => x.ticks), seek.frames);
    assert.ok(ticks[0] > 400, `the picture at ${ticks[0]} ms`);
    assert.ok(Math.floor(ticks[0] * 11.025) <= seek.sample && seek.sample <= Math.floor(ticks[1] * 11.025),
              `sample ${seek.sample} between frames at ${ticks}`);
    await assertMusicFromTheStart(SOUND_BLOCKS);
    assert.equal(await line(page), SOUND_ON_LINE);
  });

  test('a suspended context is resumed', async () => {
    await page.evaluate(() => soundRecord.contexts[0].context.suspend());
    await page.waitForFunction(() => soundRecord.contexts[0].context.state === 'running', null, { timeout: 10000 });
  });

  test('a hidden tab pauses the picture and the music, and shown again both go on from there', async () => {
    const lastTicks = () => page.evaluate(() => timelineRecord.frames.at(-1).ticks);
    await setVisibility(page, 'hidden');
    await page.waitForFunction(() => soundRecord.contexts[0].context.state === 'suspended');
    const paused = await soundState();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const pausedAt = await lastTicks();
    await page.waitForTimeout(600);
    const still = await soundState();
    assert.deepEqual(still, paused, 'nothing moves while hidden');
    assert.equal(await lastTicks(), pausedAt, 'the picture stands while hidden');
    await setVisibility(page, 'visible');
    await page.waitForFunction(() => soundRecord.contexts[0].context.state === 'running');
    await page.waitForFunction((n) => soundRecord.buffers.length > n + 1, paused.buffers, { timeout: 30000 });
    // The queue was never restarted: every buffer so far follows its
    // predecessor in samples and in time.
    await assertMusicFromTheStart((await soundState()).buffers);
    assert.equal((await seeks()).length, 1);
  });

  test('a key press stops the sound', async () => {
    await page.keyboard.press('Enter');
    await waitForLine(page, ENDED_LINE);
    const before = await page.evaluate(() => soundRecord.buffers.length);
    await page.waitForTimeout(500);
    const after = await page.evaluate(() => [soundRecord.buffers.length, soundRecord.contexts[0].context.state]);
    assert.deepEqual(after, [before, 'closed']);
  });

  test('Play again plays the music from its first sample, in a new context', async () => {
    const before = await page.evaluate(() => soundRecord.buffers.length);
    await page.getByRole('button', { name: 'Play again' }).click();
    await page.waitForFunction((n) => soundRecord.buffers.length >= n + 4, before);
    assert.equal(await page.evaluate(() => soundRecord.contexts.length), 2);
    await assertMusic(page, 4, { first: before });
    assert.equal(await line(page), SOUND_ON_LINE);
    await page.keyboard.press('x');
    await waitForLine(page, ENDED_LINE);
  });

  test('reloading starts it again', async () => {
    await page.reload();
    await waitForStart(page);
    assert.equal(await line(page), START_LINE);
    const first = await canvasBytes(page);
    await page.waitForTimeout(200);
    assert.ok(!first.equals(await canvasBytes(page)), 'the picture moves');
    assert.deepEqual(problems, []);
  });
});

describe('one timeline for the picture and the music', { timeout: 300000 }, () => {
  // The real clock, about 12 s: a late click, a hidden tab, Sound off and
  // on, a changed #t=.
  test('picture and music at most one sound buffer apart: a late click, a hidden tab, Sound off and on, #t=', async () => {
    const context = await browser.newContext();
    try {
      await context.addInitScript(recordSound);
      await context.addInitScript(recordTimeline);
      const { page, problems } = await openDemo(context);
      await page.waitForTimeout(1200);
      await page.mouse.click(20, 20);
      await page.waitForFunction(() => soundRecord.buffers.length > 0);
      await page.waitForTimeout(1500);
      await setVisibility(page, 'hidden');
      await page.waitForTimeout(1500);
      await setVisibility(page, 'visible');
      await page.waitForTimeout(1500);
      const sound = page.getByRole('button', { name: 'Sound', exact: true });
      await sound.click();
      await page.waitForTimeout(1000);
      await sound.click();
      await page.waitForTimeout(1000);
      const joined = await page.evaluate(() => timelineRecord.seeks.length);
      await page.evaluate(() => { location.hash = '#t=30'; });
      await page.waitForTimeout(1500);
      const ahead = await pictureAheadOfMusic(page);
      const seeks = await page.evaluate(() => timelineRecord.seeks.map((s) => s.sample));
      assert.equal(seeks[joined], 330750, 'the music of #t=30 from its sample');
      assert.ok(ahead.length > 200, `${ahead.length} frames with music`);
      const most = Math.max(...ahead.map(Math.abs));
      console.log(`# picture ahead of the music: ${Math.min(...ahead).toFixed(1)} to ${Math.max(...ahead).toFixed(1)} ms ` +
                  `over ${ahead.length} frames, ${seeks.length} joins`);
      assert.ok(most <= 1000 * BLOCK / SAMPLE_RATE, `${most.toFixed(1)} ms apart`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  // As in a browser whose audio output takes a while to start (Firefox:
  // 0.7-1.8 s): the line never says "sound on" before it plays.
  test('"sound starting" until the sound plays', async () => {
    const context = await browser.newContext();
    try {
      await context.addInitScript(recordSound);
      await context.addInitScript(() => {
        const resume = AudioContext.prototype.resume;
        let held = [];
        window.startAudio = () => held.forEach((f) => f());
        AudioContext.prototype.resume = function () {
          return new Promise((resolve) => held.push(() => resume.call(this).then(resolve)));
        };
        const Recorded = window.AudioContext;
        window.AudioContext = class extends Recorded {
          constructor(options) {
            super(options);
            this.suspend();
          }
        };
        window.linesSeen = [];
        new MutationObserver(() => {
          const text = document.getElementById('line')?.textContent;
          linesSeen.push([text, soundRecord.contexts.at(-1)?.context.state]);
        }).observe(document, { subtree: true, childList: true, characterData: true });
      });
      const { page, problems } = await openDemo(context);
      await page.mouse.click(20, 20);
      await waitForLine(page, 'sound starting\u2026 \u00b7 any key ends');
      await page.waitForTimeout(500);
      assert.equal(await line(page), 'sound starting\u2026 \u00b7 any key ends');
      await page.evaluate(() => startAudio());
      await waitForLine(page, SOUND_ON_LINE);
      const early = (await page.evaluate(() => linesSeen)).filter(([text, s]) => text === SOUND_ON_LINE && s !== 'running');
      assert.deepEqual(early, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

testOwnRequests();
