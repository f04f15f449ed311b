// SPDX-License-Identifier: MIT
// The first click or tap and the keys from the first paint on:
// index.html's first script keeps them (demoEarly, demoKeep), with the
// sound's context made within the click, as browsers allow it only there,
// until this code runs (on a slow link, seconds later). Then the page's own
// listeners take them, in turn, as if they came now.

// From here on the page's own listeners take the input.
export function stopKeeping() {
  document.removeEventListener('click', demoKeep, true);
  document.removeEventListener('keydown', demoKeep, true);
}

// The sound's context that an early click made, once; null without one.
export function takeEarlyContext() {
  const context = demoEarly.context;
  demoEarly.context = null;
  return context;
}

// Copies of the kept events, in the order they came, to where they went.
export function replayEarlyInput() {
  const events = [demoEarly.click, ...demoEarly.keys].filter(Boolean).sort((a, b) => a.timeStamp - b.timeStamp);
  for (const event of events) {
    const copy = event.type === 'click' ? new MouseEvent('click', event) : new KeyboardEvent('keydown', event);
    (event.target.isConnected ? event.target : document.body).dispatchEvent(copy);
  }
}
