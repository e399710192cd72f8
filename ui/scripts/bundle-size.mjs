// Prints the raw and Brotli-compressed size of every file in dist/ and their
// sum, and fails when the compressed sum passes the interface's budget.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const BUDGET = 150 * 1000;
const dist = fileURLToPath(new URL('../dist/', import.meta.url));

function* files(dir) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* files(path);
    else yield path;
  }
}

let raw = 0;
let compressed = 0;
const kb = (n) => `${(n / 1000).toFixed(1)} KB`;
for (const path of files(dist)) {
  const data = readFileSync(path);
  const br = brotliCompressSync(data, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: data.length },
  }).length;
  raw += data.length;
  compressed += br;
  console.log(`${relative(dist, path).padEnd(40)} ${kb(data.length).padStart(10)} ${kb(br).padStart(10)} br`);
}
console.log(`${'total'.padEnd(40)} ${kb(raw).padStart(10)} ${kb(compressed).padStart(10)} br (budget ${kb(BUDGET)})`);
if (compressed > BUDGET) {
  console.error('bundle over budget');
  process.exit(1);
}
