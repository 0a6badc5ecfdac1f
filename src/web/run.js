// One run of the program: it compiles the program once, then runs it in a
// fresh instance for each command line, with the given files on a virtual
// drive (C: the file, A: the key disk), its screen on the canvas and the
// keys of the page. The page's state (data-state on the body) and its
// status line follow the run.

import { $, plural } from './support.js';
import { BlockBytes } from './constants.js';
import { show, BreakKey } from './screen.js';
import { offer, clearOffers } from './downloads.js';
import { blobOf, changedEnd, driveBytes, free, putOnDrive, readBlocks } from './blocks.js';

export let compiled = null;  // the WebAssembly module, compiled once at load
export let loadFailure = '';  // why the program did not load, once that is known
let current = null;   // the run in progress

class Run {
  // `banner`: the program started with no file at load, shown while nothing
  // else runs; it is given no keys, so that nothing waits on it.
  constructor(args, files, banner = false) {
    this.args = args;
    // [{ path, name, blob }], each read onto the drive as the run starts
    // (a script may give `data`, the bytes, instead).
    this.files = files.map((f) => ({ ...f, blob: f.blob || new Blob([f.data]) }));
    this.banner = banner;
    this.keys = [];
    this.wake = null;
    this.keyWaits = 0;
    this.exited = new Promise((resolve) => { this.resolveExit = resolve; });
  }

  // Queues a key and wakes the program if it sleeps.
  push(key) {
    this.keys.push(key);
    if (this.wake) this.wake();
  }

  async start() {
    const run = this;
    if (!this.banner) setState('running');
    if (this.files.some((f) => f.blob.size > 1 << 20)) {
      status(`Reading ${this.files.map((f) => f.name).join(' and ')}…`);
    }
    try {
      for (const f of this.files) f.bytes = await readBlocks(f.blob);
    } catch (error) {
      const unread = this.files.find((f) => !f.bytes);
      this.freeDrive();
      this.finish(null, -1, `${unread.name} cannot be read (${error.message || error}): it may `
        + 'have been changed or removed since it was picked; pick it again.');
      return this.exited;
    }
    const module = {
      arguments: this.args,
      print: (text) => log(text),
      printErr: (text) => log(text),
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
        return {};
      },
      preRun: [() => {
        const fs = module.FS;
        fs.mkdir('/a');
        fs.mkdir('/c');
        for (const f of run.files) putOnDrive(fs, f.path, f.bytes);
        fs.chdir('/c');
      }],
      mirelokEnd: (code) => run.finish(module, code),
      onAbort: (what) => run.finish(module, -1, String(what)),
      mirelokShow: show,
      mirelokSleep: (ms) => run.sleep(ms),
      mirelokYield: () => new Promise((resolve) => {
        yieldChannel.port1.onmessage = resolve;
        yieldChannel.port2.postMessage(0);
      }),
      mirelokNextKey: () => (run.keys.length ? run.keys.shift() : -1),
      mirelokMessage: (text) => { run.message = text; },
    };
    try {
      await createMirelok(module);
    } catch (e) {
      if (!this.done) this.finish(module, -1, String(e));
    }
    return this.exited;
  }

  sleep(ms) {
    if (ms < 0) {
      this.keyWaits += 1;
      if (!this.banner) {
        document.body.dataset.keyWaits = String(this.keyWaits);
        document.body.dataset.keyWaitAt = String(performance.now());
        setState('key', this);
      } else {
        setState('ready');
      }
    }
    return new Promise((resolve) => {
      let timer = 0;
      this.wake = () => {
        this.wake = null;
        clearTimeout(timer);
        if (ms < 0 && !this.banner) setState('running');
        resolve();
      };
      if (this.keys.length) this.wake();
      else if (ms >= 0) timer = setTimeout(this.wake, ms);
    });
  }

  finish(module, code, why) {
    if (this.done) return;
    this.done = true;
    this.code = code;
    this.fs = module && module.FS;
    if (why) log(why);
    this.resolveExit(code);
  }

  // The files the run made or changed, as Blobs; the drive's copies are
  // freed then, the instance being done with them.
  async takeOutputs() {
    this.outputs = [];
    try {
      if (this.fs) this.outputs = await changedFiles(this.fs, this.files);
    } finally {
      this.freeDrive();
    }
  }

  freeDrive() {
    for (const f of this.files) {
      free(f.bytes);
      f.bytes = null;
    }
    this.fs = null;
  }
}

// The files a run created or changed, each with its download name and, for
// a given file, how far from its start it changed: a Blob each, made from
// the drive's copy, which is then freed.
async function changedFiles(fs, given) {
  const found = [];
  for (const folder of ['/c', '/a']) {
    let names = [];
    try { names = fs.readdir(folder); } catch (e) { continue; }
    for (const name of names) {
      const path = `${folder}/${name}`;
      if (name === '.' || name === '..' || !fs.isFile(fs.stat(path).mode)) continue;
      const data = driveBytes(fs, path);
      const before = given.find((f) => f.path === path);
      const changedTo = before ? await changedEnd(before.blob, data) : data.length;
      if (before && changedTo === 0 && before.blob.size === data.length) continue;
      found.push({ name: before ? before.name : name, size: data.length, blob: await blobOf(data),
        created: !before, changedTo, dataFile: !!(before && before.dataFile) });
    }
  }
  return found;
}

const yieldChannel = new MessageChannel();

export function setState(state, run) {
  document.body.dataset.state = state;
  for (const button of document.querySelectorAll('#screen-keys button')) {
    button.disabled = state !== 'running' && state !== 'key';
  }
  if (state === 'ready') status('Ready: pick a file, choose the key and Run.');
  if (state === 'running') status('Running…');
  if (state === 'key') {
    status(run && run.message
      ? `The program says “${run.message}” and waits for a key to end the run: tap or click `
        + 'the screen and press one, or Enter below.'
      : 'The program waits for keys: tap or click the screen and type (Enter below ends a line).');
  }
}

export function status(text) {
  $('status').textContent = text;
}

let lastMessage = '';

function log(text) {
  console.log(text);
  lastMessage = text;
  status(text);
}

// What a run that was stopped by a break did to the file it crypted.
function brokenOff(run) {
  const given = run.files.find((f) => f.dataFile);
  if (!given) return run.outputs.length ? 'the files below were changed' : 'no file was changed';
  const out = run.outputs.find((o) => o.dataFile);
  const size = given.blob.size;
  if (!out) return `${given.name} is as it was`;
  if (run.message === 'DONE!' || out.changedTo === size) {
    return `all ${plural(size, 'byte')} of ${given.name} were crypted`;
  }
  return `the first ${plural(out.changedTo, 'byte')} of ${given.name} were crypted (whole `
    + `${BlockBytes.toLocaleString('en')}-byte blocks), the other ${plural(size - out.changedTo, 'byte')} are as they were`;
}

async function breakCurrent() {
  if (!current || current.done) return;
  current.push(BreakKey);
  await current.exited;
}

export async function start(args, files, banner = false) {
  await breakCurrent();
  lastMessage = '';
  document.body.dataset.keyWaits = '0';
  clearOffers();
  const run = new Run(args, files, banner);
  current = run;
  // The screen comes into view, its prompt with it: on a phone the Run
  // button lies below it.
  if (!banner) $('screen-panel').scrollIntoView({ block: 'nearest' });
  if (!banner && !matchMedia('(pointer: coarse)').matches) $('keys').focus();
  const code = await run.start();
  if (current !== run || banner) {
    run.freeDrive();
    return run;
  }
  await run.takeOutputs();
  offer(run);
  const said = run.message ? ` with “${run.message}”` : '';
  const changed = run.outputs.length ? '' : '; no file was changed';
  if (code === 255) {
    const where = run.message ? ` at its last key wait, after “${run.message}”` : '';
    status(`Run stopped by a break${where} (exit code 255): ${brokenOff(run)}.`);
  } else if (code === 0) {
    const saved = run.outputs.length ? ': save what it made below' : '';
    status(`Run finished${said} (exit code 0)${changed}${saved}.`);
  } else {
    status(`Run failed${said} (exit code ${code})${changed}. ${run.message ? '' : lastMessage}`.trim());
  }
  setState(`exit-${code}`);
  return run;
}

// The run in progress, or null.
export function currentRun() {
  return current;
}

// The run that takes keys: one that waits for them, not the banner.
export function runTakingKeys() {
  return current && !current.done && !current.banner ? current : null;
}

// Fetches and compiles the program; resolves once it can run, or rejects
// with loadFailure said.
export async function loadProgram() {
  try {
    // compileStreaming needs the server to call the file application/wasm.
    const response = await fetch('mirelok1.wasm');
    if (!response.ok) throw new Error(`mirelok1.wasm: ${response.status} ${response.statusText}`);
    const module = await WebAssembly.compile(await response.arrayBuffer());
    if (typeof createMirelok !== 'function') throw new Error('mirelok1.js did not load');
    compiled = module;
  } catch (error) {
    loadFailure = `The program could not be loaded (${error.message || error}): reload the page.`;
    status(loadFailure);
    throw error;
  }
}
