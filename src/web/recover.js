// The Recover panel: mirelok1-recover in the page, its search shared out
// among Web Workers, a table of verdicts, the restored copies and their ZIP.

import { $, plural, bytesOf } from './support.js';
import { takeFoundKey } from './form.js';
import { cancelSlices, inSlices } from './slices.js';

let recoverLoadFailure = '';  // why the recovery cannot run, once that is known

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

function recoverState(state) {
  document.body.dataset.recover = state;
}

// The workers, made once their module is compiled: a promise of the list
// of them, each a promise of the worker once it answers 'ready' (its
// instance made), or of null where it could not start; a search starts on
// the first ones ready. Cancel ends them and makes a new set.
const makeWorkers = () => workerCompiled.then((module) => {
  if (typeof Worker !== 'function') return [];
  const count = Math.max(1, Math.min(navigator.hardwareConcurrency || 1, 64));
  return Array.from({ length: count }, (_, i) => new Promise((resolve) => {
    const worker = new Worker('recover_worker.js');
    worker.onmessage = (e) => { if (e.data.type === 'ready') resolve(worker); };
    worker.onerror = () => resolve(null);
    worker.postMessage({ type: 'module', module, warmUp: i === 0 });
  }));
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
  old.then((pool) => pool.forEach((ready) => ready.then((worker) => worker && worker.terminate())),
    () => {});
  cancelSlices();
  stop();
}

// Shares of the tool's search done by the workers, each worker taking the
// next share as it finishes one, so that the ones that finish early take
// more: their results in the order of `shares`, or null when no worker
// started. Without Web Workers they are done on the page's thread, one
// short task each (slices.js).
// `onProgress(i, share)` hears how far share i got.
let shareIds = 0;  // each share's own id, so that no late message is taken for another's
async function inWorkers(shares, onProgress = () => {}) {
  const pool = await workers;
  if (!pool.length) return inSlices(workerCompiled, shares, onProgress, () => new Cancelled());
  const results = new Array(shares.length);
  let next = 0;
  // False when no worker started.
  const done = await new Promise((resolve, reject) => {
    let running = 0;
    let waiting = pool.length;
    let started = 0;
    const give = (worker) => {
      if (next === shares.length) {
        if (running === 0) resolve(true);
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
    if (!pool.length) resolve(false);
    for (const ready of pool) {
      ready.then((worker) => {
        waiting -= 1;
        if (worker) {
          started += 1;
          give(worker);
        } else if (waiting === 0 && started === 0) {
          resolve(false);
        }
      });
    }
  });
  return done ? results : null;
}

// Without workers, the shares the page's thread does in turn: ranges of the
// first test and parts of the scoring short enough for the page to answer
// between them (at most some 35 ms each on a 15-core EPYC machine; the
// shares of a search of an 8 KiB file about 1.4 s in all).
const SliceRanges = 64;
const SliceScores = 16;

// The first test of the key disks [first, end) of `file`, in ranges of a
// few a worker: each range's scores as words, for the tool to merge.
async function sharedFirstTest(file, fileId, first, end, onProgress) {
  const pool = await workers;
  const count = pool.length ? pool.length * 3 : SliceRanges;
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
  const count = Math.max(1, Math.min(pool.length || SliceScores, n));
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
export async function runRecover(name, data, onProgress, file = new Blob([data]), anyway = false,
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
    // A cancelled search never answers: the instance waiting on it is
    // dropped, and must not search again on the page's thread.
    if (error instanceof Cancelled) return new Promise(() => {});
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

export function recoverStatus(text) {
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

export function takeRecoverFiles(files) {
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
// restore.
$('recover-use').addEventListener('click', () => {
  const verdict = shown && verdictOf(shown);
  if (!verdict || !verdict.found) return;
  const { name, data } = shown;
  takeFoundKey(name.slice(name.lastIndexOf('/') + 1), data, verdict.best);
});

// The files of a drop, those in dropped folders included, each named with
// its path below the drop.
export async function droppedFiles(transfer) {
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

// The panel at load: it names what is missing, or waits for its first use.
export function startRecoverPanel() {
  if (typeof createMirelokRecover !== 'function') {
    recoverLoadFailure = 'The recovery could not be loaded (mirelok1-recover.js did not load): '
      + 'reload the page.';
    recoverState('failed');
    recoverStatus(recoverLoadFailure);
  } else {
    recoverState('idle');
    // A user who goes to pick files (the file dialog opens) or drags them
    // over the panel starts the recovery's modules and workers, which load
    // while the files are chosen.
    const early = () => { if (!recoverLoadFailure) loadRecover(); };
    for (const id of ['recover-file', 'recover-folder']) {
      $(id).addEventListener('click', early, { once: true });
    }
    $('recover').addEventListener('dragenter', early, { once: true });
  }
  workers.then((pool) => Promise.all(pool)).then(() => {
    if (document.body.dataset.recover === 'loading') recoverState('ready');
  }, (error) => {
    recoverLoadFailure = `The recovery could not be loaded (${error.message || error}): reload `
      + 'the page.';
    recoverState('failed');
    recoverStatus(recoverLoadFailure);
  });
}

// A browser that cannot run the program cannot run the recovery either.
export function recoverUnsupported(why) {
  recoverLoadFailure = why;
  recoverStatus(why);
  recoverState('unsupported');
}
