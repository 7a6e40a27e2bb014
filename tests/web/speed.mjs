// Measures the browser build against the native one in the same run, as
// seconds of music per second of wall time on one core (each render is a
// single thread): the native render of the built-in song, the page's offline
// render of it in headless Chromium, and the audio worklet's mean cost per
// 128-frame quantum while it plays the song in real time.
//
// Usage: node speed.mjs SITE PIANOLA_TOOL [LIVE_SECONDS]
//   LIVE_SECONDS: how long the worklet plays (default 30; the song's
//   length for all of it).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { factor, nativeRender, openPage, sleep, waitFor, webRender } from './harness.mjs';

const [site, tool, live = '30'] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node speed.mjs SITE PIANOLA_TOOL [LIVE_SECONDS]');
  process.exit(2);
}
const RUNS = 3;
const outDir = mkdtempSync(path.join(tmpdir(), 'pianola-speed-'));
const { page, close } = await openPage(site, (problem) => console.error(`page: ${problem}`));
try {
  const whole = await nativeRender(tool, outDir, 44100, null);
  const seconds = whole.frames / 44100;
  console.log(`the built-in song with its tail: ${seconds.toFixed(2)} s at 44100 Hz, best of ${RUNS}`);
  for (const rate of [44100, 48000]) {
    let native = Infinity;
    let web = Infinity;
    for (let i = 0; i < RUNS; ++i) {
      native = Math.min(native, (await nativeRender(tool, outDir, rate, seconds)).elapsed);
      web = Math.min(web, (await webRender(page, seconds, rate)).elapsed);
    }
    console.log(
      `${rate} Hz: native ${factor(seconds, native)} (WAV file written to ${tmpdir()} included), ` +
        `page ${factor(seconds, web)}: the page takes ${(web / native).toFixed(2)}x the native time`,
    );
  }

  await page.click('#ok');
  await waitFor(page, (s) => s.state === 'playing', 'playback');
  await sleep(Number(live) * 1000);
  const s = await waitFor(page, (s) => s.songCostMs !== null, 'a cost measurement');
  const quantum = 128 / 44100;
  console.log(
    `worklet, ${(s.frame / 44100).toFixed(0)} s played: ${(s.songCostMs * 1000).toFixed(1)} us per 128-frame quantum ` +
      `of ${(quantum * 1e6).toFixed(0)} us, ${factor(quantum, s.songCostMs / 1000)}`,
  );
} finally {
  await close();
  rmSync(outDir, { recursive: true, force: true });
}
