// SPDX-License-Identifier: MIT
// The line, the controls and the keys: what the bar says, its buttons,
// their hiding over the picture.
import { formatTime } from './moment.js';
import { fit, overPicture } from './place.js';
import { end, play, playAgain, togglePause } from './page.js';
import { shareMoment } from './share.js';
import { soundStatus, startSound, toggleSound, wakeSound } from './sound.js';
import { holds, onStateChange, player } from './states.js';

const $ = (id) => document.getElementById(id);
const bar = $('bar'), line = $('line'), time = $('time');
const soundButton = $('sound'), fullButton = $('full'), endButton = $('end'), playButton = $('play');
const pauseButton = $('pause'), shareButton = $('share');

const IDLE_MS = 3000;  // controls over the picture hide after this long untouched
const coarse = matchMedia('(pointer: coarse)').matches;
const hovers = matchMedia('(hover: hover)').matches;
let idleTimer = 0;

// The line is a live region: a screen reader reads out every change, so
// the same words are not written again.
export function say(text) {
  if (line.textContent !== text) line.textContent = text;
}

// A touch screen's visitor may have no keys: there End is named instead.
export function sayRunning() {
  const ends = coarse ? ' \u00b7 End ends' : ' \u00b7 any key ends';
  const status = soundStatus();
  if (player.state === 'still') say('a still picture, as this device asks for less motion \u00b7 Play starts it');
  else if (player.state === 'paused') say('paused \u00b7 ' + (coarse ? 'Play goes on' : 'Space or k plays'));
  else if (!status) say((coarse ? 'tap for sound' : 'click for sound') + ends);
  else say((status === 'off' ? 'sound off' : status === 'on' ? 'sound on' : 'sound starting\u2026') + ends);
}

// Sound pressed or not; disabled where the browser cannot play sound.
export function showSound(on, disabled) {
  soundButton.setAttribute('aria-pressed', String(on));
  if (disabled) soundButton.disabled = true;
}

// The buttons of a run (mode: running, still or paused; Play shown while
// the picture stands still, Pause or Play while it moves or is paused) and
// of the end (Play again, which takes the focus).
export function showRunControls(mode) {
  soundButton.disabled = false;
  endButton.hidden = false;
  shareButton.hidden = false;
  time.hidden = false;
  playButton.textContent = 'Play';
  playButton.hidden = mode !== 'still';
  pauseButton.hidden = mode === 'still';
  pauseButton.textContent = mode === 'paused' ? 'Play' : 'Pause';
}

export function showEndControls(sentence) {
  soundButton.disabled = true;
  endButton.hidden = true;
  shareButton.hidden = true;
  pauseButton.hidden = true;
  playButton.textContent = 'Play again';
  playButton.hidden = false;
  say(sentence);
  playButton.focus();
}

// The picture's time, m:ss, written only when the second changes.
export function showTime(moment) {
  const text = formatTime(moment);
  if (time.textContent !== text) time.textContent = text;
}

// Full screen: the whole page, so that the controls stay.
export function toggleFullScreen() {
  if (!document.fullscreenEnabled) return;
  const request = document.fullscreenElement ? document.exitFullscreen()
                                             : document.documentElement.requestFullscreen();
  request.catch(() => say('This browser refused full screen.'));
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
    else if (player.state === 'still') play();
    else return;
    soundButton.focus();
  });
  // Pause and Play keep the focus, as a video player's button does.
  pauseButton.addEventListener('click', togglePause);
  shareButton.addEventListener('click', shareMoment);

  if (document.fullscreenEnabled) {
    fullButton.hidden = false;
    fullButton.addEventListener('click', toggleFullScreen);
    document.addEventListener('fullscreenchange', () => {
      fullButton.setAttribute('aria-pressed', String(!!document.fullscreenElement));
      fit();
    });
  }
}
