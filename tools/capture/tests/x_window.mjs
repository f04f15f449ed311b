// SPDX-License-Identifier: MIT
// A window's pixels as its X server shows them, through xwd (x11-apps): what
// is on the screen, taken in a few milliseconds, without the browser's help.
//
//   const window = await windowOf(':1', 'MiniBrowser');
//   const { width, height, rgba } = decodeXwd(await takeXwd(':1', window));
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

// An XWD file's header: 25 big-endian 32-bit fields (then the window's
// name, up to header_size), the colour table, then the pixels.
const FIELD = {
  headerSize: 0, width: 4, height: 5, byteOrder: 7, bitsPerPixel: 11, bytesPerLine: 12,
  redMask: 14, greenMask: 15, blueMask: 16, colours: 19,
};
const COLOUR_BYTES = 12;  // each entry of the colour table

// How far a channel's mask lies from bit 0; 8 bits wide.
function shiftOf(mask) {
  let shift = 0;
  while (shift < 32 && ((mask >>> shift) & 1) === 0)
    shift++;
  assert.equal(mask >>> shift, 255, `XWD colour mask ${mask.toString(16)}`);
  return shift;
}

// The picture of an XWD file, as RGBA bytes.
export function decodeXwd(xwd) {
  const field = (name) => xwd.readUInt32BE(FIELD[name] * 4);
  const width = field('width'), height = field('height'), stride = field('bytesPerLine');
  assert.equal(field('bitsPerPixel'), 32, 'XWD bits a pixel');
  const shifts = ['redMask', 'greenMask', 'blueMask'].map((name) => shiftOf(field(name)));
  const start = field('headerSize') + field('colours') * COLOUR_BYTES;
  assert.ok(start + stride * height <= xwd.length, 'XWD file cut short');
  const msbFirst = field('byteOrder') === 1;
  const rgba = Buffer.alloc(width * height * 4, 255);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = start + y * stride + x * 4;
      const pixel = msbFirst ? xwd.readUInt32BE(at) : xwd.readUInt32LE(at);
      for (let c = 0; c < 3; c++)
        rgba[(y * width + x) * 4 + c] = (pixel >>> shifts[c]) & 255;
    }
  }
  return { width, height, rgba };
}

// The window as an XWD file, now (decodeXwd reads it).
export async function takeXwd(display, window) {
  const { stdout } = await run('xwd', ['-silent', '-display', display, '-id', window],
                               { encoding: 'buffer', maxBuffer: 64 << 20 });
  return stdout;
}

// The one visible window of a program's class (xdotool).
export async function windowOf(display, className) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--class', className],
                               { env: { ...process.env, DISPLAY: display } });
  const windows = stdout.trim().split('\n').filter(Boolean);
  assert.equal(windows.length, 1, `windows of ${className} on ${display}: ${windows.join(', ')}`);
  return windows[0];
}
