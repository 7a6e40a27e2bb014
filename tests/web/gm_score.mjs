// A General MIDI score for the starter bank: 114 of its 128 programs,
// spread over the whole range, and its whole drum kit, as a type-0 standard
// MIDI file. Six channels take 19 programs each, one after the other, a
// chord of three notes for 0.4 s every half second; channel 10 plays the
// kit's notes in sixteenths with changing velocities, which the starter bank
// spreads over nine channels of their own; pan, volume and modulation move
// on the way. (A song has 128 patches at most: the programs and the drum
// groups together.) 120 beats a minute, 480 ticks a beat: a half second is
// 480 ticks.
const TICKS = 480;
const CHANNELS = 6;
const PROGRAMS_PER_CHANNEL = 19;
const PROGRAMS = CHANNELS * PROGRAMS_PER_CHANNEL;

function varLength(n) {
  const bytes = [n & 0x7f];
  while ((n >>= 7) > 0) bytes.unshift((n & 0x7f) | 0x80);
  return bytes;
}

// The score's events as [tick, ...bytes], in the order they are written.
function events() {
  const list = [];
  for (let ch = 0; ch < CHANNELS; ++ch) {
    list.push([0, 0xb0 | ch, 10, 20 * ch]); // pan across the field
    for (let k = 0; k < PROGRAMS_PER_CHANNEL; ++k) {
      const t = k * TICKS + ch * 7; // the channels a little apart
      const root = 40 + 4 * ch + (k % 5);
      list.push([t, 0xc0 | ch, Math.round(((PROGRAMS_PER_CHANNEL * ch + k) * 127) / (PROGRAMS - 1))]);
      list.push([t, 0xb0 | ch, 7, 70 + ((k * 13) % 50)]);
      list.push([t, 0xb0 | ch, 1, (k * 37) % 128]);
      for (const [i, step] of [0, 4, 7].entries()) list.push([t + i, 0x90 | ch, root + step, 60 + 20 * i]);
      for (const [i, step] of [0, 4, 7].entries()) list.push([t + 384 + i, 0x80 | ch, root + step, 0]);
    }
  }
  // The GM kit's notes 35 to 81, twice over.
  for (let i = 0; i < 2 * 47; ++i) {
    const t = i * (TICKS / 2) * 0.5 + 11;
    const note = 35 + (i % 47);
    list.push([t, 0x99, note, 40 + ((i * 29) % 88)]);
    list.push([t + 100, 0x89, note, 0]);
  }
  return list.sort((a, b) => a[0] - b[0]);
}

export function gmScore() {
  const track = [];
  let now = 0;
  track.push(0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20); // 500000 us a beat
  for (const [tick, ...bytes] of events()) {
    track.push(...varLength(tick - now), ...bytes);
    now = tick;
  }
  track.push(0x00, 0xff, 0x2f, 0x00);
  const header = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, TICKS >> 8, TICKS & 0xff];
  const length = track.length;
  const chunk = [0x4d, 0x54, 0x72, 0x6b, length >>> 24, (length >> 16) & 0xff, (length >> 8) & 0xff, length & 0xff];
  return Uint8Array.from([...header, ...chunk, ...track]);
}
