// Drives the patch editor (edit.html) in headless Chromium:
// - every parameter of the list has a labelled control in its group;
// - a table of parameters across every group, set through their controls
//   while the audition plays: the worklet's engine plays exactly the bytes,
//   and the saved bank compiled by `pianola-tool compile` gives the same
//   patch record and globals, byte for byte;
// - notes from the computer keyboard and MIDI events, played live, render
//   the samples of the same notes compiled and rendered by the tool;
// - an edit while a note sounds changes the sound from the next engine
//   frame and not before;
// - undo and redo, and the edits recovered after a reload;
// - every control works from the keyboard;
// - a silent patch and one that runs away say so in words.
// Screenshots of each group, a note playing with the scope, and the page
// 360 px wide go to the output folder, and the worklet's cost while a
// control moves is printed.
//
// Usage: node edit_test.mjs SITE PIANOLA_TOOL OUTDIR
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { openPage, run, sha256, sleep, wavData } from './harness.mjs';

const [site, tool, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node edit_test.mjs SITE PIANOLA_TOOL OUTDIR');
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

const problems = [];
const opened = await openPage(site, (m) => problems.push(m), 'edit.html');
const { page } = opened;

// Sets a range control to `value` as a pointer does: its input event.
function setControl(id, value) {
  return page.evaluate(
    ([id, value]) => {
      const input = document.getElementById(id);
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    },
    [id, value],
  );
}

const controlValue = (id) => page.evaluate((id) => Number(document.getElementById(id).value), id);

// --- the controls ------------------------------------------------------------------

const params = await page.evaluate(() => pianolaEdit.params());
{
  const missing = await page.evaluate((params) => {
    const ids = [
      ...params.voice.map((p) => `voice-${p.name}`),
      ...params.channel.map((p) => `channel-${p.name}`),
      ...params.globals.map((p) => `global-${p.name}`),
    ];
    return ids.filter((id) => {
      const input = document.getElementById(id);
      return !input || !input.labels?.length || input.labels[0].textContent !== id.replace(/^[a-z]+-/, '');
    });
  }, params);
  check(missing.length === 0, 'every parameter of the list has a control labelled with its bank name', missing.join(', ') || `${params.voice.length + params.channel.length + params.globals.length} controls`);
  const groups = await page.evaluate(() => [...document.querySelectorAll('.group')].map((g) => [g.id, g.querySelector('legend').textContent]));
  const wanted = ['Oscillators', 'Filters', 'Envelopes', 'LFOs', 'Distortion', 'Modulation', 'Channel strip', 'Reverb', 'Delay', 'Master'];
  check(wanted.every((w) => groups.some(([, name]) => name === w)), 'the controls are grouped as the engine groups them', groups.map(([, n]) => n).join(', '));
  const shown = await page.evaluate(() => {
    const input = document.getElementById('voice-osc1-mode');
    return [input.getAttribute('aria-valuetext'), input.nextElementSibling.textContent];
  });
  check(shown[0] === shown[1] && /^[a-z-]+$/.test(shown[0]), 'a mode control shows its value by its bank name', shown.join(' / '));
  for (const [id] of groups) await page.locator(`#${id}`).screenshot({ path: path.join(outDir, `edit-${id}.png`) });
}

// --- the bytes played, saved and compiled ----------------------------------------

// A parameter of every group, with a value far from the starter bank's.
const table = [
  ['voice-osc2-mode', 3], // oscillators
  ['voice-osc1-colour', 99],
  ['voice-filter1-cutoff', 97], // filters
  ['voice-filter2-resonance', 101],
  ['voice-env1-attack', 5], // envelopes
  ['voice-env2-release', 77],
  ['voice-lfo1-rate', 42], // LFOs
  ['voice-dist-param2', 70], // distortion
  ['voice-transpose', 52], // voice
  ['channel-chorus-feedback', 90], // channel strip
  ['channel-comp-mode', 1],
  ['global-reverb-decay', 33], // reverb
  ['global-delay-feedback', 21], // delay
  ['global-master-low-cut', 9], // master
];
await page.evaluate(() => pianolaEdit.select(5));
await page.click('#sound');
await page.waitForFunction(() => pianolaEdit.status().latest !== null);
for (const [id, value] of table) await setControl(id, value);
// The modulation group: an entry's amount through its number field.
// The modulation group by keyboard: an entry's amount typed into its field
// and taken with Tab, the polyphony by the arrow key.
await page.focus('#group-modulation input[type=number] >> nth=1');
await page.keyboard.press('Control+A');
await page.keyboard.type('99');
await page.keyboard.press('Tab');
const next = await page.evaluate(() => document.activeElement.dataset.key ?? document.activeElement.id);
await page.focus('#group-modulation input[type=number] >> nth=0');
await page.keyboard.press('ArrowUp');
await page.evaluate(() => document.activeElement.dispatchEvent(new Event('change')));
const still = await page.evaluate(() => document.activeElement.dataset.key);
await page.evaluate(() => document.activeElement.blur()); // notes do not play from a number field
check(/^destination-/.test(next) && still === `polyphony-${params.voice.length + params.channel.length}`, 'the modulation fields work by keyboard and keep the focus', `${next}, ${still}`);
await sleep(100);
const bank = await page.evaluate(() => pianolaEdit.bank());
const edited = bank.patches[5];
const live = await page.evaluate(() => pianolaEdit.liveRecord().then((r) => [...r]));
check(JSON.stringify(live) === JSON.stringify(edited.record), 'the worklet plays the edited record, byte for byte', `${live.length} bytes`);
{
  const wrong = table.filter(([id, v]) => {
    const [, block, name] = /^(voice|channel|global)-(.*)$/.exec(id);
    if (block === 'global') return bank.globals[params.globals.findIndex((p) => p.name === name)] !== v;
    const i = block === 'voice' ? params.voice.findIndex((p) => p.name === name) : params.voice.length + params.channel.findIndex((p) => p.name === name);
    return edited.record[i] !== v;
  });
  check(wrong.length === 0, 'each control set its byte', wrong.map(([id]) => id).join(', ') || `${table.length} parameters`);
}
{
  const text = await page.evaluate(() => pianolaEdit.save());
  const bankFile = path.join(outDir, 'edited-bank.toml');
  const scoreFile = path.join(outDir, 'edited-audition.mid');
  const imageFile = path.join(outDir, 'edited.bin');
  writeFileSync(bankFile, text);
  writeFileSync(scoreFile, await page.evaluate((p) => [...pianolaEdit.auditionScore(p)], edited.program).then((b) => Buffer.from(b)));
  await run(tool, ['compile', scoreFile, bankFile, '-o', imageFile]);
  const image = [...readFileSync(imageFile)];
  const compiled = await page.evaluate((image) => pianolaEdit.imageBytes(Uint8Array.from(image)), image);
  check(JSON.stringify(compiled.record) === JSON.stringify(edited.record), 'the saved bank compiled by the tool gives the patch bytes the editor played', `${compiled.record.length} bytes`);
  check(JSON.stringify(compiled.globals.slice(0, params.globals.length)) === JSON.stringify(bank.globals.slice(0, params.globals.length)), 'and the globals the editor played');
  // Compact: patches extend others, and defaults are left out.
  const patches = (text.match(/^\[\[patch\]\]/gm) ?? []).length;
  const rings = (text.match(/^osc1-ring = /gm) ?? []).length;
  check(/^extends = /m.test(text) && rings < patches / 2, 'the saved bank is in the compact form (defaults and extends)', `${patches} patches, ${rings} name osc1-ring`);
}

// --- live notes against the tool's render ---------------------------------------

{
  await page.evaluate(() => (pianolaEdit.sent.length = 0));
  await page.keyboard.down('KeyZ'); // C of octave 4: key 60
  await page.keyboard.down('Digit2'); // C# an octave up: 73
  await page.keyboard.up('KeyZ');
  await page.keyboard.press('Equal'); // octave 5
  await page.keyboard.down('KeyX'); // D: 74
  await page.keyboard.up('KeyX');
  await page.keyboard.up('Digit2');
  await page.evaluate(() => {
    pianolaEdit.midiIn(Uint8Array.of(0x93, 50, 90)); // any channel plays the edited one
    pianolaEdit.midiIn(Uint8Array.of(0xb0, 1, 100)); // controller 1
    pianolaEdit.midiIn(Uint8Array.of(0xb0, 64, 127)); // sustain down
    pianolaEdit.midiIn(Uint8Array.of(0x83, 50, 0)); // held by the pedal
    pianolaEdit.midiIn(Uint8Array.of(0xb0, 64, 0)); // released: the note ends
  });
  await page.keyboard.press('Minus');
  const sent = await page.evaluate(() => pianolaEdit.sent.filter((m) => m.type === 'midi').map((m) => [...m.bytes]));
  const velocity = await page.evaluate(() => Number(document.getElementById('velocity').value));
  const keys = sent.filter((b) => b[0] === 0x90 && b[2] > 0).map((b) => b[1]);
  check(JSON.stringify(keys) === '[60,73,74,50]', 'the keyboard plays two octaves with an octave shift, MIDI input on any channel', JSON.stringify(sent));
  // The same events at frames 128 apart and more, and the score that
  // holds them with the velocities as played, through the tool.
  const frames = 44100;
  const events = sent.map((bytes, i) => ({ type: 'midi', bytes: Uint8Array.from(bytes), frame: 128 * (4 + 30 * i) }));
  const played = (b) => (b[0] === 0x90 && b[2] > 0 ? (b[1] === 50 ? 90 : velocity) : b[0] === 0x90 ? 0 : b[2]);
  const notes = events.map((e) => [e.frame, [e.bytes[0], e.bytes[1], played(e.bytes)]]);
  const web = await page.evaluate(
    async ([events, frames]) => {
      const samples = await pianolaEdit.renderLive(events.map((e) => ({ ...e, bytes: Uint8Array.from(e.bytes) })), frames);
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', samples));
      let peak = 0;
      for (const x of samples) peak = Math.max(peak, Math.abs(x));
      return { hash: [...digest].map((b) => b.toString(16).padStart(2, '0')).join(''), peak };
    },
    [events.map((e) => ({ ...e, bytes: [...e.bytes] })), frames],
  );
  const scoreFile = path.join(outDir, 'edited-notes.mid');
  const imageFile = path.join(outDir, 'edited-notes.bin');
  const wavFile = path.join(outDir, 'edited-notes.wav');
  writeFileSync(scoreFile, Buffer.from(await page.evaluate(([p, notes]) => [...pianolaEdit.auditionScore(p, notes)], [edited.program, notes])));
  await run(tool, ['compile', scoreFile, path.join(outDir, 'edited-bank.toml'), '-o', imageFile]);
  await run(tool, ['render', '--format', 'float', '--seed', '1', '--rate', '44100', '--seconds', '1', '-o', wavFile, imageFile]);
  const native = sha256(wavData(wavFile));
  check(web.hash === native && web.peak > 0.01, 'live notes from the keyboard and MIDI input render the samples of the same notes through the tool', `${web.hash.slice(0, 16)}, peak ${web.peak.toFixed(3)}`);
}

// --- an edit while a note sounds -----------------------------------------------------

{
  const at = 128 * 60;
  const transpose = params.voice.findIndex((p) => p.name === 'transpose');
  const result = await page.evaluate(
    async ([at, transpose]) => {
      const note = { type: 'midi', bytes: Uint8Array.of(0x90, 57, 100), frame: 256 };
      const plain = await pianolaEdit.renderLive([note], at + 1024);
      const changed = await pianolaEdit.renderLive([note, { type: 'patch', channel: 0, offset: transpose, bytes: Uint8Array.of(64), frame: at }], at + 1024);
      let first = -1;
      for (let i = 0; i < plain.length; ++i)
        if (plain[i] !== changed[i]) {
          first = i >> 1;
          break;
        }
      return first;
    },
    [at, transpose],
  );
  check(result >= at && result < at + 128, 'an edit while a note sounds changes the sound from the next engine frame, and not before', `edit at frame ${at}, first changed frame ${result}`);
}

// --- A/B, copy, and what the editor opens ------------------------------------------------

{
  // The saved version is what Save wrote, so edit once more first.
  await setControl('voice-osc1-level', 11);
  await page.click('#compare');
  const b = await page.evaluate(() => pianolaEdit.liveRecord().then((r) => [...r]));
  await page.click('#compare');
  const a = await page.evaluate(() => pianolaEdit.liveRecord().then((r) => [...r]));
  const now = await page.evaluate(() => pianolaEdit.bank().patches[5].record);
  check(JSON.stringify(b) === JSON.stringify(edited.record) && JSON.stringify(a) === JSON.stringify(now), 'A/B plays the saved version of the patch, then the edited one again');
  await page.click('#undo');

  await page.selectOption('#copy-to', '7');
  await page.click('#copy');
  const copied = await page.evaluate(() => pianolaEdit.bank().patches.map((p) => p.record));
  const live = await page.evaluate(() => pianolaEdit.liveRecord().then((r) => [...r]));
  check(JSON.stringify(copied[7]) === JSON.stringify(copied[5]) && JSON.stringify(live) === JSON.stringify(copied[7]), 'a patch copied onto another program is that program\'s record, and plays');
  await page.click('#undo');
  const restored = await page.evaluate(() => pianolaEdit.bank().patches[7].record);
  check(JSON.stringify(restored) !== JSON.stringify(copied[5]), 'undo takes the copy back');
  await page.evaluate(() => pianolaEdit.select(5));
}

// --- undo, redo, reload ---------------------------------------------------------------

{
  const id = 'voice-env1-decay';
  const before = await controlValue(id);
  await setControl(id, (before + 40) % 128);
  await page.click('#undo');
  const undone = await controlValue(id);
  await page.click('#redo');
  const redone = await controlValue(id);
  check(undone === before && redone === (before + 40) % 128, 'undo and redo restore a control', `${before} -> ${undone} -> ${redone}`);
  // Undo back over the table's edits reaches the starter bank's value.
  await page.keyboard.press('Control+KeyZ');
  check((await controlValue(id)) === before, 'Ctrl+Z undoes too');
  await page.keyboard.press('Control+Shift+KeyZ');
  await sleep(400); // the edits are kept 200 ms after the last
  const kept = await page.evaluate(() => pianolaEdit.bank());
  await page.reload();
  await page.evaluate(() => pianolaEdit.ready);
  const recovered = await page.evaluate(() => ({ bank: pianolaEdit.bank(), current: pianolaEdit.status().current, status: document.getElementById('status').textContent }));
  check(
    JSON.stringify(recovered.bank.patches) === JSON.stringify(kept.patches) && JSON.stringify(recovered.bank.globals) === JSON.stringify(kept.globals) && recovered.current === 5 && /^Unsaved edits recovered/.test(recovered.status),
    'unsaved edits survive a reload, and the page says so',
    recovered.status,
  );
}

// --- the keyboard on every control ------------------------------------------------------

{
  const ids = await page.evaluate(() => [...document.querySelectorAll('.param input')].map((i) => i.id));
  const dead = [];
  for (const id of ids) {
    await page.focus(`#${id}`);
    const v = await controlValue(id);
    await page.keyboard.press(v < 127 ? 'ArrowRight' : 'ArrowLeft');
    const w = await controlValue(id);
    const stored = await page.evaluate((id) => {
      const input = document.getElementById(id);
      const b = pianolaEdit.bank();
      return input.dataset.where === 'globals' ? b.globals[input.dataset.index] : b.patches[pianolaEdit.status().current].record[input.dataset.index];
    }, id);
    if (Math.abs(w - v) !== 1 || stored !== w) dead.push(id);
  }
  check(dead.length === 0, 'every parameter control moves by the arrow keys and sets its byte', dead.join(', ') || `${ids.length} controls`);
  const buttons = await page.evaluate(() => [...document.querySelectorAll('button, select, input')].filter((n) => n.tabIndex < 0 && !n.hidden).map((n) => n.id));
  check(buttons.length === 0, 'every button and field is in the tab order', buttons.join(', '));
  await page.focus('#program');
  await page.keyboard.press('ArrowDown');
  check((await page.evaluate(() => pianolaEdit.status().current)) === 6, 'the program list works from the keyboard');
}

// --- what the editor says, the scope, the cost --------------------------------------------

{
  await page.click('#sound');
  await page.waitForFunction(() => pianolaEdit.status().latest !== null);
  // A chord of four notes held while a control moves 20 times a second
  // for two seconds: the worklet's cost over the last second of it.
  const chord = ['KeyC', 'KeyV', 'KeyB', 'KeyN'];
  for (const key of chord) await page.keyboard.down(key);
  await page.waitForFunction(() => pianolaEdit.status().latest?.levels[0] > 1e-6, null, { timeout: 5000 }).catch(() => {});
  await sleep(300);
  await page.screenshot({ path: path.join(outDir, 'edit-note-scope.png') });
  for (let i = 0; i < 40; ++i) {
    await setControl('voice-filter1-cutoff', 40 + (i % 60));
    await sleep(50);
  }
  const cost = await page.evaluate(() => pianolaEdit.status().costMs);
  console.log(`     the worklet while editing: ${cost === null ? 'not measured' : `${(cost * 1000).toFixed(0)} us a 128-frame quantum (${((cost / (128000 / 44100)) * 100).toFixed(1)} % of its time), 4 notes held`}`);
  for (const key of chord.slice(1)) await page.keyboard.up(key);
  // The same work as the worklet's, timed on the page: four notes and an
  // edit of the cutoff every quantum, for 10 s of sound.
  const cutoff = params.voice.findIndex((p) => p.name === 'filter1-cutoff');
  const offline = await page.evaluate(async (cutoff) => {
    const frames = 441000;
    const events = [60, 64, 67, 71].map((key) => ({ type: 'midi', bytes: Uint8Array.of(0x90, key, 79), frame: 0 }));
    for (let f = 128; f < frames; f += 128) events.push({ type: 'patch', channel: 0, offset: cutoff, bytes: Uint8Array.of(40 + ((f >> 7) % 60)), frame: f });
    const started = performance.now();
    await pianolaEdit.renderLive(events, frames);
    return ((performance.now() - started) * 1000) / (frames / 128);
  }, cutoff);
  console.log(`     the same on the page: ${offline.toFixed(0)} us a quantum with an edit in every quantum (${((offline / (128e6 / 44100)) * 100).toFixed(1)} % of its time)`);
  for (const o of [1, 2, 3]) await setControl(`voice-osc${o}-mode`, 0);
  await page.waitForFunction(() => /no sound/.test(document.getElementById('health').textContent), null, { timeout: 5000 }).catch(() => {});
  check(/no sound/.test(await page.textContent('#health')), 'a silent patch says so', await page.textContent('#health'));
  await page.keyboard.up('KeyC');
  await page.click('#undo');
  await page.click('#undo');
  await page.click('#undo');
  await page.setViewportSize({ width: 360, height: 900 });
  await sleep(200);
  await page.screenshot({ path: path.join(outDir, 'edit-narrow.png') });
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  check(wide <= 360, 'the page fits 360 px', `${wide} px wide`);
}

// The built-in song's bank through the decompiler, saved unchanged and
// compiled with the song's score by the tool, gives the built-in song.
{
  await page.setViewportSize({ width: 1000, height: 640 });
  await page.click('#builtin');
  await page.waitForFunction(() => /built-in song/.test(document.getElementById('status').textContent));
  const text = await page.evaluate(() => pianolaEdit.save());
  const dir = path.join(outDir, 'edit-builtin');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'saved.toml'), text);
  await run(tool, ['decompile', '-o', dir]);
  await run(tool, ['compile', path.join(dir, 'score.mid'), path.join(dir, 'saved.toml'), '-o', path.join(dir, 'saved.bin')]);
  const song = await page.evaluate(() => fetch('song.bin').then((r) => r.arrayBuffer()).then((b) => [...new Uint8Array(b)]));
  check(sha256(readFileSync(path.join(dir, 'saved.bin'))) === sha256(Buffer.from(song)), "the song's bank, opened and saved, compiles with its score to the built-in song");
  // A bank opened as a file, and a broken one.
  await page.setInputFiles('#files', { name: 'mine.toml', mimeType: 'application/toml', buffer: Buffer.from('[[patch]]\nprogram = 0\nname = "mine"\nextends = "lead 1 (square)"\n[patch.voice]\nosc1-level = 99\n') });
  await page.waitForFunction(() => /mine\.toml/.test(document.getElementById('status').textContent));
  const mine = await page.evaluate(() => pianolaEdit.bank().patches);
  check(mine.length === 1 && mine[0].name === 'mine' && (await controlValue('voice-osc1-level')) === 99, 'a bank opened as a file is edited', await page.textContent('#status'));
  await page.setInputFiles('#files', { name: 'bad.toml', mimeType: 'application/toml', buffer: Buffer.from('[[patch]]\nprogram = 0\nname = "bad"\n[patch.voice]\nosc1-level = 300\n') });
  await page.waitForFunction(() => /bad\.toml/.test(document.getElementById('status').textContent));
  check(/bad\.toml:\d+/.test(await page.textContent('#status')) && (await page.evaluate(() => pianolaEdit.bank().patches[0].name)) === 'mine', 'a broken bank is refused with its line, the edited one kept', await page.textContent('#status'));
  // Play the song: the song's score with the edited bank, in the worklet.
  await page.click('#builtin');
  await page.click('#song-mode');
  await page.waitForFunction(() => pianolaEdit.status().songMode && pianolaEdit.status().latest?.state === 2, null, { timeout: 10000 }).catch(() => {});
  check(await page.evaluate(() => pianolaEdit.status().latest?.state === 2), '"Play the song" plays the song with the edited bank');
  // An edit there is written into the records of the playing song that the
  // patch became, between two quanta: the song goes on, not started again.
  await sleep(1500);
  await page.evaluate(() => pianolaEdit.select(6));
  const image = await page.evaluate(() => [...pianolaEdit.songImage()]);
  const { frame: before, serial } = await page.evaluate(() => pianolaEdit.status().latest);
  await setControl('voice-transpose', 40);
  await sleep(500);
  const state = await page.evaluate(() => ({ latest: pianolaEdit.status().latest, programs: pianolaEdit.status().songPrograms[6], message: ((m) => ({ ...m, bytes: [...(m.bytes ?? [])] }))(pianolaEdit.sent.at(-1)), record: pianolaEdit.bank().patches[6].record }));
  check(state.latest?.serial === serial && state.latest.frame > before, 'an edit while the song plays does not start it again: its position runs on', `frame ${before}, then ${state.latest?.frame}, start ${serial} then ${state.latest?.serial}`);
  const played = await page.evaluate((programs) => Promise.all(programs.map((p) => pianolaEdit.liveRecord(p).then((r) => [...r]))), state.programs ?? []);
  check(state.message.type === 'patch' && played.length > 0 && played.every((r) => JSON.stringify(r) === JSON.stringify(state.record)), "the playing song's records of the patch are the edited bank's bytes", `programs ${state.programs}, ${state.message.type} message`);
  // Rendered from the song's image before the edit, with and without it.
  const at = 128 * 2000;
  const first = await page.evaluate(
    async ([image, message, at]) => {
      const song = Uint8Array.from(image);
      const edit = { ...message, bytes: Uint8Array.from(message.bytes), frame: at };
      const plain = await pianolaEdit.renderLive([], at + 44100, song);
      const changed = await pianolaEdit.renderLive([edit], at + 44100, song);
      for (let i = 0; i < plain.length; ++i) if (plain[i] !== changed[i]) return i >> 1;
      return -1;
    },
    [image, state.message, at],
  );
  check(first >= at && first < at + 128, "an edit while the song plays changes its sound from the engine's next frame, and not before", `edit at frame ${at}, first changed frame ${first}`);
}

check(problems.length === 0, 'the page reports no script errors', problems.join(' | '));
await opened.close();
console.log(`${checks - failures} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
