// SPDX-License-Identifier: MIT
// The keys: a video player's own, those of the browser and the system, and
// every other key, which ends the demo as in the window.
import { toggleFullScreen } from './controls.js';
import { momentAt } from './moment.js';
import { end, seekBy, seekTo, togglePause } from './page.js';
import { toggleSound, wakeSound } from './sound.js';
import { holds } from './states.js';

const SEEK_MS = 5000;  // an arrow key's step back or on

// The player's keys (event.key in lower case), as video players have them.
// `again`: it acts on a held key's repeats too.
const PLAYER_KEYS = {
  ' ': { act: togglePause },                            // Space (on a button it presses the button)
  k: { act: togglePause },                              // pause and play
  arrowleft: { act: () => seekBy(-SEEK_MS), again: true },  // 5 s back
  arrowright: { act: () => seekBy(SEEK_MS), again: true },  // 5 s on
  home: { act: () => seekTo(momentAt(0n, 1n)) },        // to the start
  m: { act: toggleSound },                              // sound on and off
  f: { act: toggleFullScreen },                         // full screen and back
};

// Keys that belong to the browser or the system keep their action: the
// modifiers alone and any key with Ctrl, Alt or Meta (shortcuts, Alt+Tab),
// function keys, system, media and browser keys, an input method's keys,
// Tab (it moves between the controls), Enter and Space on a control (they
// press it), and Escape in full screen (it leaves full screen).
const MODIFIERS = /^(Shift|Control|Alt|AltGraph|Meta|OS|Super|Hyper|Fn|FnLock|CapsLock|NumLock|ScrollLock|Symbol|SymbolLock)$/;
const SYSTEM = /^(F\d{1,2}|Tab|PrintScreen|ContextMenu|Help|Power|PowerOff|Sleep|WakeUp|Hibernate|Standby|LogOff|Eject|Audio\w*|Media\w*|Browser\w*|Launch\w*|Brightness\w*|Zoom\w*|Mic\w*|Process|Dead|Unidentified|Compose|Convert|NonConvert|KanaMode|HangulMode|HanjaMode|Hiragana|Katakana|Eisu|ZenkakuHankaku)$/;

function browserKey(event) {
  const key = event.key || 'Unidentified';
  if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing || event.keyCode === 229)
    return true;
  if (MODIFIERS.test(key) || SYSTEM.test(key)) return true;
  if ((key === 'Enter' || key === ' ') && event.target.closest && event.target.closest('button'))
    return true;
  return key === 'Escape' && !!document.fullscreenElement;
}

export function setUpKeys() {
  document.addEventListener('keydown', (event) => {
    wakeSound();
    if (!holds('keys') || browserKey(event)) return;
    event.preventDefault();
    const own = PLAYER_KEYS[(event.key || '').toLowerCase()];
    if (!own) end();
    else if (!event.repeat || own.again) own.act();
  });
}
