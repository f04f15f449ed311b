// SPDX-License-Identifier: MIT
// demo-capture's .mp4 and .webm, H.264 and VP9 or with --codec av1 AV1,
// played in real browsers, Debian's Chromium,
// Firefox ESR and WebKitGTK, opened by the web page tests' engines.mjs: a
// <video> element plays each from start to end, sound and picture, with the
// capture's size and duration, and seeks into each of its chunks (encoded
// at once, 2 s each from a key frame) and back, paused and playing on.
//
//   DEMO_CAPTURE=build-test/tools/capture/demo-capture \
//       node tools/capture/tests/video_play.test.mjs
//
// The files are served from 127.0.0.1 by the test itself, with byte ranges
// as a web server gives them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

// The browsers as the web page's tests open them (make test runs npm ci in web/).
import { openEngine } from '../../../web/tests/engines.mjs';
import { requiredEnv } from '../../../web/tests/env.mjs';

const CAPTURE = requiredEnv('DEMO_CAPTURE');
const SUITE_TIMEOUT = { timeout: 120000 };  // a hang fails the suite, and the hooks still clean up

// 5 s at 30 fps, twice the screen: 150 frames of 640 x 480, in three chunks.
const SECONDS = 5;
const FPS = 30;
const SCALE = 2;
const FRAMES = SECONDS * FPS;
// The sound lasts as long as the pictures; Debian 12's Matroska muxer counts
// Opus's delay (6.5 ms) into a WebM file's duration.
const DURATION_SLACK = 0.01;

// What each engine shows of the sound and the picture decoded, beyond the
// frames counted and the sound heard: Chromium counts the bytes of each;
// Firefox has no such count, but says whether the element has sound;
// WebKitGTK has neither. `presented`: the frames counted as shown
// (requestVideoFrameCallback's presentedFrames), where the engine's
// getVideoPlaybackQuality counts wrongly (WebKitGTK: 113 to 144 of 150
// while it plays, 0 once ended). `shortWithSound`: frames not shown at the
// end when the sound goes through an AudioContext (WebKitGTK ends 1/6 s
// early, with the ffmpeg program's own files too). `todo`: the cases a
// fault of the engine's own fails, with the fault.
const ENGINES = [
  { name: 'chromium', decoded(played) {
    assert.ok(played.videoBytes > 0, 'no picture decoded');
    assert.ok(played.audioBytes > 0, 'no sound decoded');
  } },
  { name: 'firefox', decoded(played) {
    assert.equal(played.hasAudio, true, 'no sound decoded');
  } },
  { name: 'webkit', presented: true, shortWithSound: 5, decoded() {}, todo: {
    // Seen with the ffmpeg program's H.264/AAC .mp4 and VP9/Opus .webm too.
    playOn: 'WebKitGTK 2.50: once an element has played, a seek ends at HAVE_CURRENT_DATA and play() ' +
            'never settles (no "playing", though the clock runs on to the end); a seek from the end takes 6 s',
  } },
];

// Run in the page: frameCounter(video, presented) gives a function that
// counts the video's frames, decoded or presented (from the next on).
function addFrameCounter() {
  window.frameCounter = (video, presented) => {
    let shown = 0;
    const count = (now, meta) => {
      shown = meta.presentedFrames;
      video.requestVideoFrameCallback(count);
    };
    if (presented)
      video.requestVideoFrameCallback(count);
    return () => (presented ? shown : video.getVideoPlaybackQuality().totalVideoFrames);
  };
}

// The seeks: paused, and playing on from each moment.
const SEEKS = [
  { what: 'seeks into every chunk and back, paused, a picture of its own at each moment', playOn: false },
  { what: 'seeks into every chunk and back, and plays on from there', playOn: true },
];

// The files: name, demo-capture's options beyond the length and size, and
// the type with the codecs as a page would ask for them (AV1: main profile,
// level 3.0, 8 bits).
const FILES = [
  ['demo.mp4', [], 'video/mp4; codecs="avc1.64001f, mp4a.40.2"'],
  ['demo.webm', [], 'video/webm; codecs="vp9, opus"'],
  ['demo-av1.mp4', ['--codec', 'av1'], 'video/mp4; codecs="av01.0.04M.08, mp4a.40.2"'],
  ['demo-av1.webm', ['--codec', 'av1'], 'video/webm; codecs="av01.0.04M.08, opus"'],
];

const TYPES = { '.mp4': 'video/mp4', '.webm': 'video/webm', '.html': 'text/html' };

// Whole files, or the one byte range asked for.
function serve(dir) {
  const server = http.createServer((req, res) => {
    const name = path.basename(new URL(req.url, 'http://x').pathname) || 'index.html';
    const file = path.join(dir, name);
    if (!fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const bytes = fs.readFileSync(file);
    const type = TYPES[path.extname(name)] || 'application/octet-stream';
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    if (!range) {
      res.writeHead(200, { 'Content-Type': type, 'Content-Length': bytes.length, 'Accept-Ranges': 'bytes' });
      res.end(bytes);
      return;
    }
    const start = range[1] ? Number(range[1]) : bytes.length - Number(range[2]);
    const end = range[1] && range[2] ? Math.min(Number(range[2]), bytes.length - 1) : bytes.length - 1;
    res.writeHead(206, {
      'Content-Type': type, 'Content-Length': end - start + 1, 'Accept-Ranges': 'bytes',
      'Content-Range': `bytes ${start}-${end}/${bytes.length}`,
    });
    res.end(bytes.subarray(start, end + 1));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}

let dir, served;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'video-play-'));
  for (const [file, options] of FILES)
    execFileSync(CAPTURE, ['--seconds', String(SECONDS), '--fps', String(FPS), '--scale', String(SCALE),
                           ...options, '--video', path.join(dir, file)]);
  fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><title>videos</title><body></body>');
  served = await serve(dir);
});

after(() => {
  served?.server.close();
  if (dir)
    fs.rmSync(dir, { recursive: true, force: true });
});

for (const row of ENGINES) describe(`demo-capture --video in ${row.name}`, SUITE_TIMEOUT, () => {
  const { name, presented = false, shortWithSound = 0, decoded, todo = {} } = row;
  let engine, tab;

  before(async () => {
    engine = await openEngine(name, { autoplay: true });
    tab = await engine.open({ width: 800, height: 600 });
    await tab.goto(served.url);
    await tab.run(addFrameCounter);
  });

  after(() => engine?.close());

  for (const [file, , type] of FILES) {
    test(`${file} plays to its end with its size, duration, frames and sound`, async (t) => {
      const played = await tab.run(async ({ src, type, presented }) => {
        const video = document.createElement('video');
        const frames = window.frameCounter(video, presented);
        const canPlay = video.canPlayType(type);
        document.body.append(video);
        const ended = new Promise((resolve, reject) => {
          video.onended = resolve;
          video.onerror = () => reject(new Error(`media error ${video.error && video.error.code}: ` +
                                                 `${video.error && video.error.message}`));
        });
        // The sound as it is played: the loudest sample heard through an analyser.
        const context = new AudioContext();
        const analyser = context.createAnalyser();
        context.createMediaElementSource(video).connect(analyser);
        analyser.connect(context.destination);
        const samples = new Float32Array(analyser.fftSize);
        let peak = 0;
        const listen = setInterval(() => {
          analyser.getFloatTimeDomainData(samples);
          for (const sample of samples)
            peak = Math.max(peak, Math.abs(sample));
        }, 20);
        video.src = src;
        await video.play();
        await ended;
        clearInterval(listen);
        await context.close();
        const quality = video.getVideoPlaybackQuality();
        const result = {
          canPlay, width: video.videoWidth, height: video.videoHeight, duration: video.duration,
          currentTime: video.currentTime, frames: frames(), dropped: quality.droppedVideoFrames,
          videoBytes: video.webkitVideoDecodedByteCount, audioBytes: video.webkitAudioDecodedByteCount,
          hasAudio: video.mozHasAudio, peak,
        };
        video.remove();
        return result;
      }, { src: `${served.url}${file}`, type, presented });
      t.diagnostic(JSON.stringify(played));
      assert.equal(played.canPlay, 'probably', `${engine.name} cannot play ${type}`);
      assert.equal(played.width, 320 * SCALE);
      assert.equal(played.height, 240 * SCALE);
      assert.ok(Math.abs(played.duration - SECONDS) <= DURATION_SLACK, `duration ${played.duration}`);
      assert.ok(Math.abs(played.currentTime - played.duration) < 1e-3, `ended at ${played.currentTime}`);
      // Every frame decoded (a slow machine may drop a few from the screen, not
      // from the count), or shown where the engine counts them so.
      assert.ok(played.frames >= FRAMES - 1 - shortWithSound && played.frames <= FRAMES + 1, `${played.frames} frames`);
      // The tune is loud: its loudest samples reach most of full scale.
      assert.ok(played.peak > 0.1, `silent: loudest sample ${played.peak}`);
      decoded(played);
    });

    // Paused, each seek shows the picture at its moment (a frame of its
    // own); playing on, the picture advances from there.
    for (const { what, playOn } of SEEKS) test(`${file} ${what}`, { todo: playOn && todo.playOn }, async (t) => {
      const seeks = await tab.run(async ({ src, moments, playOn, presented }) => {
        const video = document.createElement('video');
        video.muted = true;
        document.body.append(video);
        const frames = window.frameCounter(video, presented);
        const failed = new Promise((resolve, reject) => {
          video.onerror = () => reject(new Error(`media error ${video.error && video.error.code}`));
        });
        const canvas = document.createElement('canvas');
        canvas.width = 160;
        canvas.height = 120;
        const context = canvas.getContext('2d', { willReadFrequently: true });
        // FNV-1a over the RGBA words of the picture shown, drawn at a quarter size.
        const pictureHash = () => {
          context.drawImage(video, 0, 0, canvas.width, canvas.height);
          const words = new Uint32Array(context.getImageData(0, 0, canvas.width, canvas.height).data.buffer);
          let h = 0x811c9dc5;
          for (let w = 0; w < words.length; ++w)
            h = Math.imul(h ^ words[w], 0x01000193) >>> 0;
          return h;
        };
        video.src = src;
        await Promise.race([new Promise((resolve) => { video.onloadeddata = resolve; }), failed]);
        const out = [];
        for (const moment of moments) {
          const seeked = new Promise((resolve) => { video.onseeked = resolve; });
          video.currentTime = moment;
          await Promise.race([seeked, failed]);
          if (!playOn) {
            out.push({ moment, at: video.currentTime, ready: video.readyState, picture: pictureHash() });
            continue;
          }
          // A frame shown from there: the picture advances as it plays.
          // Firefox may take a while to start in a chunk not yet fetched,
          // longer on a busy machine: a few frames, or 5 s without one.
          const before = frames();
          const started = performance.now();
          const stuck = new Promise((resolve, reject) => setTimeout(() => reject(new Error(
            `seek to ${moment}: play() not settled after 5 s, readyState ${video.readyState}`)), 5000));
          await Promise.race([video.play(), failed, stuck]);
          while (frames() - before < 3 && performance.now() - started < 5000)
            await Promise.race([new Promise((resolve) => setTimeout(resolve, 20)), failed]);
          video.pause();
          out.push({ moment, at: video.currentTime, decoded: frames() - before });
        }
        const seekable = [video.seekable.start(0), video.seekable.end(0)];
        video.remove();
        return { out, seekable };
      }, { src: `${served.url}${file}`, moments: [3.1, 0.5, 4.6, 2.0, 1.2], playOn, presented });
      t.diagnostic(JSON.stringify(seeks));
      assert.equal(seeks.seekable[0], 0);
      assert.ok(Math.abs(seeks.seekable[1] - SECONDS) <= DURATION_SLACK, `seekable to ${seeks.seekable[1]}`);
      for (const { moment, at, decoded, ready } of seeks.out) {
        if (playOn) {
          assert.ok(at >= moment - 0.02 && at < moment + 1, `seek to ${moment}: at ${at}`);
          assert.ok(decoded > 0, `seek to ${moment}: no frame decoded`);
        } else {
          assert.ok(Math.abs(at - moment) <= 0.02, `seek to ${moment}: at ${at}`);
          assert.ok(ready >= 2, `seek to ${moment}: no picture there (readyState ${ready})`);  // HAVE_CURRENT_DATA
        }
      }
      if (!playOn) {
        const pictures = new Set(seeks.out.map((s) => s.picture));
        assert.equal(pictures.size, seeks.out.length, 'the same picture shown at two moments');
      }
    });
  }
});
