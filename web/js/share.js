// SPDX-License-Identifier: MIT
// Share: the link to the picture's moment (#t=), through the system's
// share sheet where there is one, else copied to the clipboard; the line
// says what became of it.
import { momentNow } from './clock.js';
import { say, sayRunning } from './controls.js';
import { formatTime, linkTime } from './moment.js';
import { holds, player } from './states.js';

const SAID_MS = 4000;  // how long the line tells of the link before it says the run's words again
let saidTimer = 0;

// This page's address at the moment: whole seconds while the picture
// moves, to the millisecond where it stands (the very frame shown). A ?t=
// of its own gives way to the #t=.
function momentLink(moment, exact) {
  const address = new URL(location.href);
  if (address.searchParams.has('t')) address.searchParams.delete('t');
  address.hash = 't=' + linkTime(moment, exact);
  return address.href;
}

function tell(text) {
  say(text);
  clearTimeout(saidTimer);
  saidTimer = setTimeout(() => {
    if (player.state !== 'ended' && player.state !== 'failed') sayRunning();
  }, SAID_MS);
}

export async function shareMoment() {
  const moment = momentNow();
  const url = momentLink(moment, !holds('moves'));
  const at = formatTime(moment);
  if (navigator.share && (!navigator.canShare || navigator.canShare({ url }))) {
    try {
      await navigator.share({ title: document.title, url });
      return;
    } catch (e) {
      if (e.name === 'AbortError') return;  // the visitor closed the sheet
      console.warn('demo: the share sheet: ' + e.message + '; the link goes to the clipboard');
    }
  }
  try {
    await navigator.clipboard.writeText(url);
    tell('link to ' + at + ' copied');
  } catch (e) {
    console.warn('demo: the clipboard: ' + (e && e.message));
    tell('the link to ' + at + ': ' + url);
  }
}
