// SPDX-License-Identifier: MIT
// The page's runs: demo.wasm loaded (its failures said as sentences), a
// run from a moment, pause and play, seeks, its frames, its end, and the
// address's #t= and ?t=.
import { hidden, holdClock, momentNow, startClock, ticks } from './clock.js';
import { say, sayRunning, showEndControls, showRunControls, showTime } from './controls.js';
import { replayEarlyInput, stopKeeping } from './early.js';
import { HEIGHT, WIDTH } from './layout.js';
import { momentAfter, momentAt, parseLink } from './moment.js';
import { keepOffline } from './offline.js';
import { fit, openScreen, paint } from './place.js';
import { holdSound, runClockWithSound, soundForRun, stopSound } from './sound.js';
import { holds, player, setState } from './states.js';

const $ = (id) => document.getElementById(id);
const controls = $('controls');
const frameCanvas = $('frame');  // the 320 x 240 frame itself

const NEEDS = 'Chrome or Edge 91, Firefox 89, Safari 16.4 or a later version';
export const STOPPED = 'The demo stopped because of an error. Reload the page to start it again.';

let image = null;         // ImageData over web_frame's bytes in demo.wasm's memory
let frameContext = null;
let frameRequest = 0;
let endWanted = false;    // a key or End while loading
let until = null;         // the moment to pause at (#t=START,END), or null
const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)').matches;

// Any failure: a sentence for the visitor that says what to do, the
// technical detail in the console; the picture stops.
export function fail(sentence, detail) {
  if (player.state === 'failed') return;
  if (detail) console.error('demo: ' + detail);
  cancelAnimationFrame(frameRequest);
  stopSound();
  setState('failed');
  say(sentence);
}

// ---- the end, as a key press ends the window: the canvas keeps the last
// frame, the sound stops, the keys are the browser's again, and Play again
// (which takes the focus) starts the demo anew.
export function end() {
  if (player.state === 'loading') {
    endWanted = true;
    say('ending as soon as the demo has loaded');
    return;
  }
  if (!holds('ends')) return;
  cancelAnimationFrame(frameRequest);
  holdClock();
  stopSound();
  setState('ended');
  showEndControls('ended \u00b7 Play again starts it anew');
}

// A run from the moment given, in the state given (running, still or
// paused): the picture at its timer value, the music (once the sound is on)
// from its sample, both as the window has them then. The sound stays as it
// was: a sound on goes on from the new sample, and what it had queued is
// silenced. A seek is a run from the moment sought, in the same state.
function run(from, mode) {
  cancelAnimationFrame(frameRequest);
  startClock(from);
  showRunControls(mode);
  setState(mode);
  soundForRun();
  if (mode === 'running') runClockWithSound();
  sayRunning();
  frame();
}

// Play again: from the start, and the address no longer names a moment
// that a reload would go back to.
export function playAgain() {
  const address = new URL(location.href);
  if (address.hash.startsWith('#t=') || address.searchParams.has('t')) {
    address.hash = '';
    address.searchParams.delete('t');
    try {
      history.replaceState(history.state, '', address.pathname + address.search);
    } catch {
      // a sandboxed page may not change its address
    }
  }
  until = null;
  run(momentAt(0n, 1n), 'running');
}

// Play: the still or paused picture moves on from the frame that stood,
// the music from the sample it stood at.
export function play() {
  if (player.state !== 'still' && player.state !== 'paused') return;
  showRunControls('running');
  setState('running');
  runClockWithSound();
  sayRunning();
  frameRequest = requestAnimationFrame(frame);
}

// Pause: the picture stands at the moment of the pause, drawn anew for it
// (the last animation frame may be a few milliseconds older), so that the
// frame shown is the one that Play goes on from and Share names; the music
// stands at the sample it plays.
export function pause() {
  if (player.state !== 'running') return;
  cancelAnimationFrame(frameRequest);
  holdSound();
  showRunControls('paused');
  setState('paused');
  sayRunning();
  frame();
}

export function togglePause() {
  if (player.state === 'running') pause();
  else play();
}

// A seek: to a moment, or ms milliseconds on (back where negative) from
// the picture's moment, never before the start.
export function seekTo(to) {
  if (!holds('seeks')) return;
  until = null;  // a seek of the visitor's own: #t=START,END's end no longer holds
  run(to, player.state);
}

export const seekBy = (ms) => seekTo(momentAfter(momentNow(), ms));

// The moment that the address asks for, or the start (with a line in the
// console) where it names no time.
function linkOf() {
  const link = parseLink(location.search, location.hash);
  if (link) return link;
  const given = location.hash.startsWith('#t=') ? location.hash : location.search;
  console.warn('demo: ' + given + ' names no time (such as #t=90, #t=1:30 or #t=1m30s): the demo starts from the beginning');
  return { from: momentAt(0n, 1n), until: null };
}

// A run from the moment that the address names, paused at its end where
// it names one; the state kept where it was still or paused.
function runLink(mode) {
  const link = linkOf();
  until = link.until;
  run(link.from, mode);
}

// ---- the frames: one per animation frame while the picture moves.
function frame() {
  if (!holds('shows')) return;
  if (until && holds('moves')) {
    const now = momentNow();
    if (now.num * until.den >= until.num * now.den) {  // at #t=START,END's END: paused on its very frame
      const at = until;
      until = null;
      run(at, 'paused');
      return;
    }
  }
  try {
    showTime(momentNow());
    const bytes = player.demo.web_frame(ticks());  // always the same address: the memory never grows
    if (!image) image = new ImageData(new Uint8ClampedArray(player.demo.memory.buffer, bytes, WIDTH * HEIGHT * 4), WIDTH, HEIGHT);
    frameContext.putImageData(image, 0, 0);
    paint();
  } catch (e) {
    fail(STOPPED, e.message);
    return;
  }
  if (holds('moves')) frameRequest = requestAnimationFrame(frame);
}

// The listeners of the page: the address and the tab's visibility.
export function setUpPage() {
  // A hidden tab pauses the picture and the music; shown again, both go on
  // from where they stood, the picture once the sound runs again.
  document.addEventListener('visibilitychange', () => {
    if (!holds('moves')) return;
    if (hidden()) holdSound();
    else runClockWithSound();
  });

  // An address changed to another #t= starts a run there, still or
  // paused where the picture stood.
  addEventListener('hashchange', () => {
    if (player.demo && holds('links')) runLink(player.state === 'ended' ? 'running' : player.state);
  });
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
  const context2d = openScreen();
  frameContext = frameCanvas.getContext('2d');
  if (!context2d || !frameContext)
    return ['This browser does not let the page draw its picture. Allow it to draw on a canvas, or open the page in another browser.',
            'no 2D canvas context'];
  return null;
}

function Failure(sentence, detail) {
  return { failure: true, sentence, detail };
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
      throw Failure('The site that shows this demo in a frame keeps it from loading its file. Open the demo on its own, at ' +
                    location.href.split('#')[0] + ', or tell that site\u2019s owner.',
                    'demo.wasm: ' + e.message + ' (a sandboxed frame without allow-same-origin: the server must allow ' +
                    'other origins, Access-Control-Allow-Origin)');
    throw Failure('The demo could not be loaded: there is no connection to its site. Check the connection, then reload the page.',
                  'demo.wasm: ' + e.message);
  }
  if (!response.ok)
    throw Failure('The demo could not be loaded.' + TELL_OWNER, 'demo.wasm: HTTP ' + response.status);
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
      throw Failure('The download of the demo broke off. Check the connection, then reload the page.',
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
  let demo;
  try {
    demo = (await WebAssembly.instantiate(bytes, imports).finally(nextTask)).instance.exports;
  } catch (e) {
    throw Failure('The demo\u2019s file arrived damaged.' + TELL_OWNER, 'demo.wasm: ' + e.message);
  }
  player.demo = demo;
  demo._initialize();  // the library's static tables
  const missing = demo.web_start();
  if (missing) {
    const memory = new Uint8Array(demo.memory.buffer);
    let name = '';
    for (let p = missing; memory[p]; p++) name += String.fromCharCode(memory[p]);
    throw Failure('There is not enough memory for the demo. Close other tabs or programs, then reload the page.',
                  'cannot allocate ' + name);
  }
  runLink(reducedMotion ? 'still' : 'running');
  if (endWanted) end();
  keepOffline();
}

// The page from its first state: the browser checked, the controls shown
// and placed, the input kept since the first paint taken, then demo.wasm.
export function load() {
  stopKeeping();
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
    if (error && error.failure) fail(error.sentence, error.detail);
    else fail(STOPPED, error.message);
  });
}
