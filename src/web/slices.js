// The recovery's search on the page's own thread, for a browser without
// Web Workers: the key disks in slices of clock readings, each a short
// task, with the event loop given back between them, so that the page
// keeps answering (Cancel included) and its progress bar moves.

import { ClockReadings } from './constants.js';

// A slice takes about this long, short enough for a click to be answered at
// once. Each search of a range costs some 35 ms whatever its size (its best
// keys scored in full) on top of its readings, so that shorter slices would
// mostly pay that: as it is, the whole search takes about twice as long as
// in one task.
const SliceMs = 100;

let instance = null;  // a promise of the recovery module's instance for the slices
let said = [];        // what the instance printed on standard error
let generation = 0;   // a new one at each cancel: the slices of the old one stop

// The event loop, given back: input, timers and drawing take their turn (a
// timer waits behind the others where a posted message may not).
const giveBack = () => new Promise((resolve) => { setTimeout(resolve, 0); });

function instanceOf(compiled) {
  if (!instance) {
    instance = compiled.then((module) => createMirelokRecover({
      noInitialRun: true,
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

// Stops the slices in progress: their search rejects at its next slice.
export function cancelSlices() {
  generation += 1;
}

// The search of `file` as the workers make it (searchAll in recover.js): the
// passwords with the first slice, the key disks in slices, each slice's best
// `keep` candidates; resolves to them unsorted, or rejects with `cancelled()`
// once cancelSlices is called.
export async function searchInSlices(compiled, file, passwords, keyDisks, keep, onProgress,
  cancelled) {
  const mine = generation;
  const module = await instanceOf(compiled);
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (mine !== generation) throw cancelled();
  const { FS } = module;
  const path = '/slices-file';
  FS.writeFile(path, bytes);
  keep = Math.max(1, keep);
  const out = module._malloc(16 * keep);
  const found = [];
  try {
    const end = keyDisks ? ClockReadings : 0;
    let from = 0;
    let step = 4096;  // readings, a multiple of 4 as the search takes them
    let first = true;
    while (first || from < end) {
      const to = Math.min(end, from + step);
      said = [];
      const started = performance.now();
      const n = module.ccall('WebSearchRange', 'number',
        ['string', 'number', 'number', 'number', 'number', 'number'],
        [path, from, to, passwords && first ? 1 : 0, keep, out]);
      if (n < 0) throw new Error(said.join(' ') || 'the file cannot be read');
      for (let i = 0; i < n; ++i) {
        found.push({ mode: module.HEAP32[(out >> 2) + 4 * i],
          seed: module.HEAPU32[(out >> 2) + 4 * i + 1],
          score: module.HEAPF64[(out >> 3) + 2 * i + 1] });
      }
      const took = Math.max(1, performance.now() - started);
      // The next slice sized by this one's time, at most twice as large.
      const scale = Math.min(2, SliceMs / took);
      step = Math.max(4, Math.min(ClockReadings, Math.round((step * scale) / 4) * 4));
      from = to;
      first = false;
      onProgress(end ? from / end : 0);
      await giveBack();
      if (mine !== generation) throw cancelled();
    }
  } finally {
    module._free(out);
    FS.unlink(path);
  }
  return found;
}
