// The page around the program, loaded as an ES module (no bundler): the
// screen and keys (screen.js), one run of the program (run.js) and the
// files it leaves (downloads.js), the file form (form.js), Recover
// (recover.js) and offline use (offline.js); what the browser lacks is
// checked in support.js. This module joins them and starts the page.
// Nothing is sent anywhere.

import { $, unsupported } from './support.js';
import { connectKeys } from './screen.js';
import { currentRun, loadProgram, runTakingKeys, start, status } from './run.js';
import { commandArguments, runFiles, takeDataFile, takeKeyFile, updateCommand,
  updateRunnable } from './form.js';
import { droppedFiles, recoverUnsupported, runRecover, startRecoverPanel,
  takeRecoverFiles } from './recover.js';
import { keepOffline } from './offline.js';

connectKeys(runTakingKeys);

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

// A test or a script can run a command line without the form.
window.mirelok = { start, commandArguments, runFiles, current: currentRun, runRecover };

updateCommand();
if (unsupported) {
  status(unsupported);
  recoverUnsupported(unsupported);
} else {
  loadProgram().then(() => {
    updateRunnable();
    // The banner, as the program shows it when started with no file.
    start(['--'], [], true);
  }, () => updateRunnable());
  startRecoverPanel();
}
keepOffline();
