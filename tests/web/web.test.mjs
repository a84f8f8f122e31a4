// Browser tests of the IPv6 pages: a real Chromium, driven by playwright-core, against
// ipv6-devhost serving web/ on a fresh copy of the simulated router.
//
// Settings: IPV6_DEVHOST (the host binary; default build/host/ipv6-devhost), CHROMIUM_PATH (the
// browser; default the first chromium on PATH).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const shots = path.join(here, 'screenshots');

let tmp, storeFile, root, server, serverLog, base, browser;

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
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}\n` +
                  `host log:\n${fs.existsSync(serverLog) ? fs.readFileSync(serverLog, 'utf8') : ''}`);
}

const readStore = () => JSON.parse(fs.readFileSync(storeFile, 'utf8')).items;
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

// The address in the short form the status page shows (RFC 5952).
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

async function openPage(tab) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(`${base}/#${tab}`);
  // The pages are ready once the configuration readout has filled the forms.
  await page.waitForFunction(() => document.querySelector('[name="static_mtu"]').value !== '');
  return page;
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });
}

async function closePage(page) {
  assert.deepEqual(page.errors, [], 'the page raised no script error');
  await page.close();
}

const cell = (page, src, key) => page.locator(`td[data-src="${src}"][data-key="${key}"]`);
const message = (page, form) => page.locator(`#${form} .message`);

before(async () => {
  const devhost = process.env.IPV6_DEVHOST || path.join(repo, 'build/host/ipv6-devhost');
  assert.ok(fs.existsSync(devhost), `no development host at ${devhost} (set IPV6_DEVHOST)`);
  const exe = process.env.CHROMIUM_PATH || findOnPath(['chromium', 'chromium-browser']);
  assert.ok(exe, 'no chromium on PATH (set CHROMIUM_PATH)');
  fs.mkdirSync(shots, { recursive: true });
  fs.mkdirSync(path.join(repo, 'docs'), { recursive: true });

  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ipv6-web-'));
  storeFile = path.join(tmp, 'store.json');
  root = path.join(tmp, 'root');
  serverLog = path.join(tmp, 'host.log');
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  const log = fs.openSync(serverLog, 'w');
  server = spawn(devhost, ['serve', '--store', storeFile, '--listen', `127.0.0.1:${port}`, '--reset',
                           '--web', path.join(repo, 'web')], { stdio: ['ignore', log, log] });
  server.on('exit', (code, sig) => { if (code !== null || sig) server.exited = `${code ?? sig}`; });
  await waitFor('the host to serve /', async () => {
    if (server.exited) throw new Error(`the host exited with ${server.exited}`);
    return (await fetch(`${base}/`)).status === 200;
  });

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
  if (server && !server.exited) {
    server.kill('SIGTERM');
    await new Promise((r) => { server.once('exit', r); setTimeout(r, 3000); });
  }
  if (tmp && !process.env.KEEP_WEB_TEST_DIR) fs.rmSync(tmp, { recursive: true, force: true });
});

test('the status page shows the simulated addresses', async () => {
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
  assert.match(await cell(page, 'status', 'gw_addr6').textContent(), /^fe80:/);
  assert.equal(await cell(page, 'sta', 'ipv6_ConnStatus').textContent(), 'connected');
  assert.match(await cell(page, 'status', 'lanMac').textContent(), /^[0-9a-fA-F:]{17}$/);
  assert.doesNotMatch(await page.locator('#tab-status').textContent(), /undefined|NaN/);
  await shot(page, 'status');
  await page.screenshot({ path: path.join(repo, 'docs/status.png') });
  await closePage(page);
});

test('a WAN save stores the settings, keeps the router advertisements and counts down', async () => {
  const before = readStore();
  const page = await openPage('wan');
  await page.check('[name="wan_enable"]');
  await page.selectOption('[name="OriginType"]', '1');
  await page.fill('[name="static_mtu"]', '1400');
  await page.fill('[name="static_ipv6"]', '2001:db8:aa::99/64');
  await page.click('#wan-form button[name="save"]');
  await page.locator('#wan-form .message', { hasText: /The router applies the settings: \d+ s left/ })
    .waitFor();
  assert.match(await message(page, 'wan-form').textContent(), /4\d s left/);
  await shot(page, 'wan-save');

  // The host commits in the apply sequence's child about a second after the reply.
  const stored = await waitFor('the store file to hold the new MTU',
                               () => (readStore().MIB_IPV6_STATIC_MTU === 1400 ? readStore() : null));
  assert.equal(stored.MIB_IPV6_WAN_ENABLE, 1);
  assert.equal(stored.MIB_IPV6_ORIGIN_TYPE, 1);
  assert.equal(stored.MIB_IPV6_STATIC_ADDR, '2001:db8:aa::99/64');
  // The writer keeps one prefix text for both entries, so entry 2 takes entry 1's.
  const expected = structuredClone(before.MIB_IPV6_RADVD_CFG);
  expected.prefix[1].Prefix = expected.prefix[0].Prefix;
  assert.deepEqual(stored.MIB_IPV6_RADVD_CFG, expected,
                   'the WAN save carried the router advertisement settings unchanged');
  assert.equal(stored.MIB_IPV6_PREFIX_TYPE, before.MIB_IPV6_PREFIX_TYPE);
  await closePage(page);
});

test('an untouched PPPoE password is kept, the field shows only the placeholder', async () => {
  let page = await openPage('wan');
  await page.selectOption('[name="OriginType"]', '0');
  await page.fill('[name="pppoeUser"]', 'user@isp');
  await page.fill('[name="pppoePass"]', 's3cret pass');
  assert.equal(await page.getAttribute('[name="pppoePass"]', 'autocomplete'), 'new-password');
  await page.click('#wan-form button[name="save"]');
  await waitFor('the password to be stored', () => readStore().MIB_PPPOE_PASS === 's3cret pass');
  await closePage(page);

  page = await openPage('wan');
  assert.equal(await page.inputValue('[name="pppoePass"]'), '********');
  await page.fill('[name="pppoeUser"]', 'other@isp');
  await page.click('#wan-form button[name="save"]');
  const stored = await waitFor('the user name to be stored',
                               () => (readStore().MIB_PPPOE_USER === 'other@isp' ? readStore() : null));
  assert.equal(stored.MIB_PPPOE_PASS, 's3cret pass');
  await shot(page, 'wan-pppoe');
  await closePage(page);
});

test('a LAN save writes the DHCPv6 server file with the pool', async () => {
  assert.notEqual((await getJson('getIPv6Cfg')).Enabled, 0, 'the WAN save above enabled IPv6');
  const page = await openPage('lan');
  await page.check('[name="enable_dhcpv6s"]');
  await page.fill('[name="dnsaddr"]', '2001:db8:1::53 2001:db8::53');
  await page.fill('[name="interfacenameds"]', 'br0');
  await page.fill('[name="addrPoolStart"]', '2001:db8:1::200');
  await page.fill('[name="addrPoolEnd"]', '2001:db8:1::2ff');
  await page.click('#lan-form button[name="submit"]');
  await page.locator('#lan-form .message', { hasText: /\d+ s left/ }).waitFor();
  assert.match(await message(page, 'lan-form').textContent(), /[23]\d s left/);
  const text = readServerFile();
  assert.ok(text, 'the server file exists');
  assert.match(text, /\trange 2001:db8:1::200 to 2001:db8:1::2ff ;\n/);
  assert.match(text, /option domain-name-servers 2001:db8:1::53 2001:db8::53;\n/);
  await shot(page, 'lan-save');
  const stored = await waitFor('the pool to be committed', () => {
    const s = readStore();
    return JSON.stringify(s.MIB_IPV6_DHCP6S_CFG).includes('2001:db8:1::2ff') ? s : null;
  });
  assert.ok(stored);
  await closePage(page);
});

test('the tunnel switch saves and commits', async () => {
  const page = await openPage('lan');
  const before = (await getJson('getIPv6Cfg')).tunnelEnable;
  if (before) await page.uncheck('[name="enable_tunnel6"]');
  else await page.check('[name="enable_tunnel6"]');
  await page.click('#tunnel-form button[name="submit"]');
  await page.locator('#tunnel-form .message', { hasText: /\d+ s left/ }).waitFor();
  const want = before ? 0 : 1;
  assert.equal((await getJson('getIPv6Cfg')).tunnelEnable, want);
  await waitFor('the tunnel switch to be committed',
                () => readStore().MIB_IPV6_TUNNEL6_CFG.enabled === want);
  await shot(page, 'tunnel-save');
  await closePage(page);
});

test('an invalid pool address is refused with a visible message and nothing stored', async () => {
  const storeBefore = fs.readFileSync(storeFile, 'utf8');
  const fileBefore = readServerFile();
  const cfgBefore = await getJson('getIPv6Cfg');
  const page = await openPage('lan');
  await page.check('[name="enable_dhcpv6s"]');

  // Characters no address has: the page refuses before sending.
  await page.fill('[name="addrPoolStart"]', '2001:db8::zz');
  await page.click('#lan-form button[name="submit"]');
  const msg = message(page, 'lan-form');
  await msg.filter({ hasText: /Not sent/ }).waitFor();
  assert.match(await msg.textContent(), /Pool start/);
  assert.match(await page.getAttribute('[name="addrPoolStart"]', 'class'), /invalid/);
  await shot(page, 'lan-refused-in-page');

  // Allowed characters but no address: only the router can tell, and it names the variable.
  await page.fill('[name="addrPoolStart"]', '2001:db8:::1');
  await page.click('#lan-form button[name="submit"]');
  await msg.filter({ hasText: /refused/ }).waitFor();
  assert.match(await msg.textContent(), /invalid addrPoolStart/);
  assert.match(await page.getAttribute('[name="addrPoolStart"]', 'class'), /invalid/);
  assert.ok(await msg.isVisible());
  await shot(page, 'lan-refused-by-router');

  await sleep(1500); // a commit, had one been started, would have landed by now
  assert.equal(fs.readFileSync(storeFile, 'utf8'), storeBefore, 'the store file is unchanged');
  assert.equal(readServerFile(), fileBefore, 'the server file is unchanged');
  const cfg = await getJson('getIPv6Cfg');
  assert.equal(cfg.StartIpv6Address, cfgBefore.StartIpv6Address);
  assert.equal(cfg.EndIpv6Address, cfgBefore.EndIpv6Address);
  await closePage(page);
});

test('router advertisement values outside RFC 4861 warn without blocking', async () => {
  const page = await openPage('lan');
  await page.fill('[name="MaxRtrAdvInterval"]', '2');
  await page.fill('[name="AdvLinkMTU"]', '1000');
  const warnings = page.locator('#radvd-form .warning');
  await warnings.first().waitFor();
  const texts = await warnings.allTextContents();
  assert.ok(texts.some((t) => /4 to 1800/.test(t)), texts.join(' | '));
  assert.ok(texts.some((t) => /1280 to 65535/.test(t)), texts.join(' | '));
  await page.fill('[name="MaxRtrAdvInterval"]', '600');
  await page.fill('[name="MinRtrAdvInterval"]', '200');
  await page.fill('[name="AdvDefaultLifetime"]', '1800');
  await page.fill('[name="AdvLinkMTU"]', '1280');
  await page.fill('[name="AdvValidLifetime_0"]', '86400');
  await page.fill('[name="AdvPreferredLifetime_0"]', '14400');
  await page.fill('[name="AdvValidLifetime_1"]', '86400');
  await page.fill('[name="AdvPreferredLifetime_1"]', '14400');
  await page.fill('[name="MinDelayBetweenRAs"]', '3');
  await page.fill('[name="AdvCurHopLimit"]', '64');
  await page.fill('[name="AdvReachableTime"]', '0');
  assert.equal(await warnings.count(), 0);
  await page.fill('[name="MaxRtrAdvInterval"]', '2');
  await shot(page, 'radvd-warning');
  await page.click('#radvd-form button[type="submit"]');
  await page.locator('#radvd-form .message', { hasText: /working settings/ }).waitFor();
  assert.equal((await getJson('getIPv6Cfg')).MaxRtrAdvInterval, 2, 'a warning does not block');
  await closePage(page);
});

test('Release takes the global WAN address off the status page', async () => {
  const page = await openPage('wan');
  await page.click('#release');
  await page.locator('#wan-form .message', { hasText: /applied/ }).waitFor();
  assert.ok(!readIfInet6().some((e) => e.name === 'eth1' && !e.hex.startsWith('fe80')),
            'the simulated table holds no global address of eth1');
  await page.goto(`${base}/#status`);
  await page.reload();
  const wan = cell(page, 'status', 'wan_addr6_global');
  await wan.filter({ hasText: 'not available' }).waitFor();
  assert.notEqual(await cell(page, 'status', 'wan_addr6_ll').textContent(), 'not available');
  assert.notEqual(await cell(page, 'status', 'lan_addr6_global').textContent(), 'not available');
  await shot(page, 'release');
  await closePage(page);
});
