// What the browser must have for the program, and the small helpers every
// part of the page shares.

// The program needs WebAssembly with its SIMD instructions: Chrome and Edge
// 91, Firefox 89, Safari 16.4 and later have them. The module checked is
// the smallest that uses them: an i8x16.splat and an i8x16.popcnt.
const SimdProbe = Uint8Array.of(0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
  10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11);
export const unsupported = typeof WebAssembly !== 'object'
  ? 'This browser cannot run the program: it has no WebAssembly (turned off, or too old). '
    + 'Chrome or Edge 91, Firefox 89, Safari 16.4 or later run it.'
  : !WebAssembly.validate(SimdProbe)
    ? 'This browser cannot run the program: its WebAssembly lacks SIMD. Chrome or Edge 91, '
      + 'Firefox 89, Safari 16.4 or later run it.'
    : '';

export const $ = (id) => document.getElementById(id);

export function plural(n, word) {
  return `${n.toLocaleString('en')} ${word}${n === 1 ? '' : 's'}`;
}

// The bytes of a picked file, or null with the reason said through `say`
// (a file larger than the browser holds in memory, one that went away).
export async function bytesOf(file, say) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    say(`${file.name} cannot be read: ${error.message || error}`);
    return null;
  }
}
