// SPDX-License-Identifier: MIT
// One timeline for the picture and the music, as a video player has. The
// picture's time is the run's moment plus elapsed(): milliseconds of
// performance.now() while the clock runs. It stands while the tab is
// hidden and while the picture is still; where the sound is on, it also
// waits at a run's start and after the tab is shown for the sound's
// context to run (sound.js, HOLD_MS at most), so that both go on together.
// The music follows the picture: it joins it at the sample of the
// picture's time (sampleAt) when it starts, and again wherever the two have
// come more than sound.js's DRIFT_MS apart.
import { momentAfter, momentAt } from './moment.js';
import { holds } from './states.js';

let moment = momentAt(0n, 1n);  // where the current run starts
let clockFrom = 0;   // performance.now() at which elapsed() was 0
let heldAt = null;   // performance.now() since which the clock stands, or null
let holdTimer = 0;

export const elapsed = () => (heldAt === null ? performance.now() : heldAt) - clockFrom;
export const hidden = () => document.visibilityState === 'hidden';
export const clockRuns = () => heldAt === null;

// A run from the moment given, its clock standing at 0 until runClock.
export function startClock(from) {
  moment = from;
  clockFrom = performance.now();
  heldAt = clockFrom;
}

// The picture's ticks as the window counts them: milliseconds since its
// start as a 32-bit number (negative from 2^31 ms on).
export const ticks = () => (moment.ms + elapsed()) | 0;

// The picture's moment now (a pause, a seek and a link start from it).
export const momentNow = () => momentAfter(moment, Math.floor(elapsed()));

// The music's sample at ms milliseconds of elapsed() into the run.
export const sampleAt = (ms) => momentAt(moment.num * 1000n + BigInt(ms) * moment.den, moment.den * 1000n).sample;

export function holdClock() {
  clearTimeout(holdTimer);
  if (heldAt === null) heldAt = performance.now();
}

// The clock on, unless it must stand. True where it was started.
export function runClock() {
  clearTimeout(holdTimer);
  if (heldAt === null || hidden() || !holds('moves')) return false;
  clockFrom += performance.now() - heldAt;
  heldAt = null;
  return true;
}

// then() after ms unless the clock is held or run before.
export function runClockAfter(ms, then) {
  clearTimeout(holdTimer);
  holdTimer = setTimeout(then, ms);
}
