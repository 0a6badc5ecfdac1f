// The file form: the file to crypt or restore, the key, the clock and the
// pace, and the command line they make, run on copies of the picked files.

import { $, plural, bytesOf, unsupported } from './support.js';
import { compiled, loadFailure, start, status } from './run.js';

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

export function updateCommand() {
  $('command').value = formCommand(false);
  commandEdited = false;
  $('wipe').disabled = mode() !== 'key';
  updateRunnable();
}

export function updateRunnable() {
  updateRunOn();
  $('clock-hint').textContent = clockProblem();
  const why = whyNotRunnable();
  $('run').disabled = why !== '';
  $('run-hint').textContent = why;
}

export async function takeDataFile(file, dropped = false) {
  if (!file) return;
  // A dropped file is the one the file field names, as a picked one is.
  if (dropped) {
    const transfer = new DataTransfer();
    transfer.items.add(file);
    $('file').files = transfer.files;
  }
  $('file-name').textContent = `${file.name}: reading ${plural(file.size, 'byte')}…`;
  const data = await bytesOf(file, status);
  if (!data) {
    $('file-name').textContent = `${file.name}: cannot be read`;
    return;
  }
  dataFile = { name: file.name, dosName: dosName(file.name), data };
  $('file-name').textContent = `${file.name} (${dataFile.data.length} bytes)`;
  if (mode() === 'create' || mode() === 'help') choose('typed');
  updateCommand();
}

export async function takeKeyFile(file) {
  const data = file && (await bytesOf(file, status));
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

// The host options before the DOS command line, and the DOS command line.
export function commandArguments() {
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

export function runFiles() {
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

// A key the recovery found, into the form, with its crypted file as the
// file to restore: the password, or the clock of the key disk to make
// again (then pick the new MIRELOK.KEY as the key file and run again).
export function takeFoundKey(base, data, best) {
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
}
