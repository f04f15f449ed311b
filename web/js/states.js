// SPDX-License-Identifier: MIT
// The player's states and what each holds. Every other module asks this
// table (holds()) rather than naming states, so that a reason to hold the
// picture or the music is written down once, here.
//
//   loading  -> running, or still where the device asks for reduced motion
//               (a key or End meanwhile: ended once loaded)
//   running <-> paused: Pause and Play, Space, k, the Media Session;
//               #t=START,END pauses at END
//   still    -> running: Play, Space, k
//   running, still, paused -> ended: End, a key that is not the player's,
//               the Media Session's stop
//   ended    -> running: Play again, a new #t=
//   any      -> failed, with one sentence for the visitor on the line and
//               the detail in the console
// A seek (the arrows, Home, the Media Session) or a new #t= starts the
// clock anew at its moment and keeps running, still or paused.

// What a state holds:
//   moves  the clock runs: a frame each animation frame, the music queued,
//          the controls over the picture hide when idle
//   shows  a frame is drawn (on each animation frame, or once where it stands)
//   sound  the sound may start and is kept
//   plays  the sound's context is woken to run (a paused one stays suspended)
//   keys   a key is the player's (its own action, or it ends the demo); else the browser's
//   seeks  a seek (the arrows, Home, the Media Session) starts the clock anew there
//   links  a new #t= in the address starts a run there
//   ends   End and a key end the demo now (loading keeps the wish for later)
export const STATES = {
  loading: { moves: false, shows: false, sound: true, plays: true, keys: true, seeks: false, links: false, ends: false },  // demo.wasm on its way
  running: { moves: true, shows: true, sound: true, plays: true, keys: true, seeks: true, links: true, ends: true },  // the picture moves
  still: { moves: false, shows: true, sound: true, plays: true, keys: true, seeks: true, links: true, ends: true },  // reduced motion: the first frame until Play
  paused: { moves: false, shows: true, sound: true, plays: false, keys: true, seeks: true, links: true, ends: true },  // frame and music held at the same moment
  ended: { moves: false, shows: false, sound: false, plays: false, keys: false, seeks: false, links: true, ends: false },  // the last frame stays; Play again
  failed: { moves: false, shows: false, sound: false, plays: false, keys: false, seeks: false, links: false, ends: false },  // a sentence, nothing else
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
