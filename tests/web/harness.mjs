// What the browser test and the speed measurement share: the native tool's
// renders, the site served by python3's http.server, and the page in
// headless Chromium.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs a command; resolves to its wall time in seconds.
export function run(command, args) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn(command, args, { stdio: ['ignore', 'inherit', 'inherit'] });
    child.on('error', reject);
    child.on('exit', (code) =>
      code === 0 ? resolve((performance.now() - started) / 1000) : reject(new Error(`${command} ${args.join(' ')}: exit ${code}`)),
    );
  });
}

// The sample bytes of a WAV file: its data chunk.
export function wavData(file) {
  const bytes = readFileSync(file);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = view.getUint32(at + 4, true);
    if (id === 'data') return bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

// `pianola-tool render --format float --seed 1` of the built-in song (or of
// the song image `song`) into outDir, from `from` milliseconds; seconds null
// renders until the song has ended and faded.
export async function nativeRender(tool, outDir, rate, seconds, song = null, from = 0) {
  const out = path.join(outDir, `native-${song ? path.basename(song, '.bin') + '-' : ''}${rate}${from ? `-from-${from}` : ''}.wav`);
  const args = ['render', '--format', 'float', '--seed', '1', '--rate', String(rate), '-o', out];
  if (seconds !== null) args.push('--seconds', String(seconds));
  if (from) args.push('--from', String(from));
  if (song) args.push(song);
  const elapsed = await run(tool, args);
  const data = wavData(out);
  return { hash: sha256(data), frames: data.length / 8, elapsed };
}

// python3 -m http.server over the site, on a free port.
function serve(folder) {
  return new Promise((resolve, reject) => {
    const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '-d', folder], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    server.on('error', reject);
    server.on('exit', (code) => reject(new Error(`http.server ended with ${code}`)));
    server.stdout.on('data', (chunk) => {
      const m = /port (\d+)/.exec(chunk.toString());
      if (m) resolve({ server, url: `http://127.0.0.1:${m[1]}/` });
    });
    server.stderr.resume();
  });
}

// Serves the site and opens its page (or the page at `pagePath`) in headless
// Chromium, once it is ready. onProblem hears script errors of the page. `requests` lists the
// URL of every request the page and its worklet make.
export async function openPage(site, onProblem, pagePath = '') {
  const { server, url } = await serve(site);
  // No host but the local server resolves: the site must be complete.
  const args = ['--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args });
  const page = await browser.newPage({ viewport: { width: 1000, height: 640 } });
  page.on('pageerror', (error) => onProblem(error.message));
  page.on('console', (m) => m.type() === 'error' && onProblem(m.text()));
  const requests = [];
  page.context().on('request', (request) => requests.push(request.url()));
  await page.goto(url + pagePath);
  await page.evaluate(() => (window.pianola ?? window.pianolaEdit).ready);
  return {
    page,
    url,
    requests,
    async close() {
      await browser.close();
      server.kill();
    },
  };
}

export async function waitFor(page, predicate, what, timeoutMs = 10000) {
  const end = performance.now() + timeoutMs;
  for (;;) {
    const s = await page.evaluate(() => pianola.status());
    if (predicate(s)) return s;
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(s)}`);
    await sleep(50);
  }
}

// The page's offline render, hashed inside the browser: only the digest,
// the length and the wall time come back.
export async function webRender(page, seconds, rate) {
  return page.evaluate(
    async ([seconds, rate]) => {
      const started = performance.now();
      const samples = await pianola.renderOffline(seconds, rate);
      const elapsed = (performance.now() - started) / 1000;
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', samples));
      return { hash: [...digest].map((b) => b.toString(16).padStart(2, '0')).join(''), frames: samples.length / 2, elapsed };
    },
    [seconds, rate],
  );
}

export const factor = (seconds, elapsed) => `${(seconds / elapsed).toFixed(1)}x real time`;
