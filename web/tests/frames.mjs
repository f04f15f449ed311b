// SPDX-License-Identifier: MIT
// What the page must show and play, from the native library (the tool that
// DEMO_WEB_EXPECTED names, web/expected.cpp), and the checks of what it
// shows: a frame byte for byte, a screenshot's whole blocks of device
// pixels.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import zlib from 'node:zlib';

export const WIDTH = 320;
export const HEIGHT = 240;
const FRAME_BYTES = WIDTH * HEIGHT * 4;

// The frames (RGBA bytes) for these timer values (ms, as 32-bit counts).
export function expectedFrames(tool, values) {
  const out = execFileSync(tool, ['frame', ...values.map(String)], { maxBuffer: FRAME_BYTES * values.length + 1 });
  assert.equal(out.length, FRAME_BYTES * values.length);
  return values.map((_, i) => out.subarray(i * FRAME_BYTES, (i + 1) * FRAME_BYTES));
}

// count samples of the music from sample from on.
export function expectedSamples(tool, count, from = 0) {
  const out = execFileSync(tool, ['sound', String(count), String(from)], { maxBuffer: 2 * count + 1 });
  assert.equal(out.length, 2 * count);
  return Array.from({ length: count }, (_, i) => out.readInt16LE(2 * i));
}

export function assertSameFrame(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: canvas size`);
  if (actual.equals(expected))
    return;
  let differing = 0;
  let first = -1;
  for (let p = 0; p < actual.length; p += 4) {
    if (actual.compare(expected, p, p + 4, p, p + 4) !== 0) {
      differing++;
      if (first < 0)
        first = p / 4;
    }
  }
  const at = (b) => Array.from(b.subarray(first * 4, first * 4 + 4)).join(',');
  assert.fail(`${what}: ${differing} of ${WIDTH * HEIGHT} pixels differ, the first at ` +
              `(${first % WIDTH}, ${Math.floor(first / WIDTH)}): ${at(actual)} instead of ${at(expected)}`);
}

// A PNG of 8-bit RGB, RGBA or palette indices, not interlaced (a
// screenshot, preview.png) as { width, height, rgba }.
export function decodePng(png) {
  let width = 0, height = 0, channels = 0, palette = null;
  const data = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'PNG bit depth');
      assert.equal(body[12], 0, 'PNG interlace');
      channels = { 2: 3, 3: 1, 6: 4 }[body[9]];
      assert.ok(channels, `PNG colour type ${body[9]}`);
    } else if (type === 'PLTE') {
      palette = body;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rgba = Buffer.alloc(width * height * 4, 255);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const current = Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? current[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      current[i] = (row[i] + predicted) & 255;
    }
    for (let x = 0; x < width; x++) {
      if (palette)
        palette.copy(rgba, (y * width + x) * 4, current[x] * 3, current[x] * 3 + 3);
      else
        current.copy(rgba, (y * width + x) * 4, x * channels, x * channels + channels);
    }
    previous = current;
  }
  return { width, height, rgba };
}

// The device pixels of a screenshot around the picture at (left, top) that
// are not one uniform block of scale x scale per pixel of the frame
// `expected` (black around it): how many, and the first.
export function blockErrors(shot, left, top, scale, expected) {
  let wrong = 0, first = '';
  const pixel = (x, y) => shot.rgba.readUInt32BE((y * shot.width + x) * 4);
  for (let y = top - 1; y <= top + HEIGHT * scale; y++) {
    for (let x = left - 1; x <= left + WIDTH * scale; x++) {
      if (x < 0 || y < 0 || x >= shot.width || y >= shot.height)
        continue;
      const sx = Math.floor((x - left) / scale), sy = Math.floor((y - top) / scale);
      const outside = sx < 0 || sy < 0 || sx >= WIDTH || sy >= HEIGHT;
      const want = outside ? 0x000000ff : expected.readUInt32BE((sy * WIDTH + sx) * 4);
      if (pixel(x, y) !== want && !wrong++)
        first = `device pixel (${x}, ${y}): ${pixel(x, y).toString(16)} instead of ${want.toString(16)}`;
    }
  }
  return { wrong, first };
}

// Run in the page ahead of its scripts: records every AudioContext it
// makes, every buffer and gain node it creates and when each buffer source
// is started, in window.soundRecord.
export function recordSound() {
  const record = { contexts: [], buffers: [], starts: [], gains: [] };
  window.soundRecord = record;
  const NativeContext = window.AudioContext;
  window.AudioContext = class extends NativeContext {
    constructor(options) {
      super(options);
      record.contexts.push({ asked: options ? options.sampleRate : undefined, context: this });
    }
  };
  const createBuffer = BaseAudioContext.prototype.createBuffer;
  BaseAudioContext.prototype.createBuffer = function (...args) {
    const buffer = createBuffer.apply(this, args);
    record.buffers.push(buffer);
    return buffer;
  };
  const createGain = BaseAudioContext.prototype.createGain;
  BaseAudioContext.prototype.createGain = function (...args) {
    const gain = createGain.apply(this, args);
    record.gains.push(gain);
    return gain;
  };
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (when, ...rest) {
    record.starts.push({ when, buffer: record.buffers.indexOf(this.buffer) });
    return start.call(this, when, ...rest);
  };
}

// Run in the page: the frame's canvas (320 x 240) as base64 RGBA bytes,
// read with getImageData from a copy, so that repeated reads draw no
// browser warning about readbacks of the page's own canvas.
export function frameCanvasBase64() {
  const canvas = document.getElementById('frame');
  const copy = document.createElement('canvas');
  copy.width = canvas.width;
  copy.height = canvas.height;
  const context = copy.getContext('2d');
  context.drawImage(canvas, 0, 0);
  const data = context.getImageData(0, 0, copy.width, copy.height).data;
  let text = '';
  for (let i = 0; i < data.length; i += 0x8000)
    text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
  return btoa(text);
}
