// What the patch editor plays into a module instance's engine between two
// renders (the worklet's quanta, or the page's own offline renders, which
// run the same code): MIDI bytes, a channel's patch record bytes and the
// globals. They sound from the engine's next frame.

// Applies one message; false when it does not fit (a record shorter than
// the edit, or no song open); then nothing is written.
export function applyLive(wasm, m) {
  const e = wasm.exports;
  if (m.type === 'midi') {
    if (m.bytes.length > 255) return false;
    const block = wasm.bytes(e.webLiveBlock(), m.bytes.length + 1);
    block.set(m.bytes);
    block[m.bytes.length] = 0xfd;
    e.webLiveMidi();
    return true;
  }
  if (m.type === 'patch') {
    const programs = m.programs ?? [e.webChannelProgram(m.channel)];
    const fits = (program) => m.offset >= 0 && m.offset + m.bytes.length <= e.webSongPatchSize(program);
    if (programs.length === 0 || !programs.every(fits)) return false;
    for (const program of programs) wasm.bytes(e.webSongPatch(program) + m.offset, m.bytes.length).set(m.bytes);
    return true;
  }
  if (m.type === 'globals') {
    wasm.bytes(e.webLiveGlobalsBuffer(), m.bytes.length).set(m.bytes);
    e.webLiveGlobals();
    return true;
  }
  return false;
}

// A copy of the record channel `channel` plays, or of program `program`'s
// record when one is given (empty without one).
export function channelRecord(wasm, channel, program = wasm.exports.webChannelProgram(channel)) {
  const e = wasm.exports;
  const size = e.webSongPatchSize(program);
  return size ? wasm.bytes(e.webSongPatch(program), size).slice() : new Uint8Array(0);
}
