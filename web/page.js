// The page: the credit box that starts and ends the song, the bar and beat
// from the player's beat table, the channel meters, dropped songs, and the
// offline render (window.pianola).
import { instantiate } from './wasm.js';

const CAPTION = 'vesk / drovenhalt - used q7/zu';
const TEXT = 'vesk / drovenhalt - used q7/zu ';
const SAMPLE_RATE = 44100; // the program's rate
const FADE_MS = 1000; // the program's fade when its box is dismissed
const RENDER_CHUNK = 4096;
const CHANNELS = 16;
const STEPS_PER_BEAT = 8; // beat-table steps are eighths of a quarter note

const $ = (id) => document.getElementById(id);
const button = $('ok');
const canvas = $('meters');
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
// player's reason, or we learn its beat table and where playback starts.
function describeSong(module, name, image) {
  const wasm = instantiate(module);
  const e = wasm.exports;
  wasm.put(image, e.webSongBuffer);
  if (e.webStart(SAMPLE_RATE) !== 1) throw new Error(`${name}: ${wasm.string(e.webMessage())}`);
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
  return { name, image, times, positions, startMs };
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
// fading, stopped.
let state = 'idle';
let song = null;
let audio = null; // { context, node, analyser }
let statuses = []; // worklet statuses not yet shown, oldest first
let shown = null; // the status on screen
let costMs = null; // the worklet's mean cost per quantum over the last second
let songCostMs = null; // and since the song started
let serial = 0; // numbers the starts, so statuses of an earlier one are dropped
let fadeFrames = null; // length of the last fade, in frames

async function openAudio() {
  const context = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'playback' });
  await context.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(context, 'pianola', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { module: await modules.engine },
  });
  const analyser = new AnalyserNode(context, { fftSize: 2048 });
  node.connect(analyser).connect(context.destination);
  node.port.onmessage = (event) => workletMessage(event.data);
  return { context, node, analyser };
}

async function play() {
  setState('starting');
  try {
    audio ??= await openAudio();
    await audio.context.resume();
  } catch (error) {
    showStatus(`No audio: ${error.message}`, true);
    setState('stopped');
    return;
  }
  statuses = [];
  shown = null;
  fadeFrames = null;
  songCostMs = null;
  audio.node.port.postMessage({ type: 'start', song: song.image, serial: ++serial });
}

function fadeOut() {
  setState('fading');
  audio.node.port.postMessage({ type: 'stop', fade: FADE_MS });
}

function workletMessage(m) {
  if (m.type === 'started') {
    if (!m.ok) {
      showStatus(m.message, true);
      setState('stopped');
    } else {
      setState('playing');
    }
    return;
  }
  if (m.costMs !== undefined) costMs = m.costMs;
  if (m.serial !== serial) return;
  if (m.songCostMs !== undefined) songCostMs = m.songCostMs;
  if (m.fadeFrames !== undefined) fadeFrames = m.fadeFrames;
  statuses.push(m);
  if (statuses.length > 512) statuses.shift();
  if (state === 'playing' && m.state === 1) setState('ended');
  if ((state === 'fading' || state === 'playing' || state === 'ended') && m.state === 0) {
    setState('stopped');
    // The last quanta of the fade have been delivered; let them play out.
    setTimeout(() => {
      if (state === 'stopped') audio.context.suspend();
    }, 500);
  }
}

function setState(next) {
  state = next;
  const labels = { idle: 'Play', starting: 'Play', playing: 'OK', ended: 'OK', fading: 'OK', stopped: 'Play' };
  button.textContent = labels[next];
  button.disabled = next === 'starting' || next === 'fading' || song === null;
  document.body.dataset.state = next;
}

// OK (or Return) ends the song with the program's fade; before that, and
// after it, the same button starts it.
function press() {
  if (button.disabled) return;
  if (state === 'playing' || state === 'ended') fadeOut();
  else play();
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

function draw() {
  const s = currentStatus();
  const active = s !== null && state !== 'idle' && state !== 'starting';
  let where = null;
  if (active && s.state !== 0 && song) {
    const frame = s.frame + Math.max(0, (outputTime() - s.time) * audio.context.sampleRate);
    where = positionAt(song, song.startMs + (frame * 1000) / audio.context.sampleRate);
  }
  $('bar').textContent = where ? where.bar : '–';
  $('beat').textContent = where ? where.beat : '–';
  drawMeters(active && s.state !== 0 ? s.levels : null, where);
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

// Level in decibels to the meter's height fraction, -60 dB to 0 dB.
const meterFraction = (level) => (level > 0 ? Math.min(1, Math.max(0, 1 + (20 * Math.log10(level)) / 60)) : 0);

function drawMeters(levels, where) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(canvas.clientWidth * ratio);
  const height = Math.round(canvas.clientHeight * ratio);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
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
  const gradient = g.createLinearGradient(0, top + meterHeight, 0, top);
  gradient.addColorStop(0, '#3f9d6a');
  gradient.addColorStop(0.7, '#c9c24a');
  gradient.addColorStop(1, '#e0603e');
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
      g.fillStyle = gradient;
      g.fillRect(bx, top + meterHeight * (1 - f), barWidth - 1, meterHeight * f);
    }
    g.fillStyle = '#8b8a86';
    g.fillText(String(ch + 1), x + slot / 2, h - 4);
  }
  // -12 dB, -24 dB, ... guides.
  g.fillStyle = '#ffffff14';
  for (let db = -12; db > -60; db -= 12) g.fillRect(0, top + meterHeight * (-db / 60), w, 1);
}

// --- dropped files ----------------------------------------------------------

const pending = { midi: null, bank: null };

function showStatus(text, error = false) {
  statusLine.textContent = text;
  statusLine.classList.toggle('error', error);
}

const isMidi = (bytes) => bytes.length >= 4 && String.fromCharCode(...bytes.subarray(0, 4)) === 'MThd';

// Compiles a MIDI file with its bank, or with the General MIDI starter bank
// when `bank` is null.
async function compileSong(midi, bank) {
  modules.compiler ??= fetchModule('pianola-songc.wasm');
  const wasm = instantiate(await modules.compiler);
  const e = wasm.exports;
  const encoder = new TextEncoder();
  wasm.put(midi.bytes, e.webMidiBuffer);
  wasm.put(encoder.encode(midi.name), (size) => e.webNameBuffer(0, size));
  if (bank) {
    wasm.put(bank.bytes, e.webBankBuffer);
    wasm.put(encoder.encode(bank.name), (size) => e.webNameBuffer(1, size));
  }
  const ok = e.webCompile(bank ? 0 : 1) === 1;
  const messages = wasm.string(e.webMessages()).trim();
  if (!ok) throw new Error(messages || `${midi.name}: the song could not be compiled`);
  return { image: wasm.bytes(e.webImage(), e.webImageSize()).slice(), messages };
}

async function openFiles(files) {
  const read = await Promise.all(files.map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })));
  let image = null;
  let name = null;
  let notes = '';
  for (const file of read) {
    if (isMidi(file.bytes)) pending.midi = file;
    else if (/\.toml$/i.test(file.name)) pending.bank = file;
    else {
      image = file.bytes;
      name = file.name;
      pending.midi = null; // a bank dropped later waits for a score of its own
    }
  }
  if (image === null) {
    if (pending.midi && pending.bank) {
      const { midi, bank } = pending;
      pending.midi = pending.bank = null;
      const compiled = await compileSong(midi, bank);
      image = compiled.image;
      name = `${midi.name} with ${bank.name}`;
      notes = compiled.messages;
    } else if (pending.midi) {
      // Alone, a score plays with the starter bank; its own bank may follow.
      const compiled = await compileSong(pending.midi, null);
      image = compiled.image;
      name = `${pending.midi.name} with the GM starter bank`;
      notes = [compiled.messages, `Drop its bank (.toml) to play ${pending.midi.name} with that instead.`]
        .filter(Boolean)
        .join('\n');
    } else if (pending.bank) {
      showStatus(`${pending.bank.name}: now drop a MIDI file to play with it.`);
      return;
    } else {
      return;
    }
  }
  const next = describeSong(await modules.engine, name, image);
  song = next;
  $('song').textContent = `Song: ${name}`;
  showStatus(notes);
  if (audio && state !== 'idle') play();
  else setState(state);
}

function onDrop(event) {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const files = [...(event.dataTransfer?.files ?? [])];
  if (files.length === 0) return;
  openFiles(files).catch((error) => showStatus(error.message, true));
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
  if (e.webStart(rate) !== 1) throw new Error(wasm.string(e.webMessage()));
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
  };
}

// --- start-up --------------------------------------------------------------------

const ready = (async () => {
  const response = await fetch('song.bin');
  if (!response.ok) throw new Error(`song.bin: ${response.status} ${response.statusText}`);
  song = describeSong(await modules.engine, 'the built-in song', new Uint8Array(await response.arrayBuffer()));
  $('song').textContent = `Song: ${song.name}`;
  setState('idle');
  button.focus();
})();

window.pianola = {
  ready,
  renderOffline,
  status,
  songImage: () => song?.image.slice() ?? null,
};

$('caption').textContent = CAPTION;
$('text').textContent = TEXT;
button.addEventListener('click', press);
document.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter' || event.repeat) return;
  event.preventDefault(); // not also a click of the focused button
  press();
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('dragging');
});
document.addEventListener('drop', onDrop);
ready.catch((error) => showStatus(error.message, true));
requestAnimationFrame(draw);
