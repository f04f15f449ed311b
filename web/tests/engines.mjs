// SPDX-License-Identifier: MIT
// Three browser engines behind one small interface, each Debian's own:
// Chromium through playwright-core, Firefox ESR through puppeteer-core over
// WebDriver BiDi, WebKitGTK's MiniBrowser through its WebKitWebDriver and
// selenium-webdriver, in an X server of its own (Xvfb). Every package is
// pinned in web/package-lock.json; no browser is ever downloaded.
//
//   const engine = await openEngine('firefox');   // or ('firefox', { autoplay: true })
//   const tab = await engine.open({ width, height, ratio, reducedMotion });
//   await tab.goto(url); await tab.run((x) => x + 1, 1); ...; await tab.close();
//   await engine.close();
//
// A tab is a page of width x height CSS pixels at a device pixel ratio:
// run(fn, arg) calls fn(arg) in the page and returns its (awaited, JSON)
// result; screenshot() is a PNG of the viewport in device pixels (with
// { loading: true }, of a page still loading: in CSS pixels in Chromium);
// click, move and press are the visitor's mouse and keys, as real input
// events. `ratios` says which device pixel ratios the engine can be given:
// WebKitGTK takes only whole ones (GDK_SCALE); its `display` names its X
// server. With autoplay, a media element plays with its sound without a
// click first. A tab opened with `early: true` lets run() reach a page
// that is still loading (WebKitWebDriver otherwise waits for its load
// event), for input from the first paint on.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { findOnPath, launchChromium } from './chromium.mjs';

const asRoot = process.getuid?.() === 0;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- Chromium: the browser of web/tests/chromium.mjs, a context per tab.

async function openChromium({ autoplay = false } = {}) {
  const browser = await launchChromium(autoplay ? ['--autoplay-policy=no-user-gesture-required'] : []);
  return {
    name: 'Chromium', version: browser.version(), ratios: 'any',
    async open({ width, height, ratio = 1, reducedMotion = 'no-preference' }) {
      const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: ratio, reducedMotion });
      const page = await context.newPage();
      return {
        goto: (url) => page.goto(url),
        run: (fn, arg) => page.evaluate(fn, arg),
        // Of a page still loading, through the DevTools protocol (in CSS
        // pixels): Playwright's own waits for the page's fonts, which come
        // once it has loaded.
        screenshot: async ({ loading = false } = {}) => {
          if (!loading)
            return page.screenshot();
          const session = await context.newCDPSession(page);
          const { data } = await session.send('Page.captureScreenshot', { format: 'png' });
          await session.detach();
          return Buffer.from(data, 'base64');
        },
        click: (x, y) => page.mouse.click(x, y),
        move: (x, y) => page.mouse.move(x, y),
        press: (key) => page.keyboard.press(key),
        close: () => context.close(),
      };
    },
    close: () => browser.close(),
  };
}

// ---- Firefox ESR: one browser per motion setting (a preference of the
// profile), a window per tab. Without a sound device, Firefox's audio
// contexts stay suspended: its mock output device stands in for one.

async function openFirefox({ autoplay = false } = {}) {
  const { default: puppeteer } = await import('puppeteer-core');
  const executablePath = findOnPath('firefox-esr');
  assert.ok(executablePath, 'no firefox-esr on PATH (Debian package firefox-esr)');
  const browsers = new Map();
  const launch = (reducedMotion) => puppeteer.launch({
    browser: 'firefox', protocol: 'webDriverBiDi', executablePath, headless: true,
    extraPrefsFirefox: {
      'media.cubeb.force_mock_context': true, 'ui.prefersReducedMotion': reducedMotion === 'reduce' ? 1 : 0,
      // Another test's window raised (its keys) leaves a page's full screen be.
      'full-screen-api.exit-on.windowRaise': false,
      ...(autoplay ? { 'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0 } : {}),  // 0: allowed
    },
  });
  const browserFor = (reducedMotion) => {
    if (!browsers.has(reducedMotion))
      browsers.set(reducedMotion, launch(reducedMotion));
    return browsers.get(reducedMotion);
  };
  const version = (await (await browserFor('no-preference')).version()).replace(/^firefox\//, '');
  return {
    name: 'Firefox', version, ratios: 'any',
    async open({ width, height, ratio = 1, reducedMotion = 'no-preference' }) {
      // A window each, in front as a visitor's page is: a tab behind
      // another has its timers slowed (the table takes half as long again).
      const page = await (await browserFor(reducedMotion)).newPage({ type: 'window' });
      await page.setViewport({ width, height, deviceScaleFactor: ratio });
      return {
        goto: (url) => page.goto(url),
        run: (fn, arg) => page.evaluate(fn, arg),
        screenshot: async () => Buffer.from(await page.screenshot()),
        // A click and keys go to the window in front, as they would for a
        // visitor (full screen is refused to a window behind; puppeteer's
        // WebDriver BiDi knows the space bar by its character).
        click: async (x, y) => {
          await page.bringToFront();
          await page.mouse.click(x, y);
        },
        move: (x, y) => page.mouse.move(x, y),
        press: async (key) => {
          await page.bringToFront();
          await page.keyboard.press(key === 'Space' ? ' ' : key);
        },
        close: () => page.close(),
      };
    },
    async close() {
      for (const browser of browsers.values())
        await (await browser).close();
    },
  };
}

// ---- WebKitGTK: MiniBrowser in an Xvfb of its own (Xvfb picks a free
// display number), started by a WebKitWebDriver per setting that the
// browser reads from its environment (GDK_SCALE for the ratio, GTK's
// animations setting for reduced motion); a session per tab, its window
// sized so that the viewport is width x height. Whatever ends the test
// (the end, a failure, a signal) ends the processes started here.

function startProcess(command, args, { env, log, fd3 = false }) {
  const out = fs.openSync(log, 'a');
  const child = spawn(command, args, { env, stdio: ['ignore', out, out, ...(fd3 ? ['pipe'] : [])] });
  fs.closeSync(out);
  return child;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startXvfb(dir) {
  assert.ok(findOnPath('Xvfb'), 'no Xvfb on PATH (Debian package xvfb)');
  // -noreset: else the server resets whenever its last client (a tab's
  // browser) has gone, and may close the next one's new connection as it does.
  const xvfb = startProcess('Xvfb',
                            ['-displayfd', '3', '-screen', '0', '3840x2400x24', '-nolisten', 'tcp', '-noreset'],
                            { env: process.env, log: path.join(dir, 'xvfb.log'), fd3: true });
  let gone;
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (data) => {
      text += data;
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    gone = () => reject(new Error(`Xvfb did not start: ${fs.readFileSync(path.join(dir, 'xvfb.log'), 'utf8')}`));
    xvfb.once('exit', gone);
  });
  xvfb.off('exit', gone);
  return { xvfb, display };
}

async function openWebKit({ autoplay = false } = {}) {
  const { Builder, Key, Origin } = await import('selenium-webdriver');
  const driverPath = findOnPath('WebKitWebDriver');
  assert.ok(driverPath, 'no WebKitWebDriver on PATH (Debian package webkit2gtk-driver)');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-webkit-'));
  const { xvfb, display } = await startXvfb(dir);
  const children = [xvfb];
  const stop = () => {
    children.forEach((child) => child.kill());
    fs.rmSync(dir, { recursive: true, force: true });
  };
  const signals = ['SIGINT', 'SIGTERM', 'SIGHUP'];
  const onSignal = (signal) => {
    stop();
    process.kill(process.pid, signal);  // on to the next handler, or the default: the end
  };
  process.once('exit', stop);
  for (const signal of signals)
    process.once(signal, onSignal);
  const keys = {
    Enter: Key.ENTER, Tab: Key.TAB, Space: Key.SPACE, Escape: Key.ESCAPE, ArrowLeft: Key.ARROW_LEFT, ArrowRight: Key.ARROW_RIGHT,
    Home: Key.HOME, Shift: Key.SHIFT,
  };

  // A driver on a free port whose browsers see this environment.
  async function startDriver(scale, reducedMotion) {
    const config = path.join(dir, `config-${scale}-${reducedMotion}`);
    fs.mkdirSync(path.join(config, 'gtk-3.0'), { recursive: true });
    fs.writeFileSync(path.join(config, 'gtk-3.0', 'settings.ini'),
                     `[Settings]\ngtk-enable-animations=${reducedMotion === 'reduce' ? 'false' : 'true'}\n`);
    // MiniBrowser's toolbar, shrunk so that the window can be as narrow as a phone.
    fs.writeFileSync(path.join(config, 'gtk-3.0', 'gtk.css'), '* { font-size: 1px; min-width: 0; min-height: 0; padding: 0; margin: 0; }\n');
    const env = { ...process.env, DISPLAY: display, GDK_SCALE: String(scale), GDK_DPI_SCALE: '1', XDG_CONFIG_HOME: config };
    // As root (in CI), as Chromium there, without the browser's own sandbox.
    if (asRoot)
      env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
    const port = await freePort();
    const log = path.join(dir, `driver-${port}.log`);
    const child = startProcess(driverPath, [`--port=${port}`], { env, log });
    children.push(child);
    const url = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        if ((await (await fetch(url + '/status')).json()).value.ready) break;
      } catch {
        // not listening yet
      }
      assert.ok(i < 100 && child.exitCode === null, `WebKitWebDriver did not start: ${fs.readFileSync(log, 'utf8')}`);
      await sleep(50);
    }
    return url;
  }

  // A driver holds one session at a time: those of tabs closed are kept
  // for the next tab with the same settings.
  const idle = new Map();
  const driverFor = (scale, reducedMotion) => {
    const key = `${scale} ${reducedMotion}`;
    const free = idle.get(key) || [];
    idle.set(key, free);
    const url = free.pop();
    return { url: url ? Promise.resolve(url) : startDriver(scale, reducedMotion), release: (done) => free.push(done) };
  };

  // Arguments given replace the driver's own (--automation).
  const browserOptions = autoplay ? { args: ['--automation', '--autoplay-policy=allow'] } : {};
  const session = (url, early = false) => new Builder().usingServer(url)
    .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': browserOptions,
                        ...(early ? { pageLoadStrategy: 'none' } : {}) }).build();
  const first = driverFor(1, 'no-preference');
  const firstUrl = await first.url;
  const probe = await session(firstUrl);
  const version = (await probe.getCapabilities()).get('browserVersion');
  await probe.quit();
  first.release(firstUrl);

  return {
    name: 'WebKitGTK', version, ratios: 'whole', display,
    async open({ width, height, ratio = 1, reducedMotion = 'no-preference', early = false }) {
      assert.ok(Number.isInteger(ratio), `WebKitGTK takes whole ratios only, not ${ratio}`);
      const held = driverFor(ratio, reducedMotion);
      const url = await held.url;
      const driver = await session(url, early);
      // The window's own parts (MiniBrowser's toolbar) around the viewport.
      // The page may see a new size a moment after the window has it (at
      // once where WebDriver waits for nothing, as with `early`): read
      // until it has, then size the window again for the toolbar's part.
      const window = driver.manage().window();
      const run = (fn, arg) => driver.executeScript(`return (${fn})(arguments[0]);`, arg);
      const viewportOf = async (outer) => {
        await window.setRect(outer);
        let last = null;
        for (let i = 0; i < 40; i++) {
          const now = await run(() => [innerWidth, innerHeight, outerWidth, outerHeight]);
          if (now[2] === outer.width && now[3] === outer.height && last && now.join() === last.join()) break;
          last = now;
          await sleep(25);
        }
        return last;
      };
      const [innerWidth, innerHeight] = await viewportOf({ x: 0, y: 0, width, height });
      await viewportOf({ x: 0, y: 0, width: 2 * width - innerWidth, height: 2 * height - innerHeight });
      const got = await run(() => [innerWidth, innerHeight, devicePixelRatio]);
      assert.deepEqual(got, [width, height, ratio], 'the viewport');
      const key = (name) => keys[name] || name;
      return {
        goto: (url) => driver.get(url),
        run,
        screenshot: async () => Buffer.from(await driver.takeScreenshot(), 'base64'),
        click: (x, y) => driver.actions().move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT }).click().perform(),
        move: (x, y) => driver.actions().move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT }).perform(),
        press: (name) => driver.actions().keyDown(key(name)).keyUp(key(name)).perform(),
        close: async () => {
          await driver.quit();
          held.release(url);
        },
      };
    },
    async close() {
      stop();
      process.off('exit', stop);
      for (const signal of signals)
        process.off(signal, onSignal);
    },
  };
}

const ENGINES = { chromium: openChromium, firefox: openFirefox, webkit: openWebKit };

export const engineNames = Object.keys(ENGINES);

export function openEngine(name, options = {}) {
  return ENGINES[name](options);
}
