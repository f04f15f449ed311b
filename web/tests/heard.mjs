// SPDX-License-Identifier: MIT
// What an engine plays, as its output hears it: a tap at the input of every
// audio context's destination (an AudioWorklet that hands each render
// quantum back with its frame number), the picture's ticks at each
// animation frame with the engine's own word on which context time is
// heard then, and the checks of both against the synthesizer's samples.
import assert from 'node:assert/strict';

// The worklet, served to the page at TAP_PATH: every quantum of its input
// (the sum of what the page sends to the destination), from frame on.
export const TAP_PATH = 'heard-tap.js';
export const TAP_SOURCE = `registerProcessor('heard-tap', class extends AudioWorkletProcessor {
  process(inputs) {
    const channel = inputs[0][0];
    this.port.postMessage({ frame: currentFrame, data: channel ? channel.slice() : new Float32Array(128) });
    return true;
  }
});
`;

// Run in the page ahead of its scripts. window.heard.contexts: for each
// audio context made, { context, chunks: [{ frame, data }] }; every node
// that the page connects to a destination is connected to that context's
// tap too (disconnected with it). window.heard.frames: for each picture
// drawn, { at: performance.now() then (ms), ticks: web_frame's argument,
// heard: the context time heard then by getOutputTimestamp, or null
// without a running context, context: its index }.
export function recordHeard(tapUrl) {
  const heard = window.heard = { contexts: [], frames: [] };
  const taps = new Map();
  const connect = AudioNode.prototype.connect;
  const tapOf = (context) => {
    if (!taps.has(context)) {
      const entry = { context, chunks: [] };
      heard.contexts.push(entry);
      taps.set(context, context.audioWorklet.addModule(tapUrl).then(() => {
        const tap = new AudioWorkletNode(context, 'heard-tap', { numberOfOutputs: 1, outputChannelCount: [1] });
        tap.port.onmessage = ({ data }) => entry.chunks.push(data);
        connect.call(tap, context.destination);  // silent: keeps the tap pulled in every engine
        return tap;
      }));
    }
    return taps.get(context);
  };
  AudioNode.prototype.connect = function (target, ...rest) {
    const result = connect.call(this, target, ...rest);
    if (target instanceof AudioDestinationNode)
      tapOf(this.context).then((tap) => connect.call(this, tap));
    return result;
  };

  // The frames: web_frame wrapped where the page instantiates demo.wasm.
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async (...args) => {
    const result = await instantiate.apply(WebAssembly, args);
    const exports = { ...result.instance.exports };
    const frame = exports.web_frame;
    exports.web_frame = (ticks) => {
      const context = heard.contexts.at(-1)?.context;
      const at = performance.now();
      let time = null;
      if (context && context.state === 'running' && context.getOutputTimestamp) {
        // WebKitGTK's performanceTime is on a clock of its own: there the
        // stamp is taken as of now.
        const stamp = context.getOutputTimestamp();
        const taken = stamp.performanceTime > at - 1000 && stamp.performanceTime <= at ? stamp.performanceTime : at;
        time = stamp.contextTime + (at - taken) / 1000;
      }
      heard.frames.push({ at, ticks, heard: time, context: heard.contexts.length - 1 });
      return frame(ticks);
    };
    return { module: result.module, instance: { exports } };
  };
}

// Run in the page: of context `index`, the frames recorded from frame
// `from` on (at most count), as whole samples of 1/32768 where they are
// (x * 32768), { from, rate, samples }. The quanta in the order the tap
// heard them: where its frame count skips, the frames missed read NaN
// (Chromium, under load, now and then leaves a quantum out); where it
// repeats or steps back, nothing is missed.
export function heardSamples([index, from, count]) {
  const { context, chunks } = window.heard.contexts[index];
  const first = chunks.findIndex((c) => c.frame + c.data.length > from);
  const samples = [];
  if (first >= 0) {
    let next = chunks[first].frame;
    for (let i = first; i < chunks.length && samples.length < count + (from - chunks[first].frame); i++) {
      for (; next < chunks[i].frame; next++) samples.push(NaN);
      for (const x of chunks[i].data) samples.push(x * 32768);
      next = Math.max(next, chunks[i].frame) + chunks[i].data.length;
    }
  }
  const skip = first >= 0 ? Math.max(0, from - chunks[first].frame) : 0;
  return { from, rate: context.sampleRate, samples: samples.slice(skip, skip + count) };
}

// Run in the page: the frame after the last one the tap of context `index`
// has heard (0 before any).
export function heardEnd(index) {
  const entry = window.heard.contexts[index];
  const last = entry && entry.chunks.at(-1);
  return last ? last.frame + last.data.length : 0;
}

// Where the samples heard (heardSamples' list) stand in the synthesizer's
// `expected` (samples from sample `base` on): from the first sound heard
// on, the list is one exact run of them. Samples that the tap missed (NaN:
// Chromium skips its worklet now and then, under load) are not compared.
// Returns { first: the list's index of the run's start, sample: the
// synthesizer's sample there }.
export function findRun(heard, expected, base, what) {
  const first = heard.findIndex((s) => s !== 0 && !Number.isNaN(s));
  assert.ok(first >= 0, `${what}: silence`);
  const run = heard.slice(first);
  const odd = run.findIndex((s) => !Number.isInteger(s) && !Number.isNaN(s));
  assert.equal(odd, -1, `${what}: heard sample ${first + odd} is ${run[odd]} / 32768, no sample of the synthesizer's`);
  const missed = run.filter(Number.isNaN).length;
  assert.ok(missed <= run.length / 20, `${what}: the tap missed ${missed} of ${run.length} samples`);
  let best = { at: -1, length: -1 };
  for (let at = 0; at + run.length <= expected.length; at++) {
    if (expected[at] !== run[0]) continue;
    let k = 1;
    while (k < run.length && (expected[at + k] === run[k] || Number.isNaN(run[k]))) k++;
    if (k === run.length) return { first, sample: base + at };
    if (k > best.length) best = { at, length: k };
  }
  let then = '';
  if (best.at >= 0) {  // where the music heard goes on after the break, if anywhere
    const next = run.slice(best.length, best.length + 64);
    const at = expected.findIndex((_, i) => next.every((x, k) => Number.isNaN(x) || expected[i + k] === x));
    then = at < 0 ? '; the 64 samples heard next are no run of them (a blend, or two runs at once)'
                  : `; it goes on from sample ${base + at}`;
  }
  assert.fail(`${what}: the ${run.length} samples heard from ${first} on are no run of the synthesizer's from ${base} to ` +
              `${base + expected.length}; ` +
              (best.at < 0 ? 'not even their first' : `the longest match, from sample ${base + best.at}, ends after ${best.length} ` +
               `(heard ${run[best.length]}, the synthesizer's ${expected[best.at + best.length]})${then}`));
}

// The same for each stretch of sound between silences of GAP samples or
// more (the music joining anew leaves one): each an exact run. Returns
// findRun's answer for each.
const GAP = 64;
export function findRuns(heard, expected, base, what) {
  const runs = [];
  for (let at = 0; at < heard.length;) {
    while (at < heard.length && (heard[at] === 0 || Number.isNaN(heard[at]))) at++;
    if (at === heard.length) break;
    let end = at, zeros = 0;
    for (; end < heard.length && zeros < GAP; end++) zeros = heard[end] === 0 ? zeros + 1 : 0;
    const stretch = heard.slice(at, end - zeros);
    const found = findRun(stretch, expected, base, `${what}, the sound heard from ${at} on`);
    runs.push({ first: at, sample: found.sample, length: stretch.length });
    at = end;
  }
  assert.ok(runs.length, `${what}: silence`);
  return runs;
}
