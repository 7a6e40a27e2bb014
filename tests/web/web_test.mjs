// Drives the browser build in headless Chromium, served by python3's
// http.server as a user would serve it:
// - the page's offline render of the built-in song gives the same float
//   samples as `pianola-tool render --format float --seed 1`, at 44100 and
//   48000 Hz;
// - its button starts the song in the audio worklet: the audio is not
//   silent, the bar and beat advance and the canvas shows the beat and the
//   meters; Return fades it out over 1000 ms to silence and stops it;
// - the controls, each by keyboard and by pointer and each with a label:
//   play, pause and resume, which leaves out no frame and repeats none (the
//   samples equal the tool's render); the seek bar, and seeks to three
//   positions, where the samples equal `pianola-tool render --from`; the
//   volume; loop, which starts the song again at its end, and the finished
//   state without it;
// - the piano roll shows the notes in the meters' channel colours, is drawn
//   every frame while the worklet keeps pace with the audio clock, and a
//   click on it moves the song to the time under the pointer;
// - Save as WAV, by keyboard and by pointer, renders the song in a worker
//   with a progress bar into a file with the same bytes as `pianola-tool
//   render`, 16-bit and float;
// - the song's score and bank dropped onto the page compile to the built-in
//   image and play, and OK fades them out; a broken image or bank dropped
//   is refused with a message; a score dropped alone plays with the General
//   MIDI starter bank, and one that plays most of that bank (gm_score.mjs)
//   compiles and renders at 44100, 48000 and 96000 Hz as natively; a file
//   of another kind is named as such; a score waits for a bank that
//   compiles;
// - the file picker opens files by keyboard and by pointer, several at
//   once; ?song=URL opens a file of the site, and only of the site; opened
//   from file://, the page says how to serve it; the status line is a live
//   region and the meters have a text per channel;
// - every request the page makes goes to the site itself;
// - what the page loads before the built-in song can play comes to at most
//   250 KB gzipped, the compiler of the first MIDI file to at most 150 KB
//   more, and no module carries the builder's paths.
// Screenshots of the page playing, paused, seeking, finished, 360 px wide and
// of its piano roll go to the output folder.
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
  const levelText = await page.$$eval('#levels li', (items) => items.map((i) => i.textContent));
  check(levelText.length === 16 && levelText.some((t) => / -?\d+ dB$/.test(t)), 'the meters have a text per channel', levelText.filter((t) => !t.endsWith('silent')).join(', '));
  check((await page.getAttribute('#status', 'aria-live')) === 'polite', 'the status line is a live region');
  const lit = await litPixels(page);
  check(lit.beat > 0 && lit.meters > 0.01 * lit.width * lit.height, 'the canvas shows the beat and the meters', JSON.stringify(lit));
  const shown = [await page.textContent('#bar'), await page.textContent('#beat')].map(Number);
  check(shown[0] >= last.bar && shown[0] <= last.bar + 1 && shown[1] >= 1, 'the page shows bar and beat', `bar ${shown[0]} beat ${shown[1]}`);
  const cost = last.costMs;
  check(cost > 0 && (await page.textContent('#debug')).includes('per 128-frame quantum'), 'the debug line shows the cost per quantum');
  console.log(`     worklet: ${(cost * 1000).toFixed(0)} us per 128-frame quantum, ${factor(128 / 44100, cost / 1000)}`);
  await page.screenshot({ path: path.join(outDir, 'playing.png'), fullPage: true });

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

// Arms a capture of the worklet's next `seconds` of the song from the next
// start on; captured() gives its digest.
async function armCapture(page, seconds) {
  await page.evaluate((frames) => {
    window.captured = pianola.capture(frames);
  }, Math.round(seconds * 44100));
}

async function captured(page) {
  return page.evaluate(async () => {
    const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error('no capture')), 20000));
    const samples = await Promise.race([window.captured, timeout]);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', samples));
    return { hash: [...digest].map((b) => b.toString(16).padStart(2, '0')).join(''), frames: samples.length / 2 };
  });
}

const status = (page) => page.evaluate(() => pianola.status());

// Two statuses `ms` apart: whether the song moved on.
async function advances(page, ms = 400) {
  const a = await status(page);
  await sleep(ms);
  const b = await status(page);
  return b.frame > a.frame;
}

async function labelled(page) {
  const named = [
    ['button', 'Play'],
    ['slider', 'position'],
    ['slider', 'Volume'],
    ['checkbox', 'Loop'],
  ];
  const missing = [];
  const controls = page.locator('.controls');
  for (const [role, name] of named) if ((await controls.getByRole(role, { name, exact: true }).count()) !== 1) missing.push(`${role} ${name}`);
  check(missing.length === 0, 'each control has a label', missing.join(', ') || named.map((n) => n.join(' ')).join(', '));
}

// Play, pause and resume by pointer and by keyboard: the samples of 4 s
// from 40 s across two pauses are the tool's render from 40 s.
async function pauseAndResume(page) {
  await page.click('#playpause');
  await waitFor(page, (s) => s.state === 'playing' && s.frame > 4410, 'Play');
  check((await page.textContent('#playpause')) === 'Pause', 'the play button starts the song and then reads Pause');
  await armCapture(page, 4);
  await page.evaluate(() => pianola.seek(40));
  await waitFor(page, (s) => s.seconds > 41, 'the first second after 40 s');
  await page.focus('#playpause');
  await page.keyboard.press('Space');
  await waitFor(page, (s) => s.state === 'paused', 'the pause');
  await sleep(200);
  const paused = await status(page);
  check((await page.textContent('#playpause')) === 'Resume' && !(await advances(page)), 'Space pauses: the song stays where it is and the button reads Resume', `at ${paused.seconds.toFixed(2)} s`);
  check(paused.workletPeak === 0 && paused.outputPeak === 0, 'while paused the output is silent', `${paused.outputPeak}`);
  await page.screenshot({ path: path.join(outDir, 'paused.png'), fullPage: true });
  await page.click('#playpause');
  check(await advances(page), 'a click resumes');
  await sleep(500);
  await page.click('#playpause');
  await waitFor(page, (s) => s.state === 'paused', 'the second pause');
  await sleep(200); // the quanta before the pause leave the output
  check(!(await advances(page)), 'a click pauses');
  await page.keyboard.press('Enter');
  check(await advances(page), 'Return on the button resumes');
  const web = await captured(page);
  const native = await nativeRender(tool, outDir, 44100, 4, null, 40000);
  check(web.hash === native.hash && web.frames === native.frames, 'pausing and resuming twice leaves out no frame and repeats none: 4 s from 40 s are the native render --from 40000', web.hash);
}

// Seeks to three positions: the first second from each is the tool's
// render from there.
async function seeks(page) {
  for (const ms of [12345, 77000, 111111]) {
    await armCapture(page, 1);
    await page.evaluate((s) => pianola.seek(s), ms / 1000);
    const web = await captured(page);
    const native = await nativeRender(tool, outDir, 44100, 1, null, ms);
    check(web.hash === native.hash && web.frames === 44100, `a seek to ${ms} ms sounds as render --from ${ms}`, web.hash);
  }
  // The bar by keyboard: Home, then three steps of a second.
  await page.focus('#seek');
  await page.keyboard.press('Home');
  const home = await waitFor(page, (s) => s.state === 'playing' && s.seconds < 1.5 && s.frame > 0, 'Home');
  for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowRight');
  const right = await waitFor(page, (s) => s.seconds >= 3 && s.seconds < 4.5, 'three steps right');
  await page.screenshot({ path: path.join(outDir, 'seeking.png'), fullPage: true });
  check(true, 'Home and the arrows move the song along the seek bar', `${home.seconds.toFixed(2)} s, then ${right.seconds.toFixed(2)} s`);
  // By pointer: the middle of the bar is the middle of the song.
  const box = await page.locator('#seek').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const middle = await waitFor(page, (s) => Math.abs(s.seconds - s.total / 2) < 0.05 * s.total, 'a click in the middle of the bar');
  check(true, 'a click on the seek bar moves the song there', `${middle.seconds.toFixed(1)} of ${middle.total.toFixed(1)} s`);
  const shown = await page.textContent('#total');
  check(shown === `${Math.floor(middle.total / 60)}:${String(Math.floor(middle.total % 60)).padStart(2, '0')}`, 'the total time is shown', shown);
}

async function volume(page) {
  await page.focus('#volume');
  for (let i = 0; i < 4; ++i) await page.keyboard.press('ArrowLeft');
  const lower = await status(page);
  check(Math.abs(lower.volume - 0.8) < 1e-6, 'the arrows turn the volume down', `${lower.volume}`);
  const box = await page.locator('#volume').boundingBox();
  await page.mouse.click(box.x + 1, box.y + box.height / 2);
  await sleep(400);
  const silent = await status(page);
  check(silent.volume === 0 && silent.workletPeak > 0.001 && silent.outputPeak === 0, 'a click at the left of the volume mutes the output, not the song', JSON.stringify([silent.workletPeak, silent.outputPeak]));
  await page.keyboard.press('End');
  await sleep(300);
  const full = await status(page);
  check(full.volume === 1 && full.outputPeak > 0.001, 'End brings the volume back', `${full.outputPeak}`);
}

// Loop on (Space on the box) starts the song again at its end; off (a
// click), the song finishes: the button offers it again and the audio stops.
async function loopAndFinish(page) {
  await page.focus('#loop');
  await page.keyboard.press('Space');
  const before = await status(page);
  check(before.loop, 'Space ticks Loop');
  await page.evaluate(() => pianola.seek(pianola.status().total - 0.5));
  const looped = await waitFor(page, (s) => s.loops > before.loops && s.state === 'playing' && s.seconds < 3, 'the loop', 70000);
  check(true, 'with Loop the song starts again at its end', `at ${looped.seconds.toFixed(2)} s`);
  await page.click('#loop');
  check(!(await status(page)).loop, 'a click clears Loop');
  await page.evaluate(() => pianola.seek(pianola.status().total - 0.5));
  await waitFor(page, (s) => s.state === 'finished', 'the end', 70000);
  await sleep(700);
  const end = await status(page);
  const text = await page.textContent('#status');
  check(
    end.suspended && (await page.textContent('#playpause')) === 'Play again' && text.startsWith('Finished'),
    'without Loop the song finishes: the audio stops and the button offers it again',
    `${text}, ${await page.textContent('#elapsed')} of ${await page.textContent('#total')}`,
  );
  await page.screenshot({ path: path.join(outDir, 'finished.png'), fullPage: true });
  await page.click('#playpause');
  const again = await waitFor(page, (s) => s.state === 'playing' && s.frame > 0, 'Play again');
  check(again.seconds < 2, 'Play again starts the song from its start', `${again.seconds.toFixed(2)} s`);
  await page.setViewportSize({ width: 360, height: 740 });
  await sleep(300);
  await page.screenshot({ path: path.join(outDir, 'narrow.png'), fullPage: true });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
  check(overflow <= 360, 'at 360 px the page fits the width', `${overflow} px`);
  await page.setViewportSize({ width: 1000, height: 640 });
}

// Pixels of a canvas in each channel's colour, exactly.
function channelPixels(page, id) {
  return page.evaluate((id) => {
    const c = document.getElementById(id);
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const colours = pianola.colours.map((hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)));
    const counts = new Array(16).fill(0);
    for (let i = 0; i < data.length; i += 4) {
      const ch = colours.findIndex(([r, g, b]) => data[i] === r && data[i + 1] === g && data[i + 2] === b);
      if (ch >= 0) ++counts[ch];
    }
    return counts;
  }, id);
}

async function pianoRoll(page) {
  const a = await status(page);
  await sleep(2000);
  const b = await status(page);
  const pace = (b.frame - a.frame) / ((b.contextTime - a.contextTime) * 44100);
  check(Math.abs(pace - 1) < 0.02, 'while the roll is drawn every frame, the worklet keeps pace with the audio clock', `${pace.toFixed(4)} song frames per frame of the clock`);
  check(b.rollCostMs > 0 && b.rollCostMs < 4, 'the roll takes under 4 ms a frame', `${b.rollCostMs.toFixed(2)} ms`);
  const notes = await channelPixels(page, 'roll');
  const meters = await channelPixels(page, 'meters');
  const shown = notes.map((n, ch) => (n > 20 ? ch : -1)).filter((ch) => ch >= 0);
  const both = shown.filter((ch) => meters[ch] > 20);
  check(shown.length >= 2 && both.length >= 1, "the roll shows the channels' notes in their meters' colours", `channels ${shown.map((c) => c + 1).join(' ')} on the roll, ${both.map((c) => c + 1).join(' ')} on the meters too`);
  await page.screenshot({ path: path.join(outDir, 'roll.png'), fullPage: true });
  const box = await page.locator('#roll').boundingBox();
  const before = await status(page);
  await page.mouse.click(box.x + 0.8 * box.width, box.y + box.height / 2);
  // The roll spans 8 s, the position a quarter of it from the left.
  const target = before.seconds + (0.8 - 0.25) * 8;
  const moved = await waitFor(page, (s) => s.seconds > target - 0.7 && s.seconds < target + 1.2, 'the click on the roll');
  check(true, 'a click on the roll moves the song to the time under the pointer', `${before.seconds.toFixed(2)} s -> ${moved.seconds.toFixed(2)} s, aimed at ${target.toFixed(2)} s`);
}

// Save as WAV, 16-bit by keyboard, float by pointer: the bytes of the
// tool's render of the whole song (the image `song`).
async function saveAsWav(page, song) {
  for (const [format, byKey] of [['pcm16', true], ['float', false]]) {
    await page.selectOption('#wav-format', format);
    const download = page.waitForEvent('download', { timeout: 60000 });
    if (byKey) {
      await page.focus('#save');
      await page.keyboard.press('Enter');
    } else {
      await page.click('#save');
    }
    await page.waitForFunction(() => document.getElementById('save-progress').value > 0, null, { timeout: 20000 });
    const file = await (await download).path();
    const native = path.join(outDir, `native-whole-${format}.wav`);
    await run(tool, ['render', '--format', format, '-o', native, song]);
    const [web, tool_] = [readFileSync(file), readFileSync(native)];
    check(sha256(web) === sha256(tool_), `Save as WAV (${format}, ${byKey ? 'Return' : 'a click'}) gives the bytes of pianola-tool render --format ${format}`, `${web.length} bytes, the progress bar moving`);
  }
}

async function controls(page) {
  await labelled(page);
  await pauseAndResume(page);
  await pianoRoll(page);
  await seeks(page);
  await volume(page);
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
  await drop(page, [{ name: 'notes.txt', bytes: Buffer.from('Notes for the session:\n- the bass is too loud\n') }]);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('notes.txt'));
  const wrong = await page.textContent('#status');
  check(wrong === 'notes.txt is not a song image, MIDI file or patch bank', 'a file of another kind is named as such', wrong);

  // A bank the TOML parser rejects, dropped with the score.
  await drop(page, [
    { name: 'score.mid', bytes: readFileSync(scorePath) },
    { name: 'broken.toml', bytes: Buffer.from('[globals\nreverb-decay = 1\n') },
  ]);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('broken.toml'));
  const compileError = await page.textContent('#status');
  check(compileError.startsWith('broken.toml:1: '), "a broken bank is refused with the compiler's message", compileError);
  // The score waits for a bank that compiles.
  await drop(page, [{ name: 'bank.toml', bytes: readFileSync(bankPath) }]);
  await waitFor(page, (s) => s.song === 'score.mid with bank.toml', 'the kept score with its bank');
  const kept = Buffer.from(await page.evaluate(() => [...pianola.songImage()]));
  check(sha256(kept) === sha256(builtIn), 'after a failed compile the score waits for its bank', `${kept.length} bytes`);

  // The built-in song's own score and bank, dropped one after the other:
  // the score alone plays with the starter bank until its bank comes.
  await drop(page, [{ name: 'score.mid', bytes: readFileSync(scorePath) }]);
  await waitFor(page, (s) => s.state === 'playing' && s.song === 'score.mid with the GM starter bank', 'the score alone');
  const hint = await page.textContent('#status');
  check(hint.includes('Open or drop its bank (.toml) to play score.mid'), 'a score dropped alone plays with the starter bank until its bank comes', hint);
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

// The file chooser that `act` opens. Playwright catches choosers only once
// it has told the browser to, a round trip after it starts waiting.
async function chooser(page, act) {
  const opened = page.waitForEvent('filechooser');
  await sleep(300);
  await act();
  return opened;
}

// The picker, by keyboard (a score alone) and by pointer (score and bank).
async function picker(page, builtIn) {
  const score = { name: 'score.mid', mimeType: 'audio/midi', buffer: readFileSync(scorePath) };
  const bank = { name: 'bank.toml', mimeType: 'text/plain', buffer: readFileSync(bankPath) };
  await page.focus('#open');
  const byKey = await chooser(page, () => page.keyboard.press('Enter'));
  check(byKey.isMultiple(), 'Return on Open files… offers a choice of several files');
  await byKey.setFiles([score]);
  await waitFor(page, (s) => s.song === 'score.mid with the GM starter bank', 'the picked score');
  check(true, 'a score picked by keyboard plays with the starter bank');
  const byPointer = await chooser(page, () => page.click('#open'));
  await byPointer.setFiles([score, bank]);
  await waitFor(page, (s) => s.song === 'score.mid with bank.toml', 'the picked score and bank');
  const image = Buffer.from(await page.evaluate(() => [...pianola.songImage()]));
  check(sha256(image) === sha256(builtIn), 'a score and bank picked together compile to the built-in image', `${image.length} bytes`);
}

// ?song= and the page opened from file://, each in a page of its own.
async function elsewhere(page, url, builtIn) {
  const browser = page.context().browser();
  const byUrl = await browser.newPage();
  await byUrl.goto(`${url}?song=song.bin`);
  await byUrl.evaluate(() => pianola.ready);
  await waitFor(byUrl, (s) => s.song === 'song.bin', '?song=song.bin');
  const image = Buffer.from(await byUrl.evaluate(() => [...pianola.songImage()]));
  check(sha256(image) === sha256(builtIn), '?song=song.bin opens that file of the site');
  await byUrl.goto(`${url}?song=${encodeURIComponent('http://example.com/x.mid')}`);
  await byUrl.waitForFunction(() => document.getElementById('status').classList.contains('error'));
  const refused = await byUrl.textContent('#status');
  check(refused.includes('only files of this site can be opened'), '?song= of another site is refused', refused);
  await byUrl.close();

  const local = await browser.newPage();
  await local.goto(`file://${path.resolve(site, 'index.html')}`);
  await local.waitForTimeout(300);
  const line = (await local.isVisible('#served')) ? await local.textContent('#served') : '';
  check(line.includes('python3 -m http.server -d build-web 8000'), 'opened from file://, the page says how to serve its folder', line);
  await local.close();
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
  await controls(page);
  const beforeDrop = [...requests];
  const builtIn = readFileSync(path.join(site, 'song.bin'));
  await dropped(page, builtIn);
  loadSizes(url, beforeDrop, [...requests]);
  await picker(page, builtIn);
  await elsewhere(page, url, builtIn);
  await starterBank(page);
  // A song of 16 s, whose tail dies away sooner than the built-in song's.
  await saveAsWav(page, path.join(outDir, 'gm.bin'));
  await loopAndFinish(page);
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
