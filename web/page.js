// The page's side of the demo, linked into demo.js after Emscripten's own
// code (so SDL and the heap views are in scope): the canvas, the sound
// through Web Audio, and the line under the canvas.

Module['canvas'] = document.getElementById('screen');

// The screen is an 8-bit surface: its pixels are only ever written by the
// frame, never read back from the canvas, so the lock keeps one image and
// the unlock paints every pixel opaque from the palette.
SDL.defaults.copyOnLock = false;
SDL.defaults.discardOnLock = true;
SDL.defaults.opaqueFrontBuffer = false;

var demoLine = document.getElementById('line');
var demoEnded = false;

// Sound. Browsers start audio only from a click or tap, so the music begins
// then, from its first sample. The samples are queued as AudioBuffers of one
// synthesizer block each, at the synthesizer's own rate (the context runs
// at that rate too where the browser allows it, so nothing is resampled
// before the output), back to back, always about SOUND_AHEAD seconds ahead.
var SOUND_AHEAD = 2.0;    // seconds queued beyond the current time
var SOUND_START = 0.05;   // seconds from the click to the first sample
var SOUND_PUMP_MS = 100;  // how often the queue is topped up

// origin: context time of the first sample queued since the start or the
// last stall; queued: blocks queued since then.
var sound = null;  // { context, rate, samples, origin, queued, timer }

function openSoundContext(rate) {
  try {
    return new AudioContext({ sampleRate: rate });
  } catch (e) {
    return new AudioContext();  // this browser's own rate: it resamples
  }
}

function queueSoundBlock() {
  var samples = sound.samples;
  var buffer = sound.context.createBuffer(1, samples, sound.rate);
  var channel = buffer.getChannelData(0);
  var first = Module['_next_sound_block']() >> 1;
  var block = HEAP16.subarray(first, first + samples);
  for (var i = 0; i < samples; i++) channel[i] = block[i] / 32768;  // exact in float
  var source = sound.context.createBufferSource();
  source.buffer = buffer;
  source.connect(sound.context.destination);
  source.start(queuedUntil());
  sound.queued++;
}

// Context time at which the queued blocks end and the next one begins.
function queuedUntil() {
  return sound.origin + sound.queued * sound.samples / sound.rate;
}

function pumpSound() {
  var now = sound.context.currentTime;
  // After a stall (a hidden tab, a busy machine) the music goes on where it
  // stopped: no block is dropped.
  if (queuedUntil() < now) {
    sound.origin = now + SOUND_START;
    sound.queued = 0;
  }
  while (queuedUntil() < now + SOUND_AHEAD) queueSoundBlock();
}

function startSound() {
  if (sound || demoEnded || typeof AudioContext === 'undefined') return;  // no sound
  var rate = Module['_sound_sample_rate']();
  var context = openSoundContext(rate);
  sound = { context: context, rate: rate, samples: Module['_sound_block_samples'](),
            origin: context.currentTime + SOUND_START, queued: 0, timer: 0 };
  if (context.state === 'suspended') context.resume().catch(function() {});  // stays silent
  pumpSound();
  sound.timer = setInterval(pumpSound, SOUND_PUMP_MS);
}

function stopSound() {
  if (!sound) return;
  clearInterval(sound.timer);
  sound.context.close();
}

window.addEventListener('click', startSound);
window.addEventListener('touchend', startSound, true);  // SDL cancels the click of a tap

// The frame has taken a key press: the canvas keeps the last frame.
Module['demoEnded'] = function() {
  demoEnded = true;
  stopSound();
  window.removeEventListener('click', startSound);
  window.removeEventListener('touchend', startSound, true);
  // Keys are the browser's again (SDL cancelled their default action).
  ['keydown', 'keyup', 'keypress'].forEach(function(type) {
    document.removeEventListener(type, SDL.receiveEvent);
  });
  demoLine.textContent = 'ended \u00b7 reload to start again';
};

Module['demoFailed'] = function(what) {
  demoEnded = true;
  demoLine.textContent = what;
};
