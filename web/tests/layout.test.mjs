// SPDX-License-Identifier: MIT
// The page's pure parts in Node.js, without a browser: the choice of the
// layout from the sizes of the viewport and of the bar over a grid of
// window sizes, ratios and bar sizes, and the moment that an address's #t=
// names, a seek's arithmetic, the time shown and a shared link's #t=: the
// page's modules layout.js and moment.js, which need no document.
//
//   node --test web/tests/layout.test.mjs
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { chooseLayout, gridStep } from '../js/layout.js';
import { formatTime, linkTime, momentAfter, parseLink, parseMoment } from '../js/moment.js';

const WIDTH = 320;
const HEIGHT = 240;

// The window sizes that visitors' windows and embeds come in, in CSS
// pixels: 300 to 1100 across by 180 to 700 down, and the device pixel
// ratios of screens and zoom levels from 1 to 3.5.
const WIDTHS = Array.from({ length: 21 }, (_, i) => 300 + 40 * i);
const HEIGHTS = Array.from({ length: 27 }, (_, i) => 180 + 20 * i);
const RATIOS = [1, 1.1, 1.25, 1.35, 1.5, 1.65, 1.75, 2, 2.25, 2.5, 3, 3.5];
// The bar's sizes in CSS pixels: one row, two rows (a wrapped sentence),
// three (reduced motion, a touch screen's taller buttons), and a touch
// screen's bar in a narrow window (the time and five buttons of 44 px:
// 128 below, 321 beside in Chromium); beside the picture, its column of a
// sentence, the time and up to five buttons.
const BARS = [
  { below: 40, beside: [136, 150] },
  { below: 62, beside: [136, 210] },
  { below: 96, beside: [136, 320] },
  { below: 130, beside: [136, 360] },
];

function viewOf(width, height, ratio, bar) {
  return {
    across: Math.floor(width * ratio + 1e-6), down: Math.floor(height * ratio + 1e-6), ratio,
    below: Math.ceil(bar.below * ratio),
    beside: { width: Math.ceil(bar.beside[0] * ratio), height: Math.ceil(bar.beside[1] * ratio) },
  };
}

// The bar's box in device pixels, as the page gives it its size.
function barBox(view, layout) {
  const { bar, mode } = layout;
  if (mode === 'beside')
    return { left: bar.left, top: bar.top, right: bar.left + view.beside.width, bottom: bar.top + bar.height };
  return { left: 0, top: bar.top, right: view.across, bottom: bar.top + view.below };
}

function inside(box, view) {
  return box.left >= 0 && box.top >= 0 && box.right <= view.across && box.bottom <= view.down;
}

// What every layout must be; the message names the first rule broken.
function check(view, layout) {
  const { box, picture, scale, mode } = layout;
  const step = gridStep(view.ratio);
  const picBox = { left: box.left, top: box.top, right: box.left + box.width, bottom: box.top + box.height };
  const bar = barBox(view, layout);
  const fits = (s) => Math.ceil(WIDTH * s / step) * step <= view.across && Math.ceil(HEIGHT * s / step) * step <= view.down;
  if (![box.left, box.top, box.width, box.height].every((v) => v % step === 0)) return 'the box is off the grid';
  if (box.width < picture.width || box.height < picture.height || box.width - picture.width >= step ||
      box.height - picture.height >= step) return 'the box is not the picture rounded up to the grid';
  if (!inside(picBox, view)) return 'the picture leaves the viewport';
  if (!inside(bar, view)) return 'the bar leaves the viewport';
  if (mode === 'beside' && bar.bottom - bar.top < view.beside.height) return 'the bar beside is cut short';
  if (scale >= 1) {
    if (picture.width !== WIDTH * scale || picture.height !== HEIGHT * scale) return 'the picture is no whole scale';
    if (fits(scale + 1) && mode !== 'over' && view.below <= Math.ceil(HEIGHT * (scale + 1) / step) * step)
      return 'a larger scale fits with the bar over it';
    if (fits(scale + 1) && mode === 'over') return 'the bar over it, and still not the largest scale';
  } else {
    if (fits(1) && view.below <= Math.ceil(HEIGHT / step) * step) return 'shrunk where 1 x fits';
    if (Math.abs(picture.width / picture.height - WIDTH / HEIGHT) > 0.03) return 'the shrunk picture is out of shape';
  }
  const overlaps = bar.left < picBox.right && picBox.left < bar.right && bar.top < picBox.bottom && picBox.top < bar.bottom;
  if (mode === 'over') {
    if (bar.top < picBox.top || bar.bottom > picBox.bottom) return 'the bar over it reaches beyond the picture';
    // Over the picture only where below or beside would cost a step.
    const s = scale - 1;
    if (s >= 1 && (fits(s) && Math.ceil(HEIGHT * scale / step) * step + view.below <= view.down))
      return 'the bar over the picture, though below it keeps the scale';
  } else if (overlaps) {
    return 'the bar covers the picture';
  }
  return null;
}

test('every window size at every ratio, with each size of the bar: all inside, the picture sharp and as large as can be', () => {
  let count = 0;
  const wrong = [];
  for (const ratio of RATIOS) {
    for (const width of WIDTHS) {
      for (const height of HEIGHTS) {
        for (const bar of BARS) {
          const view = viewOf(width, height, ratio, bar);
          // Where the bar alone is taller than the window nothing can hold it.
          if (view.below > view.down)
            continue;
          const problem = check(view, chooseLayout(view));
          count++;
          if (problem && wrong.length < 10)
            wrong.push(`${width} x ${height} at ${ratio}, bar ${bar.below}: ${problem}`);
        }
      }
    }
  }
  assert.deepEqual(wrong, []);
  assert.ok(count > 15000, `${count} layouts`);
});

test('the sizes visitors meet, each in the layout a player would choose', () => {
  const cases = [
    // [width, height, ratio, bar, mode, scale]
    [640, 480, 1, 0, 'over', 2],     // the common embed: 2 x, the controls over it
    [640, 480, 2, 0, 'over', 4],
    [1000, 800, 1, 0, 'below', 3],
    [1280, 720, 1, 0, 'beside', 3],  // below would cost a step, beside does not
    [1920, 969, 1, 0, 'beside', 4],
    [400, 300, 1, 1, 'over', 1],     // a small iframe: 1 x whole, the bar over it
    [400, 240, 1, 2, 'over', 1],     // reduced motion's longer sentence
    [390, 844, 3, 2, 'below', 3],    // a phone
    [390, 188, 3.5, 1, 'over', 2],   // 1366 x 657 at 350 % zoom
    [341, 164, 4, 1, 'over', 2],     // and at 400 %
    [300, 200, 1, 1, 'below', 0],    // smaller than the picture: shrunk
  ];
  for (const [width, height, ratio, bar, mode, scale] of cases) {
    const view = viewOf(width, height, ratio, BARS[bar]);
    const layout = chooseLayout(view);
    assert.deepEqual([layout.mode, layout.scale], [mode, scale], `${width} x ${height} at ${ratio}`);
    assert.equal(check(view, layout), null, `${width} x ${height} at ${ratio}`);
  }
});

test('in full screen the bar lies over the picture at the largest scale, wherever it fits on it, at every size', () => {
  const largest = (view) => {
    const step = gridStep(view.ratio);
    let s = 0;
    while (Math.ceil(WIDTH * (s + 1) / step) * step <= view.across && Math.ceil(HEIGHT * (s + 1) / step) * step <= view.down) s++;
    return s;
  };
  const wrong = [];
  const check = (view, what) => {
    const layout = chooseLayout({ ...view, full: true });
    const { box, bar, mode, scale } = layout;
    const problem = mode !== 'over' ? `mode ${mode}` : scale !== largest(view) ? `scale ${scale}, not ${largest(view)}`
      : bar.top < box.top || bar.top + view.below > box.top + box.height ? 'the bar reaches beyond the picture' : null;
    if (problem && wrong.length < 10) wrong.push(`${what}: ${problem}`);
  };
  let count = 0;
  for (const ratio of RATIOS)
    for (const width of WIDTHS)
      for (const height of HEIGHTS)
        for (const bar of BARS) {
          const view = viewOf(width, height, ratio, bar);
          // Smaller than the picture at 1 x, or the bar taller than the picture: as out of full screen.
          if (largest(view) < 1 || view.below > Math.ceil(HEIGHT * largest(view) / gridStep(ratio)) * gridStep(ratio)) continue;
          check(view, `${width} x ${height} at ${ratio}, bar ${bar.below}`);
          count++;
        }
  // Screens, each in CSS pixels at its usual ratio: [width, height, ratio, scale].
  for (const [width, height, ratio, scale] of [[1920, 1080, 1, 4], [1366, 768, 1, 3], [1280, 1024, 1, 4], [2560, 1440, 1, 6],
                                               [1920, 1080, 2, 9], [1440, 900, 2, 7], [1536, 864, 1.25, 4], [844, 390, 3, 4]]) {
    const view = viewOf(width, height, ratio, BARS[0]);
    assert.deepEqual([chooseLayout({ ...view, full: true }).mode, chooseLayout({ ...view, full: true }).scale], ['over', scale],
                     `${width} x ${height} at ${ratio}`);
    check(view, `${width} x ${height} at ${ratio}`);
  }
  assert.deepEqual(wrong, []);
  assert.ok(count > 15000, `${count} layouts`);
});

test('the grid step: the fewest device pixels that are whole CSS pixels', () => {
  for (const [ratio, step] of [[1, 1], [1.25, 5], [1.35, 27], [1.5, 3], [1.65, 33], [1.75, 7], [2, 2], [2.5, 5], [3, 3], [Math.PI, 1]])
    assert.equal(gridStep(ratio), step, `ratio ${ratio}`);
});

test('#t= names the timer value and the sample of that moment, exactly, in the forms of video sites', () => {
  const cases = [
    // [hash, ms, sample]
    ['', 0, 0],
    ['#', 0, 0],
    ['#t=0', 0, 0],
    ['#t=12.5', 12500, 137812],             // 137812.5 samples, rounded down
    ['#t=12', 12000, 132300],
    ['#t=.5', 500, 5512],
    ['#t=3.', 3000, 33075],
    ['#t=1.005', 1005, 11080],              // not 1004, as 1.005 * 1000 in floating point
    ['#t=0.0001', 0, 1],
    ['#t=0000007.25', 7250, 79931],
    ['#t=2147483.648', 2147483648, 53687091],    // the timer reads negative from here
    ['#t=4294967.297', 1, 107374193],            // and starts over after 2^32 ms
    ['#t=194783.8', 194783800, 7747],             // the piece has started over (2^31 samples)
    // Minutes and seconds, hours, minutes and seconds, with colons or units.
    ['#t=1:30', 90000, 992250],
    ['#t=01:30', 90000, 992250],
    ['#t=0:07.25', 7250, 79931],
    ['#t=90:00', 5400000, 59535000],            // minutes past the hour without hours
    ['#t=1:02:03', 3723000, 41046075],
    ['#t=1:02:03.5', 3723500, 41051587],
    ['#t=90s', 90000, 992250],
    ['#t=1m30s', 90000, 992250],
    ['#t=1h2m3s', 3723000, 41046075],
    ['#t=1H2M3S', 3723000, 41046075],
    ['#t=2m', 120000, 1323000],
    ['#t=1h', 3600000, 39690000],
    ['#t=1h30s', 3630000, 40020750],
    ['#t=12.5s', 12500, 137812],
    ['#t=npt:1:30', 90000, 992250],             // as in media fragments
    ['#t=npt:12.5', 12500, 137812],
  ];
  for (const [hash, ms, sample] of cases) {
    const moment = parseMoment(hash);
    assert.deepEqual([moment.ms, moment.sample], [ms, sample], hash);
  }
  for (const hash of ['#t=', '#t=.', '#t=-3', '#t=abc', '#t=1e3', '#t=1,5', '#t= 4', '#t=1.2.3', '#t=Infinity',
                      '#t=1:75', '#t=1:5', '#t=1:2:03', '#t=1:60:00', '#t=1:', '#t=:30', '#t=1:30:', '#t=s', '#t=1m30',
                      '#t=30s1m', '#t=1h2h', '#t=1.5m', '#t=npt:', '#t=10,20', '#t=1:30s'])
    assert.equal(parseMoment(hash), null, hash);
});

test('an address: #t=START,END pauses at END, ?t= as video sites give it, #t= before ?t=', () => {
  const at = (m) => m && [m.ms, m.sample];
  const cases = [
    // [search, hash, from [ms, sample], until [ms, sample] or null]
    ['', '', [0, 0], null],
    ['', '#t=10,20', [10000, 110250], [20000, 220500]],
    ['', '#t=,20', [0, 0], [20000, 220500]],                  // from the start, as in media fragments
    ['', '#t=1:30,1m45.5s', [90000, 992250], [105500, 1163137]],
    ['', '#t=npt:12.5,13', [12500, 137812], [13000, 143325]],
    ['', '#t=0.001,0.002', [1, 11], [2, 22]],
    ['?t=90', '', [90000, 992250], null],
    ['?t=1m30s', '', [90000, 992250], null],
    ['?x=1&t=1:02:03', '', [3723000, 41046075], null],
    ['?t=90', '#t=5', [5000, 55125], null],                   // the fragment names the moment
    ['?t=90', '#top', [90000, 992250], null],                 // a fragment that names no time
    ['?t=10,20', '', [10000, 110250], [20000, 220500]],
  ];
  for (const [search, hash, from, until] of cases) {
    const link = parseLink(search, hash);
    assert.deepEqual([at(link.from), at(link.until)], [from, until], search + hash);
  }
  for (const [search, hash] of [['', '#t=20,10'], ['', '#t=10,10'], ['', '#t=10,'], ['', '#t=1,2,3'], ['', '#t=,'],
                                ['', '#t=10,abc'], ['', '#t=-1,5'], ['?t=abc', ''], ['?t=', ''], ['?t=-3', '']])
    assert.equal(parseLink(search, hash), null, search + hash);
});

test('seeks from a moment: exact, in lowest terms, never before the start', () => {
  const cases = [
    // [#t=, ms on, ms then, sample then]
    ['#t=12.5', 5000, 17500, 192937],
    ['#t=12.5', -5000, 7500, 82687],
    ['#t=3', -5000, 0, 0],                              // not before the start
    ['#t=1.0005', 5000, 6000, 66155],                  // the half millisecond kept: sample floor(6.0005 * 11025)
    ['#t=2147483.647', 1, 2147483648, 53687091],       // the timer past 2^31 ms reads negative: as the window's
    ['#t=194783.8', -5000, 194778800, 2147436270],    // back over the piece's start-over at 2^31 samples
  ];
  for (const [hash, ms, thenMs, thenSample] of cases) {
    const to = momentAfter(parseMoment(hash), ms);
    assert.deepEqual([to.ms, to.sample], [thenMs, thenSample], `${hash} ${ms} ms`);
  }
  let m = parseMoment('#t=0.001');
  for (let i = 0; i < 200; i++) m = momentAfter(m, 5000);
  assert.equal(m.den, 1000n, 'seek after seek, the fraction stays in lowest terms');
  assert.equal(m.ms, 1000001);
});

test('the time shown (m:ss, h:mm:ss from an hour) and the #t= of a shared link', () => {
  const cases = [
    // [#t=, shown, link while moving (whole seconds), link while standing (to the millisecond)]
    ['#t=0', '0:00', '0', '0'],
    ['#t=9.999', '0:09', '9', '9.999'],
    ['#t=59.5', '0:59', '59', '59.5'],
    ['#t=60', '1:00', '60', '60'],
    ['#t=83.417', '1:23', '83', '83.417'],
    ['#t=83.0105', '1:23', '83', '83.01'],
    ['#t=599.999', '9:59', '599', '599.999'],
    ['#t=3599', '59:59', '3599', '3599'],
    ['#t=3600', '1:00:00', '3600', '3600'],
    ['#t=1:02:03.5', '1:02:03', '3723', '3723.5'],
    ['#t=100:00:00', '100:00:00', '360000', '360000'],
  ];
  for (const [hash, shown, moving, standing] of cases) {
    const m = parseMoment(hash);
    assert.deepEqual([formatTime(m), linkTime(m, false), linkTime(m, true)], [shown, moving, standing], hash);
    // A link read back names the same millisecond.
    assert.equal(parseMoment('#t=' + linkTime(m, true)).ms, m.ms, hash);
  }
});
