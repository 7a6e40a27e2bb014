// Instantiates one of the site's standalone WebAssembly modules, here and in
// the audio worklet. The modules need only a few system calls (a clock, the
// end of the process, error output), which this supplies; their static
// constructors run before the instance is handed out.

const ENOSYS = 52;

export class WasmExit extends Error {}

// Returns the instance's exports with helpers to move bytes, strings and
// floats in and out of its memory.
export function instantiate(module) {
  let memory = null;
  // Audio worklets may lack TextDecoder; their texts are plain ASCII.
  const decoder = typeof TextDecoder === 'function' ? new TextDecoder() : { decode: (b) => String.fromCharCode(...b) };
  let errorText = '';
  const system = {
    proc_exit(code) {
      throw new WasmExit(`the module ended with code ${code}`);
    },
    clock_time_get(id, precision, out) {
      new DataView(memory.buffer).setBigUint64(out, BigInt(Date.now()) * 1000000n, true);
      return 0;
    },
    fd_write(fd, iovs, count, written) {
      const view = new DataView(memory.buffer);
      let total = 0;
      for (let i = 0; i < count; ++i) {
        const base = view.getUint32(iovs + 8 * i, true);
        const length = view.getUint32(iovs + 8 * i + 4, true);
        errorText += decoder.decode(new Uint8Array(memory.buffer, base, length));
        total += length;
      }
      view.setUint32(written, total, true);
      const end = errorText.lastIndexOf('\n');
      if (end >= 0) {
        console.warn(errorText.slice(0, end));
        errorText = errorText.slice(end + 1);
      }
      return 0;
    },
    environ_sizes_get(count, size) {
      const view = new DataView(memory.buffer);
      view.setUint32(count, 0, true);
      view.setUint32(size, 0, true);
      return 0;
    },
    environ_get() {
      return 0;
    },
  };
  const imports = {};
  for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
    if (kind !== 'function') continue;
    imports[from] ??= {};
    imports[from][name] = system[name] ?? (() => ENOSYS);
  }
  const instance = new WebAssembly.Instance(module, imports);
  const exports = instance.exports;
  memory = exports.memory;
  if (exports._initialize) exports._initialize();

  return {
    exports,
    // Copies bytes into storage that `reserve(size)` returns inside the module.
    put(bytes, reserve) {
      const at = reserve(bytes.length);
      new Uint8Array(memory.buffer, at, bytes.length).set(bytes);
      return at;
    },
    bytes(at, length) {
      return new Uint8Array(memory.buffer, at, length);
    },
    floats(at, count) {
      return new Float32Array(memory.buffer, at, count);
    },
    words(at, count) {
      return new Uint32Array(memory.buffer, at, count);
    },
    string(at) {
      const heap = new Uint8Array(memory.buffer);
      let end = at;
      while (heap[end] !== 0) ++end;
      return decoder.decode(heap.subarray(at, end));
    },
  };
}
