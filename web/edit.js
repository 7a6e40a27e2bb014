// The patch editor: every parameter of a patch and the globals by the names
// the bank uses, taken from the editor's module (the song library's
// parameter list), played live in the audio worklet from the computer
// keyboard or a MIDI input while the controls move, and saved as the bank
// text the decompiler writes.
import { applyLive, channelRecord } from './live.js';
import { instantiate } from './wasm.js';

const SAMPLE_RATE = 44100;
const CHANNEL = 0; // the edited patch plays on channel 1
const STORE = 'pianola-edit'; // localStorage: the unsaved edits
const MERGE_MS = 1000; // moves of one control within this are one undo step
// Computer keys by code: semitones above the octave's C.
const KEYS = {
  KeyZ: 0, KeyS: 1, KeyX: 2, KeyD: 3, KeyC: 4, KeyV: 5, KeyG: 6, KeyB: 7, KeyH: 8, KeyN: 9, KeyJ: 10, KeyM: 11, Comma: 12,
  KeyQ: 12, Digit2: 13, KeyW: 14, Digit3: 15, KeyE: 16, KeyR: 17, Digit5: 18, KeyT: 19, Digit6: 20, KeyY: 21, Digit7: 22,
  KeyU: 23, KeyI: 24,
};
// The groups of a block's parameters, by name.
const VOICE_GROUPS = [
  [/^osc/, 'Oscillators'],
  [/^filter/, 'Filters'],
  [/^env/, 'Envelopes'],
  [/^lfo/, 'LFOs'],
  [/^dist/, 'Distortion'],
  [/./, 'Voice'],
];
const GLOBAL_GROUPS = [
  [/^reverb/, 'Reverb'],
  [/^delay/, 'Delay'],
  [/./, 'Master'],
];

const $ = (id) => document.getElementById(id);

const modules = {
  engine: fetchModule('pianola.wasm'),
  editor: fetchModule('pianola-edit.wasm'),
};

async function fetchModule(path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${path}: ${response.status} ${response.statusText}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

let editor = null; // the editor module's instance
let params = null; // { voice, channel, globals, sources, destinations }
let bank = null; // { globals, patches: [{ program, name, record }], levels }
let saved = null; // the bank as last opened or saved: the B of A/B
let current = 0; // the edited patch's index in bank.patches
let comparing = false;
let undos = [];
let redos = [];
let songScore = null; // the score "play the song" plays: { name, midi }
let songMode = false;
let songPrograms = []; // the programs of the playing song's image each patch became
let audio = null; // { context, node, analyser }
let latest = null; // the worklet's latest status
let costMs = null; // its mean cost per quantum over the last second
let octave = 4;
const held = new Map(); // sounding keys: code or MIDI key -> engine key
let sustain = false;
const sustained = new Set(); // keys released under the pedal
const sent = []; // every message sent to the worklet, for tests

const voiceCount = () => params.voice.length;
const headerBytes = () => params.voice.length + params.channel.length + 2;
const patch = () => bank.patches[current];

function showStatus(text, error = false) {
  $('status').textContent = text;
  $('status').classList.toggle('error', error);
}

// --- the bank in the editor's module ---------------------------------------------

function put(bytes) {
  editor.put(bytes, editor.exports.webEditBuffer);
}

function load() {
  bank = JSON.parse(editor.string(editor.exports.webEditJson()));
  current = Math.min(current, bank.patches.length - 1);
}

// Hands the edited records and globals to the module.
function sync() {
  const e = editor.exports;
  bank.patches.forEach((p, i) => {
    put(Uint8Array.from(p.record));
    e.webEditSetRecord(i);
  });
  put(Uint8Array.from(bank.globals.slice(0, params.globals.length)));
  e.webEditSetGlobals();
}

function bankText() {
  sync();
  return editor.string(editor.exports.webEditWrite());
}

// Opens a bank's text, the starter bank (null) or a song image's bank.
function openBank(source, name) {
  const e = editor.exports;
  if (source === null) {
    e.webEditStarter();
  } else {
    put(source instanceof Uint8Array ? source : new TextEncoder().encode(source));
    editor.put(new TextEncoder().encode(name), e.webEditNameBuffer);
    const ok = source instanceof Uint8Array ? e.webEditDecompile() : e.webEditParse();
    if (!ok) throw new Error(editor.string(e.webEditText()).trim());
    if (source instanceof Uint8Array) songScore = { name, midi: editor.bytes(e.webEditScoreData(), e.webEditScoreSize()).slice() };
  }
  load();
  saved = structuredClone(bank);
  undos = [];
  redos = [];
  current = 0;
  comparing = false;
  showPatch();
  restart();
  store();
  showStatus(`Editing ${name}: ${bank.patches.length} patches.`);
}

// A score of one channel for the live audition: the patch's program at tick
// 0 and, since the compiler keeps only channels with notes, one silent note
// (key 0, velocity 1, one tick). One tick is one frame at 44100 Hz.
export function auditionScore(program, notes = []) {
  const events = [
    [0, [0xff, 0x51, 0x03, 0x00, 0x27, 0x10]], // 10000 microseconds a quarter note
    [0, [0xc0 | CHANNEL, program]],
    [0, [0x90 | CHANNEL, 0, 1]],
    [1, [0x80 | CHANNEL, 0, 64]],
    ...notes,
  ].sort((a, b) => a[0] - b[0]);
  const track = [];
  let last = 0;
  for (const [tick, bytes] of events) {
    let delta = tick - last;
    const vlq = [delta & 0x7f];
    while ((delta >>= 7)) vlq.unshift((delta & 0x7f) | 0x80);
    track.push(...vlq, ...bytes);
    last = tick;
  }
  track.push(0, 0xff, 0x2f, 0);
  const n = track.length;
  return Uint8Array.from([
    ...[0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xb9], // MThd, format 0, 441 ticks a quarter
    ...[0x4d, 0x54, 0x72, 0x6b, n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255],
    ...track,
  ]);
}

function compile(midi) {
  sync();
  put(midi);
  const e = editor.exports;
  if (!e.webEditCompile()) throw new Error(editor.string(e.webEditText()).trim());
  return editor.bytes(e.webEditImage(), e.webEditImageSize()).slice();
}

// For each patch of the bank, the programs of the image last compiled whose
// records hold it: with `programs = "played"` the compiler numbers them anew.
function imagePrograms() {
  const e = editor.exports;
  const origins = new Int32Array(editor.exports.memory.buffer, e.webEditOrigins(), e.webEditOriginCount());
  const programs = bank.patches.map(() => []);
  origins.forEach((origin, program) => origin >= 0 && programs[origin]?.push(program));
  return programs;
}

const auditionImage = () => compile(auditionScore(patch().program));

// --- controls ---------------------------------------------------------------------

const groupOf = (groups, name) => groups.find(([re]) => re.test(name))[1];

function valueText(param, v) {
  return param.names[v] ?? String(v);
}

// One range control per parameter: `where` 'patch' or 'globals', `index`
// the byte it sets.
function control(param, where, index, id) {
  const row = document.createElement('div');
  row.className = 'param';
  const label = document.createElement('label');
  label.htmlFor = id;
  label.textContent = param.name;
  const input = document.createElement('input');
  input.type = 'range';
  input.id = id;
  input.min = 0;
  input.max = 127;
  input.dataset.where = where;
  input.dataset.index = index;
  const output = document.createElement('output');
  output.htmlFor = id;
  row.title = `${param.name}: ${param.values} (default ${valueText(param, param.default)})`;
  input.setAttribute('aria-description', param.values);
  input.addEventListener('input', () => edit(where, index, Number(input.value), id));
  // The group's footnote tells the focused or pointed control's meaning.
  const explain = () => {
    const note = row.parentElement.querySelector('.meaning');
    note.textContent = `${param.name}: ${param.values}; default ${valueText(param, param.default)}`;
  };
  input.addEventListener('focus', explain);
  row.addEventListener('pointerenter', explain);
  row.append(label, input, output);
  controls.push({ input, output, param, where, index, row });
  return row;
}

const controls = [];

function fieldset(name) {
  const set = document.createElement('fieldset');
  set.className = 'group';
  set.id = `group-${name.toLowerCase().replace(/\W+/g, '-')}`;
  const legend = document.createElement('legend');
  legend.textContent = name;
  set.append(legend);
  $('groups').append(set);
  return set;
}

function buildControls() {
  const sets = new Map();
  const at = (name) => sets.get(name) ?? sets.set(name, fieldset(name)).get(name);
  params.voice.forEach((p, i) => at(groupOf(VOICE_GROUPS, p.name)).append(control(p, 'patch', i, `voice-${p.name}`)));
  at('Modulation');
  params.channel.forEach((p, i) => at('Channel strip').append(control(p, 'patch', voiceCount() + i, `channel-${p.name}`)));
  params.globals.forEach((p, i) => at(groupOf(GLOBAL_GROUPS, p.name)).append(control(p, 'globals', i, `global-${p.name}`)));
  for (const [name, set] of sets) {
    if (name === 'Modulation') continue;
    const note = document.createElement('p');
    note.className = 'meaning';
    note.setAttribute('aria-hidden', 'true'); // the controls carry it as their description
    note.textContent = 'Point at or focus a control for the meaning of its values.';
    set.append(note);
  }
}

// The modulation group: the polyphony and each entry's source, amount and
// destination, which the record holds behind the parameters.
let rebuilding = false;
function showModulation() {
  const set = $('group-modulation');
  // The rows are made anew; the focus stays on the field of the same byte.
  // Removing a focused field may commit it (a change event), which edits
  // and shows the patch again: that inner call leaves the rows to this one.
  if (rebuilding) return;
  rebuilding = true;
  const focused = set.contains(document.activeElement) ? document.activeElement.dataset.key : null;
  set.replaceChildren(set.querySelector('legend'));
  rebuilding = false;
  const record = patch().record;
  const header = headerBytes();
  const number = (label, index, max) => {
    const l = document.createElement('label');
    l.textContent = `${label} `;
    const input = document.createElement('input');
    input.type = 'number';
    input.min = 0;
    input.max = max;
    input.value = record[index];
    input.dataset.key = `${label}-${index}`;
    input.addEventListener('change', () => {
      const v = Math.max(0, Math.min(max, Math.round(Number(input.value)) || 0));
      edit('patch', index, v, `${label}-${index}`);
    });
    l.append(input);
    return l;
  };
  const choice = (label, index, names) => {
    const l = document.createElement('label');
    l.textContent = `${label} `;
    const select = document.createElement('select');
    for (let v = 0; v < 256; ++v) {
      if (v >= names.length && v !== record[index]) continue;
      select.add(new Option(names[v] ?? String(v), v));
    }
    select.value = record[index];
    select.dataset.key = `${label}-${index}`;
    select.addEventListener('change', () => edit('patch', index, Number(select.value), `${label}-${index}`));
    l.append(select);
    return l;
  };
  const row = document.createElement('div');
  row.className = 'mod-entry';
  row.append(number('polyphony', header - 2, 255));
  const add = document.createElement('button');
  add.type = 'button';
  add.textContent = 'Add entry';
  add.dataset.key = 'add';
  add.addEventListener('click', () => changeEntries(record[header - 1] + 1));
  row.append(add);
  set.append(row);
  for (let k = 0; k < record[header - 1]; ++k) {
    const at = header + 3 * k;
    const entry = document.createElement('div');
    entry.className = 'mod-entry';
    const factor = document.createElement('output');
    // The entry's factor: (amount - 64) / 64.
    factor.textContent = `\u00d7${((record[at + 1] - 64) / 64).toFixed(3)}`;
    entry.append(choice('source', at, params.sources), number('amount', at + 1, 255), factor, choice('destination', at + 2, params.destinations));
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = 'Remove';
    remove.setAttribute('aria-label', `remove entry ${k + 1}`);
    remove.addEventListener('click', () => changeEntries(k, true));
    entry.append(remove);
    set.append(entry);
  }
  if (focused) set.querySelector(`[data-key="${focused}"]`)?.focus();
}

function showPatch() {
  const select = $('program');
  const copy = $('copy-to');
  if (select.options.length !== bank.patches.length) {
    select.replaceChildren(...bank.patches.map((p, i) => new Option(`${p.program} ${p.name}`, i)));
    copy.replaceChildren(...bank.patches.map((p, i) => new Option(`${p.program} ${p.name}`, i)));
  }
  select.value = current;
  const base = saved.patches[current]?.record;
  for (const c of controls) {
    const bytes = c.where === 'patch' ? patch().record : bank.globals;
    const v = bytes[c.index];
    c.input.value = v;
    c.output.textContent = valueText(c.param, v);
    c.input.setAttribute('aria-valuetext', valueText(c.param, v));
    const before = c.where === 'patch' ? base?.[c.index] : saved.globals[c.index];
    c.row.classList.toggle('changed', before !== v);
  }
  showModulation();
  $('undo').disabled = undos.length === 0;
  $('redo').disabled = redos.length === 0;
  $('compare').setAttribute('aria-pressed', String(comparing));
}

// --- edits, undo and redo ------------------------------------------------------

function snapshot(where) {
  return where === 'globals' ? bank.globals.slice() : patch().record.slice();
}

// Sets byte `index` of the patch's record or the globals to `value`.
function edit(where, index, value, key) {
  const bytes = where === 'globals' ? bank.globals : patch().record;
  if (bytes[index] === value) return;
  const before = snapshot(where);
  bytes[index] = value;
  remember({ where, patch: current, before, after: snapshot(where), key, at: performance.now() });
  sendEdit(where, index, [value]);
  showPatch();
  store();
}

function remember(step) {
  const last = undos.at(-1);
  if (last && last.key === step.key && last.patch === step.patch && step.at - last.at < MERGE_MS) {
    last.after = step.after;
    last.at = step.at;
  } else {
    undos.push(step);
  }
  redos = [];
}

function changeEntries(k, remove = false) {
  const record = patch().record;
  const header = headerBytes();
  const before = record.slice();
  const count = record[header - 1];
  if (remove) {
    record.splice(header + 3 * k, 3);
    record[header - 1] = count - 1;
  } else {
    if (count >= 255) return;
    record.push(0, 64, 0);
    record[header - 1] = count + 1;
  }
  remember({ where: 'patch', patch: current, before, after: record.slice(), key: null, at: performance.now() });
  showPatch();
  restart();
  store();
}

function undoRedo(from, to, side) {
  const step = from.pop();
  if (!step) return;
  to.push(step);
  const bytes = step[side].slice();
  if (step.where === 'globals') {
    bank.globals = bytes;
    sendEdit('globals', 0, bytes.slice(0, params.globals.length));
  } else {
    const moved = step.patch !== current;
    const resized = bank.patches[step.patch].record.length !== bytes.length;
    bank.patches[step.patch].record = bytes;
    current = step.patch;
    if (moved || resized) restart();
    else sendEdit('patch', 0, bytes);
  }
  showPatch();
  store();
}

// Copies the edited patch's record over patch `to`'s.
function copyPatch(to) {
  if (to === current) return;
  const before = bank.patches[to].record.slice();
  bank.patches[to].record = patch().record.slice();
  const from = current;
  current = to;
  remember({ where: 'patch', patch: to, before, after: patch().record.slice(), key: null, at: performance.now() });
  showStatus(`Copied ${bank.patches[from].name} onto program ${patch().program} (${patch().name}).`);
  showPatch();
  restart();
  store();
}

// --- unsaved edits in localStorage ------------------------------------------------

let storeTimer = 0;
const savedText = { bank: null, text: '' }; // the saved version's text, and of which
function store() {
  clearTimeout(storeTimer);
  storeTimer = setTimeout(storeNow, 200);
}

function storeNow() {
  clearTimeout(storeTimer);
  try {
    // The saved version's text changes only when it does.
    if (savedText.bank !== saved) {
      const edited = bank;
      bank = saved;
      savedText.text = bankText();
      savedText.bank = saved;
      bank = edited;
    }
    localStorage.setItem(STORE, JSON.stringify({ edited: bankText(), saved: savedText.text, current }));
  } catch (error) {
    showStatus(`The edits could not be kept for a reload: ${error.message}`, true);
  }
}

function recover() {
  const kept = JSON.parse(localStorage.getItem(STORE) ?? 'null');
  if (!kept) return false;
  try {
    openBank(kept.saved, 'the saved bank');
    const base = bank;
    openBank(kept.edited, 'the unsaved edits');
    saved = base;
    current = Math.min(kept.current, bank.patches.length - 1);
    showPatch();
    restart();
    showStatus(kept.edited === kept.saved ? 'The bank of the last visit, with no unsaved edits.' : 'Unsaved edits recovered from the last visit.');
    return true;
  } catch (error) {
    showStatus(`The kept edits do not open: ${error.message}`, true);
    return false;
  }
}

function save() {
  const text = bankText();
  const link = $('bank-link');
  URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([text], { type: 'application/toml' }));
  link.download = 'bank.toml';
  link.textContent = 'bank.toml';
  link.hidden = false;
  link.click();
  saved = structuredClone(bank);
  showPatch();
  store();
  showStatus('Saved as bank.toml.');
  return text;
}

// --- sound -----------------------------------------------------------------------

async function openAudio() {
  if (audio) return audio;
  const context = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'interactive' });
  await context.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(context, 'pianola', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { module: await modules.engine },
  });
  const analyser = new AnalyserNode(context, { fftSize: 1024 });
  node.connect(analyser).connect(context.destination);
  node.port.onmessage = (event) => workletMessage(event.data);
  audio = { context, node, analyser, records: [] };
  $('sound').textContent = 'Sound on';
  restart();
  return audio;
}

function post(message) {
  sent.push(message);
  audio?.node.port.postMessage(message);
}

let serial = 0;
let lastMode = false; // whether the last start played the song
// Starts the audition (or the song) afresh with the bank as it stands.
function restart() {
  if (!audio) return;
  let image;
  try {
    image = songMode ? compile(songScore.midi) : auditionImage();
    songPrograms = songMode ? imagePrograms() : [];
  } catch (error) {
    showStatus(`The bank does not compile: ${error.message}`, true);
    return;
  }
  // The song goes on from where it was; the audition starts afresh.
  const from = songMode && latest?.state === 2 && lastMode ? Math.floor((latest.frame * 1000) / SAMPLE_RATE) : 0;
  lastMode = songMode;
  held.clear();
  sustained.clear();
  latest = null;
  post({ type: 'start', song: image, from, live: !songMode, serial: ++serial });
  if (comparing) sendCompare();
}

// The patch message of the edited patch: into its records in the playing
// song, or into the audition's channel.
function patchMessage(offset, bytes) {
  const where = songMode ? { programs: songPrograms[current] } : { channel: CHANNEL };
  return { type: 'patch', ...where, offset, bytes: Uint8Array.from(bytes) };
}

function sendEdit(where, index, bytes) {
  if (where === 'globals') {
    post({ type: 'globals', bytes: Uint8Array.from(bank.globals.slice(0, params.globals.length)) });
  } else if (songMode && !songPrograms[current]?.length) {
    // The song does not play the patch: it is heard after a restart.
    songRestart();
  } else if (!comparing) {
    post(patchMessage(index, bytes));
  }
}

let songTimer = 0;
function songRestart() {
  clearTimeout(songTimer);
  songTimer = setTimeout(restart, 300);
}

// A/B: the saved version of the patch in place of the edited one, or back.
function sendCompare() {
  const record = (comparing ? saved.patches[current] : patch())?.record;
  if (!record || record.length !== patch().record.length) {
    showStatus('The saved version has other modulation entries: it plays after a restart only.', true);
    return;
  }
  if (songMode && !songPrograms[current]?.length) return;
  post(patchMessage(0, record));
}

function workletMessage(m) {
  if (m.type === 'status' && m.serial === serial) {
    latest = m;
    if (m.costMs !== undefined) costMs = m.costMs;
  }
  else if (m.type === 'record') audio.records.shift()?.(m.bytes);
  else if (m.type === 'started' && !m.ok) showStatus(`The audition does not start: ${m.message}`, true);
}

function noteOn(id, key, velocity) {
  if (key < 0 || key > 127) return;
  if (held.has(id)) noteOff(id);
  openAudio();
  sustained.delete(key);
  held.set(id, key);
  post({ type: 'midi', bytes: Uint8Array.of(0x90 | CHANNEL, key, editor.exports.webEditVelocity(velocity)) });
}

function noteOff(id) {
  const key = held.get(id);
  if (key === undefined) return;
  held.delete(id);
  if (sustain) sustained.add(key);
  else post({ type: 'midi', bytes: Uint8Array.of(0x90 | CHANNEL, key, 0) });
}

// A MIDI input's message, on any channel, played on the edited channel:
// notes, controllers 1 to 7 as the engine reads them, the sustain pedal.
function midiIn(data) {
  const [status, a = 0, b = 0] = data;
  const kind = status & 0xf0;
  if (kind === 0x90 && b > 0) noteOn(`midi${a}`, a, b);
  else if (kind === 0x80 || kind === 0x90) noteOff(`midi${a}`);
  else if (kind === 0xb0 && a >= 1 && a <= 7) post({ type: 'midi', bytes: Uint8Array.of(0xb0 | CHANNEL, a, b) });
  else if (kind === 0xb0 && a === 64) {
    sustain = b >= 64;
    if (!sustain) {
      for (const key of sustained) post({ type: 'midi', bytes: Uint8Array.of(0x90 | CHANNEL, key, 0) });
      sustained.clear();
    }
  }
}

async function openMidi() {
  if (!navigator.requestMIDIAccess) {
    $('midi').textContent = 'No MIDI input in this browser.';
    return;
  }
  try {
    const access = await navigator.requestMIDIAccess();
    const listen = () => {
      const inputs = [...access.inputs.values()];
      for (const input of inputs) input.onmidimessage = (event) => midiIn(event.data);
      $('midi').textContent = inputs.length ? `MIDI: ${inputs.map((i) => i.name).join(', ')}` : 'No MIDI input connected.';
    };
    access.onstatechange = listen;
    listen();
  } catch {
    $('midi').textContent = 'MIDI input not allowed.';
  }
}

function onKey(event, down) {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.target.closest?.('select, input[type=number]')) return;
  if (down && (event.code === 'Minus' || event.code === 'Equal')) {
    octave = Math.max(0, Math.min(8, octave + (event.code === 'Minus' ? -1 : 1)));
    $('octave').value = octave;
    return;
  }
  const step = KEYS[event.code];
  if (step === undefined) return;
  event.preventDefault();
  if (!down) noteOff(event.code);
  else if (!event.repeat) noteOn(event.code, 12 * (octave + 1) + step, Number($('velocity').value));
}

// --- scope, level and what they say ------------------------------------------------

let quietSince = null;
let runawaysSeen = 0;
function draw() {
  requestAnimationFrame(draw);
  const canvas = $('scope');
  const ratio = devicePixelRatio || 1;
  const w = Math.round(canvas.clientWidth * ratio);
  const h = Math.round(canvas.clientHeight * ratio);
  if (canvas.width !== w || canvas.height !== h) Object.assign(canvas, { width: w, height: h });
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, w, h);
  const level = latest ? Math.max(latest.levels[2 * CHANNEL], latest.levels[2 * CHANNEL + 1]) : 0;
  // The meters' scale on the player page: 60 dB.
  const meter = level > 0 ? Math.min(1, Math.max(0, 1 + (20 * Math.log10(level)) / 60)) : 0;
  g.fillStyle = '#34353b';
  g.fillRect(w - 14 * ratio, 0, 14 * ratio, h);
  g.fillStyle = meter > 0.95 ? '#ff7a6b' : '#e0a040';
  g.fillRect(w - 14 * ratio, h * (1 - meter), 14 * ratio, h * meter);
  if (audio) {
    const samples = new Float32Array(audio.analyser.fftSize);
    audio.analyser.getFloatTimeDomainData(samples);
    // Scaled to the loudest sample shown (at least 1/16 of full scale), which
    // the corner tells.
    let peak = 0;
    for (const x of samples) peak = Math.max(peak, Math.abs(x));
    const scale = 1 / Math.max(peak, 1 / 16);
    g.fillStyle = '#8b8a86';
    g.font = `${11 * ratio}px system-ui`;
    g.fillText(peak > 0 ? `peak ${(20 * Math.log10(peak)).toFixed(1)} dBFS` : 'silence', 4 * ratio, 12 * ratio);
    g.strokeStyle = '#e8e6e1';
    g.lineWidth = ratio;
    g.beginPath();
    const span = w - 20 * ratio;
    for (let i = 0; i < samples.length; ++i) {
      const x = (i / (samples.length - 1)) * span;
      const y = h / 2 - Math.max(-1, Math.min(1, samples[i] * scale)) * (h / 2 - 2);
      if (i) g.lineTo(x, y);
      else g.moveTo(x, y);
    }
    g.stroke();
  }
  health(level);
}

function health(level) {
  const line = $('health');
  let text = '';
  if (latest && latest.runaways > runawaysSeen) {
    text = 'The patch ran away: the engine found non-finite or runaway values and cleared them. Lower a resonance, feedback or gain.';
  } else if (held.size > 0 && !songMode) {
    quietSince ??= performance.now();
    if (level > 1e-10) quietSince = performance.now();
    if (performance.now() - quietSince > 400) text = 'The patch makes no sound: check the oscillators\u2019 levels, the envelopes and the volume.';
  } else {
    quietSince = null;
  }
  if (latest && held.size === 0 && !text) runawaysSeen = latest.runaways;
  if (line.textContent !== text) line.textContent = text;
  if (costMs !== null) $('debug').textContent = `worklet ${(costMs * 1000).toFixed(0)} \u00b5s a 128-frame quantum`;
}

// --- test hooks ---------------------------------------------------------------------

// Renders `frames` frames of the audition of `image` (or of the bank as it
// stands) in an instance of the sound module, applying each event at its
// frame (a multiple of 128) the way the worklet does between quanta.
async function renderLive(events, frames, image = auditionImage()) {
  const wasm = instantiate(await modules.engine);
  const e = wasm.exports;
  wasm.put(image, e.webSongBuffer);
  if (!e.webStart(SAMPLE_RATE, 0)) throw new Error(wasm.string(e.webMessage()));
  const out = new Float32Array(2 * frames);
  const due = events.filter((event) => event.frame % 128 === 0).sort((a, b) => a.frame - b.frame);
  let next = 0;
  for (let f = 0; f < frames; f += 128) {
    for (; next < due.length && due[next].frame === f; ++next) applyLive(wasm, due[next]);
    const n = Math.min(128, frames - f);
    out.set(wasm.floats(e.webRender(n), 2 * n), 2 * f);
  }
  return out;
}

// The record channel 1 plays and the globals block of a song image, as the
// sound module reads them after its first quantum.
async function imageBytes(image) {
  const wasm = instantiate(await modules.engine);
  const e = wasm.exports;
  wasm.put(image, e.webSongBuffer);
  if (!e.webStart(SAMPLE_RATE, 0)) throw new Error(wasm.string(e.webMessage()));
  e.webRender(128);
  return { record: [...channelRecord(wasm, CHANNEL)], globals: [...wasm.bytes(e.webSongGlobals(), e.webSongGlobalsSize())] };
}

// The record the worklet's engine plays on the edited channel, or of
// program `program` of the playing song.
function liveRecord(program) {
  return new Promise((resolve) => {
    audio.records.push(resolve);
    audio.node.port.postMessage({ type: 'record', channel: CHANNEL, program });
  });
}

// --- start-up ---------------------------------------------------------------------

async function builtinBank() {
  const response = await fetch('song.bin');
  if (!response.ok) throw new Error(`song.bin: ${response.status} ${response.statusText}`);
  const image = new Uint8Array(await response.arrayBuffer());
  return image;
}

async function openFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const text = new TextDecoder().decode(bytes);
  if (bytes.length >= 4 && String.fromCharCode(...bytes.subarray(0, 4)) === 'MThd') {
    songScore = { name: file.name, midi: bytes };
    showStatus(`${file.name}: "Play the song" plays this score with the edited bank.`);
    return;
  }
  const isText = !text.includes('\u0000');
  openBank(isText ? text : bytes, file.name);
}

const ready = (async () => {
  editor = instantiate(await modules.editor);
  params = JSON.parse(editor.string(editor.exports.webParamList()));
  buildControls();
  if (recover()) return;
  openBank(null, 'the starter bank');
})();

window.pianolaEdit = {
  ready,
  params: () => params,
  bank: () => structuredClone(bank),
  select: (i) => {
    current = i;
    showPatch();
    restart();
  },
  save,
  bankText,
  auditionImage,
  auditionScore,
  songImage: () => compile(songScore.midi),
  renderLive,
  liveRecord,
  imageBytes,
  midiIn,
  sent,
  status: () => ({ latest, costMs, health: $('health').textContent, undo: undos.length, redo: redos.length, current, songMode, songPrograms }),
  openAudio,
};

$('starter').addEventListener('click', () => openBank(null, 'the starter bank'));
$('builtin').addEventListener('click', async () => {
  try {
    const image = await builtinBank();
    openBank(image, "the built-in song's bank");
  } catch (error) {
    showStatus(error.message, true);
  }
});
$('open').addEventListener('click', () => $('files').click());
$('files').addEventListener('change', (event) => {
  const file = event.target.files[0];
  if (file) openFile(file).catch((error) => showStatus(error.message, true));
  event.target.value = '';
});
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
  event.preventDefault();
  for (const file of event.dataTransfer.files) openFile(file).catch((error) => showStatus(error.message, true));
});
$('program').addEventListener('change', () => {
  current = Number($('program').value);
  comparing = false;
  showPatch();
  restart();
  store();
});
$('copy').addEventListener('click', () => copyPatch(Number($('copy-to').value)));
$('undo').addEventListener('click', () => undoRedo(undos, redos, 'before'));
$('redo').addEventListener('click', () => undoRedo(redos, undos, 'after'));
$('compare').addEventListener('click', () => {
  comparing = !comparing;
  sendCompare();
  showPatch();
  showStatus(comparing ? 'Hearing the saved version of the patch.' : 'Hearing the edited patch.');
});
$('save').addEventListener('click', save);
$('sound').addEventListener('click', openAudio);
$('octave').addEventListener('change', () => (octave = Math.max(0, Math.min(8, Number($('octave').value) || 0))));
$('song-mode').addEventListener('click', async () => {
  songScore ??= await songOf(await builtinBank());
  songMode = !songMode;
  $('song-mode').setAttribute('aria-pressed', String(songMode));
  await openAudio();
  restart();
});
document.addEventListener('keydown', (event) => {
  if ((event.ctrlKey || event.metaKey) && event.code === 'KeyZ') {
    event.preventDefault();
    if (event.shiftKey) undoRedo(redos, undos, 'after');
    else undoRedo(undos, redos, 'before');
    return;
  }
  onKey(event, true);
});
document.addEventListener('keyup', (event) => onKey(event, false));
ready.catch((error) => showStatus(error.message, true));
openMidi();
requestAnimationFrame(draw);

// The score of a song image, through the decompiler.
async function songOf(image) {
  put(image);
  const e = editor.exports;
  if (!e.webEditScore()) throw new Error(editor.string(e.webEditText()).trim());
  return { name: 'the built-in song', midi: editor.bytes(e.webEditScoreData(), e.webEditScoreSize()).slice() };
}
