// Runs the browser test files, several at once, each file's tests and the files themselves in
// an order drawn from a seed: every test starts from a host of its own, so no order may
// matter. The seed is printed first; `node run.mjs --seed N` runs that order again and
// `--in-order` runs everything as written. Other words go to node --test as they are (such as
// --test-name-pattern=TEXT). The files run one at a time against a host already running
// (IPV6_WEB_BASE), whose store they share.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { shuffle } from './order.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
let seed = process.env.IPV6_WEB_SEED || String(Math.floor(Math.random() * 2 ** 31));
let files = fs.readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort();
const named = [];
const rest = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--seed') seed = args[++i];
  else if (args[i] === '--in-order') seed = '';
  else if (args[i].endsWith('.test.mjs')) named.push(path.basename(args[i]));
  else rest.push(args[i]);
}
if (seed !== '' && !/^\d+$/.test(seed)) {
  console.error(`run.mjs: the seed is a whole number, not ${JSON.stringify(seed)}`);
  process.exit(2);
}
if (named.length) files = files.filter((f) => named.includes(f));
if (seed) shuffle(files, Number(seed));
// Each file runs a browser and a host of its own; four at once keep two cores busy while
// the pages wait on the router's timers.
const concurrency = process.env.IPV6_WEB_BASE ? 1 : Number(process.env.IPV6_WEB_CONCURRENCY || 4);
// The host already running is shared: each test starts from its settings as found now.
let start = '';
if (process.env.IPV6_WEB_BASE) {
  const res = await fetch(`${process.env.IPV6_WEB_BASE.replace(/\/+$/, '')}/api/getIPv6Cfg`);
  if (res.status !== 200) {
    console.error(`run.mjs: ${process.env.IPV6_WEB_BASE} answered getIPv6Cfg with ${res.status}`);
    process.exit(1);
  }
  start = JSON.stringify(await res.json());
}
console.log(`# browser tests: ${seed ? `seed ${seed}` : 'in the written order'}, ${concurrency} files at once: ${files.join(' ')}`);
const child = spawn(process.execPath, ['--test', `--test-concurrency=${concurrency}`, ...rest, ...files], {
  cwd: here, stdio: 'inherit', env: { ...process.env, IPV6_WEB_SEED: seed, IPV6_WEB_START: start },
});
child.on('exit', (code, sig) => process.exit(code ?? (sig ? 1 : 0)));
