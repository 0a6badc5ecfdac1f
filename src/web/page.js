// The page around the program: it compiles the program once, then runs it
// in a fresh instance for each command line, with the picked files on a
// virtual drive (C: the file, A: the key disk), the screen on the canvas and
// the keyboard turned into BIOS codes. Nothing is sent anywhere.
'use strict';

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

// --- One run of the program ---------------------------------------------------

let compiled = null;  // the WebAssembly module, compiled once at load
let current = null;   // the run in progress

class Run {
  constructor(args, files) {
    this.args = args;
    this.files = files;  // [{ path, name, data }]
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
      noInitialRun: false,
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
      onExit: (code) => run.finish(module, code),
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
    setState('running');
    try {
      await createMirelok(module);
    } catch (e) {
      // A run that ends at once (a wrong host option) rejects here.
      if (!this.done) this.finish(module, typeof e.status === 'number' ? e.status : -1, String(e));
    }
    return this.exited;
  }

  sleep(ms) {
    if (ms < 0) {
      this.keyWaits += 1;
      document.body.dataset.keyWaits = String(this.keyWaits);
      document.body.dataset.keyWaitAt = String(performance.now());
      setState('key');
    }
    return new Promise((resolve) => {
      let timer = 0;
      this.wake = () => {
        this.wake = null;
        clearTimeout(timer);
        if (ms < 0) setState('running');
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

// The files a run created or changed, each with its download name.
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
      if (before && sameBytes(before.data, data)) continue;
      found.push({ name: before ? before.name : name, data, created: !before });
    }
  }
  return found;
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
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
// mode is 720 x 400.
function layout() {
  const box = $('screen-box');
  const ratio = window.devicePixelRatio || 1;
  const w = (box.clientWidth || 640) * ratio;
  const h = Math.max(240, window.innerHeight - box.getBoundingClientRect().top - 20) * ratio;
  const [lw, lh] = textMode ? [720, 400] : [320, 240];
  let scale = Math.floor(Math.min(w / lw, h / lh));
  if (scale < 1) scale = Math.min(w / lw, h / lh);
  canvas.style.width = `${(lw * scale) / ratio}px`;
  canvas.style.height = `${(lh * scale) / ratio}px`;
}
window.addEventListener('resize', layout);

// --- The form --------------------------------------------------------------------

let dataFile = null;  // { name, dosName, data }
let keyFile = null;   // { name, data }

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

function updateCommand() {
  $('command').value = formCommand(false);
  $('wipe').disabled = mode() !== 'key';
}

async function readPicked(input) {
  const f = input.files && input.files[0];
  const data = f && (await bytesOf(f));
  return data ? { name: f.name, data } : null;
}

// The bytes of a picked file, or null with the reason on the page (a file
// larger than the browser holds in memory, one that went away).
async function bytesOf(file) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    status(`${file.name} cannot be read: ${error.message || error}`);
    return null;
  }
}

async function takeDataFile(file) {
  if (!file) return;
  const data = await bytesOf(file);
  if (!data) return;
  dataFile = { name: file.name, dosName: dosName(file.name), data };
  $('file-name').textContent = `${file.name} (${dataFile.data.length} bytes)`;
  if (mode() === 'create' || mode() === 'help') {
    document.querySelector('input[value=typed]').checked = true;
  }
  updateCommand();
}

$('file').addEventListener('change', () => takeDataFile($('file').files[0]));
$('key-file').addEventListener('change', async () => {
  keyFile = await readPicked($('key-file'));
  document.querySelector('input[value=key]').checked = true;
  updateCommand();
});
for (const el of document.querySelectorAll('input[name=mode], #wipe, #password')) {
  el.addEventListener('input', updateCommand);
}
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
// A file dropped on the Recover panel is searched, one dropped on the key
// file's field is the key file; anywhere else it is the file to crypt.
document.addEventListener('drop', async (e) => {
  e.preventDefault();
  unlightDrops();
  const file = e.dataTransfer.files[0];
  if (!file) return;
  if (dropField(e.target) === $('recover-drop')) {
    try { $('recover-file').files = e.dataTransfer.files; } catch (error) { /* status only */ }
    takeRecoverFile(file);
    return;
  }
  const input = e.target === $('key-file') ? $('key-file') : $('file');
  try { input.files = e.dataTransfer.files; } catch (error) { /* shown in the status only */ }
  if (input === $('key-file')) {
    const data = await bytesOf(file);
    keyFile = data ? { name: file.name, data } : null;
    document.querySelector('input[value=key]').checked = true;
    updateCommand();
  } else {
    takeDataFile(file);
  }
});

// The host options before the DOS command line, and the DOS command line.
function commandArguments() {
  const options = ['--mount=A:/a', '--mount=C:/c'];
  const clock = $('clock').value.trim();
  if (clock) options.push(`--clock=${clock}`);
  if ($('pace').value !== 'screen') options.push(`--pace=${$('pace').value}`);
  let line = $('command').value;
  const masked = formCommand(false);
  if (mode() === 'password' && line.includes(masked)) line = line.replace(masked, formCommand(true));
  line = line.replace(/^\s*mirelok1(\.exe)?(?=\s|$)/i, '');
  return [...options, '--', line];
}

function runFiles() {
  const files = [];
  if (dataFile) files.push({ path: `/c/${dataFile.dosName}`, name: dataFile.name, data: dataFile.data });
  // The key disk's file is offered back under its name there: a wiped key,
  // or a new key disk made over it.
  if (keyFile) files.push({ path: '/a/MIRELOK.KEY', name: 'MIRELOK.KEY', data: keyFile.data });
  return files;
}

// --- Running ---------------------------------------------------------------------

function setState(state) {
  document.body.dataset.state = state;
  $('stop').disabled = state !== 'running' && state !== 'key';
  if (state === 'running') status('Running…');
  if (state === 'key') status('Waiting for a key: click the screen and press one.');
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

async function breakCurrent() {
  if (!current || current.done) return;
  current.push(BreakKey);
  await current.exited;
}

async function start(args, files) {
  await breakCurrent();
  lastMessage = '';
  document.body.dataset.keyWaits = '0';
  for (const li of [...$('results').children]) {
    URL.revokeObjectURL(li.firstChild.href);
    li.remove();
  }
  const run = new Run(args, files);
  current = run;
  canvas.focus();
  const code = await run.start();
  if (current !== run) return run;
  offer(run);
  const what = code === 255 ? 'stopped by a break' : code === 0 ? 'finished' : 'failed';
  const changed = run.outputs.length ? '' : '; no file was changed';
  const said = run.message ? ` with “${run.message}”` : '';
  const error = code === 0 || code === 255 || run.message ? '' : ` ${lastMessage}`;
  status(`Run ${what}${said} (exit code ${code})${changed}.${error}`);
  setState(`exit-${code}`);
  return run;
}

function offer(run) {
  for (const out of run.outputs) {
    const li = document.createElement('li');
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([out.data], { type: 'application/octet-stream' }));
    a.download = out.name;
    a.textContent = `Download ${out.name}`;
    li.append(a, ` (${out.created ? 'new, ' : ''}${out.data.length} bytes)`);
    $('results').append(li);
  }
}

$('form').addEventListener('submit', (e) => {
  e.preventDefault();
  if (!compiled) return;
  start(commandArguments(), runFiles());
});
$('stop').addEventListener('click', () => current && current.push(BreakKey));

// Keys go to the program unless a field of the form has them.
document.addEventListener('keydown', (e) => {
  if (e.target !== canvas && e.target !== document.body) return;
  if (!current || current.done) return;
  const key = biosKey(e);
  if (key === null) return;
  e.preventDefault();
  current.push(key);
});
canvas.addEventListener('pointerdown', () => canvas.focus());

// --- Recovery --------------------------------------------------------------------

// mirelok1-recover is a module of its own, compiled at load like the
// program, and run in a fresh instance for each file: the crypted file on a
// virtual drive (/in), the restored copy written beside it (/out). It
// searches on the page's one thread and hands the browser its turn between
// chunks of the search; its report is the tool's --json.
// It is fetched once the program has started, so that it does not hold up
// the first frame.
let loadRecover;
const recoverCompiled = new Promise((resolve) => { loadRecover = resolve; })
  .then(() => fetch('mirelok1-recover.wasm')).then((response) => response.arrayBuffer())
  .then((bytes) => WebAssembly.compile(bytes));
let recovering = Promise.resolve();
let recovered = null;  // { name, data, best } of the last file found

function recoverState(state) {
  document.body.dataset.recover = state;
}

// Runs the tool on one file: { code, report, restored, said }.
async function runRecover(name, data, onProgress) {
  const compiled = await recoverCompiled;
  const printed = [];
  const said = [];
  let lastTurn = performance.now();
  let resolveExit;
  const exited = new Promise((resolve) => { resolveExit = resolve; });
  const module = {
    arguments: ['--json', `--restore=/out/${name}`, `/in/${name}`],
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
    // The browser gets its turn once a frame's time has gone by: it draws
    // the progress and takes events, and the search goes on.
    mirelokRecoverProgress: (share) => {
      onProgress(share);
      if (performance.now() - lastTurn < 16) return Promise.resolve();
      return new Promise((resolve) => {
        recoverChannel.port1.onmessage = () => { lastTurn = performance.now(); resolve(); };
        recoverChannel.port2.postMessage(0);
      });
    },
    onExit: (code) => resolveExit(code),
    onAbort: (what) => { said.push(String(what)); resolveExit(-1); },
  };
  try {
    await createMirelokRecover(module);
  } catch (error) {
    said.push(String(error));
    resolveExit(typeof error.status === 'number' ? error.status : -1);
  }
  const code = await exited;
  let report = null;
  try { report = JSON.parse(printed.join('\n')).files[0]; } catch (error) { /* said below */ }
  let restored = null;
  try { restored = module.FS.readFile(`/out/${name}`); } catch (error) { /* none written */ }
  return { code, report, restored, said };
}

const recoverChannel = new MessageChannel();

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

function recoverStatus(text) {
  $('recover-status').textContent = text;
}

async function recoverFile(file) {
  const data = await bytesOf(file);
  if (!data) return;
  recovered = null;
  for (const li of [...$('recover-results').children]) {
    URL.revokeObjectURL(li.firstChild.href);
    li.remove();
  }
  $('recover-use').hidden = true;
  $('recover-result').hidden = true;
  $('recover-name').textContent = `${file.name} (${data.length} bytes)`;
  $('recover-progress').hidden = false;
  $('recover-progress').value = 0;
  recoverState('running');
  recoverStatus('Trying the 256 passwords and the 8,640,000 key disks…');
  const started = performance.now();
  const run = await runRecover(file.name, data, (share) => { $('recover-progress').value = share; });
  document.body.dataset.recoverMs = String(performance.now() - started);
  $('recover-progress').hidden = true;
  const { report } = run;
  if (!report || run.code < 0 || run.code > 1) {
    recoverState('failed');
    recoverStatus(`The search failed: ${run.said.join(' ') || `exit code ${run.code}`}`);
    return;
  }
  const [best, second] = report.candidates;
  const found = report.verdict === 'found';
  $('recover-verdict').textContent = found ? `found: ${keyName(best)}` : 'no key found';
  $('recover-key-label').textContent = best.mode === 'password' ? 'Password' : 'Key disk clock';
  const key = best.mode === 'password' ? (best.password === '' ? '(empty)' : best.password)
    : best.clock;
  $('recover-key').textContent = found ? key : `best guess ${keyName(best)}`;
  $('recover-score').textContent = `${best.score.toFixed(1)} bits (${found ? '' : 'but '}20 needed)`;
  $('recover-runner-up').textContent = second
    ? `${keyName(second)}, ${(best.score - second.score).toFixed(1)} bits behind` : 'none';
  $('recover-preview').textContent = run.restored ? escapedPreview(run.restored) : '';
  $('recover-result').hidden = false;
  if (!found || !run.restored) {
    recoverState('none');
    recoverStatus(found ? `Found, but not restored: ${run.said.join(' ')}`
      : 'No key found: the file may be random or compressed data, not crypted, or crypted '
        + 'with a key file that is not a key disk.');
    return;
  }
  // "restored to PATH: how much was crypted"
  const line = run.said.find((l) => l.startsWith('restored to ')) || '';
  const how = line.slice(line.lastIndexOf(': ') + 2);
  recoverStatus(`Restored${how ? `: ${how}` : ''}.`);
  const li = document.createElement('li');
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([run.restored], { type: 'application/octet-stream' }));
  a.download = file.name;
  a.textContent = `Download ${file.name}`;
  li.append(a, ` (restored, ${run.restored.length} bytes)`);
  $('recover-results').append(li);
  recovered = { name: file.name, data, best };
  $('recover-use').hidden = false;
  recoverState('found');
}

function takeRecoverFile(file) {
  if (!file) return;
  recovering = recovering.then(() => recoverFile(file), () => recoverFile(file));
}

$('recover-file').addEventListener('change', () => takeRecoverFile($('recover-file').files[0]));

// The found key into the form, with the crypted file as the file to
// restore: the password, or the clock of the key disk to make again (then
// pick the new MIRELOK.KEY as the key file and run again).
$('recover-use').addEventListener('click', () => {
  if (!recovered) return;
  const { name, data, best } = recovered;
  dataFile = { name, dosName: dosName(name), data };
  $('file-name').textContent = `${name} (${data.length} bytes)`;
  if (best.mode === 'password') {
    document.querySelector('input[value=password]').checked = true;
    $('password').value = best.password;
    status('The form restores the file with the found password: Run.');
  } else {
    document.querySelector('input[value=create]').checked = true;
    $('clock').value = best.clock;
    status('Run makes the key disk again; then pick its MIRELOK.KEY as the key file and run the '
      + 'file with it.');
  }
  updateCommand();
});

// A test or a script can run a command line without the form.
window.mirelok = { start, commandArguments, runFiles, current: () => current, runRecover };

updateCommand();
// compileStreaming needs the server to call the file application/wasm.
fetch('mirelok1.wasm').then((response) => response.arrayBuffer()).then((bytes) =>
  WebAssembly.compile(bytes)).then((module) => {
  compiled = module;
  // The banner, as the program shows it when started with no file.
  start(['--'], []);
  loadRecover();
}, (error) => {
  log(`The program could not be loaded: ${error}`);
  loadRecover();
});
recoverCompiled.then(() => recoverState('ready'),
  (error) => recoverStatus(`The recovery could not be loaded: ${error}`));
