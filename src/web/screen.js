// The screen and the keyboard: the program's frames drawn on the canvas at
// the scale the window allows, and the browser's keys turned into BIOS
// codes for the run that takes them.

import { $ } from './support.js';
import { ControlKeys, ExtendedScans } from './constants.js';

const canvas = $('screen');
const context = canvas.getContext('2d', { alpha: false });

// --- The keyboard -----------------------------------------------------------

export const CharacterFlag = 0x40000000;
export const BreakKey = -2;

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
export const ScreenKeys = {
  enter: ControlKeys.Enter[0] | (ControlKeys.Enter[1] << 8),
  escape: ControlKeys.Escape[0] | (ControlKeys.Escape[1] << 8),
  backspace: ControlKeys.Backspace[0] | (ControlKeys.Backspace[1] << 8),
  break: BreakKey,
};

// --- The screen ------------------------------------------------------------------

let image = null;
let textMode = false;

export function show(rgba, width, height, text) {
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

// --- Keys ----------------------------------------------------------------------------

// The run that takes keys (one that waits for them, not the banner), or
// null: the page's runs hand it in.
let keyTaker = () => null;

export function connectKeys(taker) {
  keyTaker = taker;
}

function push(key) {
  const run = keyTaker();
  if (run) run.push(key);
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
  push(key);
});
function takeTyped() {
  const value = keysField.value;
  if (value.length < Sentinel.length) push(ScreenKeys.backspace);
  for (const ch of value.slice(Sentinel.length)) {
    push(ch === '\n' ? ScreenKeys.enter : CharacterFlag | ch.codePointAt(0));
  }
  resetKeysField();
}
keysField.addEventListener('input', (e) => {
  if (e.isComposing) return;  // taken when the composition ends
  if (e.inputType === 'insertLineBreak') {
    resetKeysField();
    push(ScreenKeys.enter);
    return;
  }
  takeTyped();
});
keysField.addEventListener('compositionend', takeTyped);

// Keys typed with nothing focused go to the program too.
document.addEventListener('keydown', (e) => {
  if (e.target !== document.body || !keyTaker()) return;
  const key = e.key === 'Tab' ? null : biosKey(e);
  if (key === null) return;
  e.preventDefault();
  push(key);
});

// The on-screen keys: they keep the focus where it is, so that a soft
// keyboard stays up.
for (const button of document.querySelectorAll('#screen-keys button')) {
  button.addEventListener('pointerdown', (e) => {
    if (document.activeElement === keysField) e.preventDefault();
  });
  button.addEventListener('click', () => {
    push(ScreenKeys[button.dataset.key]);
  });
}

