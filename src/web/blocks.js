// Large files in blocks. The program's run reads the picked file block by
// block into one buffer of its size, which the module's virtual drive then
// owns (no second whole copy beside it); the recovery reads it in place, a
// block at a time. What a run makes is handed out as a Blob made part by
// part, so that the browser takes each part out of the page's memory as it
// comes, and the page's own buffers are freed as soon as they are done
// with. Measured in bench/web.py: a 500 MB file crypted costs the page
// under twice its size at the peak, one recovered under one and a half.

import { BlockBytes } from './constants.js';

// The size of the parts a file is read and handed out in: a multiple of
// the program's blocks.
export const PartBytes = 8 << 20;

// Gives a buffer the page made itself back now rather than at the next
// garbage collection (ArrayBuffer.prototype.transfer; a browser without it
// frees the buffer when it collects it). Not for the buffers a Blob's read
// gives: Chromium then holds more memory, not less, so those are left to
// the collector.
export function free(bytes) {
  const buffer = bytes && bytes.buffer;
  if (buffer && typeof buffer.transfer === 'function' && !buffer.detached) buffer.transfer(0);
}

// One block of `blob`, [at, end). Throws what the browser throws for a file
// it cannot read, and when fewer bytes come than asked (a file changed or
// removed since it was picked).
export async function readBlock(blob, at, end) {
  const block = new Uint8Array(await blob.slice(at, end).arrayBuffer());
  if (block.length !== end - at) throw new Error('it changed or went away since it was picked');
  return block;
}

// A copy of `file` as it is now, made a block at a time into Blob parts,
// which the browser keeps outside the page's memory: a run then works on
// the file as it was picked, even when it changes or goes afterwards.
export async function snapshot(file) {
  const parts = [];
  for (let at = 0; at < file.size; at += PartBytes) {
    const block = await readBlock(file, at, Math.min(file.size, at + PartBytes));
    parts.push(new Blob([block]));
  }
  return new Blob(parts);
}

// The bytes of `blob` in a new buffer of its size, read a block at a time;
// `onProgress(share)` after each block. Throws as readBlock.
export async function readBlocks(blob, onProgress = () => {}) {
  const bytes = new Uint8Array(blob.size);
  for (let at = 0; at < blob.size; at += PartBytes) {
    const end = Math.min(blob.size, at + PartBytes);
    const block = await readBlock(blob, at, end);
    bytes.set(block, at);
    onProgress(end / blob.size);
  }
  return bytes;
}

// A file on a module's drive (MEMFS keeps each as one array), without a
// copy: only for reading it before the instance is dropped.
export function driveBytes(fs, path) {
  const { node } = fs.lookupPath(path);
  return node.contents ? node.contents.subarray(0, node.usedBytes) : new Uint8Array(0);
}

// Puts `bytes` on a module's drive at `path`, owned by the drive (the page
// keeps no other copy).
export function putOnDrive(fs, path, bytes) {
  fs.writeFile(path, bytes, { canOwn: true });
}

// Files written into the folder `dir` of a module's drive are kept as a
// list of Blob parts of a block each, made as the writes come, instead of
// one array: a restored copy, written from its start to its end, is so
// never whole in one array beside its Blob, nor grown by copying itself.
// Such a file can only be written in order (a write elsewhere fails with
// EIO), not read back; driveBlob gives it as a Blob. Its size is what was
// written.
export function writeInBlobs(fs, dir) {
  const folder = fs.lookupPath(dir).node;
  const ops = fs.filesystems.MEMFS.ops_table.file.stream;
  const write = ops.write;
  ops.write = function (stream, buffer, offset, length, position, canOwn) {
    const { node } = stream;
    if (node.parent !== folder) {
      return write.call(this, stream, buffer, offset, length, position, canOwn);
    }
    if (position !== node.usedBytes || (node.contents && node.contents.length)) {
      throw new fs.ErrnoError(29);  // EIO
    }
    if (!node.parts) {
      node.parts = [];
      node.block = new Uint8Array(PartBytes);
      node.filled = 0;
      node.head = buffer.slice(offset, offset + Math.min(length, 64));
    }
    for (let done = 0; done < length;) {
      const n = Math.min(length - done, PartBytes - node.filled);
      node.block.set(buffer.subarray(offset + done, offset + done + n), node.filled);
      node.filled += n;
      done += n;
      if (node.filled === PartBytes) {
        node.parts.push(new Blob([node.block]));
        node.filled = 0;
      }
    }
    node.usedBytes += length;
    node.timestamp = Date.now();
    return length;
  };
}

// A file written as writeInBlobs keeps it: { blob, head }, its bytes as one
// Blob and its first 64 bytes.
export function driveBlob(fs, path) {
  const { node } = fs.lookupPath(path);
  if (!node.parts) return { blob: new Blob([]), head: new Uint8Array(0) };
  if (node.filled) node.parts.push(new Blob([node.block.subarray(0, node.filled)]));
  const blob = new Blob(node.parts, { type: 'application/octet-stream' });
  node.parts = [];
  node.block = null;
  node.filled = 0;
  return { blob, head: node.head };
}

// A Blob of `bytes`, made a block at a time with a turn between blocks, so
// that the browser takes each part out of the page's memory as it comes;
// the bytes are freed then, the Blob holding the only copy.
export async function blobOf(bytes, type = 'application/octet-stream') {
  const parts = [];
  for (let at = 0; at < bytes.length; at += PartBytes) {
    parts.push(new Blob([bytes.subarray(at, at + PartBytes)]));
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  free(bytes);
  return new Blob(parts, { type });
}

// The end of the last block (BlockBytes) in which `after` differs from the
// Blob `before`, 0 when nothing differs: the program crypts block after
// block from the start, so the blocks up to there were turned over and the
// ones after it are as they were. `before` is read again in blocks.
export async function changedEnd(before, after) {
  const n = Math.min(before.size, after.length);
  let last = -1;
  for (let at = 0; at < n; at += PartBytes) {
    const end = Math.min(n, at + PartBytes);
    const a = await readBlock(before, at, end);
    const b = after.subarray(at, end);
    // From the block's end: a crypted block differs near its end.
    for (let i = end - at - 1; i >= 0; --i) {
      if (a[i] !== b[i]) {
        last = at + i;
        break;
      }
    }
  }
  if (last < 0) return 0;
  return Math.min(n, (Math.floor(last / BlockBytes) + 1) * BlockBytes);
}

// A ZIP archive of `files` ([{ name, blob }], each stored as it is), made
// with fflate's streaming writer in blocks: each block of the archive
// becomes a Blob part as soon as it is made. Null when `cancelled()` turns
// true between blocks.
export async function zipOf(files, cancelled) {
  const parts = [];
  let failure = null;
  const zip = new fflate.Zip((error, chunk) => {
    if (error) failure = error;
    else parts.push(new Blob([chunk]));
  });
  for (const { name, blob } of files) {
    const entry = new fflate.ZipPassThrough(name);
    zip.add(entry);
    if (blob.size === 0) entry.push(new Uint8Array(0), true);
    for (let at = 0; at < blob.size; at += PartBytes) {
      const end = Math.min(blob.size, at + PartBytes);
      const bytes = await readBlock(blob, at, end);
      if (cancelled()) {
        zip.terminate();
        return null;
      }
      entry.push(bytes, end === blob.size);
      if (failure) throw failure;
    }
  }
  zip.end();
  if (failure) throw failure;
  return new Blob(parts, { type: 'application/zip' });
}
