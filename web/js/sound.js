// SPDX-License-Identifier: MIT
// The sound. Browsers start audio only after a click, a tap or a key, so
// the context is made then, even during loading. The samples are queued as
// AudioBuffers of one synthesizer block each, at the synthesizer's own rate
// (the context runs at that rate too where the browser allows it, so
// nothing is resampled before the output), back to back, always about
// SOUND_AHEAD seconds ahead, each starting on a whole sample of the
// context's clock. While it plays, the picture shows the moment of the
// sample being heard (heardElapsed leads clock.js's clock).
import { clockRuns, elapsed, followSound, hidden, holdClock, runClock, runClockAfter, sampleAt } from './clock.js';
import { say, sayRunning, showSound } from './controls.js';
import { takeEarlyContext } from './early.js';
import { SAMPLE_RATE } from './moment.js';
import { fail, STOPPED } from './page.js';
import { holds, player } from './states.js';

const SOUND_AHEAD = 2.0;    // seconds queued beyond the current time
const SOUND_START = 0.05;   // seconds from the start to the first sample
const SOUND_PUMP_MS = 100;  // how often the queue is topped up
const HOLD_MS = 2000;       // the longest the picture waits for the sound to run
const NO_SOUND = 'This browser cannot play sound. The picture runs without it.';

// { context, gain, muted, rate, samples, joined, joinedAt, origin, queued,
// timer }; rate, samples: the synthesizer's rate and block; joinedAt:
// elapsed() of the picture at the join (whole ms); origin: the context's
// frame (a whole sample at its rate) of the first sample queued since;
// queued: blocks queued since.
let sound = null;
let soundWanted = false;    // the sound was on when the last run ended

// What the line and Sound say: null (no sound yet), 'off', 'on' or 'starting'.
export function soundStatus() {
  if (!sound) return null;
  return sound.muted ? 'off' : sound.context.state === 'running' ? 'on' : 'starting';
}

function openSoundContext(rate) {
  try {
    return new AudioContext({ sampleRate: rate });
  } catch {
    return new AudioContext();  // this browser's own rate: it resamples
  }
}

export function startSound() {
  if (sound || !holds('sound')) return;
  if (typeof AudioContext === 'undefined') {
    say(NO_SOUND);
    showSound(false, true);
    return;
  }
  try {
    // The synthesizer's rate, asked for before demo.wasm may be there,
    // since the context must be made in the click; the buffers carry
    // web_sample_rate(), which the browser would resample were it other.
    // A click before this code ran made its context then (index.html).
    const context = takeEarlyContext() || openSoundContext(SAMPLE_RATE);
    const gain = context.createGain();
    gain.connect(context.destination);
    sound = { context, gain, muted: false, rate: SAMPLE_RATE, samples: 0, joined: false, joinedAt: 0, origin: 0, queued: 0,
              timer: setInterval(pumpSound, SOUND_PUMP_MS) };
    context.onstatechange = keepSoundRunning;
    wakeSound();
    pumpSound();
  } catch (e) {
    stopSound();
    soundWanted = false;
    console.warn('demo: no sound: ' + e.message);
    say(NO_SOUND);
    showSound(false, true);
    return;
  }
  showSound(true);
  sayRunning();
}

// What was queued, silenced: its nodes lose their way out.
function silenceSound() {
  if (!sound.queued) return;
  sound.gain.disconnect();
  sound.gain = sound.context.createGain();
  sound.gain.gain.value = sound.muted ? 0 : 1;
  sound.gain.connect(sound.context.destination);
  sound.queued = 0;
}

// The music from the sample of the picture's time on, its first block on
// the first whole sample of the context from SOUND_START on; the picture
// stands at that time until the sample is heard (heardElapsed).
function joinSound() {
  const demo = player.demo;
  const ms = Math.floor(elapsed());
  silenceSound();
  sound.rate = demo.web_sample_rate();
  sound.samples = demo.web_sound_block();
  demo.web_seek(sampleAt(ms));
  sound.joined = true;
  sound.joinedAt = ms;
  sound.origin = Math.ceil((sound.context.currentTime + SOUND_START) * sound.context.sampleRate);
  sound.queued = 0;
}

// The context's frame at which block n after the join starts: whole
// samples of its clock. At the synthesizer's rate the blocks lie back to
// back, sample for sample; at another rate (the browser's own, where it
// refused ours) each block begins on the context's sample nearest its
// exact time, which is that time itself wherever the context's rate is a
// multiple of the synthesizer's (44100 Hz: 4 frames a sample), so that the
// browser's resampling starts every block on a sample of both clocks.
function blockFrame(n) {
  const rate = sound.context.sampleRate;
  const samples = n * sound.samples;
  return sound.origin + (rate === sound.rate ? samples : Math.round(samples * rate / sound.rate));
}

// The context's time of the sample heard at performance.now() now: the
// output's own word where the browser gives it (getOutputTimestamp: the
// time played at a moment just past, moved on to now), else the time being
// rendered less the latencies it names; never beyond what is rendered.
function heardTime(now) {
  const context = sound.context;
  let time = context.currentTime - (context.outputLatency || 0) - (context.baseLatency || 0);
  if (context.getOutputTimestamp) {
    const stamp = context.getOutputTimestamp();
    // WebKitGTK's performanceTime is on a clock of its own: there the
    // stamp is taken as of now.
    const taken = stamp.performanceTime > now - 1000 && stamp.performanceTime <= now ? stamp.performanceTime : now;
    if (stamp.contextTime > 0) time = stamp.contextTime + (now - taken) / 1000;
  }
  return Math.min(time, context.currentTime);
}

// elapsed() by the music heard at performance.now() now, where it leads
// the picture: joined and running. Until the join's first sample is heard,
// the picture stands at the join.
function heardElapsed(now) {
  if (!sound || !sound.joined || sound.context.state !== 'running') return null;
  const since = heardTime(now) - sound.origin / sound.context.sampleRate;  // seconds of the join heard
  return sound.joinedAt + Math.max(0, since) * 1000;
}
followSound(heardElapsed);

function queueSoundBlock() {
  const demo = player.demo;
  const context = sound.context;
  const buffer = context.createBuffer(1, sound.samples, sound.rate);
  const channel = buffer.getChannelData(0);
  const block = new Int16Array(demo.memory.buffer, demo.web_samples(), sound.samples);
  for (let i = 0; i < block.length; i++) channel[i] = block[i] / 32768;  // exact in float
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(sound.gain);
  source.start(queuedUntil());
  sound.queued++;
}

// Context time at which the queued blocks end and the next one begins.
function queuedUntil() {
  return frameTime(blockFrame(sound.queued), sound.context.sampleRate);
}

// The context time of a frame: the least double whose product with the
// rate is not below the frame. Chromium and WebKit start a source at the
// frame of its time rounded up (to within 1/1024 of a frame), and play it
// from the fraction of a sample by which the time falls short of that
// frame, blending neighbouring samples; frame / rate is a hair short for
// about one frame in seven.
const timeBits = new Float64Array(1), timeInts = new BigInt64Array(timeBits.buffer);
function frameTime(frame, rate) {
  timeBits[0] = frame / rate;
  while (timeBits[0] * rate < frame) timeInts[0]++;  // the next double up
  return timeBits[0];
}

// Only while the picture moves and the context runs; hidden, interrupted
// or still, the queue waits. A queue that ran dry (the page stalled for
// longer than it holds) joins the picture anew.
function pumpSound() {
  if (!player.demo || !holds('moves') || !clockRuns() || sound.context.state !== 'running') return;
  const now = sound.context.currentTime;
  try {
    if (!sound.joined || queuedUntil() < now) joinSound();
    while (queuedUntil() < now + SOUND_AHEAD) queueSoundBlock();
  } catch (e) {
    fail(STOPPED, e.message);
  }
}

// Resumes the context unless the tab is hidden; a browser may refuse
// without a click or a key, and then the next one resumes it.
export function wakeSound() {
  if (sound && holds('plays') && sound.context.state !== 'running' && sound.context.state !== 'closed' && !hidden())
    sound.context.resume().catch(() => {});
}

// The clock on where it may run, and the sound joining it at once where it
// runs, so that a run's music starts at its moment's own sample.
function resumeClock() {
  if (runClock() && sound) pumpSound();
}

// The picture on without the music, which joins it once the context runs.
function goOnWithoutSound() {
  if (sound) sound.joined = false;
  resumeClock();
}

// The clock on once the sound's context runs (HOLD_MS at most: a context
// that will not run yet does not keep the picture waiting longer).
export function runClockWithSound() {
  if (sound && sound.context.state !== 'running') {
    runClockAfter(HOLD_MS, goOnWithoutSound);
    wakeSound();
  } else {
    resumeClock();
  }
}

// A phone's call, another app taking the output, or the browser itself
// may suspend the context (Safari says "interrupted"): it is resumed, and
// the picture waits for the music meanwhile, as at a run's start (HOLD_MS
// at most; after that it goes on, and the music joins it once the context
// runs again). Both go on from where they stood.
function keepSoundRunning() {
  if (!holds('sound')) return;
  if (sound.context.state !== 'running' && clockRuns() && sound.joined) {
    holdClock();
    runClockAfter(HOLD_MS, goOnWithoutSound);
  }
  wakeSound();
  sayRunning();
  if (sound.context.state === 'running') {
    resumeClock();
    pumpSound();
  }
}

// A hidden tab or a pause: the picture and the music stand where they
// are, the context suspended at the sample it plays; what it has queued
// goes on from there when it runs again.
export function holdSound() {
  holdClock();
  if (sound && sound.context.state !== 'closed') sound.context.suspend().catch(() => {});
}

// A new run: what was queued is silenced and the sound on goes on from the
// run's sample; a sound that was on when the last run ended starts again.
export function soundForRun() {
  if (sound) {
    silenceSound();
    sound.joined = false;
  } else if (soundWanted) {
    startSound();
  }
}

export function toggleSound() {
  if (!sound) {
    startSound();
    return;
  }
  sound.muted = !sound.muted;
  sound.gain.gain.value = sound.muted ? 0 : 1;
  showSound(!sound.muted);
  wakeSound();
  sayRunning();
}

export function stopSound() {
  soundWanted = !!sound && !sound.muted;
  if (!sound) return;
  clearInterval(sound.timer);
  sound.context.onstatechange = null;
  sound.context.close().catch(() => {});
  sound = null;
  showSound(false);
}
