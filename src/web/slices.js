// The shares of the recovery's search on the page's own thread, for a
// browser without Web Workers: the workers' module runs here, one share at
// a time (a range of the first test, or some keys to score), each a short
// task with the event loop given back after it, so that the page keeps
// answering (Cancel included) and its progress bar moves.

let instance = null;  // a promise of the workers' module's instance on this thread
let said = [];        // what the instance printed on standard error
let read = null;      // the number of the file the instance has read
let generation = 0;   // a new one at each cancel: the shares of the old one stop

// The event loop, given back: input, timers and drawing take their turn (a
// timer waits behind the others where a posted message may not).
const giveBack = () => new Promise((resolve) => { setTimeout(resolve, 0); });

// The workers' script, loaded on this thread on first need.
function loadScript() {
  if (typeof createMirelokRecoverWorker === 'function') return Promise.resolve();
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = 'mirelok1-recover-worker.js';
    script.onload = resolve;
    script.onerror = () => reject(new Error('mirelok1-recover-worker.js did not load'));
    document.head.append(script);
  });
}

function instanceOf(compiled) {
  if (!instance) {
    instance = Promise.all([compiled, loadScript()]).then(([module]) => createMirelokRecoverWorker({
      print: () => {},
      printErr: (text) => said.push(text),
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((i) => done(i, module));
        return {};
      },
    }));
    instance.catch(() => { instance = null; });
  }
  return instance;
}

// The file numbered `id` on the instance's drive and read by it.
async function useFile(module, id, file) {
  if (read === id) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  const { FS } = module;
  said = [];
  FS.writeFile('/file', bytes);
  try {
    read = module.ccall('WebReadFile', 'number', ['string'], ['/file']) ? id : null;
  } finally {
    FS.unlink('/file');
  }
  if (read === null) throw new Error(said.join(' ') || 'the file cannot be read');
}

// One share, as a worker does it (recover_worker.js): a range's scores as
// words, or 64 bytes a scored key.
function doShare(module, share) {
  if (share.type === 'firstTest') {
    const out = module._WebFirstTestRange(share.from, share.to);
    if (!out) throw new Error('the file was not read');
    const words = module.HEAP32.slice((out >> 2) + 1, (out >> 2) + 1 + module.HEAP32[out >> 2]);
    module._free(out);
    return words;
  }
  const n = share.priors.length;
  const at = module._malloc(16 * n + 64 * n);  // keys, priors, candidates
  try {
    module.HEAPU32.set(share.keys, at >> 2);
    module.HEAPF64.set(share.priors, (at + 8 * n) >> 3);
    const out = at + 16 * n;
    if (!module._WebScoreKeys(at, at + 8 * n, n, out)) throw new Error('the file was not read');
    return module.HEAPU8.slice(out, out + 64 * n);
  } finally {
    module._free(at);
  }
}

// Stops the shares in progress: their run rejects before its next share.
export function cancelSlices() {
  generation += 1;
}

// The shares done one after the other, as inWorkers in recover.js does
// them on the workers: their results in their order. `onProgress(i, 1)`
// hears of each share done; the run rejects with `cancelled()` once
// cancelSlices is called.
export async function inSlices(compiled, shares, onProgress, cancelled) {
  const mine = generation;
  const module = await instanceOf(compiled);
  const results = [];
  for (let i = 0; i < shares.length; ++i) {
    if (mine !== generation) throw cancelled();
    await useFile(module, shares[i].fileId, shares[i].file);
    results.push(doShare(module, shares[i]));
    onProgress(i, 1);
    await giveBack();
  }
  if (mine !== generation) throw cancelled();
  return results;
}
