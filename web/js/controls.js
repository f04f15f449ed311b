// SPDX-License-Identifier: MIT
// The line, the controls and the keys: what the bar says, its buttons,
// their hiding over the picture, and the keys that end the demo.
import { fit, overPicture } from './place.js';
import { end, playAgain, playStill } from './page.js';
import { soundStatus, startSound, toggleSound, wakeSound } from './sound.js';
import { holds, onStateChange, player } from './states.js';

const $ = (id) => document.getElementById(id);
const bar = $('bar'), line = $('line');
const soundButton = $('sound'), fullButton = $('full'), endButton = $('end'), playButton = $('play');

const IDLE_MS = 3000;  // controls over the picture hide after this long untouched
const coarse = matchMedia('(pointer: coarse)').matches;
const hovers = matchMedia('(hover: hover)').matches;
let idleTimer = 0;

export function say(text) {
  line.textContent = text;
}

// A touch screen's visitor may have no keys: there End is named instead.
export function sayRunning() {
  const ends = coarse ? ' \u00b7 End ends' : ' \u00b7 any key ends';
  const status = soundStatus();
  if (player.state === 'still') say('a still picture, as this device asks for less motion \u00b7 Play starts it');
  else if (!status) say((coarse ? 'tap for sound' : 'click for sound') + ends);
  else say((status === 'off' ? 'sound off' : status === 'on' ? 'sound on' : 'sound starting\u2026') + ends);
}

// Sound pressed or not; disabled where the browser cannot play sound.
export function showSound(on, disabled) {
  soundButton.setAttribute('aria-pressed', String(on));
  if (disabled) soundButton.disabled = true;
}

// The buttons of a run (Play shown while the picture stands still) and of
// the end (Play again, which takes the focus).
export function showRunControls(still) {
  soundButton.disabled = false;
  endButton.hidden = false;
  playButton.textContent = 'Play';
  playButton.hidden = !still;
}

export function showEndControls(sentence) {
  soundButton.disabled = true;
  endButton.hidden = true;
  playButton.textContent = 'Play again';
  playButton.hidden = false;
  say(sentence);
  playButton.focus();
}

// Controls laid over the picture hide after a while of no pointer, touch
// or key while it moves, as a video player's do (not while a mouse rests
// on them, nor while one of them has the keyboard's focus); anything
// brings them back.
export function wake() {
  document.body.classList.remove('idle');
  clearTimeout(idleTimer);
  if (holds('moves') && overPicture())
    idleTimer = setTimeout(() => ((hovers && bar.matches(':hover')) || bar.querySelector(':focus-visible')
                                  ? wake() : document.body.classList.add('idle')), IDLE_MS);
}

// Keys that belong to the browser or the system keep their action: the
// modifiers alone and any key with Ctrl, Alt or Meta (shortcuts, Alt+Tab),
// function keys, system, media and browser keys, an input method's keys,
// Tab (it moves between the controls), Enter and Space on a control (they
// press it), and Escape in full screen (it leaves full screen).
const MODIFIERS = /^(Shift|Control|Alt|AltGraph|Meta|OS|Super|Hyper|Fn|FnLock|CapsLock|NumLock|ScrollLock|Symbol|SymbolLock)$/;
const SYSTEM = /^(F\d{1,2}|Tab|PrintScreen|ContextMenu|Help|Power|PowerOff|Sleep|WakeUp|Hibernate|Standby|LogOff|Eject|Audio\w*|Media\w*|Browser\w*|Launch\w*|Brightness\w*|Zoom\w*|Mic\w*|Process|Dead|Unidentified|Compose|Convert|NonConvert|KanaMode|HangulMode|HanjaMode|Hiragana|Katakana|Eisu|ZenkakuHankaku)$/;

function endsDemo(event) {
  const key = event.key || 'Unidentified';
  if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing || event.keyCode === 229)
    return false;
  if (MODIFIERS.test(key) || SYSTEM.test(key)) return false;
  if ((key === 'Enter' || key === ' ') && event.target.closest && event.target.closest('button'))
    return false;
  if (key === 'Escape' && document.fullscreenElement) return false;
  return true;
}

// The listeners of the bar, its buttons and the keys.
export function setUpControls() {
  onStateChange(wake);
  for (const type of ['pointermove', 'keydown', 'focusin'])
    document.addEventListener(type, wake, true);

  // The first press on hidden controls only shows them, as in video
  // players: a press that begins on the bar while it is not fully shown
  // (hidden, or still fading in) loses its click.
  let dropClick = false;
  document.addEventListener('pointerdown', (event) => {
    const box = bar.getBoundingClientRect();
    dropClick = overPicture() && getComputedStyle(bar).opacity !== '1' &&
                event.clientX >= box.left && event.clientX < box.right && event.clientY >= box.top && event.clientY < box.bottom;
    wake();
  }, true);
  document.addEventListener('keydown', () => { dropClick = false; }, true);
  document.addEventListener('click', (event) => {
    if (!dropClick) return;
    dropClick = false;
    event.stopPropagation();
    event.preventDefault();
  }, true);

  document.addEventListener('keydown', (event) => {
    wakeSound();
    if (!holds('keys') || !endsDemo(event)) return;
    event.preventDefault();
    end();
  });

  // A click or a tap anywhere but on a control starts the sound.
  document.addEventListener('click', (event) => {
    if (!(event.target.closest && event.target.closest('button'))) startSound();
  });
  document.addEventListener('pointerdown', wakeSound);

  soundButton.addEventListener('click', toggleSound);
  endButton.addEventListener('click', end);
  // Play: the still picture moves, and the focus goes on to Sound; Play
  // again: a new run from the start.
  playButton.addEventListener('click', () => {
    if (player.state === 'ended') playAgain();
    else if (player.state === 'still') playStill();
    else return;
    soundButton.focus();
  });

  // Full screen: the whole page, so that the controls stay.
  if (document.fullscreenEnabled) {
    fullButton.hidden = false;
    fullButton.addEventListener('click', () => {
      const request = document.fullscreenElement ? document.exitFullscreen()
                                                 : document.documentElement.requestFullscreen();
      request.catch(() => say('This browser refused full screen.'));
    });
    document.addEventListener('fullscreenchange', () => {
      fullButton.setAttribute('aria-pressed', String(!!document.fullscreenElement));
      fit();
    });
  }
}
