// Renders the whole of a song into a WAV file, off the page's thread: in its
// own instance of the sound module, as `pianola-tool render --seed 1` does
// (until the song has ended and its tail has died away), with the same
// bytes, 16-bit or float.
import { instantiate } from './wasm.js';

const CHUNK = 4096;
const MAX_SECONDS = 1800; // the tool's longest open-ended render
const PROGRESS_CHUNKS = 16;

// The WAV header the tool's files carry: for float, a fact chunk and a
// PAD chunk of 24 zero bytes before the samples, as libsndfile writes them.
function header(rate, float, frames) {
  const frameBytes = float ? 8 : 4;
  const bytes = new Uint8Array(float ? 88 : 44);
  const view = new DataView(bytes.buffer);
  const text = (at, s) => [...s].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  const data = frames * frameBytes;
  text(0, 'RIFF');
  view.setUint32(4, bytes.length - 8 + data, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, float ? 3 : 1, true); // IEEE float or PCM
  view.setUint16(22, 2, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * frameBytes, true);
  view.setUint16(32, frameBytes, true);
  view.setUint16(34, float ? 32 : 16, true);
  let at = 36;
  if (float) {
    text(36, 'fact');
    view.setUint32(40, 4, true);
    view.setUint32(44, frames, true);
    text(48, 'PAD ');
    view.setUint32(52, 24, true);
    at = 80;
  }
  text(at, 'data');
  view.setUint32(at + 4, data, true);
  return bytes;
}

onmessage = ({ data: { module, song, rate, format, estimate } }) => {
  const wasm = instantiate(module);
  const e = wasm.exports;
  wasm.put(song, e.webSongBuffer);
  if (e.webStart(rate, 0) !== 1) {
    postMessage({ type: 'failed', message: wasm.string(e.webMessage()) });
    return;
  }
  e.webSetMeters(0);
  const float = format === 'float';
  const parts = [];
  let done = 0;
  for (let chunks = 0; ; ++chunks) {
    if (done >= MAX_SECONDS * rate) {
      postMessage({ type: 'failed', message: `still playing after ${MAX_SECONDS} s` });
      return;
    }
    const at = e.webRender(CHUNK);
    const end = e.webEndFrame();
    const n = end >= 0 && end < done + CHUNK ? end - done : CHUNK;
    parts.push(float ? wasm.floats(at, 2 * n).slice() : new Int16Array(wasm.bytes(e.webPcm16(n), 4 * n).slice().buffer));
    done += n;
    if (n < CHUNK) break;
    if (chunks % PROGRESS_CHUNKS === 0) postMessage({ type: 'progress', fraction: Math.min(0.99, done / estimate) });
  }
  const blob = new Blob([header(rate, float, done), ...parts], { type: 'audio/wav' });
  postMessage({ type: 'done', blob, frames: done });
};
