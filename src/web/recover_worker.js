// A worker of the Recover panel: one instance of mirelok1-recover that
// searches the ranges of key disks the page gives it, on the picked file
// read in place (WORKERFS: only the bytes the search samples are read).
'use strict';
importScripts('mirelok1-recover.js');

let instance = null;  // a promise of the module's instance
let task = null;      // the task in progress, for its progress messages

self.onmessage = async (event) => {
  const message = event.data;
  if (message.type === 'module') {
    instance = createMirelokRecover({
      noInitialRun: true,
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
    await instance;
    self.postMessage({ type: 'ready' });
    return;
  }
  const module = await instance;
  task = { id: message.id, said: [] };
  const { FS } = module;
  const keep = Math.max(1, message.keep);
  const out = module._malloc(16 * keep);
  try {
    FS.mkdir('/in');
    FS.mount(FS.filesystems.WORKERFS, { blobs: [{ name: 'file', data: message.file }] }, '/in');
    const n = module.ccall('WebSearchRange', 'number',
      ['string', 'number', 'number', 'number', 'number', 'number'],
      ['/in/file', message.from, message.to, message.passwords ? 1 : 0, keep, out]);
    if (n < 0) throw new Error(task.said.join(' ') || 'the file cannot be read');
    const found = [];
    for (let i = 0; i < n; ++i) {
      found.push({ mode: module.HEAP32[(out >> 2) + 4 * i], seed: module.HEAPU32[(out >> 2) + 4 * i + 1],
        score: module.HEAPF64[(out >> 3) + 2 * i + 1] });
    }
    self.postMessage({ type: 'done', id: message.id, found });
  } catch (error) {
    self.postMessage({ type: 'failed', id: message.id, error: String(error.message || error) });
  } finally {
    module._free(out);
    try { FS.unmount('/in'); FS.rmdir('/in'); } catch (error) { /* not mounted */ }
    task = null;
  }
};
