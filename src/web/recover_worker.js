// A worker of the Recover panel: one instance of the workers' module
// (mirelok1-recover-worker) that does the shares of the tool's search the
// page gives it, on the picked file read in place (WORKERFS: only the bytes
// the search samples are read): the first test of a range of key disks, or
// the scoring of some keys. The file is mounted and read once for all the
// shares of one search (the page names it by a number of its own).
'use strict';
importScripts('mirelok1-recover-worker.js');

let instance = null;  // a promise of the module's instance
let task = null;      // the task in progress, for its progress messages
let mounted = null;   // the number of the file mounted at /in/file

// The file numbered `id` mounted and read, the one before unmounted.
function useFile(module, id, file) {
  if (mounted === id) return;
  const { FS } = module;
  if (mounted !== null) {
    FS.unmount('/in');
    FS.rmdir('/in');
    mounted = null;
  }
  FS.mkdir('/in');
  FS.mount(FS.filesystems.WORKERFS, { blobs: [{ name: 'file', data: file }] }, '/in');
  mounted = id;
  if (!module.ccall('WebReadFile', 'number', ['string'], ['/in/file'])) {
    throw new Error(task.said.join(' ') || 'the file cannot be read');
  }
}

// The first test of the key disks [from, to): the range's scores as words.
function firstTest(module, from, to) {
  const out = module._WebFirstTestRange(from, to);
  if (!out) throw new Error('the file was not read');
  const words = module.HEAP32.slice((out >> 2) + 1, (out >> 2) + 1 + module.HEAP32[out >> 2]);
  module._free(out);
  return words;
}

// The candidates of `keys` (mode and seed, two words each) less their
// `priors`: 64 bytes a key.
function score(module, keys, priors) {
  const n = priors.length;
  const at = module._malloc(8 * n + 8 * n + 64 * n);  // keys, priors, candidates
  try {
    module.HEAPU32.set(keys, at >> 2);
    module.HEAPF64.set(priors, (at + 8 * n) >> 3);
    const out = at + 16 * n;
    if (!module._WebScoreKeys(at, at + 8 * n, n, out)) throw new Error('the file was not read');
    return module.HEAPU8.slice(out, out + 64 * n);
  } finally {
    module._free(at);
  }
}

self.onmessage = async (event) => {
  const message = event.data;
  if (message.type === 'module') {
    instance = createMirelokRecoverWorker({
      print: () => {},
      printErr: (text) => { if (task) task.said.push(text); },
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(message.module, imports).then((i) => done(i, message.module));
        return {};
      },
      mirelokRangeProgress: (share) => {
        if (task) self.postMessage({ type: 'progress', id: task.id, share });
      },
    });
    const module = await instance;
    self.postMessage({ type: 'ready' });
    // The first worker runs the search's code a little on a made-up file,
    // so that its faster compiled code (one for every worker) is ready
    // sooner.
    if (message.warmUp) module._WebWarmUp();
    return;
  }
  const module = await instance;
  task = { id: message.id, said: [] };
  try {
    useFile(module, message.fileId, message.file);
    const result = message.type === 'firstTest' ? firstTest(module, message.from, message.to)
      : score(module, message.keys, message.priors);
    self.postMessage({ type: 'done', id: message.id, result }, [result.buffer]);
  } catch (error) {
    self.postMessage({ type: 'failed', id: message.id, error: String(error.message || error) });
  } finally {
    task = null;
  }
};
