// Drives the browser build in headless Chromium, served by python3's
// http.server as a user would serve it:
// - the page's offline render of the built-in song gives the same float
//   samples as `pianola-tool render --format float --seed 1`, at 44100 and
//   48000 Hz;
// - its button starts the song in the audio worklet: the audio is not
//   silent, the bar and beat advance and the canvas shows the beat and the
//   meters; Return fades it out over 1000 ms to silence and stops it;
// - the song's score and bank dropped onto the page compile to the built-in
//   image and play, and OK fades them out; a broken image or bank dropped
//   is refused with a message; a score dropped alone plays with the General
//   MIDI starter bank, and one that plays most of that bank (gm_score.mjs)
//   compiles and renders at 44100, 48000 and 96000 Hz as natively;
// - every request the page makes goes to the site itself;
// - what the page loads before the built-in song can play comes to at most
//   250 KB gzipped, the compiler of the first MIDI file to at most 150 KB
//   more, and no module carries the builder's paths.
// A screenshot of the playing page goes to the output folder.
//
// Usage: node web_test.mjs SITE PIANOLA_TOOL SCORE BANK OUTDIR
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { gmScore } from './gm_score.mjs';
import { factor, nativeRender, openPage, run, sha256, sleep, waitFor, webRender } from './harness.mjs';

const [site, tool, scorePath, bankPath, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node web_test.mjs SITE PIANOLA_TOOL SCORE BANK OUTDIR');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

let failures = 0;
let checks = 0;
function check(ok, what, detail = '') {
  ++checks;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${detail ? `: ${detail}` : ''}`);
  if (!ok) ++failures;
}

async function offlineRenders(page) {
  // The length of the whole song with its tail, as the tool finds it at 44100 Hz.
  const native44 = await nativeRender(tool, outDir, 44100, null);
  const seconds = native44.frames / 44100;
  const native48 = nativeRender(tool, outDir, 48000, seconds);
  for (const [rate, native] of [[44100, native44], [48000, await native48]]) {
    const web = await webRender(page, seconds, rate);
    check(web.frames === native.frames, `offline render at ${rate} Hz has the native length`, `${web.frames} frames`);
    check(web.hash === native.hash, `offline render at ${rate} Hz is bit-identical to the native render`, `${seconds.toFixed(2)} s, ${web.hash}`);
    console.log(`     ${rate} Hz: native ${factor(seconds, native.elapsed)} (writing the WAV file included), page ${factor(seconds, web.elapsed)}`);
  }
}

const songStep = (s) => (s.bar - 1) * 32 + s.step;

// Lit pixels on the meter canvas: coloured ones (the meters' gradient, the
// current beat's cell), as against the greys of the empty meters and labels,
// in the beat strip along the top and in the meters below it.
function litPixels(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('meters');
    const { width, height } = canvas;
    const data = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const strip = Math.round(10 * (window.devicePixelRatio || 1));
    let beat = 0;
    let meters = 0;
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const i = 4 * (y * width + x);
        const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
        if (Math.max(r, g, b) - Math.min(r, g, b) < 60) continue;
        if (y < strip) ++beat;
        else ++meters;
      }
    }
    return { beat, meters, width, height };
  });
}

async function playAndFade(page) {
  const label = await page.textContent('#ok');
  check(label === 'Play', 'the credit box starts with a Play button', label);
  check((await page.textContent('#caption')) === 'vesk / drovenhalt - used q7/zu', 'the box has the caption');
  check((await page.textContent('#text')) === 'vesk / drovenhalt - used q7/zu ', 'the box has the text, trailing blank included');
  await page.click('#ok');
  const first = await waitFor(page, (s) => s.state === 'playing' && s.frame > 22050, 'playback');
  check((await page.textContent('#ok')) === 'OK', 'while playing the button reads OK');
  let workletPeak = 0;
  let outputPeak = 0;
  let meter = 0;
  let last = first;
  for (let i = 0; i < 30; ++i) {
    await sleep(100);
    last = await page.evaluate(() => pianola.status());
    workletPeak = Math.max(workletPeak, last.workletPeak);
    outputPeak = Math.max(outputPeak, last.outputPeak);
    meter = Math.max(meter, ...last.levels);
  }
  check(workletPeak > 0.01, 'the worklet delivers audio', `peak ${workletPeak.toFixed(3)}`);
  check(outputPeak > 0.01, 'the audio reaches the output', `peak ${outputPeak.toFixed(3)}`);
  check(last.levels.length === 32 && meter > 0.01, 'the channel meters move', `highest ${meter.toFixed(3)}`);
  check(
    songStep(last) >= songStep(first) + 8, // a beat at least: 3 s hold one at any usual tempo
    'bar and beat advance with the music',
    `bar ${first.bar} beat ${first.beat} -> bar ${last.bar} beat ${last.beat} in ${((last.frame - first.frame) / 44100).toFixed(1)} s`,
  );
  const lit = await litPixels(page);
  check(lit.beat > 0 && lit.meters > 0.01 * lit.width * lit.height, 'the canvas shows the beat and the meters', JSON.stringify(lit));
  const shown = [await page.textContent('#bar'), await page.textContent('#beat')].map(Number);
  check(shown[0] >= last.bar && shown[0] <= last.bar + 1 && shown[1] >= 1, 'the page shows bar and beat', `bar ${shown[0]} beat ${shown[1]}`);
  const cost = last.costMs;
  check(cost > 0 && (await page.textContent('#debug')).includes('per 128-frame quantum'), 'the debug line shows the cost per quantum');
  console.log(`     worklet: ${(cost * 1000).toFixed(0)} us per 128-frame quantum, ${factor(128 / 44100, cost / 1000)}`);
  await page.screenshot({ path: path.join(outDir, 'playing.png') });

  await page.keyboard.press('Enter');
  const seen = [];
  const fadeEnd = performance.now() + 4000;
  let s;
  do {
    s = await page.evaluate(() => pianola.status());
    seen.push(s);
    await sleep(40);
  } while ((s.playState !== 0 || s.state !== 'stopped') && performance.now() < fadeEnd);
  await sleep(300); // the last quanta leave the output
  const after = await page.evaluate(() => pianola.status());
  const fading = seen.filter((x) => x.playState === 2 && x.fadeGain < 1);
  check(fading.length >= 5, 'Return starts a fade', `${fading.length} statuses while fading`);
  const gains = seen.map((x) => x.fadeGain);
  check(gains.every((g, i) => i === 0 || g <= gains[i - 1]), 'the fade gain only falls', gains.map((g) => g.toFixed(2)).join(' '));
  check(fading.some((x) => x.fadeGain < 0.9 && x.workletPeak > 0.001), 'the music goes on sounding while it fades');
  // 44100 frames, to the end of the 128-frame quantum in which the gain reaches 0.
  check(after.fadeFrames >= 44100 && after.fadeFrames <= 44100 + 128, 'the fade lasts 1000 ms of audio', `${after.fadeFrames} frames`);
  check(after.state === 'stopped' && after.workletPeak === 0 && after.outputPeak === 0, 'after the fade the output is silent', JSON.stringify(after));
  check((await page.textContent('#ok')) === 'Play', 'after the fade the button reads Play again');
  const dark = await litPixels(page);
  check(dark.beat === 0 && dark.meters === 0, 'after the fade the canvas shows no beat and empty meters', JSON.stringify(dark));
}

async function drop(page, files) {
  const payload = files.map(({ name, bytes }) => ({ name, data: Buffer.from(bytes).toString('base64') }));
  await page.evaluate((payload) => {
    const transfer = new DataTransfer();
    for (const { name, data } of payload) {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, payload);
}

async function dropped(page, builtIn) {
  // A broken image is refused with the validator's message.
  await drop(page, [{ name: 'broken.bin', bytes: builtIn.subarray(0, 100) }]);
  await page.waitForFunction(() => document.getElementById('status').classList.contains('error'));
  const message = await page.textContent('#status');
  check(message.startsWith('broken.bin: byte '), 'a broken song image is refused, naming where', message);
  check((await page.evaluate(() => pianola.status())).song === 'the built-in song', 'the song stays as it was');

  // A bank the TOML parser rejects, dropped with the score.
  await drop(page, [
    { name: 'score.mid', bytes: readFileSync(scorePath) },
    { name: 'broken.toml', bytes: Buffer.from('[globals\nreverb-decay = 1\n') },
  ]);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('broken.toml'));
  const compileError = await page.textContent('#status');
  check(compileError.startsWith('broken.toml:1: '), "a broken bank is refused with the compiler's message", compileError);

  // The built-in song's own score and bank, dropped one after the other:
  // the score alone plays with the starter bank until its bank comes.
  await drop(page, [{ name: 'score.mid', bytes: readFileSync(scorePath) }]);
  await waitFor(page, (s) => s.state === 'playing' && s.song === 'score.mid with the GM starter bank', 'the score alone');
  const hint = await page.textContent('#status');
  check(hint.includes('Drop its bank (.toml) to play score.mid'), 'a score dropped alone plays with the starter bank until its bank comes', hint);
  await drop(page, [{ name: 'bank.toml', bytes: readFileSync(bankPath) }]);
  const s = await waitFor(page, (s) => s.state === 'playing' && s.frame > 22050 && s.song.startsWith('score.mid'), 'the dropped song');
  const image = Buffer.from(await page.evaluate(() => [...pianola.songImage()]));
  check(sha256(image) === sha256(builtIn), 'a dropped score and bank compile to the same image as the native compiler', `${image.length} bytes`);
  await sleep(500);
  const later = await page.evaluate(() => pianola.status());
  check(later.workletPeak > 0.001 && later.frame > s.frame, 'the dropped song plays', `peak ${later.workletPeak.toFixed(3)}`);

  // OK, clicked, ends it as Return does.
  await page.click('#ok');
  const stopped = await waitFor(page, (s) => s.state === 'stopped' && s.fadeFrames !== null, 'the fade after OK', 4000);
  check(stopped.fadeFrames >= 44100 && stopped.fadeFrames <= 44100 + 128, 'OK fades the song over 1000 ms and stops it', `${stopped.fadeFrames} frames`);
  await sleep(300);
  const quiet = await page.evaluate(() => pianola.status());
  check(quiet.workletPeak === 0 && quiet.outputPeak === 0, 'after OK the output is silent', `peak ${quiet.outputPeak}`);
}

// A score that plays most of the starter bank's programs and its whole kit,
// dropped alone: the page compiles it as the native compiler does, and its
// offline renders at three rates give the native tool's samples.
async function starterBank(page) {
  const score = gmScore();
  const midi = path.join(outDir, 'gm.mid');
  const image = path.join(outDir, 'gm.bin');
  writeFileSync(midi, score);
  await run(tool, ['compile', midi, '-o', image]);
  await drop(page, [{ name: 'gm.mid', bytes: score }]);
  await waitFor(page, (s) => s.song === 'gm.mid with the GM starter bank', 'the dropped score');
  const compiled = Buffer.from(await page.evaluate(() => [...pianola.songImage()]));
  check(sha256(compiled) === sha256(readFileSync(image)), 'a score alone compiles with the starter bank as the native compiler does', `${compiled.length} bytes`);
  const status = await page.textContent('#status');
  check(status.includes("channel 10's drums: kick on channel 10"), "the compiler's warnings are shown", status.split('\n')[0]);
  const native44 = await nativeRender(tool, outDir, 44100, null, image);
  const seconds = native44.frames / 44100;
  for (const rate of [44100, 48000, 96000]) {
    const native = rate === 44100 ? native44 : await nativeRender(tool, outDir, rate, seconds, image);
    const web = await webRender(page, seconds, rate);
    check(web.frames === native.frames && web.hash === native.hash, `the starter bank's sounds at ${rate} Hz are bit-identical to the native render`, `${seconds.toFixed(2)} s, ${web.hash}`);
  }
}

// Every request the page made went to the server of the site (the browser
// resolves no other host, so none could have served a file the page needs;
// the worklet's own module loads do not show here).
function ownRequests(url, requests) {
  const foreign = requests.filter((r) => !r.startsWith(url) && !r.startsWith('data:'));
  const files = [...new Set(requests.map((r) => r.slice(url.length) || '/'))].sort();
  check(foreign.length === 0, 'every request goes to the site itself', foreign.length ? foreign.join(' ') : files.join(' '));
  check(['/', 'pianola.wasm', 'song.bin'].every((f) => files.includes(f)), 'the requests seen include the page, the engine and the song', files.join(' '));
}

// Gzipped bytes of the site's files that the URLs name (the site's root is
// index.html).
function gzipped(url, urls) {
  const files = [...new Set(urls.filter((r) => r.startsWith(url)).map((r) => r.slice(url.length).split('?')[0] || 'index.html'))];
  const sizes = files.map((f) => [f, gzipSync(readFileSync(path.join(site, f)), { level: 9 }).length]);
  return { total: sizes.reduce((sum, [, n]) => sum + n, 0), detail: sizes.map(([f, n]) => `${f} ${n}`).join(', ') };
}

// What the page needs before the built-in song plays (the worklet imports
// its two scripts, which the requests do not show), and the compiler that
// the first MIDI file brings.
function loadSizes(url, beforeDrop, afterDrop) {
  const first = gzipped(url, [...beforeDrop, `${url}worklet.js`, `${url}wasm.js`]);
  check(first.total <= 250000, 'the page needs at most 250 KB gzipped before the built-in song plays', `${first.total} bytes: ${first.detail}`);
  const added = afterDrop.filter((r) => !beforeDrop.includes(r));
  const more = gzipped(url, added);
  check(added.length > 0 && more.total <= 150000, 'the first MIDI file needs at most 150 KB gzipped more', `${more.total} bytes: ${more.detail}`);
  // The builder's folders, Emscripten's system root or the system's headers.
  const root = path.resolve('.');
  const modules = readdirSync(site).filter((f) => /\.(wasm|js)$/.test(f));
  const paths = modules.filter((f) => {
    const text = readFileSync(path.join(site, f)).toString('latin1');
    return text.includes(root) || /\/usr\/(include|share\/emscripten|lib)/.test(text);
  });
  check(paths.length === 0, 'no module embeds an absolute path of the build', paths.join(' ') || modules.join(' '));
}

const { page, url, requests, close } = await openPage(site, (problem) => check(false, 'no script error', problem));
try {
  await offlineRenders(page);
  await playAndFade(page);
  const beforeDrop = [...requests];
  await dropped(page, readFileSync(path.join(site, 'song.bin')));
  loadSizes(url, beforeDrop, [...requests]);
  await starterBank(page);
  ownRequests(url, requests);
} catch (error) {
  check(false, 'the test ran to its end', error.stack);
} finally {
  await close();
}
// A run that checked nothing has failed too.
if (checks === 0) ++failures;
console.log(failures === 0 ? `all ${checks} checks passed` : `${failures} of ${checks} check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
