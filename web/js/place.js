// SPDX-License-Identifier: MIT
// The picture and the bar placed in the window: the bar measured in both
// of its shapes, the layout chosen from the sizes (layout.js), then applied
// in CSS pixels; and the frame painted on the screen canvas at its scale.
import { wake } from './controls.js';
import { chooseLayout } from './layout.js';
import { player } from './states.js';

const $ = (id) => document.getElementById(id);
const canvas = $('screen'), bar = $('bar'), line = $('line'), controls = $('controls');
const frameCanvas = $('frame');  // the 320 x 240 frame itself

let context2d = null;  // the screen canvas's, sized in device pixels
let shown = null;      // { width, height, smooth }: the picture in device pixels
let layout = null;     // chooseLayout's, as applied

// The controls lie over the picture's foot.
export const overPicture = () => !!layout && layout.mode === 'over';

// The screen canvas's context; null where the browser draws none.
export function openScreen() {
  context2d = canvas.getContext('2d');
  return context2d;
}

function measureBar(ratio) {
  bar.style.height = '';
  bar.className = 'below';
  const below = Math.ceil(bar.getBoundingClientRect().height * ratio);
  bar.className = 'beside';
  const box = bar.getBoundingClientRect();
  return { below, beside: { width: Math.ceil(box.width * ratio), height: Math.ceil(box.height * ratio) } };
}

export function fit() {
  if (player.state === 'failed') return;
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

export function followSizes() {
  const resized = new ResizeObserver(() => {
    if (contentSize() !== fittedSize) fit();
  });
  resized.observe(line);
  resized.observe(controls);
  addEventListener('resize', fit);
}

// The last frame on the screen canvas, s x s device pixels each (or
// smoothed down below 1 x).
export function paint() {
  if (!context2d || !shown) return;
  context2d.imageSmoothingEnabled = shown.smooth;
  context2d.drawImage(frameCanvas, 0, 0, shown.width, shown.height);
}
