// The audio worklet: the player and the engine run here, in the module
// instance this processor owns, rendering each 128-frame quantum as the
// audio thread asks for it.
import { instantiate } from './wasm.js';

// A status message (position, meters, state) every 4 quanta, about 86 a
// second at 44100 Hz; the cost of the quanta of about one second at a time.
const STATUS_QUANTA = 4;
const COST_SECONDS = 1;

class PianolaProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super(options);
    this.wasm = instantiate(options.processorOptions.module);
    this.frame = 0; // frames of the current song delivered so far
    this.quanta = 0;
    this.peak = 0;
    this.costMs = 0; // over about a second
    this.costQuanta = 0;
    this.songCostMs = 0; // since the song started
    this.songQuanta = 0;
    this.lastState = 0;
    this.serial = 0; // which start of the page the statuses belong to
    this.fadeFrom = null; // frame at which the fade was asked for
    this.port.onmessage = (event) => this.command(event.data);
  }

  command(message) {
    const e = this.wasm.exports;
    if (message.type === 'start') {
      this.wasm.put(message.song, e.webSongBuffer);
      const ok = e.webStart(sampleRate) === 1;
      this.frame = 0;
      this.songCostMs = 0;
      this.songQuanta = 0;
      this.serial = message.serial;
      this.fadeFrom = null;
      this.lastState = e.webPlayState();
      this.port.postMessage({ type: 'started', ok, message: ok ? '' : this.wasm.string(e.webMessage()) });
    } else if (message.type === 'stop') {
      e.webStop(message.fade);
      this.fadeFrom = this.frame;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    const e = this.wasm.exports;
    const when = currentTime;
    const frame = this.frame;
    // Song frames count only while the player renders the song.
    const sounding = e.webPlayState() !== 0;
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
    if (sounding) this.frame += frames;
    for (let i = 0; i < frames; ++i) {
      const m = Math.max(Math.abs(left[i]), Math.abs(right[i]));
      if (m > this.peak) this.peak = m;
    }

    const state = e.webPlayState();
    if (++this.quanta % STATUS_QUANTA === 0 || state !== this.lastState) {
      const status = {
        type: 'status',
        serial: this.serial,
        time: when, // context time of this quantum's first frame
        frame, // its frame in the song
        state,
        fadeGain: e.webFadeGain(),
        peak: this.peak,
        levels: this.wasm.floats(e.webChannelLevels(), 32).slice(),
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
