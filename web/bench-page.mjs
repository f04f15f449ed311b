// SPDX-License-Identifier: MIT
// Times the page's own frame, demo.wasm's web_frame (the library's frame
// and palette, then the palette lookup into the canvas's RGBA bytes), in
// Node.js, as frame_timing does the library's: the median over 15 rounds
// of the mean of 200 frames, and the fastest round.
// Usage: node web/bench-page.mjs build-web/demo.wasm
import fs from 'node:fs';
import { performance } from 'node:perf_hooks';

const ROUNDS = 15;
const FRAMES_PER_ROUND = 200;
const FRAME_MS = 17;

const file = process.argv[2];
if (!file) {
  console.error('usage: node web/bench-page.mjs DEMO_WASM');
  process.exit(2);
}
const imports = { wasi_snapshot_preview1: { proc_exit: (status) => { throw new Error(`exit ${status}`); } } };
const { instance } = await WebAssembly.instantiate(fs.readFileSync(file), imports);
const demo = instance.exports;
demo._initialize();
if (demo.web_start() !== 0) {
  console.error('bench-page: the start-up found no memory');
  process.exit(1);
}
let t = 0;
for (let i = 0; i < FRAMES_PER_ROUND; i++)  // warm-up, not timed
  demo.web_frame(t);
const rounds = [];
for (let round = 0; round < ROUNDS; round++) {
  const start = performance.now();
  for (let i = 0; i < FRAMES_PER_ROUND; i++) {
    demo.web_frame(t);
    t += FRAME_MS;
  }
  rounds.push((performance.now() - start) * 1e3 / FRAMES_PER_ROUND);
}
rounds.sort((a, b) => a - b);
console.log(`page_frame_us ${rounds[Math.floor(ROUNDS / 2)].toFixed(1)}\npage_frame_best_us ${rounds[0].toFixed(1)}`);
