// The audio worklet: the player and the engine run here, in the module
// instance this processor owns, rendering each 128-frame quantum as the
// audio thread asks for it. A pause renders nothing (the song goes on from
// the same frame when it resumes); the song's end, where the tool's render
// of it would end, finishes it or, with loop on, starts it again.
import { applyLive, channelRecord } from './live.js';
import { instantiate } from './wasm.js';

// A status message (position, meters, state) every 4 quanta, about 86 a
// second at 44100 Hz; the cost of the quanta of about one second at a time.
const STATUS_QUANTA = 4;
const COST_SECONDS = 1;

class PianolaProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super(options);
    this.wasm = instantiate(options.processorOptions.module);
    this.frame = 0; // the song's frame at the next quantum
    this.rendered = 0; // frames rendered since the start
    this.quanta = 0;
    this.peak = 0;
    this.costMs = 0; // over about a second
    this.costQuanta = 0;
    this.songCostMs = 0; // since the song started
    this.songQuanta = 0;
    this.lastState = 0;
    this.serial = 0; // which start of the page the statuses belong to
    this.fadeFrom = null; // frame at which the fade was asked for
    this.paused = false;
    this.finished = false;
    this.loop = false;
    this.live = false; // the editor's audition: played on past the song's end
    this.capture = null; // { samples, at }: the song's next frames, for tests
    this.port.onmessage = (event) => this.command(event.data);
  }

  // Starts the song in the module's buffer at `from` milliseconds.
  start(from) {
    const e = this.wasm.exports;
    const ok = e.webStart(sampleRate, from) === 1;
    // The player starts at from × rate ÷ 1000 frames, truncated.
    this.frame = Math.floor((from * sampleRate) / 1000);
    this.rendered = 0;
    this.fadeFrom = null;
    this.finished = false;
    this.lastState = e.webPlayState();
    return ok;
  }

  command(message) {
    const e = this.wasm.exports;
    if (message.type === 'start') {
      if (message.song) this.wasm.put(message.song, e.webSongBuffer);
      const ok = this.start(message.from ?? 0);
      this.songCostMs = 0;
      this.songQuanta = 0;
      this.serial = message.serial;
      this.paused = message.paused ?? false;
      this.live = message.live ?? false;
      if (message.capture) this.capture = { samples: new Float32Array(2 * message.capture), at: 0 };
      this.port.postMessage({ type: 'started', serial: this.serial, ok, message: ok ? '' : this.wasm.string(e.webMessage()) });
    } else if (message.type === 'stop') {
      this.paused = false;
      e.webStop(message.fade);
      this.fadeFrom = this.frame;
    } else if (message.type === 'pause') {
      this.paused = message.paused;
    } else if (message.type === 'loop') {
      this.loop = message.loop;
    } else if (message.type === 'record') {
      this.port.postMessage({ type: 'record', channel: message.channel, bytes: channelRecord(this.wasm, message.channel, message.program) });
    } else {
      applyLive(this.wasm, message);
    }
  }

  // Copies the quantum into the capture, and sends it when it is full.
  record(left, right) {
    const c = this.capture;
    const n = Math.min(left.length, c.samples.length / 2 - c.at);
    for (let i = 0; i < n; ++i) {
      c.samples[2 * (c.at + i)] = left[i];
      c.samples[2 * (c.at + i) + 1] = right[i];
    }
    c.at += n;
    if (2 * c.at === c.samples.length) {
      this.port.postMessage({ type: 'captured', samples: c.samples }, [c.samples.buffer]);
      this.capture = null;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    const e = this.wasm.exports;
    const when = currentTime;
    const frame = this.frame;
    // Paused or finished: silence, and the song stays where it is.
    const rendering = !this.paused && !this.finished;
    // Song frames count only while the player renders the song.
    const sounding = rendering && e.webPlayState() !== 0;
    if (rendering) {
      // Date.now() counts whole milliseconds; its steps average out over the
      // many quanta of a measurement.
      const begin = Date.now();
      const samples = this.wasm.floats(e.webRenderPlanar(frames), 2 * frames);
      const left = samples.subarray(0, frames);
      const right = samples.subarray(frames);
      out[0].set(left);
      if (out.length > 1) out[1].set(right);
      this.costMs += Date.now() - begin;
      ++this.costQuanta;
      if (this.capture && sounding) this.record(left, right);
      for (let i = 0; i < frames; ++i) {
        const m = Math.max(Math.abs(left[i]), Math.abs(right[i]));
        if (m > this.peak) this.peak = m;
      }
      this.rendered += frames;
      if (sounding) this.frame += frames;
      const end = e.webEndFrame();
      if (!this.live && this.fadeFrom === null && end >= 0 && this.rendered >= end) {
        if (this.loop) {
          this.start(0);
          this.port.postMessage({ type: 'looped', serial: this.serial });
        } else {
          e.webStop(0);
          this.finished = true;
        }
      }
    }

    const state = e.webPlayState();
    if (++this.quanta % STATUS_QUANTA === 0 || state !== this.lastState) {
      const status = {
        type: 'status',
        serial: this.serial,
        time: when, // context time of this quantum's first frame
        frame, // its frame in the song
        state,
        paused: this.paused,
        finished: this.finished,
        fadeGain: e.webFadeGain(),
        peak: this.peak,
        runaways: e.webRunaways(),
        levels: rendering ? this.wasm.floats(e.webChannelLevels(), 32).slice() : new Float32Array(32),
      };
      // The fade's length: from the request to the quantum that stopped.
      if (state === 0 && this.lastState !== 0 && this.fadeFrom !== null) status.fadeFrames = this.frame - this.fadeFrom;
      if (this.costQuanta * frames >= COST_SECONDS * sampleRate) {
        status.costMs = this.costMs / this.costQuanta;
        this.songCostMs += this.costMs;
        this.songQuanta += this.costQuanta;
        status.songCostMs = this.songCostMs / this.songQuanta;
        this.costMs = 0;
        this.costQuanta = 0;
      }
      this.port.postMessage(status);
      this.peak = 0;
      this.lastState = state;
    }
    return true;
  }
}

registerProcessor('pianola', PianolaProcessor);
