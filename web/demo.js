// SPDX-License-Identifier: MIT
// The demo's web page: loads demo.wasm (the library behind web/main.cpp's
// exports), draws one frame per animation frame on the canvas, plays the
// music through Web Audio, places the picture on the device pixel grid and
// runs the controls and the keys. It computes no pixel, colour or sample:
// web_frame and web_samples do.
//
// States: loading -> running (or still, under prefers-reduced-motion, until
// Play) -> ended -> (Play again) running; or failed from any of them, with
// one sentence for the visitor on the line and the detail in the console.
//
// The first part is pure (the choice of the layout from the sizes, the
// moment that an address names), so that web/tests/layout.test.mjs can run
// it in Node.js; the page itself starts at the end, where there is a
// document.
'use strict';

const WIDTH = 320, HEIGHT = 240;
const SAMPLE_RATE = 11025;     // the synthesizer's, as web_sample_rate() says
const PIECE_SAMPLES = 2 ** 31; // the music starts over after this many samples

// The fewest device pixels that make a whole number of CSS pixels (27 for
// 20 CSS pixels at ratio 1.35, a zoom of 90 % over a screen at 150 %); 1
// where the ratio is no simple fraction.
function gridStep(ratio) {
  for (let css = 1; css <= 20; css++) {
    const device = css * ratio;
    if (Math.abs(device - Math.round(device)) < 1e-6) return Math.round(device);
  }
  return 1;
}

// The layout for a viewport of across x down device pixels at this ratio,
// with the bar `below` device pixels tall when it spans the width, and
// `beside` = { width, height } when it stands beside the picture. Every
// canvas pixel is a block of scale x scale device pixels, the picture's box
// is on the grid of device pixels that are also whole CSS pixels (gridStep),
// and the bar goes below the picture, or beside it where only that keeps
// the scale; where either would cost a whole scale step, and in full
// screen (`full`) wherever it fits on the picture, it lies over the
// picture's foot (mode 'over'), as a video player's controls do. Below 1 x
// the picture shrinks to fit with the bar below. Returns, in device pixels:
//   { mode, scale (0: shrunk), picture: { width, height } (what is drawn),
//     box: { left, top, width, height } (the canvas, the picture at its
//     corner, the step's spare pixels black), bar: { left, top, height }
//     (height 0: as its content needs) }
function chooseLayout({ across, down, ratio, below, beside, full = false }) {
  const step = gridStep(ratio);
  const onGrid = (v) => Math.ceil(v / step) * step;
  const boxWidth = (s) => onGrid(WIDTH * s), boxHeight = (s) => onGrid(HEIGHT * s);
  let most = Math.min(Math.floor(across / WIDTH), Math.floor(down / HEIGHT));
  while (most >= 1 && (boxWidth(most) > across || boxHeight(most) > down)) most--;
  let scale = most, mode = 'below';
  for (; scale >= 1; scale--) {
    if (boxHeight(scale) + below <= down) break;
    if (boxWidth(scale) + beside.width <= across && beside.height <= down) {
      mode = 'beside';
      break;
    }
  }
  if ((scale < most || full) && most >= 1 && below <= boxHeight(most)) {
    scale = most;
    mode = 'over';
  }
  let width = WIDTH * scale, height = HEIGHT * scale;
  if (scale < 1) {  // not even 1 x: whole, centred, with the bar below
    mode = 'below';
    const room = (v) => Math.floor(v / step) * step;  // the box stays within it
    const shrink = Math.max(0.05, Math.min(room(across) / WIDTH, room(down - below) / HEIGHT));
    width = Math.floor(WIDTH * shrink);
    height = Math.floor(HEIGHT * shrink);
    scale = 0;
  }
  const box = { left: 0, top: 0, width: onGrid(width), height: onGrid(height) };
  const snap = (v) => Math.max(0, Math.floor(v / step) * step);
  const bar = { left: 0, top: 0, height: 0 };
  if (mode === 'beside') {
    // Centred where the margin beside it holds the bar, else with the bar;
    // the bar as tall as the picture, or centred on it where it is taller.
    const free = across - box.width;
    box.left = snap(free >= 2 * beside.width ? free / 2 : (free - beside.width) / 2);
    box.top = snap((down - box.height) / 2);
    bar.left = box.left + box.width;
    bar.height = Math.max(box.height, beside.height);
    bar.top = Math.max(0, Math.min(down - bar.height, box.top + (box.height - bar.height) / 2));
  } else {
    box.left = snap((across - box.width) / 2);
    box.top = snap((down - box.height - (mode === 'below' ? below : 0)) / 2);
    bar.top = box.top + box.height - (mode === 'over' ? below : 0);
  }
  return { mode, scale, picture: { width, height }, box, bar };
}

// The moment num / den seconds (BigInts) after the start, as the window has
// it then: its timer at floor(seconds * 1000) ms, as the 32-bit count that
// wraps, and the music at sample floor(seconds * 11025), the piece having
// started over every 2^31 samples. Counted in whole numbers, so that 1.005 s
// is 1005 ms. { ms (0 .. 2^32 - 1), sample, num, den }.
function momentAt(num, den) {
  return { ms: Number(num * 1000n / den % 2n ** 32n),
           sample: Number(num * BigInt(SAMPLE_RATE) / den % BigInt(PIECE_SAMPLES)), num, den };
}

// The moment that an address's #t= names, in the forms that video sites
// take: seconds (90, 12.5), minutes and seconds or hours, minutes and
// seconds with colons (1:30, 1:02:03.5), or with units (90s, 1m30s,
// 1h2m3s, 2m), after an optional npt: (as in media fragments). The start
// for an address without #t=, null for a value that is no such time.
function parseMoment(hash) {
  if (!hash.startsWith('#t=')) return momentAt(0n, 1n);
  const time = hash.slice(3).replace(/^npt:/, '');
  // [, hours, minutes, seconds]; with colons, minutes and seconds below 60
  // as two digits after an hour, seconds so after a minute.
  const parts = /^(?:(?:(\d+):(?=[0-5]\d:))?(\d+):(?=[0-5]\d(?:\.|$)))?(\d*(?:\.\d*)?)$/.exec(time) ||
                /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d*(?:\.\d*)?)s)?$/i.exec(time);
  if (!parts || !/\d/.test(time)) return null;
  const [whole, fraction = ''] = (parts[3] || '0').split('.');
  const den = 10n ** BigInt(fraction.length);
  const minutes = BigInt(parts[1] || 0) * 60n + BigInt(parts[2] || 0);
  return momentAt((minutes * 60n + BigInt(whole || 0)) * den + BigInt(fraction || 0), den);
}

function startPage() {
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen'), bar = $('bar'), line = $('line'), controls = $('controls');
  const soundButton = $('sound'), fullButton = $('full'), endButton = $('end'), playButton = $('play');
  const frameCanvas = $('frame');  // the 320 x 240 frame itself

  const SOUND_AHEAD = 2.0;    // seconds queued beyond the current time
  const SOUND_START = 0.05;   // seconds from the start to the first sample
  const SOUND_PUMP_MS = 100;  // how often the queue is topped up
  const DRIFT_MS = 150;       // music and picture further apart than this: the music joins anew
  const HOLD_MS = 2000;       // the longest the picture waits for the sound to run
  const IDLE_MS = 3000;       // controls over the picture hide after this long untouched
  const NEEDS = 'Chrome or Edge 91, Firefox 89, Safari 16.4 or a later version';

  let state = 'loading';      // loading, running, still, ended, failed
  let demo = null;            // demo.wasm's exports, once started
  let moment = momentAt(0n, 1n);  // where the current run starts
  let image = null;           // ImageData over web_frame's bytes in demo.wasm's memory
  let context2d = null;       // the screen canvas's, sized in device pixels
  let frameContext = null;
  let shown = null;           // { width, height, smooth }: the picture in device pixels
  let layout = null;          // chooseLayout's, as applied
  let frameRequest = 0;
  let endWanted = false;      // a key or End while loading
  let idleTimer = 0;
  const coarse = matchMedia('(pointer: coarse)').matches;
  const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)').matches;

  function setState(value) {
    state = value;
    document.body.dataset.state = value;
    wake();
  }

  // ---- the line and the controls

  function say(text) {
    line.textContent = text;
  }

  // A touch screen's visitor may have no keys: there End is named instead.
  function sayRunning() {
    const ends = coarse ? ' \u00b7 End ends' : ' \u00b7 any key ends';
    if (state === 'still') say('a still picture, as this device asks for less motion \u00b7 Play starts it');
    else if (!sound) say((coarse ? 'tap for sound' : 'click for sound') + ends);
    else say((sound.muted ? 'sound off' : sound.context.state === 'running' ? 'sound on' : 'sound starting\u2026') + ends);
  }

  // Any failure: a sentence for the visitor that says what to do, the
  // technical detail in the console; the picture stops.
  function fail(sentence, detail) {
    if (state === 'failed') return;
    if (detail) console.error('demo: ' + detail);
    cancelAnimationFrame(frameRequest);
    stopSound();
    setState('failed');
    say(sentence);
  }

  const STOPPED = 'The demo stopped because of an error. Reload the page to start it again.';

  // Controls laid over the picture hide after a while of no pointer, touch
  // or key while it moves, as a video player's do (not while a mouse rests
  // on them, nor while one of them has the keyboard's focus); anything
  // brings them back.
  const hovers = matchMedia('(hover: hover)').matches;
  function wake() {
    document.body.classList.remove('idle');
    clearTimeout(idleTimer);
    if (state === 'running' && layout && layout.mode === 'over')
      idleTimer = setTimeout(() => ((hovers && bar.matches(':hover')) || bar.querySelector(':focus-visible')
                                    ? wake() : document.body.classList.add('idle')), IDLE_MS);
  }
  for (const type of ['pointermove', 'keydown', 'focusin'])
    document.addEventListener(type, wake, true);

  // The first press on hidden controls only shows them, as in video players:
  // a press that begins on the bar while it is not fully shown (hidden, or
  // still fading in) loses its click.
  let dropClick = false;
  document.addEventListener('pointerdown', (event) => {
    const box = bar.getBoundingClientRect();
    dropClick = !!layout && layout.mode === 'over' && getComputedStyle(bar).opacity !== '1' &&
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

  // ---- one timeline for the picture and the music, as a video player has.
  // The picture's time is the run's moment plus elapsed(): milliseconds of
  // performance.now() while the clock runs. It stands while the tab is
  // hidden and while the picture is still; where the sound is on, it also
  // waits at a run's start and after the tab is shown for the sound's
  // context to run (HOLD_MS at most), so that both go on together. The
  // music follows the picture: it joins it at the sample of the picture's
  // time (joinSound) when it starts, and again wherever the two have come
  // more than DRIFT_MS apart (a stall, an interruption, a late resume).
  let clockFrom = 0;   // performance.now() at which elapsed() was 0
  let heldAt = null;   // performance.now() since which the clock stands, or null
  let holdTimer = 0;
  const elapsed = () => (heldAt === null ? performance.now() : heldAt) - clockFrom;
  const hidden = () => document.visibilityState === 'hidden';

  function holdClock() {
    clearTimeout(holdTimer);
    if (heldAt === null) heldAt = performance.now();
  }

  // The clock on, unless it must stand; the sound joins at once where it
  // runs, so that a run's music starts at its moment's own sample.
  function runClock() {
    clearTimeout(holdTimer);
    if (heldAt === null || hidden() || state !== 'running') return;
    clockFrom += performance.now() - heldAt;
    heldAt = null;
    if (sound) pumpSound();
  }

  function runClockWithSound() {
    if (sound && sound.context.state !== 'running') {
      clearTimeout(holdTimer);
      holdTimer = setTimeout(runClock, HOLD_MS);  // a context that will not run (yet): the picture goes on
      wakeSound();
    } else {
      runClock();
    }
  }

  // ---- sound. Browsers start audio only after a click, a tap or a key, so
  // the context is made then, even during loading. The samples are queued
  // as AudioBuffers of one synthesizer block each, at the synthesizer's own
  // rate (the context runs at that rate too where the browser allows it,
  // so nothing is resampled before the output), back to back, always about
  // SOUND_AHEAD seconds ahead.

  // { context, gain, muted, rate, samples, joined, joinedAt, origin, queued,
  // timer }; joinedAt: elapsed() of the picture at the join; origin: context
  // time of the first sample queued since; queued: blocks queued since.
  let sound = null;
  let soundWanted = false;    // the sound was on when the last run ended

  function openSoundContext(rate) {
    try {
      return new AudioContext({ sampleRate: rate });
    } catch {
      return new AudioContext();  // this browser's own rate: it resamples
    }
  }

  function startSound() {
    if (sound || state === 'ended' || state === 'failed') return;
    if (typeof AudioContext === 'undefined') {
      say('This browser cannot play sound. The picture runs without it.');
      soundButton.disabled = true;
      return;
    }
    try {
      // The synthesizer's rate, asked for before demo.wasm may be there,
      // since the context must be made in the click; the buffers carry
      // web_sample_rate(), which the browser would resample were it other.
      // A click before this script ran made its context then (index.html).
      const context = demoEarly.context || openSoundContext(SAMPLE_RATE);
      demoEarly.context = null;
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
      say('This browser cannot play sound. The picture runs without it.');
      soundButton.disabled = true;
      return;
    }
    soundButton.setAttribute('aria-pressed', 'true');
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

  // The music from the sample of the picture's time on, its first block
  // SOUND_START from now.
  function joinSound() {
    const ms = Math.floor(elapsed());
    silenceSound();
    sound.rate = demo.web_sample_rate();
    sound.samples = demo.web_sound_block();
    demo.web_seek(momentAt(moment.num * 1000n + BigInt(ms) * moment.den, moment.den * 1000n).sample);
    sound.joined = true;
    sound.joinedAt = ms;
    sound.origin = sound.context.currentTime + SOUND_START;
    sound.queued = 0;
  }

  function queueSoundBlock() {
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
    return sound.origin + sound.queued * sound.samples / sound.rate;
  }

  // Only while the picture moves and the context runs; hidden, interrupted
  // or still, the queue waits.
  function pumpSound() {
    if (!demo || state !== 'running' || heldAt !== null || sound.context.state !== 'running') return;
    const now = sound.context.currentTime;
    try {
      const apart = elapsed() - sound.joinedAt - (now - sound.origin) * 1000;  // ms the music is behind
      if (!sound.joined || queuedUntil() < now || Math.abs(apart) > DRIFT_MS) joinSound();
      while (queuedUntil() < now + SOUND_AHEAD) queueSoundBlock();
    } catch (e) {
      fail(STOPPED, e.message);
    }
  }

  // Resumes the context unless the tab is hidden; a browser may refuse
  // without a click or a key, and then the next one resumes it.
  function wakeSound() {
    if (sound && sound.context.state !== 'running' && sound.context.state !== 'closed' && !hidden())
      sound.context.resume().catch(() => {});
  }

  // A phone's call, another app taking the output, or the browser itself
  // may suspend the context (Safari says "interrupted"): it is resumed. Once
  // it runs, the picture that waited for it goes on, and the music joins.
  function keepSoundRunning() {
    if (state === 'ended' || state === 'failed') return;
    wakeSound();
    sayRunning();
    if (sound.context.state === 'running') {
      runClock();
      pumpSound();
    }
  }

  // A hidden tab pauses the picture and the music; shown again, both go on
  // from where they stood, the picture once the sound runs again.
  document.addEventListener('visibilitychange', () => {
    if (state !== 'running') return;
    if (hidden()) {
      holdClock();
      if (sound && sound.context.state !== 'closed') sound.context.suspend().catch(() => {});
    } else {
      runClockWithSound();
    }
  });

  function toggleSound() {
    if (!sound) {
      startSound();
      return;
    }
    sound.muted = !sound.muted;
    sound.gain.gain.value = sound.muted ? 0 : 1;
    soundButton.setAttribute('aria-pressed', String(!sound.muted));
    wakeSound();
    sayRunning();
  }

  function stopSound() {
    soundWanted = !!sound && !sound.muted;
    if (!sound) return;
    clearInterval(sound.timer);
    sound.context.onstatechange = null;
    sound.context.close().catch(() => {});
    sound = null;
    soundButton.setAttribute('aria-pressed', 'false');
  }

  // ---- the end, as a key press ends the window: the canvas keeps the
  // last frame, the sound stops, the keys are the browser's again, and
  // Play again (which takes the focus) starts the demo anew.
  function end() {
    if (state === 'loading') {
      endWanted = true;
      say('ending as soon as the demo has loaded');
      return;
    }
    if (state !== 'running' && state !== 'still') return;
    cancelAnimationFrame(frameRequest);
    holdClock();
    stopSound();
    setState('ended');
    soundButton.disabled = true;
    endButton.hidden = true;
    playButton.textContent = 'Play again';
    playButton.hidden = false;
    say('ended \u00b7 Play again starts it anew');
    playButton.focus();
  }

  // A run from the moment given: the picture at its timer value (standing
  // still where asked), the music (once the sound is on) from its sample,
  // both as the window has them then. The sound stays as it was: a sound on
  // goes on from the new sample, and what it had queued is silenced.
  function run(from, still) {
    cancelAnimationFrame(frameRequest);
    moment = from;
    clockFrom = performance.now();
    heldAt = clockFrom;
    soundButton.disabled = false;
    endButton.hidden = false;
    playButton.textContent = 'Play';
    playButton.hidden = !still;
    setState(still ? 'still' : 'running');
    if (sound) {
      silenceSound();
      sound.joined = false;
    } else if (soundWanted) {
      startSound();
    }
    if (!still) runClockWithSound();
    sayRunning();
    frame();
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

  document.addEventListener('keydown', (event) => {
    wakeSound();
    if (state === 'ended' || state === 'failed' || !endsDemo(event)) return;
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
    if (state === 'ended') {
      // From the start: the address no longer names a moment that a reload would go back to.
      if (location.hash.startsWith('#t=')) {
        try {
          history.replaceState(history.state, '', location.pathname + location.search);
        } catch {
          // a sandboxed page may not change its address
        }
      }
      run(momentAt(0n, 1n), false);
    } else if (state === 'still') {
      playButton.hidden = true;
      setState('running');
      runClockWithSound();  // on from the frame that stood
      sayRunning();
      frameRequest = requestAnimationFrame(frame);
    } else {
      return;
    }
    soundButton.focus();
  });

  // An address changed to another #t= starts a run there.
  addEventListener('hashchange', () => {
    const to = momentOf(location.hash);
    if (demo && (state === 'running' || state === 'still' || state === 'ended')) run(to, state === 'still');
  });

  function momentOf(hash) {
    const to = parseMoment(hash);
    if (to) return to;
    console.warn('demo: ' + hash + ' names no time (such as #t=90, #t=1:30 or #t=1m30s): the demo starts from the beginning');
    return momentAt(0n, 1n);
  }

  // ---- full screen: the whole page, so that the controls stay.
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

  // ---- placement: the bar measured in both of its shapes, the layout
  // chosen from the sizes (chooseLayout), then applied in CSS pixels.
  function measureBar(ratio) {
    bar.style.height = '';
    bar.className = 'below';
    const below = Math.ceil(bar.getBoundingClientRect().height * ratio);
    bar.className = 'beside';
    const box = bar.getBoundingClientRect();
    return { below, beside: { width: Math.ceil(box.width * ratio), height: Math.ceil(box.height * ratio) } };
  }

  function fit() {
    if (state === 'failed') return;
    const ratio = devicePixelRatio || 1;
    document.body.classList.add('placed');
    layout = chooseLayout({
      across: Math.floor(innerWidth * ratio + 1e-6), down: Math.floor(innerHeight * ratio + 1e-6),
      ratio, ...measureBar(ratio), full: !!document.fullscreenElement,
    });
    const css = (device) => device / ratio + 'px';
    const { box } = layout;
    // Chrome places an element at whole CSS pixels as well: the box's
    // corner and size are whole in both counts, and its backing store has
    // one pixel per device pixel, so nothing resamples the picture but its
    // own whole-scale drawing.
    Object.assign(canvas.style, { left: css(box.left), top: css(box.top), width: css(box.width), height: css(box.height) });
    canvas.width = box.width;
    canvas.height = box.height;
    shown = { ...layout.picture, smooth: layout.scale < 1 };
    paint();
    bar.className = layout.mode;
    Object.assign(bar.style, { left: css(layout.bar.left), top: css(layout.bar.top),
                               height: layout.bar.height ? css(layout.bar.height) : '' });
    watchRatio(ratio);
    fittedSize = contentSize();
    wake();
  }

  // A change of zoom or of screen changes the ratio, not always the size.
  let ratioQuery = null;
  function watchRatio(ratio) {
    if (ratioQuery) ratioQuery.removeEventListener('change', fit);
    ratioQuery = matchMedia('(resolution: ' + ratio + 'dppx)');
    ratioQuery.addEventListener('change', fit);
  }

  // The bar's content changes its size with its words and its buttons (a
  // longer sentence, Play shown, a wrapped row): the layout follows. (The
  // bar itself may have the picture's height, whatever its content.)
  const contentSize = () => [line.offsetWidth, line.offsetHeight, controls.offsetWidth, controls.offsetHeight].join();
  let fittedSize = '';  // as fit() left it
  const resized = new ResizeObserver(() => {
    if (contentSize() !== fittedSize) fit();
  });
  resized.observe(line);
  resized.observe(controls);
  addEventListener('resize', fit);

  // ---- the frames: ticks as the window counts them, milliseconds since its
  // start as a 32-bit number (negative from 2^31 ms on).
  function frame() {
    if (state !== 'running' && state !== 'still') return;
    try {
      const ticks = (moment.ms + elapsed()) | 0;
      const bytes = demo.web_frame(ticks);  // always the same address: the memory never grows
      if (!image) image = new ImageData(new Uint8ClampedArray(demo.memory.buffer, bytes, WIDTH * HEIGHT * 4), WIDTH, HEIGHT);
      frameContext.putImageData(image, 0, 0);
      paint();
    } catch (e) {
      fail(STOPPED, e.message);
      return;
    }
    if (state === 'running') frameRequest = requestAnimationFrame(frame);
  }

  // The last frame on the screen canvas, s x s device pixels each (or
  // smoothed down below 1 x).
  function paint() {
    if (!context2d || !shown) return;
    context2d.imageSmoothingEnabled = shown.smooth;
    context2d.drawImage(frameCanvas, 0, 0, shown.width, shown.height);
  }

  // ---- loading. What this browser lacks was found out by index.html's
  // first script (demoLacks), which also started demo.wasm's download
  // (demoDownload) where nothing is lacking.
  const TELL_OWNER = ' Reload the page, and if this stays so, tell the site\u2019s owner.';
  const LACKS = {
    file: ['This page works only from a web server, not opened as a file. Open it from its site, or serve its folder with a web server.',
           'opened as a file: browsers load demo.wasm only over HTTP; make serve-web serves the page on http://127.0.0.1:8000/'],
    off: ['WebAssembly, which the demo needs, is switched off in this browser. Switch it on in the browser\u2019s settings, or ask whoever manages the browser, then reload the page.',
          'this browser has no WebAssembly object, though it is recent enough to have one: it is switched off'],
    old: ['This browser is too old for the demo. Open the page in ' + NEEDS + '.',
          'this browser has no WebAssembly'],
    simd: ['This browser is too old for the demo. Open the page in ' + NEEDS + '.',
           'this browser\u2019s WebAssembly has no SIMD'],
    'simd-off': ['This browser runs WebAssembly without the SIMD instructions that the demo needs, as where a setting or a policy ' +
                 'turns off its JavaScript optimiser (JIT), or on a processor without them. Switch the optimiser on for this page, ' +
                 'or ask whoever manages the device, then reload the page.',
                 'this browser\u2019s WebAssembly has no SIMD, though it is recent enough to have it: switched off, or missing on this processor'],
  };

  function checkBrowser() {
    if (demoLacks) return LACKS[demoLacks];
    context2d = canvas.getContext('2d');
    frameContext = frameCanvas.getContext('2d');
    if (!context2d || !frameContext)
      return ['This browser does not let the page draw its picture. Allow it to draw on a canvas, or open the page in another browser.',
              'no 2D canvas context'];
    return null;
  }

  class Failure {
    constructor(sentence, detail) {
      this.sentence = sentence;
      this.detail = detail;
    }
  }

  const kilobytes = (bytes) => Math.ceil(bytes / 1024) + ' KB';

  // demo.wasm's bytes, with the progress on the line where the size is known
  // (a compressed transfer gives the compressed size: then bytes only).
  async function download() {
    let response;
    try {
      response = await demoDownload;
    } catch (e) {
      // A frame sandboxed without allow-same-origin has no origin, and its
      // site's files are another origin's, which a server must allow.
      if (self.origin === 'null')
        throw new Failure('The site that shows this demo in a frame keeps it from loading its file. Open the demo on its own, at ' +
                          location.href.split('#')[0] + ', or tell that site\u2019s owner.',
                          'demo.wasm: ' + e.message + ' (a sandboxed frame without allow-same-origin: the server must allow ' +
                          'other origins, Access-Control-Allow-Origin)');
      throw new Failure('The demo could not be loaded: there is no connection to its site. Check the connection, then reload the page.',
                        'demo.wasm: ' + e.message);
    }
    if (!response.ok)
      throw new Failure('The demo could not be loaded.' + TELL_OWNER, 'demo.wasm: HTTP ' + response.status);
    const total = response.headers.get('content-encoding') ? 0 : Number(response.headers.get('content-length')) || 0;
    if (!response.body || !response.body.getReader) return response.arrayBuffer();
    const reader = response.body.getReader();
    const chunks = [];
    let received = 0;
    for (;;) {
      let part;
      try {
        part = await reader.read();
      } catch (e) {
        throw new Failure('The download of the demo broke off. Check the connection, then reload the page.',
                          'demo.wasm: ' + e.message);
      }
      if (part.done) break;
      chunks.push(part.value);
      received += part.value.length;
      say(total ? 'loading\u2026 ' + Math.min(100, Math.floor(100 * received / total)) + ' %'
                : 'loading\u2026 ' + kilobytes(received));
    }
    const bytes = new Uint8Array(received);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.length;
    }
    return bytes;
  }

  const imports = {
    wasi_snapshot_preview1: {
      proc_exit: (status) => { throw new Error('exit ' + status); },
    },
  };

  // WebKit may settle WebAssembly.instantiate within a rendering update,
  // among the microtasks after a ResizeObserver's callback: had the start-up
  // (or the failure) changed the line there, its new size would be an
  // undelivered notification, an error in the console. It waits for a task
  // of its own, so that the next update measures it.
  const nextTask = () => new Promise((resolve) => setTimeout(resolve));

  async function start(bytes) {
    try {
      demo = (await WebAssembly.instantiate(bytes, imports).finally(nextTask)).instance.exports;
    } catch (e) {
      throw new Failure('The demo\u2019s file arrived damaged.' + TELL_OWNER, 'demo.wasm: ' + e.message);
    }
    demo._initialize();  // the library's static tables
    const missing = demo.web_start();
    if (missing) {
      const memory = new Uint8Array(demo.memory.buffer);
      let name = '';
      for (let p = missing; memory[p]; p++) name += String.fromCharCode(memory[p]);
      throw new Failure('There is not enough memory for the demo. Close other tabs or programs, then reload the page.',
                        'cannot allocate ' + name);
    }
    run(momentOf(location.hash), reducedMotion);
    if (endWanted) end();
    keepOffline();
  }

  // Once the demo runs (not before: on a slow link its own files come
  // first), the service worker that keeps the page's files for offline use
  // (sw.js). A frame sandboxed without allow-same-origin may not read
  // navigator.serviceWorker, and a private window may have none.
  function keepOffline() {
    let workers = null;
    try {
      workers = isSecureContext ? navigator.serviceWorker : null;
    } catch {
      return;
    }
    if (workers) workers.register('sw.js').catch((e) => console.info('demo: not kept for offline use: ' + e.message));
  }

  // The first click and the first key that came before this script ran
  // (index.html kept them), given to the page's own listeners now, in turn.
  function replayEarlyInput() {
    const { click, key } = demoEarly;
    const events = [click, key].filter(Boolean).sort((a, b) => a.timeStamp - b.timeStamp);
    for (const event of events) {
      const copy = event.type === 'click' ? new MouseEvent('click', event) : new KeyboardEvent('keydown', event);
      (event.target.isConnected ? event.target : document.body).dispatchEvent(copy);
    }
  }

  document.removeEventListener('click', demoKeep, true);
  document.removeEventListener('keydown', demoKeep, true);
  const problem = checkBrowser();
  if (problem) {
    fail(...problem);
    return;
  }
  setState('loading');
  controls.hidden = false;
  fit();
  say('loading\u2026');
  replayEarlyInput();
  download().then(start).catch((error) => {
    if (error instanceof Failure) fail(error.sentence, error.detail);
    else fail(STOPPED, error.message);
  });
}

if (typeof document === 'object') startPage();
