// SPDX-License-Identifier: MIT
// The demo's web page: loads demo.wasm (the library behind web/main.cpp's
// exports), draws one frame per animation frame on the canvas, plays the
// music through Web Audio, places the picture on the device pixel grid and
// runs the controls and the keys. It computes no pixel, colour or sample:
// web_frame and web_samples do. Bundled into the one served demo.js.
//
//   states.js   the player's states and what each holds
//   moment.js   the moments that an address names (pure)
//   layout.js   the layout chosen from the sizes (pure)
//   clock.js    the picture's time
//   sound.js    the music through Web Audio, on the picture's time
//   place.js    the picture and the bar placed in the window
//   controls.js the line, the buttons, the time shown
//   keys.js     the player's keys, the browser's, and those that end it
//   share.js    the link to the moment, shared or copied
//   session.js  the Media Session: media keys, a lock screen
//   page.js     loading, runs, pause, seeks, frames, the end, failures
//   early.js    the click and the key that came before this code ran
//   offline.js  the service worker that keeps the page for offline use
import { setUpControls } from './controls.js';
import { setUpKeys } from './keys.js';
import { load, setUpPage } from './page.js';
import { followSizes } from './place.js';
import { setUpSession } from './session.js';

setUpControls();
setUpKeys();
setUpPage();
followSizes();
load();
setUpSession();
