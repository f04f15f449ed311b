// SPDX-License-Identifier: MIT
// The Media Session: the title and the icon, and play, pause, stop and the
// seeks, so that media keys, a headset and a phone's lock screen work the
// demo as they work a video.
import { end, play, pause, seekBy, seekTo } from './page.js';
import { momentAt } from './moment.js';
import { onStateChange, player } from './states.js';

const SEEK_MS = 5000;  // a step back or on where the system names none

// The state that the system shows.
const PLAYBACK = { running: 'playing', still: 'paused', paused: 'paused' };

// Once the page has passed its checks (a page opened as a file, which has
// failed, gives the session no icon it could load).
export function setUpSession() {
  const session = navigator.mediaSession;
  if (!session || player.state === 'failed') return;
  try {
    session.metadata = new MediaMetadata({
      title: document.title,
      artwork: [{ src: new URL('icon.png', location.href).href, sizes: '32x32', type: 'image/png' }],
    });
  } catch (e) {
    console.warn('demo: the Media Session: ' + e.message);
  }
  const actions = {
    play,
    pause,
    stop: end,
    seekbackward: (details) => seekBy(-(details.seekOffset ? Math.round(details.seekOffset * 1000) : SEEK_MS)),
    seekforward: (details) => seekBy(details.seekOffset ? Math.round(details.seekOffset * 1000) : SEEK_MS),
    seekto: (details) => seekTo(momentAt(BigInt(Math.max(0, Math.floor(details.seekTime * 1000))), 1000n)),
  };
  for (const [action, handler] of Object.entries(actions)) {
    try {
      session.setActionHandler(action, handler);
    } catch {
      // an action this browser does not know
    }
  }
  onStateChange((state) => {
    session.playbackState = PLAYBACK[state] || 'none';
  });
}
