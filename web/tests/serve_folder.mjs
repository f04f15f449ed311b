// SPDX-License-Identifier: MIT
// The static server that the tests in Chromium load the page from
// (web/tests/page.mjs, web/tests/install.test.mjs).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

// A static server for the page's folder alone, on a free loopback port;
// records every path asked for.
export function serveFolder(dir) {
  const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png',
    '.webmanifest': 'application/manifest+json',
  };
  const requested = [];
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    requested.push(name);
    const file = path.join(dir, name.endsWith('/') ? name + 'index.html' : name);
    if (!file.startsWith(dir + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream', 'content-length': data.length });
      res.end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({ server, requested, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}
