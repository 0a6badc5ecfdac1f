// The downloads a run leaves: each file it made or changed, with what it is
// and what happened to the file on the device.

import { $, plural } from './support.js';

// The links of the last run go when the next one starts.
export function clearOffers() {
  for (const li of [...$('results').children]) {
    URL.revokeObjectURL(li.firstChild.href);
    li.remove();
  }
}

// Each file the run made or changed, offered for download with what it is
// and what happened to the file on the device: the page works on copies,
// so a picked file is never changed there.
export function offer(run) {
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
