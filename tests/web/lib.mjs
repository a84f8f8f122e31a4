// The helpers of the browser tests of the IPv6 pages (the files *.test.mjs beside this one): a
// real Chromium, driven by playwright-core, against ipv6-devhost serving web/ on a fresh copy of
// the simulated router, one host and folder for each test. Run them with run.mjs.
//
// Settings:
//   IPV6_DEVHOST   the host binary (default build/host/ipv6-devhost), started here on a free port
//   CHROMIUM_PATH  the browser (default the first chromium on PATH)
//   IPV6_WEB_BASE  an already-running host to test instead, such as http://127.0.0.1:8080; its
//                  store file and router root may be named with IPV6_WEB_STORE and IPV6_WEB_ROOT.
//                  Without them the store is judged by getIPv6Cfg, and the tests that need the
//                  files or must stop the host are skipped.
//   IPV6_WEB_SEED  the seed of the order of each file's tests (run.mjs sets it); empty: as written
//   IPV6_WEB_DOCS, IPV6_WEB_SHOTS  folders for the screenshots (scripts/screenshots.sh sets them);
//                  unset, no screenshot is made
//   KEEP_WEB_TEST_DIR  keep each test's folder (its path is printed)
import { test as nodeTest, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';
import { shuffle } from './order.mjs';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..');
export const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// Each test's own host: its folder, store file, router root, process, log and address.
export let tmp, storeFile, root, server, serverLog, base, browser;
let serverArgs;
// Whether the host says how its working copy stands (the development host does, with a header).
export let reportsWorkingCopy = false;
export const external = !!process.env.IPV6_WEB_BASE;

export function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const n of names) {
      const p = path.join(dir || '.', n);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch { /* next */ }
    }
  }
  return null;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) { last = e; }
    await sleep(100);
  }
  const log = serverLog && fs.existsSync(serverLog) ? fs.readFileSync(serverLog, 'utf8').slice(-4000) : '';
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}\n` +
                  `host log (end):\n${log}`);
}

// --- The router's files ------------------------------------------------------------------

export const haveStore = () => !!storeFile && fs.existsSync(storeFile);
export const readStoreFile = () => JSON.parse(fs.readFileSync(storeFile, 'utf8'));
export const readStore = () => readStoreFile().items;
export const readIfInet6 = () => fs.readFileSync(path.join(root, 'proc/net/if_inet6'), 'utf8')
  .split('\n').filter(Boolean).map((l) => l.trim().split(/\s+/))
  .map(([hex, , plen, , , name]) => ({ hex, prefix: parseInt(plen, 16), name }));
export const serverFile = () => path.join(root, 'var/dhcp6s.conf');
export const readServerFile = () => (fs.existsSync(serverFile()) ? fs.readFileSync(serverFile(), 'utf8') : null);

export async function getJson(name) {
  const res = await fetch(`${base}/api/${name}`);
  assert.equal(res.status, 200, `${name} answered ${res.status}`);
  return res.json();
}

// What the stored settings are, for comparing before and after: the store file's items when
// the file is at hand, else the settings readout less the live address.
export async function storedSettings() {
  if (haveStore()) return readStore();
  const cfg = await getJson('getIPv6Cfg');
  delete cfg.wan_addr6_global;
  return cfg;
}

// Waits for the commit of a save: the store file's generation rises with every write.
export async function committed(generationBefore) {
  if (!haveStore()) {
    await sleep(1500);
    return;
  }
  await waitFor('the save to be committed to the store file',
                () => readStoreFile().generation > generationBefore);
}
export const generation = () => (haveStore() ? readStoreFile().generation : 0);

// The address in the short form the pages show (RFC 5952).
export function shortForm(hex) {
  const g = [];
  for (let i = 0; i < 32; i += 4) g.push(parseInt(hex.slice(i, i + 4), 16));
  let best = -1, len = 1;
  for (let i = 0; i < 8;) {
    if (g[i]) { i++; continue; }
    let j = i;
    while (j < 8 && !g[j]) j++;
    if (j - i > len) { best = i; len = j - i; }
    i = j;
  }
  const h = g.map((x) => x.toString(16));
  return best < 0 ? h.join(':') : `${h.slice(0, best).join(':')}::${h.slice(best + len).join(':')}`;
}

// A stored address text ("2001:0db8:...") in the short form.
export const shortAddress = (text) => shortForm(text.replaceAll(':', ''));

// --- The host ----------------------------------------------------------------------------

export async function startServer() {
  const log = fs.openSync(serverLog, 'a');
  server = spawn(serverArgs[0], serverArgs.slice(1), { stdio: ['ignore', log, log] });
  server.on('exit', (code, sig) => { server.exited = `${code ?? sig}`; });
  await waitFor('the host to serve /', async () => {
    if (server.exited) throw new Error(`the host exited with ${server.exited}`);
    return (await fetch(`${base}/`)).status === 200;
  });
}

export async function stopServer() {
  if (!server || server.exited) return;
  const gone = new Promise((r) => server.once('exit', r));
  server.kill('SIGTERM');
  await Promise.race([gone, sleep(5000)]);
  if (!server.exited) {
    server.kill('SIGKILL');
    await gone;
  }
}

// The module's tables of request variables and readout keys (web/schema.json, which the
// schema_export test holds to `ipv6-devhost schema`).
export const SCHEMA = JSON.parse(fs.readFileSync(path.join(repo, 'web/schema.json'), 'utf8'));

// The router advertisement writer's rows, and the two variables it reads around them.
export const RA_ROWS = SCHEMA.writers.setIPv6RadvdCfg;
export const RA_AROUND = ['enable_radvd', 'prefix_type'];

// The router advertisement variables with the readout key of each, as the WAN page carries
// them; used to seed settings the way a page would. "Prefix" feeds both entries: entry 1's key.
export const RA_VARS = RA_AROUND.map((n) => [n, n]).concat(
  RA_ROWS.filter((r, i) => RA_ROWS.findIndex((o) => o.variable === r.variable) === i)
    .map((r) => [r.variable, r.key]));

// Settings away from the factory defaults, so that a save which lost one of them shows.
export const SEED = {
  save: 'Save', wan_enable: '1', OriginType: '0', linkType: '0', connectionType: '1',
  pppoeUser: 'user@isp', pppoePass: ' s3cret pass ', pppoeOPMode: '1', pppoeMtu: '1480',
  pppoeSpecType: '2', pppoeRedialPeriod: '5', dnsType: '0', static_dns1: '2001:db8::35',
  static_dns2: '', static_ipv6: '2001:db8:aa::99/64', static_gw: 'fe80::1',
  enable_dhcpv6RapidCommit: '1', dhcpMode: 'stateful', enable_dhcpv6pd: '0', enable_dnsv6: '1',
  routername: 'gw.home.arpa', mldproxyEnabled: 'ON',
};

// A host of this run keeps its factory advertisement settings. The one host already running
// is shared by every test: run.mjs hands over its advertisement settings as it found them
// (IPV6_WEB_START), and each test starts from those, its home network settings as found and
// the tunnel off again.
export async function seed() {
  const start = external && process.env.IPV6_WEB_START ? JSON.parse(process.env.IPV6_WEB_START) : null;
  const cfg = start || await getJson('getIPv6Cfg');
  // The WAN MTU is stored only by a save with fixed settings, so a test that left another one
  // on the shared host (the writer models' boundary texts do) would make the router refuse it
  // on every later save: put back with a save of fixed settings first.
  const now = external ? await getJson('getIPv6Cfg') : null;
  if (now && String(now.static_mtu) !== '1500') {
    const fixed = new URLSearchParams({ ...SEED, OriginType: '1', static_mtu: '1500' });
    for (const [name, key] of RA_VARS) fixed.set(name, String(cfg[key]));
    const g = generation();
    const res = await fetch(`${base}/api/setIPv6WanCfg`, { method: 'POST', body: fixed });
    assert.equal(res.status, 200, 'the WAN MTU was put back');
    await res.arrayBuffer();
    await committed(g);
  }
  const body = new URLSearchParams(SEED);
  for (const [name, key] of RA_VARS) body.set(name, String(cfg[key]));
  const g = generation();
  const res = await fetch(`${base}/api/setIPv6WanCfg`, { method: 'POST', body });
  assert.equal(res.status, 200, 'the seeding save was answered');
  await committed(g);
  if (start) {
    const lan = new URLSearchParams({
      submit: 'Save', prefix_len_lan: String(start.IPv6LanPrefix), enable_dhcpv6s: String(start.enable_dhcpv6s),
      dnsaddr: start.IPv6Dnsaddr, interfacenameds: start.interfaceNameds,
      addrPoolStart: start.StartIpv6Address, addrPoolEnd: start.EndIpv6Address,
    });
    start.LanIPv6Address.split(':').forEach((group, k) => lan.set(`lan_ip_${k}`, group));
    for (const [handler, body] of [['setDhcpv6sCfg', lan], ['setTunnel6', new URLSearchParams({ submit: 'Save', enable_tunnel6: '0' })]]) {
      const res = await fetch(`${base}/api/${handler}`, { method: 'POST', body });
      assert.equal(res.status, 200, `${handler} put back as found`);
      await res.arrayBuffer();
    }
  }
}

// Every test starts from a host of its own on a fresh folder (store file, router root, log),
// seeded as below, so that tests may run in any order and files at once. Against a host
// already running (IPV6_WEB_BASE) there is one host: each test seeds it again, and the files
// run one after another.
before(async () => {
  const exe = process.env.CHROMIUM_PATH || findOnPath(['chromium', 'chromium-browser']);
  assert.ok(exe, 'no chromium on PATH (set CHROMIUM_PATH)');
  // Chromium refuses to start as root with its sandbox on; anyone else keeps the sandbox.
  const asRoot = process.getuid?.() === 0;
  browser = await chromium.launch({
    executablePath: exe,
    headless: true,
    chromiumSandbox: !asRoot,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
});

beforeEach(async () => {
  if (external) {
    base = process.env.IPV6_WEB_BASE.replace(/\/+$/, '');
    storeFile = process.env.IPV6_WEB_STORE || null;
    root = process.env.IPV6_WEB_ROOT || null;
  } else {
    const devhost = process.env.IPV6_DEVHOST || path.join(repo, 'build/host/ipv6-devhost');
    assert.ok(fs.existsSync(devhost), `no development host at ${devhost} (set IPV6_DEVHOST)`);
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ipv6-web-'));
    storeFile = path.join(tmp, 'store.json');
    root = path.join(tmp, 'root');
    serverLog = path.join(tmp, 'host.log');
    const port = await freePort();
    base = `http://127.0.0.1:${port}`;
    serverArgs = [devhost, 'serve', '--store', storeFile, '--listen', `127.0.0.1:${port}`,
                  '--web', path.join(repo, 'web')];
    await startServer();
  }
  await seed();
  reportsWorkingCopy = (await fetch(`${base}/api/getIPv6Cfg`)).headers.has('X-Devhost-Working-Copy');
});

afterEach(async () => {
  if (external) return;
  await stopServer();
  // A committer outlives its host and writes into the folder about a second after a save;
  // each holds a shared flock on STORE.pending until it ends.
  if (fs.existsSync(`${storeFile}.pending`)) {
    spawnSync('flock', ['-x', '-w', '10', `${storeFile}.pending`, 'true']);
  }
  if (!process.env.KEEP_WEB_TEST_DIR) fs.rmSync(tmp, { recursive: true, force: true });
  else console.log(`# kept ${tmp}`);
});

// The tests of a file, registered in an order of their own: as written, or shuffled by the
// seed in IPV6_WEB_SEED (tests/web/run.mjs sets it), to show that no test leans on another.
const pending = [];
export function test(name, fn) {
  pending.push([name, fn]);
}

export function runTests() {
  const order = pending.splice(0);
  const seed = process.env.IPV6_WEB_SEED;
  if (seed) shuffle(order, Number(seed));
  for (const [name, fn] of order) nodeTest(name, fn);
}

// Screenshots are made only by scripts/screenshots.sh, which names the folders: IPV6_WEB_DOCS
// for the ones docs/ and the README show, IPV6_WEB_SHOTS for the others. The tests' own run
// writes nothing.
export async function docShot(target, name, options = {}) {
  const dir = process.env.IPV6_WEB_DOCS;
  if (dir) await target.screenshot({ path: path.join(dir, name), ...options });
}

// --- Pages -------------------------------------------------------------------------------

// A page with its clock under the test's hand: the router's waits of 30 and 45 s pass with
// advance(). Requests the page sends to set handlers are recorded in page.sets.
export async function openPage(tab, { width = 1280, height = 900, setUp = null, ready = true } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  page.errors = [];
  page.sets = [];
  page.inflight = 0;
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('request', (r) => {
    page.inflight += 1;
    if (/\/api\/set/.test(r.url())) page.sets.push({ url: r.url(), body: r.postData() || '' });
  });
  page.on('requestfinished', () => { page.inflight -= 1; });
  page.on('requestfailed', () => { page.inflight -= 1; });
  if (setUp) await setUp(page);
  // A fixed time, so that the screenshots made from these pages do not change from run to run.
  await page.clock.install({ time: new Date('2025-06-01T12:00:00') });
  await page.goto(`${base}/#${tab}`);
  // The pages are ready once the configuration readout has filled the forms.
  if (ready) await page.waitForFunction(() => document.querySelector('[name="pppoeMtu"]').value !== '');
  return page;
}

// Lets |ms| of the page's time pass a second at a time, each step only once the requests the
// page has on their way are answered: the page asks the router every few seconds during a
// wait, and a jump of the whole wait would time those requests out before they could answer.
export async function advance(page, ms) {
  for (let done = 0; done < ms; done += 1000) {
    await page.clock.runFor(Math.min(1000, ms - done));
    await waitFor('the page\'s requests to be answered', () => page.inflight <= 0);
  }
}

export async function shot(page, name) {
  const dir = process.env.IPV6_WEB_SHOTS;
  if (dir) await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage: true });
}

export async function closePage(page) {
  assert.deepEqual(page.errors, [], 'the page raised no script error');
  await page.close();
}

// Hands the page the router's settings readout as CHANGE(cfg) leaves it.
export async function alterReadout(page, change) {
  await page.route('**/api/getIPv6Cfg', async (route) => {
    const res = await route.fetch();
    const cfg = await res.json();
    change(cfg);
    await route.fulfill({ response: res, json: cfg });
  });
}

// Answers to the apply handlers as a router's own server gives them: without the development
// host's report of the init script and the commit.
export async function withoutInitStatus(page) {
  await page.route(/\/api\/set(IPv6WanCfg|Dhcpv6sCfg|Tunnel6)$/, async (route) => {
    const res = await route.fetch();
    const headers = { ...res.headers() };
    delete headers['x-devhost-init-status'];
    delete headers['x-devhost-commit-generation'];
    await route.fulfill({ response: res, headers });
  });
}

export const cell = (page, src, key) => page.locator(`td[data-src="${src}"][data-key="${key}"]`);
export const message = (page, form) => page.locator(`#${form} .message`);
export const sentVars = (req) => new URLSearchParams(req.body);

// The messages that end a save, whatever its outcome.
export const FINAL = /^(Saved and applied|Stored:|Stored, not applied|Not stored as sent|Not kept|Stored, not yet committed|Not confirmed|Not sent|The router refused|IPv6 on the internet side is off|Unexpected answer)/;
export const APPLIED = /^Saved and applied: the router reads these settings back as sent, and restarting its services succeeded\.$/;
// The outcome of a save that switches the tunnel on: a router whose WAN has no public IPv4
// address (the booted guest's eth1 has 10.0.2.15) stores the switch and says that its 6to4
// tunnel could not start.
export const TUNNEL_ON = new RegExp(`${APPLIED.source}|^Stored, not applied: IPv6 tunnel failed: the 6to4 tunnel was not started: `);

// Lets the page's time pass a second at a time until its form |form| shows a final message,
// at most |ms|; a commit takes real time, so each step also lets a little of that pass.
// Returns the seconds of page time it took.
export async function untilFinal(page, form, ms = 46000) {
  const msg = message(page, form);
  for (let done = 0; done <= ms; done += 1000) {
    if (FINAL.test((await msg.textContent()).trim())) return done / 1000;
    await advance(page, 1000);
    await sleep(250);
  }
  await msg.filter({ hasText: FINAL }).waitFor();
  return ms / 1000;
}

// Clicks Save and lets the router's wait pass; returns the final message.
export async function saveAndWait(page, form) {
  const sentBefore = page.sets.length;
  await page.click(`#${form} button[type="submit"]`);
  await waitFor(`the ${form} request`, () => page.sets.length > sentBefore);
  const msg = message(page, form);
  const text = async () => (await msg.textContent()).trim();
  await waitFor(`the answer to the ${form} request`,
                async () => /^Sent\./.test(await text()) || FINAL.test(await text()));
  page.lastWait = await untilFinal(page, form);
  return text();
}

