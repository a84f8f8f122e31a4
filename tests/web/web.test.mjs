// Browser tests of the IPv6 pages: a real Chromium, driven by playwright-core, against
// ipv6-devhost serving web/ on a fresh copy of the simulated router.
//
// Settings:
//   IPV6_DEVHOST   the host binary (default build/host/ipv6-devhost), started here on a free port
//   CHROMIUM_PATH  the browser (default the first chromium on PATH)
//   IPV6_WEB_BASE  an already-running host to test instead, such as http://127.0.0.1:8080; its
//                  store file and router root may be named with IPV6_WEB_STORE and IPV6_WEB_ROOT.
//                  Without them the store is judged by getIPv6Cfg, and the tests that need the
//                  files or must stop the host are skipped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const shots = path.join(here, 'screenshots');
const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let tmp, storeFile, root, server, serverArgs, serverLog, base, browser;
// Whether the host says how its working copy stands (the development host does, with a header).
let reportsWorkingCopy = false;
const external = !!process.env.IPV6_WEB_BASE;

function findOnPath(names) {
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

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, fn, ms = 10000) {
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

const haveStore = () => !!storeFile && fs.existsSync(storeFile);
const readStoreFile = () => JSON.parse(fs.readFileSync(storeFile, 'utf8'));
const readStore = () => readStoreFile().items;
const readIfInet6 = () => fs.readFileSync(path.join(root, 'proc/net/if_inet6'), 'utf8')
  .split('\n').filter(Boolean).map((l) => l.trim().split(/\s+/))
  .map(([hex, , plen, , , name]) => ({ hex, prefix: parseInt(plen, 16), name }));
const serverFile = () => path.join(root, 'var/dhcp6s.conf');
const readServerFile = () => (fs.existsSync(serverFile()) ? fs.readFileSync(serverFile(), 'utf8') : null);

async function getJson(name) {
  const res = await fetch(`${base}/api/${name}`);
  assert.equal(res.status, 200, `${name} answered ${res.status}`);
  return res.json();
}

// What the stored settings are, for comparing before and after: the store file's items when
// the file is at hand, else the settings readout less the live address.
async function storedSettings() {
  if (haveStore()) return readStore();
  const cfg = await getJson('getIPv6Cfg');
  delete cfg.wan_addr6_global;
  return cfg;
}

// Waits for the commit of a save: the store file's generation rises with every write.
async function committed(generationBefore) {
  if (!haveStore()) {
    await sleep(1500);
    return;
  }
  await waitFor('the save to be committed to the store file',
                () => readStoreFile().generation > generationBefore);
}
const generation = () => (haveStore() ? readStoreFile().generation : 0);

// The address in the short form the pages show (RFC 5952).
function shortForm(hex) {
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
const shortAddress = (text) => shortForm(text.replaceAll(':', ''));

// --- The host ----------------------------------------------------------------------------

async function startServer() {
  const log = fs.openSync(serverLog, 'a');
  server = spawn(serverArgs[0], serverArgs.slice(1), { stdio: ['ignore', log, log] });
  server.on('exit', (code, sig) => { server.exited = `${code ?? sig}`; });
  await waitFor('the host to serve /', async () => {
    if (server.exited) throw new Error(`the host exited with ${server.exited}`);
    return (await fetch(`${base}/`)).status === 200;
  });
}

async function stopServer() {
  if (!server || server.exited) return;
  const gone = new Promise((r) => server.once('exit', r));
  server.kill('SIGTERM');
  await Promise.race([gone, sleep(5000)]);
  if (!server.exited) {
    server.kill('SIGKILL');
    await gone;
  }
}

// The router advertisement variables with the readout key of each, as the WAN page carries
// them; used to seed settings the way a page would.
const RA_VARS = [
  'enable_radvd', 'RadvdInterFaceName', 'MaxRtrAdvInterval', 'MinRtrAdvInterval',
  'MinDelayBetweenRAs', 'AdvManagedFlag', 'AdvOtherConfigFlag', 'AdvLinkMTU', 'AdvReachableTime',
  'AdvRetransTimer', 'AdvCurHopLimit', 'AdvDefaultLifetime', 'AdvDefaultPreference',
  'AdvsourceLLAddress', 'UnicastOnly', 'prefix_type',
  ...[0, 1].flatMap((k) => ['Enabled', 'AdvOnLinkFlag', 'AdvAutonomousFlag', 'AdvValidLifetime',
                            'AdvPreferredLifetime', 'AdvRouterAddr', 'if6to4'].map((f) => `${f}_${k}`)),
].map((n) => [n, n]).concat([['Prefix', 'Prefix1']]);

// Settings away from the factory defaults, so that a save which lost one of them shows.
const SEED = {
  save: 'Save', wan_enable: '1', OriginType: '0', linkType: '0', connectionType: '1',
  pppoeUser: 'user@isp', pppoePass: ' s3cret pass ', pppoeOPMode: '1', pppoeMtu: '1480',
  pppoeSpecType: '2', pppoeRedialPeriod: '5', dnsType: '0', static_dns1: '2001:db8::35',
  static_dns2: '', static_ipv6: '2001:db8:aa::99/64', static_gw: 'fe80::1',
  enable_dhcpv6RapidCommit: '1', dhcpMode: 'stateful', enable_dhcpv6pd: '0', enable_dnsv6: '1',
  routername: 'gw.home.arpa', mldproxyEnabled: 'ON',
};

async function seed() {
  const cfg = await getJson('getIPv6Cfg');
  const body = new URLSearchParams(SEED);
  for (const [name, key] of RA_VARS) body.set(name, String(cfg[key]));
  const g = generation();
  const res = await fetch(`${base}/api/setIPv6WanCfg`, { method: 'POST', body });
  assert.equal(res.status, 200, 'the seeding save was answered');
  await committed(g);
}

before(async () => {
  const exe = process.env.CHROMIUM_PATH || findOnPath(['chromium', 'chromium-browser']);
  assert.ok(exe, 'no chromium on PATH (set CHROMIUM_PATH)');
  fs.mkdirSync(shots, { recursive: true });
  fs.mkdirSync(path.join(repo, 'docs'), { recursive: true });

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

  // Chromium refuses to start as root with its sandbox on; anyone else keeps the sandbox.
  const asRoot = process.getuid?.() === 0;
  browser = await chromium.launch({
    executablePath: exe,
    headless: true,
    chromiumSandbox: !asRoot,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  await seed();
  reportsWorkingCopy = (await fetch(`${base}/api/getIPv6Cfg`)).headers.has('X-Devhost-Working-Copy');
});

after(async () => {
  await browser?.close();
  if (!external) await stopServer();
  // A committer outlives its host and writes into the folder about a second after a save;
  // each holds a shared flock on STORE.pending until it ends.
  if (tmp && fs.existsSync(`${storeFile}.pending`)) {
    spawnSync('flock', ['-x', '-w', '10', `${storeFile}.pending`, 'true']);
  }
  if (tmp && !process.env.KEEP_WEB_TEST_DIR) fs.rmSync(tmp, { recursive: true, force: true });
});

// --- Pages -------------------------------------------------------------------------------

// A page with its clock under the test's hand: the router's waits of 30 and 45 s pass with
// advance(). Requests the page sends to set handlers are recorded in page.sets.
async function openPage(tab, { width = 1280, height = 900, setUp = null, ready = true } = {}) {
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
async function advance(page, ms) {
  for (let done = 0; done < ms; done += 1000) {
    await page.clock.runFor(Math.min(1000, ms - done));
    await waitFor('the page\'s requests to be answered', () => page.inflight <= 0);
  }
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });
}

async function closePage(page) {
  assert.deepEqual(page.errors, [], 'the page raised no script error');
  await page.close();
}

// Hands the page the router's settings readout as CHANGE(cfg) leaves it.
async function alterReadout(page, change) {
  await page.route('**/api/getIPv6Cfg', async (route) => {
    const res = await route.fetch();
    const cfg = await res.json();
    change(cfg);
    await route.fulfill({ response: res, json: cfg });
  });
}

// Answers to the apply handlers as a router's own server gives them: without the development
// host's report of the init script and the commit.
async function withoutInitStatus(page) {
  await page.route(/\/api\/set(IPv6WanCfg|Dhcpv6sCfg|Tunnel6)$/, async (route) => {
    const res = await route.fetch();
    const headers = { ...res.headers() };
    delete headers['x-devhost-init-status'];
    delete headers['x-devhost-commit-generation'];
    await route.fulfill({ response: res, headers });
  });
}

const cell = (page, src, key) => page.locator(`td[data-src="${src}"][data-key="${key}"]`);
const message = (page, form) => page.locator(`#${form} .message`);
const sentVars = (req) => new URLSearchParams(req.body);

// The messages that end a save, whatever its outcome.
const FINAL = /^(Saved and applied|Stored:|Stored, not applied|Not stored as sent|Not kept|Stored, not yet committed|Not confirmed|Not sent|The router refused|IPv6 on the internet side is off|Unexpected answer)/;
const APPLIED = /^Saved and applied: the router reads these settings back as sent, and restarting its services succeeded\.$/;

// Lets the page's time pass a second at a time until its form |form| shows a final message,
// at most |ms|; a commit takes real time, so each step also lets a little of that pass.
// Returns the seconds of page time it took.
async function untilFinal(page, form, ms = 46000) {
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
async function saveAndWait(page, form) {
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

// --- Status ------------------------------------------------------------------------------

test('the status page shows short addresses, one DNS list, the tunnel, and refreshes', async (t) => {
  if (!root) return t.skip('needs the router root (IPV6_WEB_ROOT)');
  const table = readIfInet6();
  const first = (name, ll) => table.find((e) => e.name === name && e.hex.startsWith('fe80') === ll);
  const page = await openPage('status');
  const rows = [
    ['wan_addr6_global', first('eth1', false)], ['wan_addr6_ll', first('eth1', true)],
    ['lan_addr6_global', first('br0', false)], ['lan_addr6_ll', first('br0', true)],
  ];
  for (const [key, entry] of rows) {
    assert.ok(entry, `the simulated table has an entry for ${key}`);
    const c = cell(page, 'status', key);
    assert.equal(await c.getAttribute('data-raw'), entry.hex, key);
    assert.equal(await c.textContent(), `${shortForm(entry.hex)}/${entry.prefix}`, key);
  }
  assert.match(await cell(page, 'status', 'gw_addr6').textContent(), /^fe80::1$/);
  assert.equal(await cell(page, 'sta', 'ipv6_ConnStatus').textContent(), 'connected');
  assert.equal(await page.locator('#status-table th').nth(1).textContent(), 'Internet port cable',
               'the link state is named as the cable’s');
  assert.equal(await cell(page, 'cfg', 'tunnelEnable').textContent(), 'off');
  // The DNS in use is the resolver's, as the status readout reads it, in the short form.
  const status = await getJson('getIPv6Status');
  const short = (a) => (/^[0-9a-f]{4}(:[0-9a-f]{4}){7}$/.test(a) ? shortForm(a.replaceAll(':', '')) : a);
  const inUse = status['wan-dns-ipv6'];
  assert.equal(await page.locator('#dns-in-use').textContent(), /^[0-9a-f]{32}$/.test(inUse) ? shortForm(inUse) : short(inUse));
  assert.doesNotMatch(await page.locator('#tab-status').textContent(), /undefined|NaN|0000:/);

  const updated = await page.locator('#updated').textContent();
  assert.match(updated, /^Updated at /);
  const reads = [];
  page.on('request', (r) => { if (/getIPv6Status/.test(r.url())) reads.push(r.url()); });
  await page.clock.runFor(5100);
  await waitFor('a refresh while the page is shown', () => reads.length > 0);
  await shot(page, 'status');
  await page.screenshot({ path: path.join(repo, 'docs/status.png') });
  await closePage(page);
});

// How the router obtains its addresses, in the words of the WAN page's choices.
test('the status page names the address origin in plain words', async () => {
  const rows = [['DHCPv6', 'DHCPv6'], ['STATIC', 'fixed settings']];
  for (const [reported, shown] of rows) {
    const page = await browser.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.route('**/api/getIPv6Status', async (route) => {
      const res = await route.fetch();
      const status = await res.json();
      status.ipv6Origin = reported;
      await route.fulfill({ response: res, json: status });
    });
    await page.goto(`${base}/#status`);
    const c = cell(page, 'status', 'ipv6Origin');
    await c.filter({ hasText: /\S/ }).waitFor();
    assert.equal(await c.textContent(), shown, reported);
    await closePage(page);
  }
});

// --- Nothing lost ------------------------------------------------------------------------

test('the WAN form shows the stored PPPoE and DNS service settings', async () => {
  const page = await openPage('wan');
  const want = [
    ['OriginType', '0'], ['connectionType', '1'], ['pppoeRedialPeriod', '5'], ['pppoeOPMode', '1'],
    ['pppoeSpecType', '2'], ['pppoeMtu', '1480'], ['pppoeUser', 'user@isp'],
    ['routername', 'gw.home.arpa'], ['dnsType', '0'], ['static_dns1', '2001:db8::35'],
  ];
  for (const [name, value] of want) assert.equal(await page.inputValue(`[name="${name}"]`), value, name);
  assert.ok(await page.isChecked('[name="enable_dnsv6"]'));
  // PPPoE needs a PPP link: over Ethernet its settings are kept, not shown.
  assert.ok(!(await page.isVisible('[name="pppoeUser"]')));
  await page.selectOption('[name="linkType"]', '1');
  assert.ok(await page.isChecked('[name="mldproxyEnabled"]'));
  // Fields that do not apply are not shown: fixed-address fields with the PPPoE origin.
  assert.ok(await page.isVisible('[name="pppoeUser"]'));
  assert.ok(!(await page.isVisible('[name="static_mtu"]')));
  assert.ok(!(await page.isVisible('[name="static_ipv6"]')));
  await page.selectOption('[name="OriginType"]', '1');
  assert.ok(!(await page.isVisible('[name="pppoeUser"]')));
  assert.ok(await page.isVisible('[name="static_ipv6"]'));
  await page.selectOption('[name="OriginType"]', '0');
  await page.screenshot({ path: path.join(repo, 'docs/wan.png'), fullPage: true });
  await closePage(page);
});

test('an untouched save of each form changes no stored item', async () => {
  // Each row: the tab, the form, and the forms whose saves run in that order. The router
  // advertisement writer stores without committing, so the tunnel save after it commits.
  const rows = [
    ['wan', ['wan-form']],
    ['lan', ['lan-form']],
    ['lan', ['tunnel-form']],
    ['lan', ['radvd-form', 'tunnel-form']],
  ];
  for (const [tab, forms] of rows) {
    const before = await storedSettings();
    const g = generation();
    const page = await openPage(tab);
    // The live region: every text it is given, to count how often it speaks.
    await page.evaluate(() => {
      window.spoken = [];
      for (const m of document.querySelectorAll('.message')) {
        new MutationObserver(() => window.spoken.push(m.textContent)).observe(m, { childList: true, characterData: true, subtree: true });
      }
    });
    for (const form of forms) {
      const text = await saveAndWait(page, form);
      if (form === 'radvd-form') {
        assert.match(text, /^Stored, not yet committed/, `${form}: ${text}`);
        // The router says whether its working copy holds anything uncommitted: an untouched
        // save leaves nothing to commit.
        assert.equal(await page.isVisible('#uncommitted'), !reportsWorkingCopy, 'the not-committed note');
      } else {
        assert.match(text, APPLIED, `${form}`);
      }
    }
    assert.ok(!(await page.isVisible('#uncommitted')), 'a committing save clears the note');
    const spoken = await page.evaluate(() => window.spoken);
    assert.ok(spoken.length <= 4 * forms.length, `the live region spoke ${spoken.length} times: ${spoken.join(' | ')}`);
    await committed(g);
    assert.deepEqual(await storedSettings(), before, `an untouched save of ${forms.join(' and ')} kept every item`);
    await closePage(page);
  }
});

test('a stored redial period of a part of a minute is shown as it is, flagged, and rounded', async () => {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await alterReadout(page, (cfg) => { cfg.pppoe_idle_time = 330; });
  const sent = [];
  await page.route('**/api/setIPv6WanCfg', (route) => {
    sent.push(route.request().postData());
    return route.abort();
  });
  await page.goto(`${base}/#wan`);
  await page.waitForFunction(() => document.querySelector('[name="pppoeRedialPeriod"]').value !== '');
  assert.equal(await page.inputValue('[name="pppoeRedialPeriod"]'), '5.5');
  assert.match(await page.locator('.field-note').textContent(), /330 s.*saving rounds it to whole minutes/);
  await page.click('#wan-form button[type="submit"]');
  await waitFor('the WAN request', () => sent.length === 1);
  assert.equal(new URLSearchParams(sent[0]).get('pppoeRedialPeriod'), '6');
  await closePage(page);
});

// A stored text that is not UTF-8 reaches the page with U+FFFD in place of its odd bytes; the
// page cannot send those bytes back, so it says so at the field before a save replaces them.
test('a stored text the page cannot show whole is flagged at its field', async () => {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await alterReadout(page, (cfg) => { cfg.pppoe_user = 'ab\uFFFDcd'; });
  await page.goto(`${base}/#wan`);
  await page.waitForFunction(() => document.querySelector('[name="pppoeUser"]').value !== '');
  const note = page.locator('#wan-form-pppoeUser-note');
  assert.match(await note.textContent(), /not UTF-8 text.*saving stores the text as shown/);
  assert.ok((await page.getAttribute('[name="pppoeUser"]', 'aria-describedby')).split(' ').includes('wan-form-pppoeUser-note'));
  // Fields whose stored text is whole carry no such note.
  assert.equal(await page.locator('#wan-form .field-note').count(), 1);
  await closePage(page);
});

test('the password field is empty, typed text is sent as typed, nothing typed keeps it', async (t) => {
  if (!haveStore()) return t.skip('needs the store file (IPV6_WEB_STORE)');
  const page = await openPage('wan');
  assert.equal(await page.inputValue('[name="pppoePass"]'), '');
  assert.equal(await page.getAttribute('[name="pppoePass"]', 'placeholder'), 'unchanged');
  assert.equal(await page.getAttribute('[name="pppoePass"]', 'autocomplete'), 'new-password');
  // Clicking in, going to the end and typing adds to nothing hidden; blanks are kept.
  await page.selectOption('[name="linkType"]', '1');
  await page.click('[name="pppoePass"]');
  await page.keyboard.press('End');
  await page.keyboard.type(' x y ');
  const g = generation();
  const text = await saveAndWait(page, 'wan-form');
  assert.match(text, APPLIED);
  assert.equal(sentVars(page.sets.at(-1)).get('pppoePass'), ' x y ');
  await committed(g);
  await waitFor('the password to be committed as typed', () => readStore().MIB_PPPOE_PASS === ' x y ');
  // Back to the Ethernet link for the tests after this one.
  await page.selectOption('[name="linkType"]', '0');
  assert.match(await saveAndWait(page, 'wan-form'), APPLIED);
  await closePage(page);
});

test('a save refills only its own form; edits elsewhere stay and leaving asks first', async () => {
  const page = await openPage('lan');
  await page.fill('[name="AdvCurHopLimit"]', '65');
  assert.ok(await page.isVisible('#radvd-form .dirty'));
  await page.click('#tunnel-form [name="enable_tunnel6"]');
  const text = await saveAndWait(page, 'tunnel-form');
  assert.match(text, APPLIED);
  if (reportsWorkingCopy) {
    // The host reported the init script's exit: the outcome is read once the commit landed,
    // not after the router's whole wait of 30 s.
    assert.ok(page.lastWait < 20, `read back after ${page.lastWait} s of the page's time`);
  }
  assert.equal(await page.inputValue('[name="AdvCurHopLimit"]'), '65', 'the unsaved edit stayed');
  assert.ok(await page.isVisible('#radvd-form .dirty'));
  assert.ok(!(await page.isVisible('#tunnel-form .dirty')), 'the saved form is clean');
  // Switch the tunnel back for the tests after this one.
  await page.click('#tunnel-form [name="enable_tunnel6"]');
  assert.match(await saveAndWait(page, 'tunnel-form'), APPLIED);

  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.type()); d.dismiss(); });
  await page.evaluate(() => location.reload());
  await waitFor('the question before leaving', () => dialogs.includes('beforeunload'));
  assert.equal(await page.inputValue('[name="AdvCurHopLimit"]'), '65', 'staying keeps the edit');
  await closePage(page);
});

// --- The true outcome --------------------------------------------------------------------

test('changed settings are stored, read back and confirmed', async (t) => {
  if (!haveStore() || !root) return t.skip('needs the store file and the router root');
  const page = await openPage('lan');
  // A typed address, as the router then holds and uses it.
  await page.fill('#lan-address', '2001:db8:1::9');
  let g = generation();
  assert.match(await saveAndWait(page, 'lan-form'), APPLIED);
  assert.equal(shortAddress((await getJson('getIPv6Cfg')).LanIPv6Address), '2001:db8:1::9');
  assert.equal((await getJson('getIPv6Status')).lan_addr6_global, '20010db8000100000000000000000009');
  await committed(g);
  assert.deepEqual(readStore().MIB_IPV6_LAN_ADDR, { prefixLen: 64, addr: '2001:0db8:0001:0000:0000:0000:0000:0009' });
  assert.equal(await page.inputValue('#lan-address'), '2001:db8:1::9');
  await page.fill('#lan-address', '2001:db8:1::1');
  await page.fill('[name="dnsaddr"]', '2001:db8:1::53 2001:db8::53');
  await page.fill('[name="addrPoolStart"]', '2001:db8:1::200');
  await page.fill('[name="addrPoolEnd"]', '2001:db8:1::2ff');
  g = generation();
  assert.match(await saveAndWait(page, 'lan-form'), APPLIED);
  const vars = sentVars(page.sets.at(-1));
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 7].map((k) => vars.get(`lan_ip_${k}`)),
                   ['2001', '0db8', '0001', '0000', '0000', '0000', '0000', '0001']);
  const text = readServerFile();
  assert.match(text, /\trange 2001:db8:1::200 to 2001:db8:1::2ff ;\n/);
  assert.match(text, /option domain-name-servers 2001:db8:1::53 2001:db8::53;\n/);
  await committed(g);
  await waitFor('the pool to be committed', () => readStore().MIB_IPV6_DHCP6S_CFG.addrPoolEnd === '2001:db8:1::2ff');
  await closePage(page);
});

test('the read-back names every value the router stored otherwise', async () => {
  const page = await openPage('lan');
  let saved = false;
  await alterReadout(page, (cfg) => {
    if (saved) {
      cfg.AdvCurHopLimit = 44;
      cfg.Prefix2 = '';
    }
  });
  await page.route('**/api/setIPv6RadvdCfg', async (route) => {
    saved = true;
    await route.continue();
  });
  const text = await saveAndWait(page, 'radvd-form');
  assert.match(text, /^Not stored as sent: /);
  assert.match(text, /Hop limit: sent 64, stored 44/);
  assert.match(text, /Prefix of entry 2: sent 2001:db8:1::\/64, stored \(empty\)/);
  assert.doesNotMatch(text, /Saved and applied/);
  await closePage(page);
});

test('a router that cannot be reached never reads as stored or as a refusal', async (t) => {
  // Every request of the save fails: the network error is named as such.
  let page = await openPage('lan');
  await page.route('**/api/setTunnel6', (route) => route.abort('connectionrefused'));
  await page.click('#tunnel-form button[type="submit"]');
  const msg = message(page, 'tunnel-form');
  await msg.filter({ hasText: /could not be reached/ }).waitFor();
  assert.doesNotMatch(await msg.textContent(), /refused|Saved|ERR_|Failed to fetch/, 'no browser phrase for the owner');
  await closePage(page);

  if (external) return t.skip('the host stopped during the wait needs a host started here');
  else {
    // A router that does not report its init script: the page goes by the router's wait.
    page = await openPage('wan', { setUp: withoutInitStatus });
    await page.click('#wan-form button[type="submit"]');
    const wan = message(page, 'wan-form');
    await wan.filter({ hasText: /applies the settings/ }).waitFor();
    assert.equal(await page.getAttribute('#wan-form', 'aria-busy'), 'true');
    assert.match(await page.locator('#wan-form .busy').textContent(), /\d+ s left/);
    assert.ok(await page.isEnabled('#lan-form button[type="submit"]'), 'only the saving form is locked');
    await stopServer();
    try {
      // Noticed at the second question in a row, a few seconds in, not at the end of the 45 s.
      await advance(page, 4000);
      assert.match(await wan.textContent(), /applies the settings/, 'one missed check is no outage');
      await advance(page, 3000);
      await wan.filter({ hasText: /^Not confirmed/ }).waitFor();
      const text = await wan.textContent();
      assert.match(text, /stopped answering: 2 checks in a row went unanswered, the last 6 s into its wait of 45 s/);
      assert.doesNotMatch(text, /Saved and applied|refused|Failed to fetch/);
      assert.match(await wan.getAttribute('class'), /error/);
      await closePage(page);
    } finally {
      await startServer();
    }
  }
});

// --- Checks before sending ---------------------------------------------------------------

// Each row: tab, form, steps to reach the field, the field, the bad value, the message.
const BAD_INPUTS = [
  ['wan', 'wan-form', [['select', 'OriginType', '1']], 'static_ipv6', ':::', /eight groups/],
  ['wan', 'wan-form', [['select', 'OriginType', '1']], 'static_ipv6', '2001::db8::1', /“::” may stand only once/],
  ['wan', 'wan-form', [['select', 'OriginType', '1']], 'static_ipv6', '12345::1', /at most four hexadecimal digits/],
  ['wan', 'wan-form', [['select', 'OriginType', '1']], 'static_ipv6', '1:2:3:4:5:6:7:8:9', /eight groups/],
  ['wan', 'wan-form', [['select', 'OriginType', '1']], 'static_ipv6', '2001:db8::1/999', /prefix length .* 0 to 128/],
  ['wan', 'wan-form', [['select', 'OriginType', '1']], 'static_gw', '1.2.3.4::', /IPv4 part may only end/],
  ['wan', 'wan-form', [['select', 'OriginType', '1']], 'static_gw', 'fe80::1%eth0', /only digits, a to f/],
  ['wan', 'wan-form', [['select', 'OriginType', '1']], 'static_mtu', '99999', /from 1280 to 65535/],
  ['wan', 'wan-form', [['select', 'OriginType', '1'], ['fill', 'static_ipv6', '']], 'static_ipv6', 'fe80::5/64', /link-local address/],
  ['wan', 'wan-form', [['select', 'OriginType', '1']], 'static_ipv6', 'ff02::1', /multicast/],
  ['wan', 'wan-form', [['select', 'OriginType', '1']], 'static_ipv6', '2001:db8:aa::99/0', /1 to 128/],
  ['wan', 'wan-form', [['select', 'OriginType', '1'], ['fill', 'static_ipv6', '2001:db8:aa::99/64']], 'static_gw', '2001:db8:bb::1', /inside the internet prefix 2001:db8:aa::\/64/],
  ['wan', 'wan-form', [['select', 'OriginType', '1']], 'static_gw', 'ff02::2', /link-local address or one inside/],
  ['wan', 'wan-form', [['select', 'linkType', '1']], 'pppoeRedialPeriod', '99999999', /from 0 to 35791394/],
  ['wan', 'wan-form', [['select', 'linkType', '1']], 'pppoePass', '********', /keep the stored password/],
  ['wan', 'wan-form', [], 'routername', 'my router', /only letters, digits, hyphens and dots/],
  ['wan', 'wan-form', [], 'routername', 'gw;reboot', /only letters, digits, hyphens and dots/],
  ['wan', 'wan-form', [], 'routername', `${'a'.repeat(64)}.lan`, /at most 63/],
  ['wan', 'wan-form', [], 'routername', 'gw..lan', /no empty part/],
  ['wan', 'wan-form', [], 'routername', '-gw.lan', /neither starts nor ends with a hyphen/],
  ['wan', 'wan-form', [], 'static_dns2', '::1.2.3.04', /IPv4 part needs four numbers/],
  ['lan', 'radvd-form', [], 'RadvdInterFaceName', 'br 0', /no blanks/],
  ['lan', 'radvd-form', [], 'if6to4_0', 'eth 1', /no blanks/],
  ['lan', 'radvd-form', [], 'AdvCurHopLimit', '300', /from 0 to 255/],
  ['lan', 'radvd-form', [], 'AdvDefaultLifetime', '70000', /0, or .* to 9000/],
  ['lan', 'radvd-form', [], 'MaxRtrAdvInterval', '2', /from 4 to 1800/],
  ['lan', 'radvd-form', [], 'MinRtrAdvInterval', '500', /0\.75 times the longest interval \(450\)/],
  ['lan', 'radvd-form', [], 'AdvLinkMTU', '1000', /0, or .* 1280 to 65535/],
  ['lan', 'radvd-form', [], 'AdvReachableTime', '3600001', /from 0 to 3600000/],
  ['lan', 'radvd-form', [], 'AdvPreferredLifetime_1', '2592001', /not above the valid lifetime/],
  ['lan', 'radvd-form', [], 'AdvValidLifetime_0', '4294967296', /from 0 to 4294967295/],
  ['lan', 'radvd-form', [], 'Prefix', '2001:db8:1::/129', /0 to 128/],
  ['lan', 'radvd-form', [], 'Prefix', '2001:db8:1::', /needs its length/],
  ['lan', 'radvd-form', [], 'Prefix', '2001:db8:1::1/64', /bits after the first 64 must be zero: 2001:db8:1::\/64/],
  ['lan', 'radvd-form', [], 'Prefix', '2001:db8:1:8000::/48', /bits after the first 48 must be zero: 2001:db8:1::\/48/],
  ['lan', 'lan-form', [], 'lan-address', '2001:db8:::1', /not an IPv6 address/],
  // The length has a field of its own: typed here it would be lost, and the address with it.
  ['lan', 'lan-form', [], 'lan-address', '2001:db8:1::1/64', /prefix length goes in its own field, “Prefix length”: enter the address without “\/64”/],
  ['lan', 'lan-form', [], 'lan-address', '2001:db8:1::1/', /prefix length after “\/” is 0 to 128/],
  ['lan', 'lan-form', [], 'lan-address', 'ff02::1', /multicast/],
  ['lan', 'lan-form', [], 'lan-address', '::1', /loopback/],
  ['lan', 'lan-form', [], 'lan-address', '::', /unspecified/],
  ['lan', 'lan-form', [], 'lan-address', 'fe80::1', /link-local/],
  ['lan', 'lan-form', [], 'lan-address', '::ffff:10.0.0.1', /global \(2000::\/3\) or unique-local/],
  ['lan', 'lan-form', [], 'prefix_len_lan', '129', /from 1 to 128/],
  ['lan', 'lan-form', [], 'prefix_len_lan', '0', /from 1 to 128/],
  ['lan', 'lan-form', [], 'dnsaddr', '2001:db8::1  2001:db8::2', /single blanks/],
  ['lan', 'lan-form', [], 'interfacenameds', 'br 0', /no blanks/],
  ['lan', 'lan-form', [], 'addrPoolStart', '2001:db8:2::1', /outside the home network prefix 2001:db8:1::\/64/],
  ['lan', 'lan-form', [], 'addrPoolEnd', '2001:db8:1::ff', /below the first/],
];

test('each bad input is refused at its field before any request', async () => {
  let page = null;
  let tab = null;
  for (const [rowTab, form, steps, name, value, want] of BAD_INPUTS) {
    if (tab !== rowTab) {
      if (page) await closePage(page);
      page = await openPage(rowTab);
      tab = rowTab;
    } else {
      await page.reload();
      await page.waitForFunction(() => document.querySelector('[name="pppoeMtu"]').value !== '');
    }
    for (const [kind, n, v] of steps) {
      if (kind === 'select') await page.selectOption(`#${form} [name="${n}"]`, v);
      else await page.fill(`#${form} [name="${n}"]`, v);
    }
    const field = page.locator(name === 'lan-address' ? '#lan-address' : `#${form} [name="${name}"]`);
    await field.fill(value);
    await page.click(`#${form} button[type="submit"]`);
    const row = `${name}=${JSON.stringify(value)}`;
    assert.equal(await field.getAttribute('aria-invalid'), 'true', row);
    const errId = `${await field.getAttribute('id')}-error`;
    assert.ok((await field.getAttribute('aria-describedby')).split(' ').includes(errId), `${row}: described by its error`);
    const wanted = new RegExp(want.source, 'i');
    assert.match(await page.locator(`#${errId}`).textContent(), wanted, row);
    assert.match(await page.locator(`#${form} .summary`).textContent(), wanted, `${row}: in the summary`);
    assert.deepEqual(page.sets, [], `${row}: no request was sent`);
  }
  await closePage(page);
});

test('all problems of a form show at once, each at its field, and the LAN page shows them', async () => {
  const page = await openPage('lan', { width: 390 });
  await page.fill('#lan-address', '2001:db8:1::1');
  await page.fill('[name="interfacenameds"]', 'br 0');
  await page.fill('[name="addrPoolStart"]', '2001:db8:9::1');
  await page.fill('[name="addrPoolEnd"]', '2001:db8::zz');
  await page.click('#lan-form button[type="submit"]');
  const invalid = await page.locator('#lan-form [aria-invalid="true"]').evaluateAll((els) => els.map((e) => e.name));
  assert.deepEqual(invalid.sort(), ['addrPoolEnd', 'addrPoolStart', 'interfacenameds']);
  assert.match(await page.locator('#lan-form .summary').textContent(), /Not sent: 3 entries need attention/);
  const listed = await page.locator('#lan-form .summary a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  assert.deepEqual(listed, ['#lan-form-interfacenameds', '#lan-form-addrPoolStart', '#lan-form-addrPoolEnd'],
                   'the summary lists the fields in the order of the form');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'summary');
  assert.deepEqual(page.sets, []);
  await page.locator('#lan-form').screenshot({ path: path.join(repo, 'docs/lan-error.png') });
  await closePage(page);
});

// --- Checks as the owner types ----------------------------------------------------------

test('an error goes as soon as the field is mended, a field left bad shows its own', async () => {
  const page = await openPage('lan');
  const field = page.locator('#lan-form [name="prefix_len_lan"]');
  await field.fill('0');
  await page.click('#lan-form button[type="submit"]');
  assert.equal(await field.getAttribute('aria-invalid'), 'true');
  assert.ok(await page.isVisible('#lan-form .summary'));
  // Typing a good value clears the error and the summary before any save.
  await field.fill('64');
  assert.equal(await field.getAttribute('aria-invalid'), null);
  assert.ok(!(await page.isVisible('#lan-form-prefix_len_lan-error')));
  assert.ok(!(await page.isVisible('#lan-form .summary')), 'nothing is left to list');
  // Leaving a field for the next one shows its problem at once.
  await page.fill('#lan-form [name="addrPoolStart"]', '2001:db8:1::zz');
  await page.press('#lan-form [name="addrPoolStart"]', 'Tab');
  assert.equal(await page.getAttribute('#lan-form [name="addrPoolStart"]', 'aria-invalid'), 'true');
  assert.match(await page.locator('#lan-form-addrPoolStart-error').textContent(), /not an IPv6 address/i);
  // An error that depends on another field goes when that one is mended.
  await page.fill('[name="MinRtrAdvInterval"]', '500');
  await page.press('[name="MinRtrAdvInterval"]', 'Tab');
  assert.equal(await page.getAttribute('[name="MinRtrAdvInterval"]', 'aria-invalid'), 'true');
  await page.fill('[name="MaxRtrAdvInterval"]', '1000');
  assert.equal(await page.getAttribute('[name="MinRtrAdvInterval"]', 'aria-invalid'), null);
  assert.deepEqual(page.sets, []);
  await closePage(page);
});

test('settings that contradict each other are flagged at their fields and still sendable', async () => {
  const page = await openPage('lan');
  const warn = (id) => page.locator(`#${id}-warn`);
  // Each row: the field to fill, its value, the field flagged, what it says.
  const rows = [
    ['#lan-form [name="prefix_len_lan"]', '40', 'lan-form-prefix_len_lan', /shorter than \/48/],
    ['#lan-form [name="prefix_len_lan"]', '96', 'lan-form-prefix_len_lan', /only in a \/64/],
    ['#radvd-form [name="Prefix"]', '2001:db8:2::/64', 'radvd-form-Prefix', /not the home network’s prefix 2001:db8:1::\/64/],
    ['#radvd-form [name="Prefix"]', '2001:db8:2::/64', 'lan-form-addrPoolStart', /outside the advertised prefix 2001:db8:2::\/64/],
  ];
  const resetAll = async () => {
    for (const form of ['lan-form', 'radvd-form']) await page.click(`#${form} .reset`);
  };
  for (const [sel, value, flagged, want] of rows) {
    await resetAll();
    assert.equal(await warn(flagged).count(), 0, `${flagged}: no note before`);
    await page.fill(sel, value);
    assert.match(await warn(flagged).textContent(), want, `${sel}=${value}`);
    assert.ok((await page.getAttribute(`#${flagged}`, 'aria-describedby')).split(' ').includes(`${flagged}-warn`));
    assert.equal(await page.getAttribute(`#${flagged}`, 'aria-invalid'), null, 'a note, not an error');
  }
  // The managed flag with the DHCPv6 server off.
  await resetAll();
  assert.equal(await warn('ra-mode').count(), 0);
  await page.click('#lan-form [name="enable_dhcpv6s"]');
  assert.match(await warn('ra-mode').textContent(), /DHCPv6 server .* is off/);
  await page.click('#lan-form [name="enable_dhcpv6s"]');
  assert.equal(await warn('ra-mode').count(), 0, 'the note goes with its cause');
  await closePage(page);
});

test('router advertisement modes set the three flags, and flags name their mode', async () => {
  const page = await openPage('lan');
  const flags = async () => Promise.all(['AdvManagedFlag', 'AdvOtherConfigFlag', 'AdvAutonomousFlag_0', 'AdvAutonomousFlag_1']
    .map((n) => page.isChecked(`#radvd-form [name="${n}"]`)).map(async (c) => Number(await c)));
  // Each row: the mode, and M, O, A of entry 1 and of entry 2 it sets.
  const rows = [['router', [0, 0, 0, 0]], ['slaac', [0, 0, 1, 1]], ['stateful', [1, 1, 0, 0]],
                ['slaac-info', [0, 1, 1, 1]], ['slaac-stateful', [1, 1, 1, 1]]];
  for (const [mode, want] of rows) {
    await page.selectOption('#ra-mode', mode);
    assert.deepEqual(await flags(), want, mode);
  }
  await page.click('summary:has-text("Flags as the advertisements carry them")');
  await page.click('#radvd-form [name="AdvOtherConfigFlag"]');
  assert.equal(await page.inputValue('#ra-mode'), 'custom', 'M on, O off: no mode of the list');
  assert.ok(await page.isVisible('#ra-mode-custom'));
  await page.click('#radvd-form [name="AdvManagedFlag"]');
  assert.equal(await page.inputValue('#ra-mode'), 'slaac');
  await closePage(page);
});

// --- A form that could not load ---------------------------------------------------------

test('a failed settings readout locks every form until a retry fills it', async () => {
  let fail = true;
  const refusal = { error: 'getIPv6Cfg returned -1 without a reply', handler: 'getIPv6Cfg', result: -1, output: [] };
  const p2 = await openPage('wan', {
    ready: false,
    setUp: (p) => p.route('**/api/getIPv6Cfg', (route) => (fail ? route.fulfill({ status: 500, json: refusal }) : route.continue())),
  });
  const box = p2.locator('#wan-form .load-fail');
  await box.waitFor();
  assert.match(await box.locator('p').textContent(), /could not be read .* stay locked and send nothing/);
  assert.doesNotMatch(await box.locator('p').textContent(), /getIPv6Cfg|returned/, 'no handler name for the owner');
  for (const form of ['wan-form', 'lan-form', 'radvd-form', 'tunnel-form']) {
    assert.ok(await p2.isDisabled(`#${form} button[type="submit"]`), `${form}: Save is off`);
    assert.equal(await p2.locator(`#${form} .load-fail`).evaluate((e) => e.hidden), false, `${form}: says why`);
  }
  assert.ok(await p2.isDisabled('[name="wan_enable"]'));
  assert.ok(!(await p2.isVisible('[name="wan_enable"]')), 'a locked form shows its lock, not its fields');
  assert.equal(await p2.inputValue('[name="pppoeMtu"]'), '', 'no blank default is passed off as a value');
  // One alert a tab: the first form says why, the others point to it.
  await p2.goto(`${base}/#lan`);
  const alerts = await p2.locator('#tab-lan [role="alert"]:visible').evaluateAll((els) => els.map((e) => e.closest('form').id));
  assert.deepEqual(alerts, ['lan-form']);
  assert.equal(await p2.locator('#radvd-form .load-fail p').textContent(), 'Locked: the settings could not be read (see above).');
  await p2.goto(`${base}/#wan`);
  await box.screenshot({ path: path.join(repo, 'docs/load-failed.png') });
  fail = false;
  await p2.click('#wan-form .retry');
  await p2.waitForFunction(() => document.querySelector('[name="pppoeMtu"]').value !== '');
  for (const form of ['wan-form', 'lan-form', 'radvd-form', 'tunnel-form']) {
    assert.ok(await p2.isEnabled(`#${form} button[type="submit"]`), `${form}: Save is on`);
    assert.equal(await p2.locator(`#${form} .load-fail`).evaluate((e) => e.hidden), true);
  }
  assert.deepEqual(p2.sets, []);
  await closePage(p2);
});

test('forms stay locked, reading the settings, until the first read fills them', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const page = await openPage('lan', {
    ready: false,
    setUp: (p) => p.route('**/api/getIPv6Cfg', async (route) => { await held; await route.continue(); }),
  });
  const box = page.locator('#lan-form .load-fail');
  await box.filter({ hasText: 'Reading the settings…' }).waitFor();
  for (const form of ['lan-form', 'radvd-form', 'tunnel-form']) {
    assert.ok(await page.isDisabled(`#${form} button[type="submit"]`), `${form}: Save is off`);
    assert.ok(await page.isDisabled(`#${form} input >> nth=0`), `${form}: nothing can be typed`);
  }
  assert.ok(!(await page.isVisible('[name="dnsaddr"]')), 'no empty field is shown');
  assert.ok(!(await page.isVisible('#lan-form .retry')), 'nothing failed yet');
  release();
  await page.waitForFunction(() => document.querySelector('[name="pppoeMtu"]').value !== '');
  assert.ok(await page.isEnabled('#lan-form-dnsaddr'));
  assert.ok(!(await box.isVisible()));
  assert.deepEqual(page.sets, []);
  await closePage(page);
});

// --- Two pages --------------------------------------------------------------------------

test('a value another page saved meanwhile is named before a save could put it back', async (t) => {
  const wan = await openPage('wan');
  const lan = await openPage('lan');
  const hop = await lan.inputValue('[name="AdvCurHopLimit"]');
  const other = String(Number(hop) === 64 ? 65 : 64);
  await lan.fill('[name="AdvCurHopLimit"]', other);
  assert.match(await saveAndWait(lan, 'radvd-form'), /^Stored, not yet committed/);
  assert.ok(await lan.isVisible('#uncommitted'));
  if (reportsWorkingCopy) {
    // The note comes from the router, so a page opened afterwards shows it as well.
    const third = await openPage('lan');
    assert.ok(await third.isVisible('#uncommitted'), 'another page sees the uncommitted change');
    await closePage(third);
  }
  // The WAN page loaded the old hop limit and carries it with every WAN save.
  await wan.fill('[name="static_dns1"]', '2001:db8::36');
  await wan.click('#wan-form button[type="submit"]');
  const box = wan.locator('#wan-form .conflict');
  await box.waitFor();
  const text = await box.locator('p').textContent();
  assert.match(text, new RegExp(`Hop limit \\(loaded ${hop}, now ${other}\\)`));
  assert.doesNotMatch(text, /DNS server 1/, 'the owner’s own edit is no conflict');
  assert.deepEqual(wan.sets, [], 'nothing was sent');
  assert.equal(await wan.evaluate(() => document.activeElement.className), 'take');
  await box.screenshot({ path: path.join(repo, 'docs/conflict.png') });
  await box.locator('button.take').click();
  assert.equal(await wan.inputValue('[name="static_dns1"]'), '2001:db8::36', 'the edit stayed');
  assert.match(await saveAndWait(wan, 'wan-form'), APPLIED);
  const vars = sentVars(wan.sets.at(-1));
  assert.equal(vars.get('AdvCurHopLimit'), other, 'the other page’s value went with the save');
  assert.equal(vars.get('static_dns1'), '2001:db8::36');
  // Reset puts a form back to what it loaded; Save anyway sends what the page loaded.
  await wan.fill('[name="static_dns1"]', '2001:db8::99');
  await wan.click('#wan-form .reset');
  assert.equal(await wan.inputValue('[name="static_dns1"]'), '2001:db8::36');
  assert.ok(!(await wan.isVisible('#wan-form .dirty')));
  await lan.reload();
  await lan.waitForFunction(() => document.querySelector('[name="pppoeMtu"]').value !== '');
  await lan.fill('[name="AdvCurHopLimit"]', hop);
  await saveAndWait(lan, 'radvd-form');
  await wan.click('#wan-form button[type="submit"]');
  await box.waitFor();
  await box.locator('button.anyway').click();
  await message(wan, 'wan-form').filter({ hasText: /^Sent\./ }).or(message(wan, 'wan-form').filter({ hasText: FINAL })).waitFor();
  await untilFinal(wan, 'wan-form');
  assert.equal(sentVars(wan.sets.at(-1)).get('AdvCurHopLimit'), other, 'save anyway sends what this page loaded');
  // Back to the seeded DNS server and hop limit for the tests after this one.
  await wan.fill('[name="static_dns1"]', '2001:db8::35');
  await saveAndWait(wan, 'wan-form');
  await lan.reload();
  await lan.waitForFunction(() => document.querySelector('[name="pppoeMtu"]').value !== '');
  await lan.fill('[name="AdvCurHopLimit"]', hop);
  await saveAndWait(lan, 'radvd-form');
  await saveAndWait(lan, 'tunnel-form');
  await closePage(wan);
  await closePage(lan);
  if (t) t.diagnostic(`hop limits ${hop} and ${other}`);
});

test('every open page shows what the router holds uncommitted, on any tab', async (t) => {
  if (!reportsWorkingCopy) return t.skip('the router does not say how its working copy stands');
  const watcher = await openPage('wan');
  const lan = await openPage('lan');
  const hop = await lan.inputValue('[name="AdvCurHopLimit"]');
  await lan.fill('[name="AdvCurHopLimit"]', String(Number(hop) === 64 ? 65 : 64));
  assert.match(await saveAndWait(lan, 'radvd-form'), /^Stored, not yet committed/);
  const note = watcher.locator('#uncommitted');
  assert.ok(!(await note.isVisible()));
  await advance(watcher, 5000);
  await note.waitFor();
  assert.match(await note.textContent(), /^Not yet committed: the router holds changes to the router advertisements in its working copy only/);
  await lan.fill('[name="AdvCurHopLimit"]', hop);
  await saveAndWait(lan, 'radvd-form');
  await saveAndWait(lan, 'tunnel-form');
  await advance(watcher, 5000);
  await note.waitFor({ state: 'hidden' });
  await closePage(watcher);
  await closePage(lan);
});

test('a confirmed save that another page changed says so at its next reading', async () => {
  const page = await openPage('lan');
  await page.click('#tunnel-form [name="enable_tunnel6"]');
  assert.match(await saveAndWait(page, 'tunnel-form'), APPLIED);
  const g = generation();
  assert.equal((await fetch(`${base}/api/setTunnel6`, { method: 'POST', body: new URLSearchParams({ submit: 'Save', enable_tunnel6: '0' }) })).status, 200);
  await committed(g);
  await page.goto(`${base}/#status`);
  await page.click('#refresh');
  const msg = message(page, 'tunnel-form');
  await msg.filter({ hasText: /^No longer held/ }).waitFor({ state: 'attached' });
  assert.match(await msg.textContent(), /Carry IPv6 through a tunnel over the IPv4 connection \(this form 1, the router 0\)/);
  assert.ok(!(await page.isChecked('#tunnel-form [name="enable_tunnel6"]')), 'an untouched field shows the router’s value');
  assert.match(await page.locator('#tunnel-form-enable_tunnel6-note').textContent(), /^Changed elsewhere: this form stored 1; the router holds 0 now\.$/);
  assert.ok(!(await page.isVisible('#tunnel-form .dirty')));
  await closePage(page);
});

test('DNS in use is the status readout’s; the stored DNS items are labelled as stored', async () => {
  const page = await openPage('status', {
    setUp: (p) => p.route('**/api/getIPv6StaInfo', async (route) => {
      const res = await route.fetch();
      const sta = await res.json();
      sta['wan-dns-ipv6'] = '2001:db8::99';
      await route.fulfill({ response: res, json: sta });
    }),
  });
  assert.doesNotMatch(await page.locator('#dns-in-use').textContent(), /2001:db8::99/);
  await page.goto(`${base}/#wan`);
  assert.match(await page.locator('#wan-form .note', { has: page.locator('[data-key="RDDNS"]') }).textContent(), /^Stored settings for learnt DNS servers/);
  await closePage(page);
});

test('a save on this page is no change made elsewhere to its other forms', async () => {
  const page = await openPage('lan');
  const hop = await page.inputValue('[name="AdvCurHopLimit"]');
  const other = String(Number(hop) === 64 ? 65 : 64);
  await page.fill('[name="AdvCurHopLimit"]', other);
  assert.match(await saveAndWait(page, 'radvd-form'), /^Stored, not yet committed/);
  // The WAN form carries the router advertisement settings it does not show: it now carries
  // the ones just saved, and says nothing of a conflict.
  await page.goto(`${base}/#wan`);
  assert.match(await saveAndWait(page, 'wan-form'), APPLIED);
  assert.ok(!(await page.isVisible('#wan-form .conflict')));
  assert.equal(sentVars(page.sets.at(-1)).get('AdvCurHopLimit'), other);
  await page.goto(`${base}/#lan`);
  await page.fill('[name="AdvCurHopLimit"]', hop);
  await saveAndWait(page, 'radvd-form');
  await saveAndWait(page, 'tunnel-form');
  await closePage(page);
});

// --- Hidden fields ----------------------------------------------------------------------

test('a field that hides goes as loaded, its edits put back with a note', async () => {
  const page = await openPage('wan');
  const loaded = { static_ipv6: await page.inputValue('[name="static_ipv6"]'), static_gw: await page.inputValue('[name="static_gw"]') };
  await page.selectOption('[name="OriginType"]', '1');
  await page.fill('[name="static_ipv6"]', '2001::db8::1');
  await page.fill('[name="static_gw"]', 'not an address; reboot');
  await page.selectOption('[name="OriginType"]', '0');
  const note = await message(page, 'wan-form').textContent();
  assert.match(note, /put back as loaded.*Fixed address, Gateway/);
  assert.match(await saveAndWait(page, 'wan-form'), APPLIED);
  const vars = sentVars(page.sets.at(-1));
  assert.equal(vars.get('static_ipv6'), loaded.static_ipv6);
  assert.equal(vars.get('static_gw'), loaded.static_gw);
  const cfg = await getJson('getIPv6Cfg');
  assert.equal(cfg.IPv6Address, loaded.static_ipv6);
  assert.equal(cfg.IPv6Gateway, loaded.static_gw);
  await closePage(page);
});

// --- What the router confirmed ----------------------------------------------------------

// The store cannot be written (its lock is a folder, as a full file system fails a commit):
// the host takes back everything the commit held, the uncommitted router advertisements too.
test('a commit that fails is taken back: every form says so and keeps its entries, the server file goes back', async (t) => {
  if (external) return t.skip('needs a host started here, whose store lock the test can break');
  const lockPath = `${storeFile}.lock`;
  const page = await openPage('lan');
  const hop = await page.inputValue('[name="AdvCurHopLimit"]');
  await page.fill('[name="AdvCurHopLimit"]', '32');
  assert.match(await saveAndWait(page, 'radvd-form'), /^Stored, not yet committed/);
  const kept = readServerFile();
  const end = await page.inputValue('[name="addrPoolEnd"]');
  await page.fill('[name="addrPoolEnd"]', '2001:db8:1::2fe');
  fs.rmSync(lockPath, { force: true });
  fs.mkdirSync(lockPath);
  let text;
  try {
    text = await saveAndWait(page, 'lan-form');
  } finally {
    fs.rmSync(lockPath, { recursive: true, force: true });
  }
  assert.equal(text, `Not kept: the router could not write its settings to its storage, so it took them back: Last address handed out: sent 2001:db8:1::2fe, stored ${end}. This form keeps what you entered; save it again once the router can store settings.`);
  assert.equal(await page.inputValue('[name="addrPoolEnd"]'), '2001:db8:1::2fe', 'the entry stays for a retry');
  assert.match(await page.locator('#lan-form-addrPoolEnd-note').textContent(), new RegExp(`Not kept: the router holds ${end}`));
  // The other form's confirmed save went back with the commit.
  assert.match(await message(page, 'radvd-form').textContent(),
               new RegExp(`^Not kept: the router could not write its settings to its storage, so it took them back: Hop limit \\(this form 32, the router ${hop}\\)\\.`));
  assert.equal(await page.inputValue('[name="AdvCurHopLimit"]'), '32');
  assert.ok(await page.isVisible('#radvd-form .dirty'), 'the kept entry is an unsaved change');
  assert.ok(!(await page.isVisible('#uncommitted')), 'nothing is left uncommitted');
  // The router does what the store says: the server file as before, the services restarted.
  assert.equal(readServerFile(), kept, 'the server file went back with the setting');
  assert.equal(readStore().MIB_IPV6_DHCP6S_CFG.addrPoolEnd, end, 'the store file never had it');
  const log = fs.readFileSync(serverLog, 'utf8');
  assert.match(log, /did not land in .*; the working copy takes back .*MIB_IPV6_DHCP6S_CFG/);
  assert.match(log, /\/var\/dhcp6s\.conf goes back with MIB_IPV6_DHCP6S_CFG/);
  assert.match(log, /the init script ran again after the take-back .*: exit status 0/);
  await closePage(page);
});

test('a save whose init script fails is stored, and says it is not applied', async (t) => {
  if (external) return t.skip('needs a host started here, whose init script the test can swap');
  const script = path.join(root, 'bin/init.sh');
  const kept = `${script}.kept`;
  fs.renameSync(script, kept);
  fs.writeFileSync(script, `#!/bin/sh\n"${kept}" "$@"\nexit 1\n`, { mode: 0o755 });
  const page = await openPage('lan');
  let text;
  try {
    text = await saveAndWait(page, 'tunnel-form');
  } finally {
    fs.renameSync(kept, script);
  }
  assert.match(text, /^Stored, not applied: the router reads these settings back as sent, but restarting its services failed \(exit status 1\)/);
  assert.match(await message(page, 'tunnel-form').getAttribute('class'), /error/);
  await closePage(page);
});

// The init script's report names each service; one it refused is worded with its reason, the
// services that run as asked are not called failed.
test('a save whose init script refuses the adverts names the service and the reason', async (t) => {
  if (external) return t.skip('needs a host started here, whose init script the test can swap');
  const script = path.join(root, 'bin/init.sh');
  const kept = `${script}.kept`;
  const reason = "AdvLinkMTU 9000 is not 0 or from 1280 to the LAN link's MTU 1500; the adverts before go on (radvd pid 231)";
  fs.renameSync(script, kept);
  fs.writeFileSync(script, `#!/bin/sh\n"${kept}" "$@" | grep -v '^report: router-advertisements '\n` +
                   `printf 'report: router-advertisements refused: %s\\n' "${reason}"\nexit 2\n`, { mode: 0o755 });
  const page = await openPage('lan');
  let text;
  try {
    text = await saveAndWait(page, 'lan-form');
  } finally {
    fs.renameSync(kept, script);
  }
  assert.equal(text, `Stored, not applied: router advertisements refused: ${reason}. The router reads these settings back as sent; the other services run as asked.`);
  assert.match(await message(page, 'lan-form').getAttribute('class'), /error/);
  // The whole report is there for support, the simulated services that run included.
  const details = (await page.locator('#lan-form .qa pre').textContent()).split('\n');
  assert.ok(details.includes(`router-advertisements refused: ${reason}`), details.join('\n'));
  assert.ok(details.some((l) => /^lan started: /.test(l)), details.join('\n'));
  await closePage(page);
});

test('a LAN save with the WAN off is read back unchanged before it says nothing was stored', async () => {
  // The page was opened with the WAN on; it is switched off elsewhere before the save.
  const page = await openPage('lan');
  assert.ok(!(await page.isVisible('#lan-wan-off')));
  const cfg = await getJson('getIPv6Cfg');
  const off = new URLSearchParams({ save: 'Save', wan_enable: '0' });
  for (const [name, key] of RA_VARS) off.set(name, String(cfg[key]));
  const g = generation();
  assert.equal((await fetch(`${base}/api/setIPv6WanCfg`, { method: 'POST', body: off })).status, 200);
  await committed(g);
  try {
    await page.fill('[name="dnsaddr"]', '2001:db8:1::54');
    const text = await saveAndWait(page, 'lan-form');
    assert.equal(text, 'IPv6 on the internet side is off: the router stored nothing of this form, and reads its settings back unchanged.');
    assert.ok(await page.isVisible('#lan-wan-off'), 'the page follows the last reading');
    assert.equal((await getJson('getIPv6Cfg')).IPv6Dnsaddr, cfg.IPv6Dnsaddr);
    await closePage(page);
  } finally {
    await seed();
  }
});

// --- Focus ------------------------------------------------------------------------------

test('focus shows on an invalid field and comes back to the message after a save', async () => {
  const page = await openPage('lan');
  await page.fill('#lan-form [name="prefix_len_lan"]', '0');
  await page.click('#lan-form button[type="submit"]');
  await page.locator('#lan-form .summary a').first().click();
  const ring = await page.evaluate(() => {
    const el = document.activeElement;
    const st = getComputedStyle(el);
    return { name: el.name, style: st.outlineStyle, width: st.outlineWidth, color: st.outlineColor };
  });
  assert.equal(ring.name, 'prefix_len_lan');
  assert.notEqual(ring.style, 'none', 'the focus ring shows');
  assert.equal(ring.color, 'rgb(240, 180, 0)', 'the focus colour, not the error colour');
  await page.fill('#lan-form [name="prefix_len_lan"]', '64');
  await saveAndWait(page, 'tunnel-form');
  assert.equal(await page.evaluate(() => document.activeElement.closest('form')?.id + ' ' + document.activeElement.className),
               'tunnel-form message ok');
  await closePage(page);
});

// --- Owner words ------------------------------------------------------------------------

test('owner-facing texts name no store item or handler, and the WAN page agrees with itself', async () => {
  const page = await openPage('wan');
  const ownerText = () => page.evaluate(() => document.querySelector('.tab:not([hidden])').innerText);
  const names = /MIB_|\b(get|set)[A-Z][A-Za-z0-9]*\b|returned -?\d/;
  for (const tab of ['status', 'wan', 'lan']) {
    await page.goto(`${base}/#${tab}`);
    await page.waitForFunction(() => document.querySelector('[name="pppoeMtu"]').value !== '');
    assert.doesNotMatch(await ownerText(), names, tab);
  }
  // A refusal in the owner's words; the router's own in the details part.
  await page.route('**/api/setTunnel6', (route) => route.fulfill({ status: 500, json: { error: 'setTunnel6 returned -1 without a reply', handler: 'setTunnel6', result: -1, output: ['setTunnel6: store refused'] } }));
  await page.click('#tunnel-form button[type="submit"]');
  const msg = message(page, 'tunnel-form');
  await msg.filter({ hasText: /refused/ }).waitFor();
  assert.doesNotMatch(await msg.textContent(), names);
  assert.match(await page.locator('#tunnel-form .qa pre').textContent(), /setTunnel6 returned -1/);
  await closePage(page);

  // Factory defaults: DHCPv6 over an Ethernet link shows no PPPoE settings.
  const fresh = await openPage('wan', {
    setUp: (p) => alterReadout(p, (cfg) => { cfg.WanIPv6Type = 0; cfg.ipv6LinkType = 'IP link'; }),
  });
  assert.ok(!(await fresh.isVisible('[name="pppoeUser"]')));
  const origin = await fresh.locator('[name="OriginType"] option:checked').textContent();
  const link = await fresh.locator('[name="linkType"] option:checked').textContent();
  assert.match(`${origin} | ${link}`, /^DHCPv6 .*\| Ethernet/);
  await closePage(fresh);
});

test('without the address library the page names the file and the command at load', async () => {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.route('**/node_modules/ipaddr.js/**', (route) => route.fulfill({ status: 404, body: 'not found' }));
  await page.goto(`${base}/#lan`);
  const banner = page.locator('#missing-library');
  await banner.waitFor();
  assert.match(await banner.textContent(), /web\/node_modules\/ipaddr\.js\/lib\/ipaddr\.js is missing.*\.\/scripts\/install-web-deps\.sh --pages/);
  await closePage(page);
});

// --- Layout and accessibility ------------------------------------------------------------

test('no tab scrolls sideways at 390 or 320 px, axe finds nothing serious, every button is named apart', async () => {
  for (const width of [1280, 390, 320]) {
    for (const tab of ['status', 'wan', 'lan']) {
      const page = await openPage(tab, { width });
      const where = `${tab} at ${width} px`;
      // Every conditional block shown, so that each control is looked at.
      await page.evaluate(() => {
        for (const el of document.querySelectorAll(`#tab-${location.hash.slice(1)} [data-when]`)) el.hidden = false;
        // And the parts a failed load, a change made elsewhere or a support question shows.
        for (const el of document.querySelectorAll(`#tab-${location.hash.slice(1)} :is(.load-fail, .conflict, details.qa)`)) {
          el.hidden = false;
          for (const p of el.querySelectorAll('p')) p.textContent ||= 'The settings could not be read (the router could not be reached), so this form stays locked.';
        }
        for (const d of document.querySelectorAll('details')) d.open = true;
      });
      const wide = await page.evaluate(() => {
        const w = document.documentElement.clientWidth;
        const out = [];
        if (document.documentElement.scrollWidth > w) out.push(`page ${document.documentElement.scrollWidth} px`);
        for (const el of document.querySelectorAll('.tab:not([hidden]) *')) {
          const r = el.getBoundingClientRect();
          if (r.width && r.right > w + 0.5) out.push(`${el.tagName}.${el.className}#${el.id || el.name || ''} ends at ${r.right}`);
          const style = getComputedStyle(el);
          if (style.overflowX === 'hidden' && el.scrollWidth > el.clientWidth + 1) out.push(`${el.tagName} cut`);
        }
        return out;
      });
      assert.deepEqual(wide, [], `${where}: nothing wider than the window`);
      await page.addScriptTag({ path: axePath });
      const violations = await page.evaluate(async () => {
        const r = await window.axe.run(document, { resultTypes: ['violations'] });
        return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      });
      assert.deepEqual(violations, [], `${where}: axe`);
      const unnamed = await page.evaluate(() => Array.from(document.querySelectorAll('.tab:not([hidden]) input, .tab:not([hidden]) select, .tab:not([hidden]) button'))
        .filter((el) => !(el.labels && el.labels.length) && !el.getAttribute('aria-label') && !el.textContent.trim())
        .map((el) => el.name || el.id));
      assert.deepEqual(unnamed, [], `${where}: every control has a name`);
      const names = await page.evaluate(() => Array.from(document.querySelectorAll('.tab:not([hidden]) button'))
        .map((b) => b.getAttribute('aria-label') || b.textContent.trim()));
      const twice = names.filter((n, i) => names.indexOf(n) !== i);
      assert.deepEqual(twice, [], `${where}: no two buttons of a tab share a name`);
      // Where an address or a hardware identifier breaks onto a second line, it breaks after a
      // separator, never inside a group.
      const midGroup = await page.evaluate(() => {
        const out = [];
        for (const el of document.querySelectorAll('.tab:not([hidden]) :is([data-fmt="addr"], [data-fmt="mac"], #dns-in-use)')) {
          const text = el.textContent;
          const range = document.createRange();
          let lastTop = null;
          let offset = 0;
          const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            for (let i = 0; i < node.length; i++, offset++) {
              range.setStart(node, i);
              range.setEnd(node, i + 1);
              const top = range.getBoundingClientRect().top;
              if (lastTop !== null && top > lastTop + 2 && !/[:/,\s]/.test(text[offset - 1])) out.push(`${text} breaks before “${text.slice(offset)}”`);
              lastTop = top;
            }
          }
        }
        return out;
      });
      assert.deepEqual(midGroup, [], `${where}: addresses break between groups only`);
      if (width === 390) await shot(page, `${tab}-390`);
      await closePage(page);
    }
  }
});

// --- The README's curl examples ----------------------------------------------------------

// The curl commands of the README's example block, continuation lines joined, split into
// words as the shell would (plain words and single quotes are all they use).
function readmeCurls() {
  const text = fs.readFileSync(path.join(repo, 'README.md'), 'utf8');
  const block = /Or drive the handlers with curl[\s\S]*?```sh\n([\s\S]*?)```/.exec(text);
  assert.ok(block, 'the README has its curl examples');
  const lines = block[1].replace(/\\\n/g, ' ').split('\n').filter((l) => l.startsWith('curl '));
  return lines.map((l) => Array.from(l.matchAll(/'([^']*)'|(\S+)/g), (m) => m[1] ?? m[2]).slice(1));
}

const run = (args) => new Promise((resolve, reject) => {
  execFile('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code}', ...args], (err, out) => (err ? reject(err) : resolve(out)));
});

// Readout keys of the request variables the WAN example sets, where they differ.
const KEY_OF = {
  wan_enable: 'Enabled', OriginType: 'WanIPv6Type', static_ipv6: 'IPv6Address', static_gw: 'IPv6Gateway',
  dnsType: 'ipv6DnsAuto', Prefix: 'Prefix1', enable_dhcpv6pd: 'enable_dhcpv6pd', static_mtu: 'static_mtu',
  enable_dnsv6: 'enable_dnsv6', enable_dhcpv6RapidCommit: 'enable_dhcpv6RapidCommit',
  ...Object.fromEntries(RA_VARS),
};

test('the README curl examples store what they say', async () => {
  const curls = readmeCurls();
  const url = (args) => args.find((a) => a.startsWith('http://'));
  const byHandler = Object.fromEntries(curls.map((a) => [url(a).replace(/.*\/api\//, ''), a]));
  assert.deepEqual(Object.keys(byHandler).sort(), ['getIPv6Status', 'setIPv6WanCfg', 'setTunnel6']);
  for (const [handler, args] of Object.entries(byHandler)) {
    const g = generation();
    const local = args.map((a) => a.replace('http://127.0.0.1:8080', base));
    assert.equal(await run(local), '200', handler);
    const cfg = await getJson('getIPv6Cfg');
    if (handler === 'setTunnel6') assert.equal(cfg.tunnelEnable, 1);
    if (handler === 'setIPv6WanCfg') {
      const vars = new URLSearchParams(args.filter((a, i) => args[i - 1] === '-d').join('&'));
      for (const [name, value] of vars) {
        if (KEY_OF[name]) assert.equal(String(cfg[KEY_OF[name]]), value, `${name} stored as sent`);
      }
      assert.equal(cfg.Prefix2, vars.get('Prefix'), 'entry 2 takes the prefix of entry 1');
      assert.equal(cfg.mldproxyDisabled, 1);
      await committed(g);
    }
  }
});

// --- Release (last: it takes the WAN address away) ---------------------------------------

test('Release asks first and then takes the global WAN address away', async (t) => {
  if (!root) return t.skip('needs the router root (IPV6_WEB_ROOT)');
  const page = await openPage('wan');
  const answers = [false, true];
  const asked = [];
  page.on('dialog', (d) => {
    asked.push(d.message());
    return answers.shift() ? d.accept() : d.dismiss();
  });
  await page.click('#release');
  await waitFor('the question', () => asked.length === 1);
  await sleep(300);
  assert.deepEqual(page.sets, [], 'a dismissed question sends nothing');
  await page.click('#release');
  await message(page, 'wan-form').filter({ hasText: /^Released/ }).waitFor();
  assert.match(await message(page, 'wan-form').textContent(),
               /^Released: the router reports no global internet address now\. The provider’s next router advertisement may give it one again within seconds \(SLAAC\); Renew asks for new addresses\.$/);
  assert.equal(page.sets.length, 1);
  assert.equal(await cell(page, 'cfg', 'wan_addr6_global').textContent(), 'not available',
               'the WAN tab shows the address gone');
  assert.ok(!readIfInet6().some((e) => e.name === 'eth1' && !e.hex.startsWith('fe80')),
            'the simulated table holds no global address of eth1');
  await page.goto(`${base}/#status`);
  await cell(page, 'status', 'wan_addr6_global').filter({ hasText: 'not available' }).waitFor();
  assert.notEqual(await cell(page, 'status', 'lan_addr6_global').textContent(), 'not available');
  await shot(page, 'release');
  // Renew sends the WAN settings again as stored, and the DHCPv6 client brings the address back.
  await page.goto(`${base}/#wan`);
  await page.click('#renew');
  await waitFor('the renewing request', () => page.sets.length === 2);
  assert.ok(/\/api\/setIPv6WanCfg$/.test(page.sets[1].url));
  await message(page, 'wan-form').filter({ hasText: /^Sent\./ }).or(message(page, 'wan-form').filter({ hasText: FINAL })).waitFor();
  await untilFinal(page, 'wan-form');
  assert.match(await message(page, 'wan-form').textContent(), APPLIED);
  assert.ok(readIfInet6().some((e) => e.name === 'eth1' && !e.hex.startsWith('fe80')), 'the WAN address is back');
  await closePage(page);
});

// --- The pages' model of each writer, held against the module --------------------------

// The texts at the edges of the writers' request conversions (atoi, strtoul and strtol base 16
// with the target's 32-bit limits): empty, signs, blanks, trailing text, overflow, hexadecimal.
const BOUNDARY_TEXTS = [
  '', '0', '1', '+7', '-7', ' 12', '\t13', '\n14', '12abc', 'abc', '+', '-', '-0', '007', '255', '256',
  '65535', '65536', '2147483647', '2147483648', '-2147483648', '-2147483649', '4294967295',
  '4294967296', '-4294967295', '99999999999999999999', '0x1f', '0X7fffffff', '1f', 'FFFF', 'fffff',
  '-1', '-ff',
];

const RA_NUMBERS = [
  'enable_radvd', 'MaxRtrAdvInterval', 'MinRtrAdvInterval', 'MinDelayBetweenRAs', 'AdvLinkMTU',
  'AdvReachableTime', 'AdvRetransTimer', 'AdvCurHopLimit', 'AdvDefaultLifetime', 'AdvManagedFlag',
  'AdvOtherConfigFlag', 'AdvsourceLLAddress', 'UnicastOnly', 'prefix_type', 'enable_dhcpv6pd',
  ...[0, 1].flatMap((k) => ['Enabled', 'AdvOnLinkFlag', 'AdvAutonomousFlag', 'AdvRouterAddr',
                            'AdvValidLifetime', 'AdvPreferredLifetime'].map((f) => `${f}_${k}`)),
];

// Each row: the model the pages use, the handler, the variables that take the boundary text,
// and the fixed variables of the request.
const WRITER_ROWS = [
  ['radvd', 'setIPv6RadvdCfg', RA_NUMBERS, { wan_enable: '1' }],
  ['wan', 'setIPv6WanCfg',
   ['connectionType', 'pppoeOPMode', 'pppoeMtu', 'pppoeSpecType', 'pppoeRedialPeriod',
    'enable_dhcpv6RapidCommit', 'enable_dnsv6', 'linkType', 'dnsType'],
   { save: 'Save', wan_enable: '1', OriginType: '0', routername: 'gw.home.arpa', static_dns1: '2001:db8::35' }],
  ['wan', 'setIPv6WanCfg', ['static_mtu', 'AdvCurHopLimit', 'AdvValidLifetime_0', 'enable_radvd'],
   { save: 'Save', wan_enable: '1', OriginType: '1', static_ipv6: '2001:db8:aa::99/64', static_gw: 'fe80::1', dnsType: '1' }],
  ['lan', 'setDhcpv6sCfg', ['prefix_len_lan', 'enable_dhcpv6s', ...[0, 1, 2, 3, 4, 5, 6, 7].map((k) => `lan_ip_${k}`)],
   { submit: 'Save', dnsaddr: '2001:db8:1::1', interfacenameds: 'br0', addrPoolStart: '2001:db8:1::100', addrPoolEnd: '2001:db8:1::1ff' }],
  ['tunnel', 'setTunnel6', ['enable_tunnel6'], { submit: 'Save' }],
];

test('each form’s model of its writer agrees with the module on the boundary texts', async () => {
  const page = await openPage('lan');
  const disagree = [];
  for (const [model, handler, varied, fixed] of WRITER_ROWS) {
    for (const text of BOUNDARY_TEXTS) {
      const before = await getJson('getIPv6Cfg');
      const vars = new Map(RA_VARS.map(([name, key]) => [name, String(before[key])]));
      vars.set('enable_dhcpv6pd', String(before.enable_dhcpv6pd));
      for (const [k, v] of Object.entries(fixed)) vars.set(k, v);
      for (const name of varied) vars.set(name, text);
      const res = await fetch(`${base}/api/${handler}`, { method: 'POST', body: new URLSearchParams([...vars]) });
      await res.arrayBuffer();
      const row = `${handler} with ${JSON.stringify(text)}`;
      assert.ok(res.status === 200 || res.status === 204, `${row}: answered ${res.status}`);
      const after = await getJson('getIPv6Cfg');
      const expected = await page.evaluate(({ m, pairs, b }) => {
        const map = new Map(pairs);
        // eslint-disable-next-line no-undef
        const out = MODELS[m]((n, d = '') => (map.has(n) ? map.get(n) : d), b);
        delete out.nothingStored;
        return out;
      }, { m: model, pairs: [...vars], b: before });
      for (const [key, e] of Object.entries(expected)) {
        if (e.secret) continue;
        if (String(after[key]) !== String(e.value)) {
          disagree.push(`${row}: ${key} modelled ${JSON.stringify(e.value)}, stored ${JSON.stringify(after[key])}`);
        }
      }
    }
  }
  assert.deepEqual(disagree, [], 'the pages model every writer as the module converts');
  await closePage(page);
});
