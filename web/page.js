// The page: the credit box that starts and ends the song, the player's
// controls (play, pause and resume, the position, volume and loop), the bar
// and beat from the player's beat table, the channel meters, dropped songs,
// and the offline render (window.pianola).
import { instantiate } from './wasm.js';

const CAPTION = 'vesk / drovenhalt - used q7/zu';
const TEXT = 'vesk / drovenhalt - used q7/zu ';
const SAMPLE_RATE = 44100; // the program's rate
const FADE_MS = 1000; // the program's fade when its box is dismissed
const RENDER_CHUNK = 4096;
const CHANNELS = 16;
const STEPS_PER_BEAT = 8; // beat-table steps are eighths of a quarter note
const ROLL_SECONDS = 8; // the piano roll's width in song time
const ROLL_BEFORE = 0.25; // the share of it before the playing position

// One colour per channel, for its meter and its notes: 16 hues, spread so
// that neighbouring channels differ, at saturation 0.7 and lightness 0.58.
const CHANNEL_COLOURS = Array.from({ length: 16 }, (_, ch) => {
  const hue = ((ch * 7) % 16) * 22.5;
  const [saturation, lightness] = [0.7, 0.58];
  const a = saturation * Math.min(lightness, 1 - lightness);
  const part = (n) => {
    const k = (n + hue / 30) % 12;
    const v = lightness - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return Math.round(v * 255)
      .toString(16)
      .padStart(2, '0');
  };
  return `#${part(0)}${part(8)}${part(4)}`;
});

const $ = (id) => document.getElementById(id);
const button = $('ok');
const playButton = $('playpause');
const seekBar = $('seek');
const volumeBar = $('volume');
const loopBox = $('loop');
const canvas = $('meters');
const roll = $('roll');
const statusLine = $('status');
const debugLine = $('debug');

// --- the song and what the player tells about it ---------------------------

const modules = {
  engine: fetchModule('pianola.wasm'),
  compiler: null, // compiled when the first MIDI file comes
};

async function fetchModule(path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${path}: ${response.status} ${response.statusText}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

// Opens an image in a fresh engine instance: either it is rejected with the
// player's reason, or we learn its beat table, where playback starts, its
// length to the last event and its notes.
function describeSong(module, name, image) {
  const wasm = instantiate(module);
  const e = wasm.exports;
  wasm.put(image, e.webSongBuffer);
  if (e.webStart(SAMPLE_RATE, 0) !== 1) throw new Error(`${name}: ${wasm.string(e.webMessage())}`);
  const count = e.webBeatTable();
  const words = wasm.words(e.webBeatEntries(), 2 * count).slice();
  const times = new Float64Array(count);
  const positions = new Uint32Array(count);
  for (let j = 0; j < count; ++j) {
    times[j] = words[2 * j];
    positions[j] = words[2 * j + 1];
  }
  // Frame 0 of playback is the song's earliest event, not tick 0.
  const step = Math.floor((e.webFirstEventTick() * STEPS_PER_BEAT) / e.webTimeDivision());
  const startMs = count === 0 ? 0 : times[Math.min(step, count - 1)];
  const frames = e.webScanSong();
  const notes = wasm.words(e.webNotes(), 3 * e.webNoteCount()).slice();
  return { name, image, times, positions, startMs, seconds: frames / SAMPLE_RATE, notes };
}

// m:ss
function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The bar and beat (from 1) and the step within the beat at a time of the
// song (milliseconds since tick 0): the last beat-table entry not after it.
function positionAt(song, ms) {
  const { times, positions } = song;
  if (times.length === 0 || ms < 0) return null;
  let lo = 0;
  let hi = times.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (times[mid] <= ms) lo = mid;
    else hi = mid - 1;
  }
  const p = positions[lo];
  const step = (p >>> 8) & 0xff;
  return { bar: (p >>> 16) + 1, beat: Math.floor(step / STEPS_PER_BEAT) + 1, step, stepsPerBar: p & 0xff };
}

// --- playback in the audio worklet ------------------------------------------

// idle (never played), starting, playing, ended (the tails still sound),
// paused, fading, stopped, finished (the song and its tail are over).
let state = 'idle';
let song = null;
let audio = null; // { context, node, gain, analyser }
let statuses = []; // worklet statuses not yet shown, oldest first
let shown = null; // the status on screen
let costMs = null; // the worklet's mean cost per quantum over the last second
let songCostMs = null; // and since the song started
let serial = 0; // numbers the starts, so statuses of an earlier one are dropped
let fadeFrames = null; // length of the last fade, in frames
let startFrame = 0; // where the current start began, shown until its statuses come
let seekDragging = false; // the seek bar is held: the page leaves it alone
let captures = []; // resolvers of pianola.capture, for the next start
let loops = 0; // restarts of the song by loop

async function openAudio() {
  const context = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'playback' });
  await context.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(context, 'pianola', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { module: await modules.engine },
  });
  const gain = new GainNode(context, { gain: volume() });
  const analyser = new AnalyserNode(context, { fftSize: 2048 });
  node.connect(gain).connect(analyser).connect(context.destination);
  node.port.onmessage = (event) => workletMessage(event.data);
  node.port.postMessage({ type: 'loop', loop: loopBox.checked });
  return { context, node, gain, analyser };
}

const volume = () => Number(volumeBar.value) / 100;

// Starts the song at `from` milliseconds of playback (0: its earliest event).
async function play(from = 0) {
  setState('starting');
  try {
    audio ??= await openAudio();
    await audio.context.resume();
  } catch (error) {
    showStatus(`No audio: ${error.message}`, true);
    setState('stopped');
    return;
  }
  begin(from, { song: song.image });
}

// A start of the worklet's song at `from` ms; its statuses replace the
// earlier ones.
function begin(from, message) {
  statuses = [];
  shown = null;
  fadeFrames = null;
  songCostMs = null;
  startFrame = Math.floor((from * SAMPLE_RATE) / 1000);
  const capture = captures.length > 0 ? Math.max(...captures.map((c) => c.frames)) : 0;
  audio.node.port.postMessage({ type: 'start', from, serial: ++serial, capture, ...message });
}

// Moves the song to `seconds` from its start: while it plays or is paused
// it goes on from there, otherwise it starts there.
function seek(seconds) {
  const from = Math.round(Math.min(Math.max(0, seconds), song.seconds) * 1000);
  if (audio && (state === 'playing' || state === 'ended' || state === 'paused')) {
    audio.context.resume();
    begin(from, { paused: state === 'paused' });
    if (state === 'ended') setState('playing');
    pausedFrom = 'playing'; // a paused song resumes from the new position
  } else {
    play(from);
  }
}

// Play, pause, resume, or play again once finished.
function togglePause() {
  if (state === 'playing' || state === 'ended') {
    audio.node.port.postMessage({ type: 'pause', paused: true });
    pausedFrom = state;
    setState('paused');
  } else if (state === 'paused') {
    audio.node.port.postMessage({ type: 'pause', paused: false });
    setState(pausedFrom);
  } else if (state === 'idle' || state === 'stopped' || state === 'finished') {
    if (state === 'finished') showStatus('');
    play(state === 'finished' ? 0 : Math.round(Number(seekBar.value) * 1000));
  }
}
let pausedFrom = 'playing';

function fadeOut() {
  setState('fading');
  audio.node.port.postMessage({ type: 'stop', fade: FADE_MS });
}

// Lets the last quanta play out, then stops the audio context.
function suspendSoon() {
  setTimeout(() => {
    if (state === 'stopped' || state === 'finished') audio.context.suspend();
  }, 500);
}

function workletMessage(m) {
  if (m.type === 'captured') {
    const frames = m.samples.length / 2;
    for (const c of captures.filter((c) => c.frames <= frames)) c.resolve(m.samples.subarray(0, 2 * c.frames));
    captures = captures.filter((c) => c.frames > frames);
    return;
  }
  if (m.serial !== serial) return;
  if (m.type === 'started') {
    if (!m.ok) {
      showStatus(m.message, true);
      setState('stopped');
    } else if (state === 'starting') {
      setState('playing');
    }
    return;
  }
  if (m.type === 'looped') {
    ++loops;
    statuses = [];
    startFrame = 0;
    if (state === 'ended') setState('playing');
    return;
  }
  if (m.costMs !== undefined) costMs = m.costMs;
  if (m.songCostMs !== undefined) songCostMs = m.songCostMs;
  if (m.fadeFrames !== undefined) fadeFrames = m.fadeFrames;
  statuses.push(m);
  if (statuses.length > 512) statuses.shift();
  if (state === 'playing' && m.state === 1) setState('ended');
  if ((state === 'playing' || state === 'ended') && m.finished) {
    setState('finished');
    showStatus(`Finished: ${song.name}.`);
    suspendSoon();
  } else if ((state === 'fading' || state === 'playing' || state === 'ended') && m.state === 0) {
    // The last quanta of the fade have been delivered; let them play out.
    setState('stopped');
    suspendSoon();
  }
}

function setState(next) {
  state = next;
  const labels = { idle: 'Play', starting: 'Play', playing: 'OK', ended: 'OK', paused: 'OK', fading: 'OK', stopped: 'Play', finished: 'Play' };
  button.textContent = labels[next];
  button.disabled = next === 'starting' || next === 'fading' || song === null;
  const controls = { playing: 'Pause', ended: 'Pause', paused: 'Resume', finished: 'Play again' };
  playButton.textContent = controls[next] ?? 'Play';
  playButton.disabled = button.disabled;
  seekBar.disabled = song === null || next === 'fading';
  document.body.dataset.state = next;
}

// OK (or Return) ends the song with the program's fade (a paused song at
// once); before that, and after it, the same button starts it.
function press() {
  if (button.disabled) return;
  if (state === 'playing' || state === 'ended') fadeOut();
  else if (state === 'paused') {
    audio.node.port.postMessage({ type: 'stop', fade: 0 });
    setState('stopped');
    suspendSoon();
  } else play();
}

// --- drawing, once per display frame ------------------------------------------

function outputTime() {
  const { context } = audio;
  const stamp = context.getOutputTimestamp?.();
  if (stamp && stamp.contextTime > 0) return stamp.contextTime;
  return context.currentTime - (context.outputLatency || context.baseLatency || 0);
}

// The status of the audio now leaving the speakers: the last one whose
// quantum has started playing.
function currentStatus() {
  if (!audio) return null;
  const now = outputTime();
  while (statuses.length > 0 && statuses[0].time <= now) shown = statuses.shift();
  return shown;
}

// The song's frame now leaving the speakers, between statuses too.
function playingFrame(s) {
  if (s === null) return startFrame;
  if (s.state === 0 || s.paused || s.finished || state === 'paused') return s.frame;
  return s.frame + Math.max(0, (outputTime() - s.time) * audio.context.sampleRate);
}

function drawControls(s) {
  if (!song) return;
  const total = song.seconds;
  let seconds = 0;
  if (state === 'finished') seconds = total;
  else if (state !== 'idle' && audio) seconds = Math.min(total, playingFrame(s) / audio.context.sampleRate);
  if (seekBar.max !== String(total)) seekBar.max = String(total);
  if (!seekDragging) {
    seekBar.value = String(seconds);
    $('elapsed').textContent = clock(seconds);
  }
  $('total').textContent = clock(total);
  seekBar.setAttribute('aria-valuetext', `${clock(Number(seekBar.value))} of ${clock(total)}`);
}

function draw() {
  const s = currentStatus();
  const active = s !== null && state !== 'idle' && state !== 'starting';
  let where = null;
  if (active && s.state !== 0 && song) {
    where = positionAt(song, song.startMs + (playingFrame(s) * 1000) / audio.context.sampleRate);
  }
  drawControls(active ? s : null);
  $('bar').textContent = where ? where.bar : '–';
  $('beat').textContent = where ? where.beat : '–';
  drawMeters(active && s.state !== 0 ? s.levels : null, where);
  drawRoll(s === null || state === 'idle' ? Number(seekBar.value) : playingFrame(s) / SAMPLE_RATE);
  describeLevels(active && s.state !== 0 ? s.levels : null);
  if (costMs !== null && audio) {
    const budget = (128 * 1000) / audio.context.sampleRate;
    const latency = ((audio.context.baseLatency || 0) + (audio.context.outputLatency || 0)) * 1000;
    const mean = songCostMs === null ? '' : ` · ${(songCostMs * 1000).toFixed(0)} µs since the start`;
    debugLine.textContent =
      `worklet ${(costMs * 1000).toFixed(0)} µs per 128-frame quantum of ${(budget * 1000).toFixed(0)} µs` +
      ` (${(budget / costMs).toFixed(1)}× real time)${mean} · ${audio.context.sampleRate} Hz · latency ${latency.toFixed(0)} ms`;
  }
  requestAnimationFrame(draw);
}

// The meters as text for assistive technology, twice a second: one item
// per channel with its louder side in decibels.
let levelsTextAt = 0;
function describeLevels(levels) {
  const now = performance.now();
  if (now - levelsTextAt < 500) return;
  levelsTextAt = now;
  const list = $('levels');
  if (list.children.length !== CHANNELS)
    list.replaceChildren(...Array.from({ length: CHANNELS }, () => document.createElement('li')));
  for (let ch = 0; ch < CHANNELS; ++ch) {
    const level = levels ? Math.max(levels[2 * ch], levels[2 * ch + 1]) : 0;
    const db = level > 0 ? 20 * Math.log10(level) : -Infinity;
    const text = `channel ${ch + 1}: ${db > -60 ? `${Math.round(db)} dB` : 'silent'}`;
    if (list.children[ch].textContent !== text) list.children[ch].textContent = text;
  }
}

// Level in decibels to the meter's height fraction, -60 dB to 0 dB.
const meterFraction = (level) => (level > 0 ? Math.min(1, Math.max(0, 1 + (20 * Math.log10(level)) / 60)) : 0);

function drawMeters(levels, where) {
  const { g, w, h } = canvasContext(canvas);
  g.clearRect(0, 0, w, h);

  // The bar's steps along the top, the current one lit.
  const top = 14;
  if (where) {
    const beats = Math.max(1, Math.ceil(where.stepsPerBar / STEPS_PER_BEAT));
    const cell = w / beats;
    for (let b = 0; b < beats; ++b) {
      g.fillStyle = b + 1 === where.beat ? '#e0a040' : '#2a2b30';
      g.fillRect(b * cell + 2, 0, cell - 4, 6);
    }
  }

  const labelHeight = 18;
  const meterHeight = h - top - labelHeight;
  const slot = w / CHANNELS;
  g.font = '11px system-ui, sans-serif';
  g.textAlign = 'center';
  for (let ch = 0; ch < CHANNELS; ++ch) {
    const x = ch * slot;
    const barWidth = (slot - 6) / 2;
    for (let side = 0; side < 2; ++side) {
      const bx = x + 3 + side * barWidth;
      g.fillStyle = '#1c1d21';
      g.fillRect(bx, top, barWidth - 1, meterHeight);
      const f = levels ? meterFraction(levels[2 * ch + side]) : 0;
      g.fillStyle = CHANNEL_COLOURS[ch];
      g.fillRect(bx, top + meterHeight * (1 - f), barWidth - 1, meterHeight * f);
    }
    g.fillStyle = '#8b8a86';
    g.fillText(String(ch + 1), x + slot / 2, h - 4);
  }
  // -12 dB, -24 dB, ... guides.
  g.fillStyle = '#ffffff14';
  for (let db = -12; db > -60; db -= 12) g.fillRect(0, top + meterHeight * (-db / 60), w, 1);
}

// A canvas sized to its box at the display's resolution, drawn in CSS pixels.
function canvasContext(c) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(c.clientWidth * ratio);
  const height = Math.round(c.clientHeight * ratio);
  if (c.width !== width || c.height !== height) {
    c.width = width;
    c.height = height;
  }
  const g = c.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { g, w: c.clientWidth, h: c.clientHeight };
}

// The piano roll: the notes of ROLL_SECONDS around the position (in
// seconds), a row per key from the song's lowest to its highest, in their
// channel's colour, the position as a line.
let rollCostMs = 0; // mean time to draw it, over the last frames
function drawRoll(position) {
  const started = performance.now();
  const { g, w, h } = canvasContext(roll);
  g.clearRect(0, 0, w, h);
  if (!song) return;
  const view = rollView(song);
  const from = position - ROLL_BEFORE * ROLL_SECONDS;
  const perSecond = w / ROLL_SECONDS;
  const row = h / (view.high - view.low + 1);
  const notes = song.notes;
  // The first note that may still sound at the left edge.
  let lo = 0;
  let hi = view.count;
  const earliest = (from - view.longest) * SAMPLE_RATE;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (notes[3 * mid] < earliest) lo = mid + 1;
    else hi = mid;
  }
  const last = (from + ROLL_SECONDS) * SAMPLE_RATE;
  for (let i = lo; i < view.count && notes[3 * i] <= last; ++i) {
    const start = notes[3 * i] / SAMPLE_RATE;
    const end = notes[3 * i + 1] / SAMPLE_RATE;
    if (end < from) continue;
    const word = notes[3 * i + 2];
    const key = (word >> 8) & 0x7f;
    g.fillStyle = CHANNEL_COLOURS[word >> 16];
    const x = (start - from) * perSecond;
    g.fillRect(x, h - (key - view.low + 1) * row, Math.max(2, (end - start) * perSecond - 1), Math.max(1, row - 1));
  }
  g.fillStyle = '#ffffff';
  g.fillRect(Math.round(ROLL_BEFORE * w), 0, 1, h);
  rollCostMs = 0.95 * rollCostMs + 0.05 * (performance.now() - started);
}

// The song's key range and longest note, worked out once per song.
function rollView(s) {
  if (s.rollView) return s.rollView;
  const count = s.notes.length / 3;
  let low = 127;
  let high = 0;
  let longest = 0;
  for (let i = 0; i < count; ++i) {
    const key = (s.notes[3 * i + 2] >> 8) & 0x7f;
    low = Math.min(low, key);
    high = Math.max(high, key);
    longest = Math.max(longest, (s.notes[3 * i + 1] - s.notes[3 * i]) / SAMPLE_RATE);
  }
  if (low > high) [low, high] = [60, 72];
  s.rollView = { count, low: Math.max(0, low - 2), high: Math.min(127, high + 2), longest };
  return s.rollView;
}

// A click on the roll goes to the time under the pointer.
function rollClick(event) {
  if (!song || seekBar.disabled) return;
  const box = roll.getBoundingClientRect();
  const s = currentStatus();
  const position = s === null || state === 'idle' ? Number(seekBar.value) : playingFrame(s) / SAMPLE_RATE;
  seek(position + ((event.clientX - box.left) / box.width - ROLL_BEFORE) * ROLL_SECONDS);
}

// --- opened and dropped files ----------------------------------------------

// The score and the bank that wait for each other. A score stays until a
// compile of it succeeds.
const pending = { midi: null, bank: null };

function showStatus(text, error = false) {
  statusLine.textContent = text;
  statusLine.classList.toggle('error', error);
}

const isMidi = (bytes) => bytes.length >= 4 && String.fromCharCode(...bytes.subarray(0, 4)) === 'MThd';

// A song image has no magic number: its header must give a time division
// and a list of tempo changes that fits in the file.
function isSongImage(bytes) {
  if (bytes.length < 12) return false;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const division = view.getUint32(0, true);
  const changes = view.getUint32(8, true);
  return division >= 1 && division <= 0xffff && 12 + 10 * changes <= bytes.length;
}

// The compiler's instance with the bank's text (and name) in it.
async function compilerWith(bank) {
  modules.compiler ??= fetchModule('pianola-songc.wasm');
  const wasm = instantiate(await modules.compiler);
  const e = wasm.exports;
  if (bank) {
    wasm.put(bank.bytes, e.webBankBuffer);
    wasm.put(new TextEncoder().encode(bank.name), (size) => e.webNameBuffer(1, size));
  }
  return wasm;
}

// Compiles a MIDI file with its bank, or with the General MIDI starter bank
// when `bank` is null.
async function compileSong(midi, bank) {
  const wasm = await compilerWith(bank);
  const e = wasm.exports;
  wasm.put(midi.bytes, e.webMidiBuffer);
  wasm.put(new TextEncoder().encode(midi.name), (size) => e.webNameBuffer(0, size));
  const ok = e.webCompile(bank ? 0 : 1) === 1;
  const messages = wasm.string(e.webMessages()).trim();
  if (!ok) throw new Error(messages || `${midi.name}: the song could not be compiled`);
  return { image: wasm.bytes(e.webImage(), e.webImageSize()).slice(), messages };
}

// What a file is, by its content: 'midi', 'image', 'bank' (a .toml file,
// or any that is TOML), or null.
async function kindOf(file) {
  if (isMidi(file.bytes)) return 'midi';
  if (/\.toml$/i.test(file.name)) return 'bank';
  if (isSongImage(file.bytes)) return 'image';
  return (await compilerWith(file)).exports.webIsToml() === 1 ? 'bank' : null;
}

// Opens files ({ name, bytes }): a song image plays as it is, a MIDI file
// with the bank that comes with it or before it, or alone with the starter
// bank until its own comes.
async function openItems(files) {
  let image = null;
  let name = null;
  const wrong = [];
  for (const file of files) {
    const kind = await kindOf(file);
    if (kind === 'midi') pending.midi = file;
    else if (kind === 'bank') pending.bank = file;
    else if (kind === 'image') {
      image = file.bytes;
      name = file.name;
      pending.midi = null; // a bank dropped later waits for a score of its own
    } else wrong.push(`${file.name} is not a song image, MIDI file or patch bank`);
  }
  let notes = wrong.join('\n');
  const note = (text) => (notes = [text, notes].filter(Boolean).join('\n'));
  if (image === null) {
    const { midi, bank } = pending;
    if (midi && bank) {
      pending.bank = null; // a bank that fails is not tried again
      const compiled = await compileSong(midi, bank);
      pending.midi = null;
      image = compiled.image;
      name = `${midi.name} with ${bank.name}`;
      note(compiled.messages);
    } else if (midi) {
      // Alone, a score plays with the starter bank; its own bank may follow.
      const compiled = await compileSong(midi, null);
      image = compiled.image;
      name = `${midi.name} with the GM starter bank`;
      note([compiled.messages, `Open or drop its bank (.toml) to play ${midi.name} with that instead.`].filter(Boolean).join('\n'));
    } else if (bank) {
      note(`${bank.name}: now open or drop a MIDI file to play with it.`);
    }
  }
  if (image === null) {
    showStatus(notes, wrong.length > 0);
    return;
  }
  song = describeSong(await modules.engine, name, image);
  $('song').textContent = `Song: ${name}`;
  showStatus(notes, wrong.length > 0);
  if (audio && state !== 'idle') play();
  else setState(state);
}

async function openFiles(files) {
  if (files.length === 0) return;
  const read = await Promise.all(files.map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })));
  await openItems(read);
}

function onDrop(event) {
  event.preventDefault();
  document.body.classList.remove('dragging');
  openFiles([...(event.dataTransfer?.files ?? [])]).catch((error) => showStatus(error.message, true));
}

// The files that ?song=URL names (more than one: ?song=a.mid&song=a.toml),
// from this site only.
async function openUrls(urls) {
  const files = [];
  for (const given of urls) {
    const url = new URL(given, location.href);
    if (url.origin !== location.origin) throw new Error(`${given}: only files of this site can be opened`);
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${given}: ${response.status} ${response.statusText}`);
    const name = decodeURIComponent(url.pathname.split('/').pop() || given);
    files.push({ name, bytes: new Uint8Array(await response.arrayBuffer()) });
  }
  await openItems(files);
}

// --- the offline render ---------------------------------------------------------

// Renders `seconds` of the current song at `rate` Hz from its start, in a
// fresh engine instance, the way `pianola-tool render --format float --seed 1`
// does: the interleaved float samples, left then right per frame.
async function renderOffline(seconds, rate) {
  await ready;
  const wasm = instantiate(await modules.engine);
  const e = wasm.exports;
  wasm.put(song.image, e.webSongBuffer);
  if (e.webStart(rate, 0) !== 1) throw new Error(wasm.string(e.webMessage()));
  e.webSetMeters(0);
  const frames = Math.round(seconds * rate);
  const out = new Float32Array(2 * frames);
  for (let done = 0; done < frames; ) {
    const n = Math.min(RENDER_CHUNK, frames - done);
    out.set(wasm.floats(e.webRender(n), 2 * n), 2 * done);
    done += n;
  }
  return out;
}

// --- Save as WAV -------------------------------------------------------------------

// Renders the whole song in a worker, as `pianola-tool render` writes it, and
// offers the file.
let saving = null;
async function saveWav() {
  if (saving || !song) return;
  const format = $('wav-format').value;
  const progress = $('save-progress');
  const link = $('wav-link');
  const base = song.name.replace(/\.[^.]*$/, '').replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'song';
  const file = `${base}${format === 'float' ? '-float' : ''}.wav`;
  $('save').disabled = true;
  progress.hidden = false;
  progress.value = 0;
  link.hidden = true;
  showStatus(`Rendering ${file}…`);
  const worker = new Worker('wav_worker.js', { type: 'module' });
  saving = new Promise((resolve) => {
    worker.onmessage = ({ data: m }) => {
      if (m.type === 'progress') {
        progress.value = m.fraction;
        return;
      }
      worker.terminate();
      if (m.type === 'done') {
        if (link.href) URL.revokeObjectURL(link.href);
        link.href = URL.createObjectURL(m.blob);
        link.download = file;
        link.textContent = `Download ${file}`;
        link.hidden = false;
        showStatus(`${file}: ${clock(m.frames / SAMPLE_RATE)}, ${(m.blob.size / 1e6).toFixed(1)} MB.`);
        link.click();
      } else {
        showStatus(`${file}: ${m.message}`, true);
      }
      resolve();
    };
  });
  worker.postMessage({
    module: await modules.engine,
    song: song.image,
    rate: SAMPLE_RATE,
    format,
    estimate: song.seconds * SAMPLE_RATE,
  });
  await saving;
  saving = null;
  progress.hidden = true;
  $('save').disabled = false;
}

// What the page shows, for scripts and tests.
function status() {
  const s = currentStatus();
  let where = null;
  if (s && song) where = positionAt(song, song.startMs + (s.frame * 1000) / audio.context.sampleRate);
  let output = 0;
  if (audio) {
    const samples = new Float32Array(audio.analyser.fftSize);
    audio.analyser.getFloatTimeDomainData(samples);
    for (const x of samples) output = Math.max(output, Math.abs(x));
  }
  return {
    state,
    song: song?.name ?? null,
    frame: s?.frame ?? 0,
    bar: where?.bar ?? 0,
    beat: where?.beat ?? 0,
    step: where?.step ?? 0,
    playState: s?.state ?? 0,
    fadeGain: s?.fadeGain ?? 1,
    workletPeak: s?.peak ?? 0,
    levels: s ? [...s.levels] : [],
    outputPeak: output,
    fadeFrames,
    costMs,
    songCostMs,
    seconds: s ? s.frame / audio.context.sampleRate : 0,
    total: song?.seconds ?? 0,
    volume: audio ? audio.gain.gain.value : volume(),
    loop: loopBox.checked,
    loops,
    suspended: audio ? audio.context.state === 'suspended' : true,
    contextTime: audio ? audio.context.currentTime : 0,
    rollCostMs,
  };
}

// The interleaved float samples of the song's next `frames` frames that the
// worklet renders from the next start (play or seek) on, pauses left out.
function capture(frames) {
  return new Promise((resolve) => captures.push({ frames, resolve }));
}

// --- start-up --------------------------------------------------------------------

const ready = (async () => {
  const response = await fetch('song.bin');
  if (!response.ok) throw new Error(`song.bin: ${response.status} ${response.statusText}`);
  song = describeSong(await modules.engine, 'the built-in song', new Uint8Array(await response.arrayBuffer()));
  $('song').textContent = `Song: ${song.name}`;
  setState('idle');
  $('save').disabled = false;
  button.focus();
})();

window.pianola = {
  ready,
  renderOffline,
  status,
  seek,
  capture,
  colours: CHANNEL_COLOURS,
  songImage: () => song?.image.slice() ?? null,
};

$('caption').textContent = CAPTION;
$('text').textContent = TEXT;
button.addEventListener('click', press);
// Return answers the credit box, unless another control has the focus.
document.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter' || event.repeat) return;
  if (event.target !== button && event.target.closest?.('button, input, select, a')) return;
  event.preventDefault(); // not also a click of the focused button
  press();
});
playButton.addEventListener('click', togglePause);
roll.addEventListener('click', rollClick);
$('save').addEventListener('click', saveWav);
seekBar.addEventListener('input', () => {
  seekDragging = true;
  $('elapsed').textContent = clock(Number(seekBar.value));
});
seekBar.addEventListener('change', () => {
  seekDragging = false;
  seek(Number(seekBar.value));
});
volumeBar.addEventListener('input', () => {
  volumeBar.setAttribute('aria-valuetext', `${volumeBar.value} %`);
  if (audio) audio.gain.gain.value = volume();
});
loopBox.addEventListener('change', () => audio?.node.port.postMessage({ type: 'loop', loop: loopBox.checked }));
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('dragging');
});
document.addEventListener('drop', onDrop);
$('open').addEventListener('click', () => $('files').click());
$('files').addEventListener('change', (event) => {
  openFiles([...event.target.files])
    .catch((error) => showStatus(error.message, true))
    .finally(() => (event.target.value = ''));
});
ready
  .then(() => {
    const urls = new URLSearchParams(location.search).getAll('song');
    return urls.length > 0 ? openUrls(urls) : null;
  })
  .catch((error) => showStatus(error.message, true));
requestAnimationFrame(draw);
