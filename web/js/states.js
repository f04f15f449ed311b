// SPDX-License-Identifier: MIT
// The player's states and what each holds. Every other module asks this
// table (holds()) rather than naming states, so that a reason to hold the
// picture or the music is written down once, here.
//
//   loading -> running (or still, under prefers-reduced-motion, until Play)
//           -> ended -> (Play again) running; failed from any of them, with
//   one sentence for the visitor on the line and the detail in the console.

// What a state holds:
//   moves  the clock runs: a frame each animation frame, the music queued,
//          the controls over the picture hide when idle
//   shows  a frame is drawn (on each animation frame, or once where it stands)
//   sound  the sound may start and is kept running
//   keys   a key is the player's (it ends the demo); else the browser's
//   seeks  a new #t= in the address starts a run there
//   ends   End and a key end the demo now (loading keeps the wish for later)
export const STATES = {
  loading: { moves: false, shows: false, sound: true, keys: true, seeks: false, ends: false },  // demo.wasm on its way
  running: { moves: true, shows: true, sound: true, keys: true, seeks: true, ends: true },      // the picture moves
  still: { moves: false, shows: true, sound: true, keys: true, seeks: true, ends: true },       // reduced motion: the first frame until Play
  ended: { moves: false, shows: false, sound: false, keys: false, seeks: true, ends: false },   // the last frame stays; Play again
  failed: { moves: false, shows: false, sound: false, keys: false, seeks: false, ends: false }, // a sentence, nothing else
};

// The current state, and demo.wasm's exports once started (null before).
export const player = { state: 'loading', demo: null };

const changed = [];  // functions called after every change of state

export const holds = (what) => STATES[player.state][what];

export function onStateChange(fn) {
  changed.push(fn);
}

export function setState(value) {
  player.state = value;
  document.body.dataset.state = value;
  for (const fn of changed) fn(value);
}
