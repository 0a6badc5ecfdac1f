// The page around the program: it compiles the program once, then runs it
// in a fresh instance for each command line, with the picked files on a
// virtual drive (C: the file, A: the key disk), the screen on the canvas and
// the keyboard turned into BIOS codes. Nothing is sent anywhere.
'use strict';

// The program needs WebAssembly with its SIMD instructions: Chrome and Edge
// 91, Firefox 89, Safari 16.4 and later have them. The module checked is
// the smallest that uses them: an i8x16.splat and an i8x16.popcnt.
const SimdProbe = Uint8Array.of(0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
  10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11);
const unsupported = typeof WebAssembly !== 'object'
  ? 'This browser cannot run the program: it has no WebAssembly (turned off, or too old). '
    + 'Chrome or Edge 91, Firefox 89, Safari 16.4 or later run it.'
  : !WebAssembly.validate(SimdProbe)
    ? 'This browser cannot run the program: its WebAssembly lacks SIMD. Chrome or Edge 91, '
      + 'Firefox 89, Safari 16.4 or later run it.'
    : '';
let loadFailure = '';  // why the program did not load, once that is known
let recoverLoadFailure = '';  // the same for the recovery

const canvas = document.getElementById('screen');
const context = canvas.getContext('2d', { alpha: false });
const $ = (id) => document.getElementById(id);

// --- The keyboard -----------------------------------------------------------

// BIOS scan codes of the keys without a character: 0 comes first, then these.
const ExtendedScans = {
  F1: 59, F2: 60, F3: 61, F4: 62, F5: 63, F6: 64, F7: 65, F8: 66, F9: 67, F10: 68,
  F11: 133, F12: 134, ArrowUp: 72, ArrowDown: 80, ArrowLeft: 75, ArrowRight: 77,
  Home: 71, End: 79, PageUp: 73, PageDown: 81, Insert: 82, Delete: 83,
};
// Keys with a character and a scan code of their own.
const ControlKeys = { Enter: [13, 28], Backspace: [8, 14], Escape: [27, 1], Tab: [9, 15] };
const CharacterFlag = 0x40000000;
const BreakKey = -2;

// The BIOS key of a key-down event: a number for the program's queue (see
// WebNextKey), BreakKey for Ctrl+Break, or null for a key it never sees.
function biosKey(e) {
  if (e.key === 'Cancel' || (e.key === 'Pause' && e.ctrlKey)) return BreakKey;
  if (e.key in ExtendedScans) return ExtendedScans[e.key] << 8;
  if (e.key in ControlKeys) return ControlKeys[e.key][0] | (ControlKeys[e.key][1] << 8);
  // Ctrl+letter gives its control code (Ctrl+C is 3). AltGr arrives as
  // Ctrl+Alt and types its character.
  if (e.ctrlKey && !e.altKey && !e.metaKey) {
    const letter = /^Key([A-Z])$/.exec(e.code);
    return letter ? letter[1].charCodeAt(0) - 64 : null;
  }
  if (e.metaKey || [...e.key].length !== 1) return null;
  return CharacterFlag | e.key.codePointAt(0);
}

// The keys of the on-screen buttons.
const ScreenKeys = {
  enter: ControlKeys.Enter[0] | (ControlKeys.Enter[1] << 8),
  escape: ControlKeys.Escape[0] | (ControlKeys.Escape[1] << 8),
  backspace: ControlKeys.Backspace[0] | (ControlKeys.Backspace[1] << 8),
  break: BreakKey,
};

// --- One run of the program ---------------------------------------------------

let compiled = null;  // the WebAssembly module, compiled once at load
let current = null;   // the run in progress

class Run {
  // `banner`: the program started with no file at load, shown while nothing
  // else runs; it is given no keys, so that nothing waits on it.
  constructor(args, files, banner = false) {
    this.args = args;
    this.files = files;  // [{ path, name, data }]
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
        for (const f of run.files) fs.writeFile(f.path, f.data);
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
    if (!this.banner) setState('running');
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
    this.outputs = [];
    if (module.FS) this.outputs = changedFiles(module.FS, this.files);
    if (why) log(why);
    this.resolveExit(code);
  }
}

// The files a run created or changed, each with its download name and, for
// a given file, how far from its start it changed.
function changedFiles(fs, given) {
  const found = [];
  for (const folder of ['/c', '/a']) {
    let names = [];
    try { names = fs.readdir(folder); } catch (e) { continue; }
    for (const name of names) {
      const path = `${folder}/${name}`;
      if (name === '.' || name === '..' || !fs.isFile(fs.stat(path).mode)) continue;
      const data = fs.readFile(path);
      const before = given.find((f) => f.path === path);
      const changedTo = before ? changedEnd(before.data, data) : data.length;
      if (before && changedTo === 0 && before.data.length === data.length) continue;
      found.push({ name: before ? before.name : name, data, created: !before, changedTo,
        dataFile: !!(before && before.dataFile) });
    }
  }
  return found;
}

// The end of the last 16,384-byte block in which `b` differs from `a`: the
// program crypts block after block from the start, so the blocks up to
// there were turned over and the ones after it are as they were.
function changedEnd(a, b) {
  const n = Math.min(a.length, b.length);
  let last = -1;
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) last = i;
  if (last < 0) return 0;
  return Math.min(n, (Math.floor(last / 16384) + 1) * 16384);
}

const yieldChannel = new MessageChannel();

// --- The screen ------------------------------------------------------------------

let image = null;
let textMode = false;

function show(rgba, width, height, text) {
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
    image = null;
  }
  if (image === null) image = context.createImageData(width, height);
  image.data.set(rgba);
  context.putImageData(image, 0, 0);
  if (!!text !== textMode || !canvas.style.width) {
    textMode = !!text;
    layout();
  }
  // When the logo first shows (for the load-time benchmark).
  if (!document.body.dataset.firstLogoFrame && !text && rgba.some((v, i) => i % 4 !== 3 && v)) {
    document.body.dataset.firstLogoFrame = String(performance.now());
  }
}

// The picture at the largest whole-number scale that fits, in device
// pixels: mode 13h's 200 lines fill a 4:3 picture as on a VGA monitor, text
// mode is 720 x 400. On a phone, where whole device pixels would leave more
// than a tenth of the width unused, the picture takes the width it has,
// still drawn nearest-neighbour (page.css): its pixels stay sharp, though
// not all of the same size.
function layout() {
  const box = $('screen-box');
  const ratio = window.devicePixelRatio || 1;
  const w = (box.clientWidth || 640) * ratio;
  const h = Math.max(240, window.innerHeight - box.getBoundingClientRect().top - 60) * ratio;
  const [lw, lh] = textMode ? [720, 400] : [320, 240];
  const fit = Math.min(w / lw, h / lh);
  let scale = Math.floor(fit);
  const phone = window.innerWidth <= 720;
  if (scale < 1 || (phone && scale * lw < 0.9 * w)) scale = Math.min(w / lw, Math.max(fit, (0.9 * w) / lw));
  canvas.style.width = `${(lw * scale) / ratio}px`;
  canvas.style.height = `${(lh * scale) / ratio}px`;
}
window.addEventListener('resize', layout);

// --- The form --------------------------------------------------------------------

let dataFile = null;  // { name, dosName, data }
let keyFile = null;   // { name, data }
let commandEdited = false;  // the command line is the user's own

// A name the DOS command line can carry: printable ASCII only (a blank or a
// control byte would cut the line there, and code page 437 holds few of the
// other characters), no path or drive characters, at most 79 characters.
// Only the name on the virtual drive changes; downloads keep the real one.
function dosName(name) {
  let safe = name.replace(/[^\x21-\x7e]|[/\\:*?"<>|]/gu, '_');
  if (safe.length > 79) {
    const dot = safe.lastIndexOf('.');
    const ext = dot > 0 && safe.length - dot <= 12 ? safe.slice(dot) : '';
    safe = safe.slice(0, 79 - ext.length) + ext;
  }
  return safe || 'FILE';
}

function mode() {
  return document.querySelector('input[name=mode]:checked').value;
}

function choose(value) {
  document.querySelector(`input[name=mode][value=${value}]`).checked = true;
}

// The command line the form describes; `reveal` puts the password in where
// the shown line has it masked.
function formCommand(reveal) {
  const file = dataFile ? dataFile.dosName : 'FILE';
  const password = $('password').value;
  switch (mode()) {
    case 'typed': return `MIRELOK1 ${file} /PASSWORD:?`;
    case 'password':
      return `MIRELOK1 ${file} /PASSWORD:${reveal ? password : '*'.repeat(password.length)}`;
    case 'key': return `MIRELOK1 ${file} /KEY:A${$('wipe').checked ? ' /WIPEKEY' : ''}`;
    case 'create': return 'MIRELOK1 /CREATEKEY';
    default: return 'MIRELOK1 /?';
  }
}

// What is wrong with the Clock field, or '' when nothing is. Only a key
// disk being made reads the clock; a command line edited by hand may too.
function clockProblem() {
  const clock = $('clock').value.trim();
  if (!clock || (mode() !== 'create' && !commandEdited)) return '';
  return /^\d\d:\d\d:\d\d\.\d\d$/.test(clock) ? ''
    : `The clock “${clock}” is not HH:MM:SS.hh: write it as 09:15:00.00, or leave it empty `
      + 'for the time now.';
}

// Why the form's command cannot run yet, or '' when it can.
function whyNotRunnable() {
  if (unsupported) return unsupported;
  if (!compiled) return loadFailure || 'The program is still loading.';
  if (clockProblem()) return 'Mend the clock first (see next to it).';
  if (commandEdited) return '';
  const m = mode();
  if ((m === 'typed' || m === 'password' || m === 'key') && !dataFile) {
    return 'Pick the file to crypt or restore first.';
  }
  if (m === 'password') {
    const password = $('password').value;
    if (password === '') return 'Type the password, or choose “Password typed on the screen”.';
    // The DOS command line ends an argument at a blank or a control byte.
    if (/[\x00-\x20\x7f]/u.test(password)) {
      return 'A password with a blank cannot go on the command line: choose “Password typed '
        + 'on the screen”, Run, and type it at the prompt.';
    }
  }
  if (m === 'key' && !keyFile) return 'Pick the key file, the MIRELOK.KEY of the key disk.';
  return '';
}

function updateCommand() {
  $('command').value = formCommand(false);
  commandEdited = false;
  $('wipe').disabled = mode() !== 'key';
  updateRunnable();
}

function updateRunnable() {
  updateRunOn();
  $('clock-hint').textContent = clockProblem();
  const why = whyNotRunnable();
  $('run').disabled = why !== '';
  $('run-hint').textContent = why;
}

// The bytes of a picked file, or null with the reason on the page (a file
// larger than the browser holds in memory, one that went away).
async function bytesOf(file, say = status) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    say(`${file.name} cannot be read: ${error.message || error}`);
    return null;
  }
}

async function takeDataFile(file, dropped = false) {
  if (!file) return;
  // A dropped file is the one the file field names, as a picked one is.
  if (dropped) {
    const transfer = new DataTransfer();
    transfer.items.add(file);
    $('file').files = transfer.files;
  }
  $('file-name').textContent = `${file.name}: reading ${plural(file.size, 'byte')}…`;
  const data = await bytesOf(file);
  if (!data) {
    $('file-name').textContent = `${file.name}: cannot be read`;
    return;
  }
  dataFile = { name: file.name, dosName: dosName(file.name), data };
  $('file-name').textContent = `${file.name} (${dataFile.data.length} bytes)`;
  if (mode() === 'create' || mode() === 'help') choose('typed');
  updateCommand();
}

async function takeKeyFile(file) {
  const data = file && (await bytesOf(file));
  keyFile = data ? { name: file.name, data } : null;
  choose('key');
  updateCommand();
}

$('file').addEventListener('change', () => takeDataFile($('file').files[0]));
$('key-file').addEventListener('change', () => takeKeyFile($('key-file').files[0]));
$('password').addEventListener('input', () => { choose('password'); updateCommand(); });
for (const type of ['input', 'change']) $('clock').addEventListener(type, updateRunnable);
for (const el of document.querySelectorAll('input[name=mode], #wipe')) {
  el.addEventListener('input', updateCommand);
}
$('command').addEventListener('input', () => {
  commandEdited = $('command').value !== formCommand(false);
  updateRunnable();
});

// The drop field of the panel under the pointer lights up: the Recover
// panel's, or the form's.
function dropField(target) {
  return target.closest && target.closest('#recover') ? $('recover-drop') : $('drop');
}
function unlightDrops() {
  for (const id of ['drop', 'recover-drop']) $(id).classList.remove('over');
}
for (const type of ['dragenter', 'dragover']) {
  document.addEventListener(type, (e) => {
    e.preventDefault();
    unlightDrops();
    dropField(e.target).classList.add('over');
  });
}
document.addEventListener('dragleave', unlightDrops);
// Files (or folders) dropped on the Recover panel are searched, one dropped
// on the key file's field is the key file; anywhere else it is the file to
// crypt.
document.addEventListener('drop', async (e) => {
  e.preventDefault();
  unlightDrops();
  if (dropField(e.target) === $('recover-drop')) {
    takeRecoverFiles(await droppedFiles(e.dataTransfer));
    return;
  }
  const file = e.dataTransfer.files[0];
  if (!file) return;
  if (e.target === $('key-file')) takeKeyFile(file);
  else takeDataFile(file, true);
});

// The files of a drop, those in dropped folders included, each named with
// its path below the drop.
async function droppedFiles(transfer) {
  const entries = [...transfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
  if (!entries.length || entries.some((entry) => !entry)) return [...transfer.files];
  const files = [];
  const walk = async (entry, prefix) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      files.push(prefix ? new File([file], prefix + file.name) : file);
      return;
    }
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (!batch.length) break;
      for (const child of batch) await walk(child, `${prefix}${entry.name}/`);
    }
  };
  for (const entry of entries) {
    try { await walk(entry, ''); } catch (error) { recoverStatus(`${entry.name}: ${error.message || error}`); }
  }
  return files;
}

// The host options before the DOS command line, and the DOS command line.
function commandArguments() {
  const options = ['--mount=A:/a', '--mount=C:/c'];
  const clock = $('clock').value.trim();
  if (clock && (mode() === 'create' || commandEdited)) options.push(`--clock=${clock}`);
  if ($('pace').value !== 'screen') options.push(`--pace=${$('pace').value}`);
  let line = $('command').value;
  const masked = formCommand(false);
  if (mode() === 'password' && line.includes(masked)) line = line.replace(masked, formCommand(true));
  line = line.replace(/^\s*mirelok1(\.exe)?(?=\s|$)/i, '');
  return [...options, '--', line];
}

function runFiles() {
  const files = [];
  if (dataFile) {
    files.push({ path: `/c/${dataFile.dosName}`, name: dataFile.name, data: dataFile.data,
      dataFile: true });
  }
  // The key disk's file is offered back under its name there: a wiped key,
  // or a new key disk made over it.
  if (keyFile) files.push({ path: '/a/MIRELOK.KEY', name: 'MIRELOK.KEY', data: keyFile.data });
  return files;
}

// --- Running ---------------------------------------------------------------------

function setState(state, run) {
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

function status(text) {
  $('status').textContent = text;
}

let lastMessage = '';

function log(text) {
  console.log(text);
  lastMessage = text;
  status(text);
}

function plural(n, word) {
  return `${n.toLocaleString('en')} ${word}${n === 1 ? '' : 's'}`;
}

// What a run that was stopped by a break did to the file it crypted.
function brokenOff(run) {
  const given = run.files.find((f) => f.dataFile);
  if (!given) return run.outputs.length ? 'the files below were changed' : 'no file was changed';
  const out = run.outputs.find((o) => o.dataFile);
  const size = given.data.length;
  if (!out) return `${given.name} is as it was`;
  if (run.message === 'DONE!' || out.changedTo === size) {
    return `all ${plural(size, 'byte')} of ${given.name} were crypted`;
  }
  return `the first ${plural(out.changedTo, 'byte')} of ${given.name} were crypted (whole `
    + `16,384-byte blocks), the other ${plural(size - out.changedTo, 'byte')} are as they were`;
}

async function breakCurrent() {
  if (!current || current.done) return;
  current.push(BreakKey);
  await current.exited;
}

async function start(args, files, banner = false) {
  await breakCurrent();
  lastMessage = '';
  document.body.dataset.keyWaits = '0';
  for (const li of [...$('results').children]) {
    URL.revokeObjectURL(li.firstChild.href);
    li.remove();
  }
  const run = new Run(args, files, banner);
  current = run;
  // The screen comes into view, its prompt with it: on a phone the Run
  // button lies below it.
  if (!banner) $('screen-panel').scrollIntoView({ block: 'nearest' });
  if (!banner && !matchMedia('(pointer: coarse)').matches) $('keys').focus();
  const code = await run.start();
  if (current !== run || banner) return run;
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

// Each file the run made or changed, offered for download with what it is
// and what happened to the file on the device: the page works on copies,
// so a picked file is never changed there.
function offer(run) {
  for (const out of run.outputs) {
    const li = document.createElement('li');
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([out.data], { type: 'application/octet-stream' }));
    a.download = out.name;
    a.textContent = `Download ${out.name}`;
    li.append(a, ` (${plural(out.data.length, 'byte')}): ${outcome(run, out)}`);
    $('results').append(li);
  }
}

function outcome(run, out) {
  if (out.dataFile) {
    return 'your file on this device is unchanged: save this crypted copy (or restored copy, '
      + 'if the file was crypted)';
  }
  if (out.name === 'MIRELOK.KEY' && !out.created) {
    return /\/WIPEKEY/i.test(run.args[run.args.length - 1])
      ? 'the key file on your disk was not wiped: delete it yourself'
      : 'the key file on your disk is unchanged: save this new one over it';
  }
  if (out.created && out.name === 'MIRELOK.KEY') return 'a new key: save it on the key disk';
  return out.created ? 'a new file' : 'a changed copy; the file on your device is unchanged';
}

// Which file the next run works on: always the one picked, as it is on the
// device, never the copy a run made of it.
function updateRunOn() {
  const m = mode();
  const uses = dataFile && (commandEdited || m === 'typed' || m === 'password' || m === 'key');
  $('run-on').textContent = uses ? `Run works on ${dataFile.name} as picked `
    + `(${plural(dataFile.data.length, 'byte')}), not on a copy a run made of it.` : '';
}

$('form').addEventListener('submit', (e) => {
  e.preventDefault();
  if (whyNotRunnable()) return;
  start(commandArguments(), runFiles());
});

// --- Keys ----------------------------------------------------------------------------

// Keys go to a run that waits for them, not to the banner.
function takesKeys() {
  return current && !current.done && !current.banner;
}

// The keyboard field lies over the screen: a tap or a click there focuses
// it, which brings up a phone's soft keyboard. It always holds one blank, so
// that a soft keyboard's Backspace has something to delete; what is typed
// after it goes to the program, and the field is set back.
const keysField = $('keys');
const Sentinel = ' ';
function resetKeysField() {
  keysField.value = Sentinel;
  keysField.setSelectionRange(1, 1);
}
keysField.addEventListener('focus', resetKeysField);
// Tab is not passed on: it moves the focus, so that the keyboard is never
// caught in the screen.
keysField.addEventListener('keydown', (e) => {
  const key = e.key === 'Tab' ? null : biosKey(e);
  if (key === null) return;  // a soft keyboard's key: its text comes as input
  e.preventDefault();
  if (takesKeys()) current.push(key);
});
function takeTyped() {
  const value = keysField.value;
  if (takesKeys()) {
    if (value.length < Sentinel.length) current.push(ScreenKeys.backspace);
    for (const ch of value.slice(Sentinel.length)) {
      current.push(ch === '\n' ? ScreenKeys.enter : CharacterFlag | ch.codePointAt(0));
    }
  }
  resetKeysField();
}
keysField.addEventListener('input', (e) => {
  if (e.isComposing) return;  // taken when the composition ends
  if (e.inputType === 'insertLineBreak') {
    resetKeysField();
    if (takesKeys()) current.push(ScreenKeys.enter);
    return;
  }
  takeTyped();
});
keysField.addEventListener('compositionend', takeTyped);

// Keys typed with nothing focused go to the program too.
document.addEventListener('keydown', (e) => {
  if (e.target !== document.body || !takesKeys()) return;
  const key = e.key === 'Tab' ? null : biosKey(e);
  if (key === null) return;
  e.preventDefault();
  current.push(key);
});

// The on-screen keys: they keep the focus where it is, so that a soft
// keyboard stays up.
for (const button of document.querySelectorAll('#screen-keys button')) {
  button.addEventListener('pointerdown', (e) => {
    if (document.activeElement === keysField) e.preventDefault();
  });
  button.addEventListener('click', () => {
    if (takesKeys()) current.push(ScreenKeys[button.dataset.key]);
  });
}

// --- Recovery --------------------------------------------------------------------

// mirelok1-recover is a module of its own. For each file the tool runs on
// the page's thread in a fresh instance, with the crypted file on a virtual
// drive (/in) and the restored copy written beside it (/out); its report is
// the tool's --json. Its search is the tool's own, with the keys found for
// earlier files tried first and its costly parts handed to the page's
// workers, one for each core the browser reports, each with an instance of
// the workers' module: the first test of a range of key disks, or the
// scoring of a share of the keys, in the picked file. Workers need no
// cross-origin isolation: each has its own memory, and only the results
// come back.
// Its WebAssembly and its workers are started on first use,
// not at load: a page that only crypts never pays for them. The service
// worker keeps their files, so that first use works offline too.
let startRecover;
let recoverStarted = false;
function loadRecover() {
  if (recoverStarted) return;
  recoverStarted = true;
  recoverState('loading');
  startRecover();
}
const recoverStart = new Promise((resolve) => { startRecover = resolve; });
const compiledOnStart = (name) => recoverStart.then(() => fetch(name)).then((response) => {
  if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}).then((bytes) => WebAssembly.compile(bytes));
// The tool's module, for the page's thread, and the workers' own, each
// compiled once: the workers are given the compiled module.
const recoverCompiled = recoverStart.then(() => {
  if (typeof createMirelokRecover !== 'function') throw new Error('mirelok1-recover.js did not load');
}).then(() => compiledOnStart('mirelok1-recover.wasm'));
const workerCompiled = compiledOnStart('mirelok1-recover-worker.wasm');
let recovering = Promise.resolve();
const recoveredFiles = [];  // { name, data, report, restored, restoredName, ... } one a row
const foundKeys = [];       // the keys found so far, tried first on the next file
const ClockReadings = 8640000;

function recoverState(state) {
  document.body.dataset.recover = state;
}

// The workers, made once the module is compiled: each answers 'ready' once
// its instance is made. Cancel ends them and makes a new set.
const makeWorkers = () => workerCompiled.then((module) => {
  if (typeof Worker !== 'function') return [];
  const count = Math.max(1, Math.min(navigator.hardwareConcurrency || 1, 64));
  return Promise.all(Array.from({ length: count }, (_, i) => new Promise((resolve) => {
    const worker = new Worker('recover_worker.js');
    worker.onmessage = (e) => { if (e.data.type === 'ready') resolve(worker); };
    worker.onerror = () => resolve(null);
    worker.postMessage({ type: 'module', module, warmUp: i === 0 });
  }))).then((all) => all.filter(Boolean));
});
let workers = makeWorkers();

// Cancel: the run in progress ends as cancelled. Its workers are ended
// mid-range, and the tool's instance, waiting on them, is dropped; the next
// search starts afresh with new ones.
class Cancelled extends Error {}
let cancelRun = null;
function cancelRecover() {
  if (!cancelRun) return;
  const stop = cancelRun;
  cancelRun = null;
  const old = workers;
  workers = makeWorkers();
  old.then((pool) => pool.forEach((worker) => worker.terminate()), () => {});
  stop();
}

// Shares of the tool's search done by the workers, each worker taking the
// next share as it finishes one, so that the ones that finish early take
// more: their results in the order of `shares`, or null without workers.
// `onProgress(i, share)` hears how far share i got.
let shareIds = 0;  // each share's own id, so that no late message is taken for another's
async function inWorkers(shares, onProgress = () => {}) {
  const pool = await workers;
  if (!pool.length) return null;
  const results = new Array(shares.length);
  let next = 0;
  await new Promise((resolve, reject) => {
    let running = 0;
    const give = (worker) => {
      if (next === shares.length) {
        if (running === 0) resolve();
        return;
      }
      const index = next++;
      const id = ++shareIds;
      running += 1;
      worker.onmessage = (e) => {
        const m = e.data;
        if (m.id !== id) return;
        if (m.type === 'progress') {
          onProgress(index, m.share);
        } else if (m.type === 'done') {
          results[index] = m.result;
          running -= 1;
          give(worker);
        } else {
          next = shares.length;
          reject(new Error(m.error));
        }
      };
      worker.postMessage({ ...shares[index], id });
    };
    for (const worker of pool) give(worker);
  });
  return results;
}

// The first test of the key disks [first, end) of `file`, in ranges of a
// few a worker: each range's scores as words, for the tool to merge.
async function sharedFirstTest(file, fileId, first, end, onProgress) {
  const pool = await workers;
  const count = Math.max(1, pool.length * 3);
  const ranges = Array.from({ length: count }, (_, i) => {
    const [from, to] = [i, i + 1].map((k) => first + Math.floor(((end - first) / 4) * k / count) * 4);
    return { type: 'firstTest', file, fileId, from, to };
  });
  const done = ranges.map(() => 0);
  return inWorkers(ranges, (i, share) => {
    done[i] = share;
    onProgress(ranges.reduce((sum, r, k) => sum + done[k] * (r.to - r.from), 0) / Math.max(1, end - first));
  });
}

// The candidates of `keys` (mode and seed, two words each) less their
// `priors`, a share a worker: 64 bytes a key, in their order.
async function sharedScoring(file, fileId, keys, priors) {
  const pool = await workers;
  const n = priors.length;
  const count = Math.max(1, Math.min(pool.length, n));
  const shares = Array.from({ length: count }, (_, i) => {
    const [a, b] = [i, i + 1].map((k) => Math.floor(n * k / count));
    return { type: 'score', file, fileId, keys: keys.slice(2 * a, 2 * b), priors: priors.slice(a, b) };
  });
  const scored = await inWorkers(shares);
  if (!scored) return null;
  const out = new Uint8Array(64 * n);
  let at = 0;
  for (const part of scored) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// Runs the tool on one file: { code, report, restored, said, triedFirst }.
// With `anyway`, bytes the evidence leaves undecided are taken as crypted.
async function runRecover(name, data, onProgress, file = new Blob([data]), anyway = false,
  shownName = name) {
  loadRecover();
  const stop = new Promise((resolve) => { cancelRun = resolve; }).then(() => { throw new Cancelled(); });
  stop.catch(() => {});
  $('recover-cancel').hidden = false;
  try {
    return await runRecoverUntil(stop, name, data, onProgress, file, anyway, shownName);
  } finally {
    cancelRun = null;
    $('recover-cancel').hidden = true;
  }
}

let fileIds = 0;
async function runRecoverUntil(stop, name, data, onProgress, file, anyway, shownName) {
  await Promise.race([workers, stop]);
  const compiled = await Promise.race([recoverCompiled, stop]);
  const printed = [];
  const said = [];
  // The workers read the file once for all of this run's shares.
  const fileId = ++fileIds;
  // Where the workers fail, the tool does their part on this thread.
  const failed = (error) => {
    said.push(`The workers failed (${error.message}); searching on the page's thread.`);
    return null;
  };
  let resolveExit;
  const exited = new Promise((resolve) => { resolveExit = resolve; });
  const module = {
    arguments: ['--json', ...(anyway ? ['--undecided=crypted'] : []), `--restore=/out/${name}`,
      `/in/${name}`],
    print: (text) => printed.push(text),
    printErr: (text) => said.push(text),
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
    preRun: [() => {
      module.FS.mkdir('/in');
      module.FS.mkdir('/out');
      module.FS.writeFile(`/in/${name}`, data);
    }],
    mirelokTriedKeys: () => foundKeys,
    mirelokFirstTest: (first, end) => sharedFirstTest(file, fileId, first, end, onProgress)
      .catch(failed),
    mirelokScore: (keys, priors) => sharedScoring(file, fileId, keys, priors).catch(failed),
    mirelokEnd: (code) => resolveExit(code),
    onAbort: (what) => { said.push(String(what)); resolveExit(-1); },
  };
  try {
    await createMirelokRecover(module);
  } catch (error) {
    said.push(String(error));
    resolveExit(-1);
  }
  const code = await Promise.race([exited, stop]);
  let report = null;
  try { report = JSON.parse(printed.join('\n')).files[0]; } catch (error) { /* said below */ }
  let restored = null;
  try { restored = module.FS.readFile(`/out/${name}`); } catch (error) { /* none written */ }
  // The tool names the file by its place on the virtual drive: the page
  // names it as the user picked it.
  const named = (l) => l.split(`/out/${name}`).join(shownName).split(`/in/${name}`).join(shownName);
  if (report && report.restore && report.restore.error) {
    report.restore.error = named(report.restore.error);
  }
  // Found among the keys of earlier files, without the full search.
  const triedFirst = !!(report && report.key_of_an_earlier_file);
  return { code, report, restored, said: said.map(named), triedFirst };
}

// Printable ASCII as it is, every other byte escaped, as the tool's own
// preview: nothing of the file is taken as markup or moves the text.
function escapedPreview(bytes) {
  const names = { 13: '\\r', 10: '\\n', 9: '\\t', 0: '\\0', 92: '\\\\', 34: '\\"' };
  let text = '';
  for (const b of bytes.subarray(0, 48)) {
    if (b in names) text += names[b];
    else if (b >= 0x20 && b < 0x7f) text += String.fromCharCode(b);
    else text += `\\x${b.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return `"${text}"${bytes.length > 48 ? '...' : ''}`;
}

function keyName(c) {
  return c.mode === 'password' ? `password seed ${c.seed}` : `key disk made at ${c.clock}`;
}

function keyText(c) {
  if (c.mode !== 'password') return c.clock;
  return c.password === '' ? '(empty)' : c.password;
}

function recoverStatus(text) {
  $('recover-status').textContent = text;
}

// The name of a restored copy: the file's own name with "-restored" before
// its extension, so that it is not taken for the crypted file beside it.
function restoredName(name) {
  const slash = name.lastIndexOf('/');
  const base = name.slice(slash + 1);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? `${base.slice(0, dot)}-restored${base.slice(dot)}` : `${base}-restored`;
}

// Searches one file and adds its row to the table.
async function recoverFile(file, index, count) {
  const data = await bytesOf(file, recoverStatus);
  const entry = { name: file.name, data };
  recoveredFiles.push(entry);
  if (data) {
    recoverState('running');
    recoverStatus(`${count > 1 ? `File ${index + 1} of ${count}, ${file.name}: trying` : 'Trying'} `
      + 'the keys found so far, then the 256 passwords and the 8,640,000 key disks…');
    $('recover-progress').hidden = false;
    $('recover-progress').value = 0;
    const started = performance.now();
    // The tool's name for the file on its drive: no folders.
    try {
      const run = await runRecover(file.name.replace(/\//g, '_'), data,
        (share) => { $('recover-progress').value = share; }, file, false, file.name);
      document.body.dataset.recoverMs = String(performance.now() - started);
      Object.assign(entry, run);
    } catch (error) {
      if (!(error instanceof Cancelled)) throw error;
      entry.cancelled = true;
    }
  }
  addRow(entry);
  showDetails(entry);
  return !entry.cancelled;
}

// Restores a found file again, its undecided bytes taken as crypted, and
// puts the new copy in its row.
function restoreAnyway(entry) {
  recovering = recovering.then(async () => {
    recoverState('running');
    recoverStatus(`${entry.name}: restoring, the undecided bytes taken as crypted…`);
    entry.anyway = true;
    let run;
    try {
      run = await runRecover(entry.name.replace(/\//g, '_'), entry.data, () => {},
        new Blob([entry.data]), true, entry.name);
    } catch (error) {
      if (!(error instanceof Cancelled)) throw error;
      entry.anyway = false;
      addRow(entry);
      recoverState('cancelled');
      recoverStatus(`Cancelled: ${entry.name} was not restored.`);
      return;
    }
    Object.assign(entry, run);
    addRow(entry);
    showDetails(entry);
  }).catch((error) => {
    recoverState('failed');
    recoverStatus(`The recovery could not run (${error.message || error}): reload the page.`);
  });
}

function verdictOf(entry) {
  if (!entry.data) return { found: false, text: 'cannot be read' };
  if (entry.cancelled) return { found: false, text: 'search cancelled' };
  const { report } = entry;
  if (!report || entry.code < 0 || entry.code > 1) {
    return { found: false, text: `the search failed: ${entry.said.join(' ') || `exit code ${entry.code}`}` };
  }
  const best = report.candidates[0];
  if (report.verdict === 'keydisk-file') return { found: false, text: 'a key disk itself, not a crypted file' };
  if (report.verdict !== 'found') return { found: false, text: 'no key found' };
  // Every password of a seed crypts alike: the one shown is one of them,
  // not the one typed long ago.
  let text = best.mode === 'password'
    ? `found: any password of this seed, such as ${keyText(best)}`
    : `found: key disk made at ${keyText(best)}`;
  const restore = report.restore || {};
  if (restore.assumed && restore.assumed.length) {
    text += `; ${bytesText(restore.assumed)} (the last block) taken as crypted, having no evidence `
      + 'of their own, as every block before them was';
  }
  return { found: true, best, text };
}

// Byte ranges as the tool says them: "bytes 4096 to 64095, 70000".
function bytesText(ranges) {
  const one = ranges.length === 1 && ranges[0].end - ranges[0].start === 1;
  return `${one ? 'byte' : 'bytes'} ${ranges.map((r) => (r.end - r.start === 1 ? `${r.start}`
    : `${r.start} to ${r.end - 1}`)).join(', ')}`;
}

// Why a file has no restored copy, for its row in the table (the ZIP
// leaves it out): null when it has one.
function whyNoCopy(entry, verdict) {
  if (verdict.found && entry.restored) return null;
  if (!entry.data) return 'cannot be read';
  if (entry.cancelled) return 'cancelled';
  if (!verdict.found) {
    if (!entry.report) return 'the search failed';
    return entry.report.verdict === 'keydisk-file' ? 'a key disk is not restored'
      : 'no key found';
  }
  const restore = entry.report.restore || {};
  if (restore.error) return `not written: ${restore.error}`;
  if (restore.undecided && restore.undecided.length) {
    return `${bytesText(restore.undecided)} may be crypted or plain`;
  }
  return `not written: ${entry.said.join(' ') || `exit code ${entry.code}`}`;
}

// What a restore did, in the status line.
function restoreText(entry) {
  const restore = entry.report.restore || {};
  const size = restore.size || entry.restored.length;
  const crypted = restore.crypted || [];
  let text;
  if (!crypted.length) text = `none of its ${plural(size, 'byte')} was crypted; the copy is the file`;
  else if (crypted.length === 1 && crypted[0].start === 0 && crypted[0].end === size) {
    text = `all ${plural(size, 'byte')} were crypted`;
  } else if (crypted.length === 1 && crypted[0].start === 0) {
    text = `the crypted part ends at byte ${crypted[0].end} of ${size}; the rest was plain and is `
      + 'kept as it was';
  } else text = `${bytesText(crypted)} were crypted; the rest is kept as it was`;
  if (restore.undecided && restore.undecided.length) {
    text += `; ${bytesText(restore.undecided)} were undecided and are taken as crypted, as asked`;
  }
  if (restore.assumed && restore.assumed.length) {
    text += `; ${bytesText(restore.assumed)} have no evidence of their own and are taken as `
      + 'crypted, as every block before them was';
  }
  return text;
}

function addRow(entry) {
  const verdict = verdictOf(entry);
  const row = document.createElement('tr');
  const old = entry.row;
  entry.row = row;
  const nameCell = document.createElement('td');
  const show = document.createElement('button');
  show.type = 'button';
  // A path breaks after its slashes, not inside its names.
  entry.name.split('/').forEach((part, i, parts) => {
    show.append(part + (i < parts.length - 1 ? '/' : ''));
    if (i < parts.length - 1) show.append(document.createElement('wbr'));
  });
  show.setAttribute('aria-label', `Show ${entry.name}`);
  show.addEventListener('click', () => showDetails(entry));
  nameCell.append(show);
  const verdictCell = document.createElement('td');
  verdictCell.textContent = verdict.text;
  const copyCell = document.createElement('td');
  if (verdict.found) {
    const key = { mode: verdict.best.mode, seed: verdict.best.seed };
    if (!foundKeys.some((k) => k.mode === key.mode && k.seed === key.seed)) foundKeys.push(key);
  }
  if (verdict.found && entry.restored) {
    entry.restoredName = restoredName(entry.name);
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([entry.restored], { type: 'application/octet-stream' }));
    a.download = entry.restoredName;
    a.textContent = entry.restoredName;
    copyCell.append(a, ` (${plural(entry.restored.length, 'byte')})`);
  } else {
    copyCell.textContent = `none: ${whyNoCopy(entry, verdict)}`;
    if (verdict.found && entry.report.restore && (entry.report.restore.undecided || []).length
        && !entry.anyway) {
      const anyway = document.createElement('button');
      anyway.type = 'button';
      anyway.textContent = 'Restore anyway';
      anyway.setAttribute('aria-label', `Restore ${entry.name} anyway, the undecided bytes taken as crypted`);
      anyway.addEventListener('click', () => restoreAnyway(entry));
      copyCell.append(' ', anyway);
    }
  }
  row.append(nameCell, verdictCell, copyCell);
  if (old) old.replaceWith(row);
  else $('recover-rows').append(row);
  $('recover-table').hidden = false;
  $('recover-zip').hidden = !recoveredFiles.some((f) => f.restoredName);
}

let shown = null;  // the entry whose details are shown

function showDetails(entry) {
  shown = entry;
  const verdict = verdictOf(entry);
  $('recover-file-shown').textContent = entry.name;
  $('recover-use').hidden = !verdict.found;
  const { report } = entry;
  if (!entry.data || !report || !report.candidates.length) {
    $('recover-result').hidden = true;
    recoverState('failed');
    recoverStatus(`${entry.name}: ${verdict.text}`);
    return;
  }
  const [best, second] = report.candidates;
  const found = verdict.found;
  $('recover-verdict').textContent = found ? `found: ${keyName(best)}` : 'no key found';
  $('recover-key-label').textContent = best.mode === 'password' ? 'Password' : 'Key disk clock';
  $('recover-key').textContent = found ? keyText(best) : `best guess ${keyName(best)}`;
  $('recover-score').textContent = `${best.score.toFixed(1)} bits (${found ? '' : 'but '}20 needed)`;
  const only = entry.triedFirst ? ' (only the keys found for earlier files were tried)' : '';
  $('recover-runner-up').textContent = second
    ? `${keyName(second)}, ${(best.score - second.score).toFixed(1)} bits behind${only}`
    : `none${only}`;
  $('recover-preview').textContent = entry.restored ? escapedPreview(entry.restored) : '';
  $('recover-result').hidden = false;
  if (!found || !entry.restored) {
    recoverState('none');
    const undecided = found && (entry.report.restore.undecided || []).length;
    recoverStatus(!found
      ? (entry.report.verdict === 'keydisk-file'
        ? `${entry.name} is a key disk itself, not a crypted file: pick it as the key file.`
        : `${entry.name}: no key found. It may be random or compressed data, not crypted, or `
          + 'crypted with a key file that is not a key disk.')
      : undecided
        ? `${entry.name}: found, but ${whyNoCopy(entry, verdict)}: the evidence cannot tell (a run `
          + 'broken off there, or data that looks alike either way), so no copy was made. '
          + '"Restore anyway" takes them as crypted.'
        : `${entry.name}: found, but ${whyNoCopy(entry, verdict)}.`);
    return;
  }
  recoverStatus(`${entry.name} restored as ${entry.restoredName}: ${restoreText(entry)}.`);
  recoverState('found');
}

function takeRecoverFiles(files) {
  // A picked folder's files are named with their path below it.
  files = [...files].filter((f) => f && f.name)
    .map((f) => (f.webkitRelativePath ? new File([f], f.webkitRelativePath) : f))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  if (!files.length) return;
  $('recover-name').textContent = files.length === 1 ? `${files[0].name} (${plural(files[0].size, 'byte')})`
    : `${files.length} files`;
  if (!recoverLoadFailure) {
    loadRecover();
    recoverStatus('Starting the recovery…');
  }
  recovering = recovering.then(async () => {
    await workers;
    if (recoverLoadFailure) {
      recoverStatus(recoverLoadFailure);
      return;
    }
    for (let i = 0; i < files.length; ++i) {
      if (await recoverFile(files[i], i, files.length)) continue;
      $('recover-progress').hidden = true;
      const left = files.length - i - 1;
      recoverState('cancelled');
      recoverStatus(`Cancelled: the search of ${files[i].name} was stopped${left
        ? `, and ${plural(left, 'file')} after it not searched` : ''}. Pick the files again to `
        + 'search them.');
      return;
    }
    $('recover-progress').hidden = true;
    if (files.length > 1) {
      const restored = recoveredFiles.slice(-files.length).filter((f) => f.restoredName).length;
      recoverStatus(`${plural(files.length, 'file')} searched: ${restored} restored, `
        + `${files.length - restored} not. The table has each verdict.`);
    }
  }).catch((error) => {
    $('recover-progress').hidden = true;
    recoverState('failed');
    recoverStatus(`The recovery could not run (${error.message || error}): reload the page.`);
  });
}

$('recover-cancel').addEventListener('click', cancelRecover);
$('recover-file').addEventListener('change', () => takeRecoverFiles($('recover-file').files));
$('recover-folder').addEventListener('change', () => takeRecoverFiles($('recover-folder').files));

// Every restored copy in one ZIP archive made here, each under the name of
// the file it was restored from (its folder path included), stored as it is.
$('recover-zip').addEventListener('click', () => {
  const entries = {};
  for (const f of recoveredFiles) {
    if (!f.restoredName) continue;
    let name = f.name;
    for (let n = 2; name in entries; ++n) {
      const dot = f.name.lastIndexOf('.');
      name = dot > 0 ? `${f.name.slice(0, dot)} (${n})${f.name.slice(dot)}` : `${f.name} (${n})`;
    }
    entries[name] = [f.restored, { level: 0 }];
  }
  if (typeof fflate !== 'object' || typeof fflate.zipSync !== 'function') {
    recoverStatus('The ZIP writer (fflate.js) did not load: reload the page, or download the '
      + 'restored files one by one from the table.');
    return;
  }
  const zip = fflate.zipSync(entries);
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([zip], { type: 'application/zip' }));
  a.download = 'MIRELOK1-restored.zip';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
});

// The found key into the form, with the crypted file as the file to
// restore: the password, or the clock of the key disk to make again (then
// pick the new MIRELOK.KEY as the key file and run again).
$('recover-use').addEventListener('click', () => {
  const verdict = shown && verdictOf(shown);
  if (!verdict || !verdict.found) return;
  const { name, data } = shown;
  const { best } = verdict;
  const base = name.slice(name.lastIndexOf('/') + 1);
  dataFile = { name: base, dosName: dosName(base), data };
  $('file-name').textContent = `${base} (${plural(data.length, 'byte')})`;
  if (best.mode === 'password') {
    choose('password');
    $('password').value = best.password;
    status('The form restores the file with the found password: Run.');
  } else {
    choose('create');
    $('clock').value = best.clock;
    status('Run makes the key disk again; then pick its MIRELOK.KEY as the key file and run the '
      + 'file with it.');
  }
  updateCommand();
});

// --- Offline ---------------------------------------------------------------------

// The service worker keeps the page's files for offline use; a page opened
// from a file, or in a browser without service workers, goes without.
function keepOffline() {
  if (!('serviceWorker' in navigator) || !/^https?:$/.test(location.protocol)) {
    document.body.dataset.offline = 'none';
    return;
  }
  // A page that ran under an earlier build's worker runs that build until
  // it is reloaded; the new worker takes over at once, and the page says so.
  const earlier = !!navigator.serviceWorker.controller;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (earlier) newVersionReady();
  });
  // The browser asks the server for sw.js itself, never its HTTP cache, so
  // that a new build is seen at the first load after it.
  navigator.serviceWorker.register('sw.js', { updateViaCache: 'none' })
    .then((registration) => {
      if (registration.waiting && earlier) newVersionReady();
      // A server may still answer that check with "not modified" when the
      // new sw.js kept the old one's modification time: the page asks for
      // it afresh, which puts it in the browser's cache, and checks again.
      // Offline, the check is left for the next load.
      if (!earlier) return navigator.serviceWorker.ready;
      return fetch('sw.js', { cache: 'reload' }).then(() => registration.update(), () => {})
        .then(() => navigator.serviceWorker.ready);
    })
    .then(() => { document.body.dataset.offline = 'ready'; },
      (error) => {
        document.body.dataset.offline = 'none';
        console.log(`The page cannot be kept for offline use: ${error.message || error}`);
      });
}

function newVersionReady() {
  document.body.dataset.update = 'ready';
  $('update').hidden = false;
}
$('reload').addEventListener('click', () => location.reload());

// A test or a script can run a command line without the form.
window.mirelok = { start, commandArguments, runFiles, current: () => current, runRecover };

updateCommand();
if (unsupported) {
  status(unsupported);
  recoverLoadFailure = unsupported;
  recoverStatus(unsupported);
  recoverState('unsupported');
} else {
  // compileStreaming needs the server to call the file application/wasm.
  fetch('mirelok1.wasm').then((response) => {
    if (!response.ok) throw new Error(`mirelok1.wasm: ${response.status} ${response.statusText}`);
    return response.arrayBuffer();
  }).then((bytes) => WebAssembly.compile(bytes)).then((module) => {
    if (typeof createMirelok !== 'function') throw new Error('mirelok1.js did not load');
    compiled = module;
    updateRunnable();
    // The banner, as the program shows it when started with no file.
    start(['--'], [], true);
  }).catch((error) => {
    loadFailure = `The program could not be loaded (${error.message || error}): reload the page.`;
    status(loadFailure);
    updateRunnable();
  });
  if (typeof createMirelokRecover !== 'function') {
    recoverLoadFailure = 'The recovery could not be loaded (mirelok1-recover.js did not load): '
      + 'reload the page.';
    recoverState('failed');
    recoverStatus(recoverLoadFailure);
  } else {
    recoverState('idle');
  }
  workers.then(() => {
    if (document.body.dataset.recover === 'loading') recoverState('ready');
  }, (error) => {
    recoverLoadFailure = `The recovery could not be loaded (${error.message || error}): reload `
      + 'the page.';
    recoverState('failed');
    recoverStatus(recoverLoadFailure);
  });
}
keepOffline();
