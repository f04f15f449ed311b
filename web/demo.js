// SPDX-License-Identifier: MIT
// The demo's web page: loads demo.wasm (the library behind web/main.cpp's
// exports), draws one frame per animation frame on the canvas, plays the
// music through Web Audio, places the picture on the device pixel grid and
// runs the controls and the keys. It computes no pixel, colour or sample:
// web_frame and web_samples do.
//
// States: loading -> running (or still, under prefers-reduced-motion, until
// Play) -> ended; or failed from any of them, with one sentence on the line.
'use strict';

(function () {
  var canvas = document.getElementById('screen');
  var bar = document.getElementById('bar');
  var line = document.getElementById('line');
  var soundButton = document.getElementById('sound');
  var fullButton = document.getElementById('full');
  var endButton = document.getElementById('end');
  var playButton = document.getElementById('play');

  var WIDTH = 320, HEIGHT = 240;
  var SOUND_AHEAD = 2.0;    // seconds queued beyond the current time
  var SOUND_START = 0.05;   // seconds from the start to the first sample
  var SOUND_PUMP_MS = 100;  // how often the queue is topped up
  var NEEDS = 'Chrome 91, Firefox 89, Safari 16.4 or later';

  var state = 'loading';    // loading, running, still, ended, failed
  var demo = null;          // demo.wasm's exports, once started
  var startTime = 0;        // performance.now() at the start: ticks 0
  var image = null;         // ImageData over web_frame's bytes in demo.wasm's memory
  var context2d = null;     // the screen canvas's, sized in device pixels
  var frameCanvas = document.getElementById('frame');  // the 320 x 240 frame itself
  var frameContext = null;
  var shown = null;         // { width, height, smooth }: the picture in device pixels
  var frameRequest = 0;
  var endWanted = false;    // a key or End while loading
  var coarse = window.matchMedia && matchMedia('(pointer: coarse)').matches;

  // ---- the line under the picture and the controls

  function say(text) {
    line.textContent = text;
  }

  // A touch screen's visitor may have no keys: there End is named instead.
  function sayRunning() {
    var ends = coarse ? ' \u00b7 End ends' : ' \u00b7 any key ends';
    if (state === 'still') say('a still picture, as this device asks for less motion \u00b7 Play starts it');
    else if (!sound) say((coarse ? 'tap for sound' : 'click for sound') + ends);
    else say((sound.muted ? 'sound off' : 'sound on') + ends);
  }

  // Any failure: one sentence that says what to do; the picture stops.
  function fail(text) {
    if (state === 'failed' || state === 'ended') return;
    state = 'failed';
    cancelAnimationFrame(frameRequest);
    stopSound();
    document.body.dataset.state = 'failed';
    say(text);
  }

  // ---- sound. Browsers start audio only from a click, a tap or a key, so
  // the context is made then, even during loading, and the music begins
  // from its first sample as soon as demo.wasm is there. The samples are
  // queued as AudioBuffers of one synthesizer block each, at the
  // synthesizer's own rate (the context runs at that rate too where the
  // browser allows it, so nothing is resampled before the output), back to
  // back, always about SOUND_AHEAD seconds ahead.

  // { context, gain, muted, rate, samples, origin, queued, timer }; origin:
  // context time of the first sample queued since the start or the last
  // stall; queued: blocks queued since then.
  var sound = null;

  function openSoundContext(rate) {
    try {
      return new AudioContext({ sampleRate: rate });
    } catch (e) {
      return new AudioContext();  // this browser's own rate: it resamples
    }
  }

  function startSound() {
    if (sound || state === 'ended' || state === 'failed') return;
    if (typeof AudioContext === 'undefined') {
      say('this browser cannot play sound; the picture runs without it');
      soundButton.disabled = true;
      return;
    }
    try {
      // The synthesizer's rate, asked for before demo.wasm may be there,
      // since the context must be made in the click; the buffers carry
      // web_sample_rate(), which the browser would resample were it other.
      var rate = 11025;
      var context = openSoundContext(rate);
      var gain = context.createGain();
      gain.connect(context.destination);
      sound = { context: context, gain: gain, muted: false, rate: rate, samples: 0,
                origin: 0, queued: 0, timer: 0 };
      context.onstatechange = keepSoundRunning;
      wakeSound();
      if (demo) playSound();
    } catch (e) {
      sound = null;
      say('this browser cannot play sound (' + e.message + '); the picture runs without it');
      soundButton.disabled = true;
      return;
    }
    soundButton.setAttribute('aria-pressed', 'true');
    sayRunning();
  }

  // Once demo.wasm is there: the queue starts.
  function playSound() {
    sound.rate = demo.web_sample_rate();
    sound.samples = demo.web_sound_block();
    sound.origin = sound.context.currentTime + SOUND_START;
    pumpSound();
    sound.timer = setInterval(pumpSound, SOUND_PUMP_MS);
  }

  function queueSoundBlock() {
    var context = sound.context;
    var buffer = context.createBuffer(1, sound.samples, sound.rate);
    var channel = buffer.getChannelData(0);
    var block = new Int16Array(demo.memory.buffer, demo.web_samples(), sound.samples);
    for (var i = 0; i < block.length; i++) channel[i] = block[i] / 32768;  // exact in float
    var source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(sound.gain);
    source.start(queuedUntil());
    sound.queued++;
  }

  // Context time at which the queued blocks end and the next one begins.
  function queuedUntil() {
    return sound.origin + sound.queued * sound.samples / sound.rate;
  }

  function pumpSound() {
    if (sound.context.state !== 'running') return;  // hidden, interrupted: the queue waits
    var now = sound.context.currentTime;
    // After a stall (a busy machine) the music goes on where it stopped:
    // no block is dropped.
    if (queuedUntil() < now) {
      sound.origin = now + SOUND_START;
      sound.queued = 0;
    }
    try {
      while (queuedUntil() < now + SOUND_AHEAD) queueSoundBlock();
    } catch (e) {
      fail('the demo stopped with an error (' + e.message + '): reload the page');
    }
  }

  function hidden() {
    return document.visibilityState === 'hidden';
  }

  // Resumes the context unless the tab is hidden; a browser may refuse
  // without a click or a key, and then the next one resumes it.
  function wakeSound() {
    if (sound && sound.context.state !== 'running' && sound.context.state !== 'closed' && !hidden())
      sound.context.resume().catch(function () {});
  }

  // A phone's call, another app taking the output, or the browser itself
  // may suspend the context (Safari says "interrupted"): it is resumed.
  function keepSoundRunning() {
    if (state !== 'ended' && state !== 'failed') wakeSound();
  }

  // A hidden tab pauses the music; shown again, it goes on from the same
  // sample, since the queue waits in the suspended context's time.
  document.addEventListener('visibilitychange', function () {
    if (!sound || sound.context.state === 'closed') return;
    if (hidden()) sound.context.suspend().catch(function () {});
    else wakeSound();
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
    if (!sound) return;
    clearInterval(sound.timer);
    sound.context.onstatechange = null;
    sound.context.close().catch(function () {});
  }

  // ---- the end, as a key press ends the window: the canvas keeps the
  // last frame, the sound stops and the keys are the browser's again.
  function end() {
    if (state === 'loading') {
      endWanted = true;
      say('ending as soon as the demo has loaded');
      return;
    }
    if (state !== 'running' && state !== 'still') return;
    state = 'ended';
    cancelAnimationFrame(frameRequest);
    stopSound();
    document.body.dataset.state = 'ended';
    soundButton.disabled = endButton.disabled = true;
    playButton.hidden = true;
    say('ended \u00b7 reload to start again');
  }

  // Keys that belong to the browser or the system keep their action: the
  // modifiers alone and any key with Ctrl, Alt or Meta (shortcuts, Alt+Tab),
  // function keys, system, media and browser keys, an input method's keys,
  // Tab (it moves between the controls), Enter and Space on a control (they
  // press it), and Escape in full screen (it leaves full screen).
  var MODIFIERS = /^(Shift|Control|Alt|AltGraph|Meta|OS|Super|Hyper|Fn|FnLock|CapsLock|NumLock|ScrollLock|Symbol|SymbolLock)$/;
  var SYSTEM = /^(F\d{1,2}|Tab|PrintScreen|ContextMenu|Help|Power|PowerOff|Sleep|WakeUp|Hibernate|Standby|LogOff|Eject|Audio\w*|Media\w*|Browser\w*|Launch\w*|Brightness\w*|Zoom\w*|Mic\w*|Process|Dead|Unidentified|Compose|Convert|NonConvert|KanaMode|HangulMode|HanjaMode|Hiragana|Katakana|Eisu|ZenkakuHankaku)$/;

  function endsDemo(event) {
    var key = event.key || 'Unidentified';
    if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing || event.keyCode === 229)
      return false;
    if (MODIFIERS.test(key) || SYSTEM.test(key)) return false;
    if ((key === 'Enter' || key === ' ') && event.target.closest && event.target.closest('button'))
      return false;
    if (key === 'Escape' && document.fullscreenElement) return false;
    return true;
  }

  document.addEventListener('keydown', function (event) {
    wakeSound();
    if (state === 'ended' || state === 'failed' || !endsDemo(event)) return;
    event.preventDefault();
    end();
  });

  // A click or a tap anywhere but on a control starts the sound.
  document.addEventListener('click', function (event) {
    if (!(event.target.closest && event.target.closest('button'))) startSound();
  });
  document.addEventListener('pointerdown', wakeSound);

  soundButton.addEventListener('click', toggleSound);
  endButton.addEventListener('click', end);
  playButton.addEventListener('click', function () {
    if (state !== 'still') return;
    state = 'running';
    playButton.hidden = true;
    sayRunning();
    frameRequest = requestAnimationFrame(frame);
  });

  // ---- full screen: the whole page, so that the controls stay.
  if (document.fullscreenEnabled) {
    fullButton.hidden = false;
    fullButton.addEventListener('click', function () {
      var request = document.fullscreenElement ? document.exitFullscreen()
                                               : document.documentElement.requestFullscreen();
      request.catch(function () { say('this browser refused full screen'); });
    });
    document.addEventListener('fullscreenchange', function () {
      fullButton.setAttribute('aria-pressed', String(!!document.fullscreenElement));
      fit();
    });
  }

  // ---- placement. The scale is chosen in device pixels, so that every
  // canvas pixel is a block of s x s device pixels, and the picture's corner
  // is put on a device pixel. The bar goes below the picture, or beside it
  // where only that keeps the scale; below 1 x the picture shrinks to fit.
  function fit() {
    var ratio = window.devicePixelRatio || 1;
    var width = window.innerWidth, height = window.innerHeight;
    var across = Math.floor(width * ratio + 1e-6), down = Math.floor(height * ratio + 1e-6);
    bar.className = 'below';
    var belowHeight = Math.ceil(bar.getBoundingClientRect().height * ratio);
    bar.className = 'beside';
    var besideWidth = Math.ceil(bar.getBoundingClientRect().width * ratio);
    var scale = Math.min(Math.floor(across / WIDTH), Math.floor(down / HEIGHT));
    var side = false;
    for (; scale >= 1; scale--) {
      if (HEIGHT * scale + belowHeight <= down) break;
      if (WIDTH * scale + besideWidth <= across) { side = true; break; }
    }
    var w, h;  // the picture in device pixels
    if (scale >= 1) {
      w = WIDTH * scale;
      h = HEIGHT * scale;
    } else {  // not even 1 x: whole, centred, with the bar below
      var shrink = Math.max(0.05, Math.min(across / WIDTH, (down - belowHeight) / HEIGHT));
      w = Math.floor(WIDTH * shrink);
      h = Math.floor(HEIGHT * shrink);
    }
    // Chrome places an element at whole CSS pixels as well: the canvas's
    // corner and size go where both counts are whole, in steps of that many
    // device pixels (5 at 1.25, 3 at 1.5 and at 3), and its backing store
    // has one pixel per device pixel, so nothing resamples the picture but
    // its own whole-scale drawing. The step's spare pixels stay black.
    var step = gridStep(ratio);
    var boxWidth = Math.ceil(w / step) * step, boxHeight = Math.ceil(h / step) * step;
    var left, top;
    if (side) {
      // Centred where the margin beside it holds the bar, else with the bar.
      left = across - boxWidth >= 2 * besideWidth ? (across - boxWidth) / 2 : (across - boxWidth - besideWidth) / 2;
      top = (down - boxHeight) / 2;
    } else {
      bar.className = 'below';
      left = (across - boxWidth) / 2;
      top = Math.max(0, (down - boxHeight - belowHeight) / 2);
    }
    left = Math.max(0, Math.floor(left / step) * step);
    top = Math.max(0, Math.floor(top / step) * step);
    var style = canvas.style;
    style.left = left / ratio + 'px';
    style.top = top / ratio + 'px';
    style.width = boxWidth / ratio + 'px';
    style.height = boxHeight / ratio + 'px';
    canvas.width = boxWidth;
    canvas.height = boxHeight;
    shown = { width: w, height: h, smooth: scale < 1 };
    paint();
    w = boxWidth;
    h = boxHeight;
    if (side) {
      bar.style.left = (left + w) / ratio + 'px';
      bar.style.top = top / ratio + 'px';
      bar.style.height = h / ratio + 'px';
    } else {
      bar.style.left = '0px';
      bar.style.top = (top + h) / ratio + 'px';
      bar.style.height = '';
    }
    document.body.classList.add('placed');
    watchRatio(ratio);
  }

  // The fewest device pixels that make a whole number of CSS pixels; 1 where
  // the ratio is no simple fraction.
  function gridStep(ratio) {
    for (var css = 1; css <= 16; css++) {
      var device = css * ratio;
      if (Math.abs(device - Math.round(device)) < 1e-6) return Math.round(device);
    }
    return 1;
  }

  // A change of zoom or of screen changes the ratio, not always the size.
  var ratioQuery = null;
  // (Browsers too old for the demo lack the listener: they get the
  // sentence that says so, not an exception.)
  function watchRatio(ratio) {
    if (!window.matchMedia || !window.MediaQueryList || !MediaQueryList.prototype.addEventListener) return;
    if (ratioQuery) ratioQuery.removeEventListener('change', fit);
    ratioQuery = matchMedia('(resolution: ' + ratio + 'dppx)');
    ratioQuery.addEventListener('change', fit);
  }

  window.addEventListener('resize', fit);
  fit();

  // ---- the frames: ticks as the window counts them, milliseconds since the
  // start as a 32-bit number (negative after 2^31 ms).
  function frame() {
    if (state !== 'running' && state !== 'still') return;
    try {
      var ticks = (performance.now() - startTime) | 0;
      var bytes = demo.web_frame(ticks);  // always the same address: the memory never grows
      if (!image) image = new ImageData(new Uint8ClampedArray(demo.memory.buffer, bytes, WIDTH * HEIGHT * 4), WIDTH, HEIGHT);
      frameContext.putImageData(image, 0, 0);
      paint();
    } catch (e) {
      fail('the demo stopped with an error (' + e.message + '): reload the page');
      return;
    }
    if (state === 'running') frameRequest = requestAnimationFrame(frame);
  }

  // ---- loading: what the browser can tell is checked before the download.
  // The smallest module with a SIMD instruction (i8x16.splat).
  var SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
                                   10, 8, 1, 6, 0, 65, 0, 253, 15, 11]);

  function checkBrowser() {
    if (location.protocol === 'file:')
      return 'this page must come from a web server, not from a file: run make serve-web and open http://127.0.0.1:8000/';
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function')
      return 'this browser has no WebAssembly: ' + NEEDS + ' run the demo';
    if (!WebAssembly.validate(SIMD_PROBE))
      return 'this browser has no WebAssembly SIMD: ' + NEEDS + ' run the demo';
    context2d = canvas.getContext('2d');
    frameContext = frameCanvas.getContext('2d');
    if (!context2d || !frameContext) return 'this browser cannot draw on the canvas: ' + NEEDS + ' run the demo';
    return null;
  }

  // The last frame on the screen canvas, s x s device pixels each (or
  // smoothed down below 1 x).
  function paint() {
    if (!context2d || !shown) return;
    context2d.imageSmoothingEnabled = shown.smooth;
    context2d.drawImage(frameCanvas, 0, 0, shown.width, shown.height);
  }

  function kilobytes(bytes) {
    return Math.ceil(bytes / 1024) + ' KB';
  }

  // demo.wasm's bytes, with the progress on the line where the size is known
  // (a compressed transfer gives the compressed size: then bytes only).
  function download() {
    return fetch('demo.wasm').then(function (response) {
      if (!response.ok)
        throw new Failure('demo.wasm could not be loaded (HTTP ' + response.status +
                          '): reload the page, or tell the site\u2019s owner if it stays so');
      var total = response.headers.get('content-encoding') ? 0 : Number(response.headers.get('content-length')) || 0;
      if (!response.body || !response.body.getReader) return response.arrayBuffer();
      var reader = response.body.getReader();
      var chunks = [], received = 0;
      function next() {
        return reader.read().then(function (part) {
          if (part.done) {
            var bytes = new Uint8Array(received), at = 0;
            chunks.forEach(function (chunk) { bytes.set(chunk, at); at += chunk.length; });
            return bytes;
          }
          chunks.push(part.value);
          received += part.value.length;
          say(total ? 'loading\u2026 ' + Math.min(100, Math.floor(100 * received / total)) + ' %'
                    : 'loading\u2026 ' + kilobytes(received));
          return next();
        }, function () {
          throw new Failure('demo.wasm could not be loaded (the transfer broke off): check the connection and reload the page');
        });
      }
      return next();
    }, function () {
      throw new Failure('demo.wasm could not be loaded (no connection to the server): check the connection and reload the page');
    });
  }

  function Failure(text) {
    this.text = text;
  }

  var imports = {
    wasi_snapshot_preview1: {
      proc_exit: function (status) { throw new Error('exit ' + status); }
    }
  };

  function start(bytes) {
    return WebAssembly.instantiate(bytes, imports).then(function (result) {
      demo = result.instance.exports;
      demo._initialize();  // the library's static tables
      startTime = performance.now();
      var missing = demo.web_start();
      if (missing) {
        var name = '', memory = new Uint8Array(demo.memory.buffer);
        for (var p = missing; memory[p]; p++) name += String.fromCharCode(memory[p]);
        throw new Failure('not enough memory for ' + name + ': close other tabs and reload the page');
      }
      state = window.matchMedia && matchMedia('(prefers-reduced-motion: reduce)').matches ? 'still' : 'running';
      document.body.dataset.state = state;
      if (endWanted) {
        end();
        return;
      }
      if (state === 'still') playButton.hidden = false;
      if (sound) playSound();
      sayRunning();
      frame();
    }, function (error) {
      throw new Failure('demo.wasm is damaged or incomplete (' + error.message + '): reload the page');
    });
  }

  var problem = checkBrowser();
  if (problem) {
    fail(problem);
    return;
  }
  say('loading\u2026');
  download().then(start).catch(function (error) {
    fail(error instanceof Failure ? error.text
                                  : 'the demo stopped with an error (' + error.message + '): reload the page');
  });
})();
