// SPDX-License-Identifier: MIT
// The layout: where the picture and the bar go for the sizes of the
// viewport and of the bar, in device pixels. Pure, so that
// web/tests/layout.test.mjs runs it in Node.js.

export const WIDTH = 320, HEIGHT = 240;

// The fewest device pixels that make a whole number of CSS pixels (27 for
// 20 CSS pixels at ratio 1.35, a zoom of 90 % over a screen at 150 %); 1
// where the ratio is no simple fraction.
export function gridStep(ratio) {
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
export function chooseLayout({ across, down, ratio, below, beside, full = false }) {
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
