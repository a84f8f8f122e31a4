// Browser tests of the IPv6 pages: the true outcome of a save, and what the router confirmed. Each
// test has a host of its own (see lib.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  test, runTests,
  here, repo, tmp, storeFile, root, server, serverLog, base, browser, external, waitFor, haveStore, readStore,
  readServerFile, getJson, committed, generation, shortAddress, stopServer, RA_VARS, openPage,
  advance, closePage, alterReadout, withoutInitStatus, message, sentVars, APPLIED, saveAndWait,
  restartServer,
} from './lib.mjs';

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
  }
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
  if (external) return t.skip('needs a host started here, whose init script the test can name');
  // The router's script, with an exit status no run of it gives.
  const script = path.join(tmp, 'init-fails.sh');
  fs.writeFileSync(script, `#!/bin/sh\n"${path.join(repo, 'router/init.sh')}" "$@"\nexit 1\n`, { mode: 0o755 });
  await restartServer('--init-script', script);
  const page = await openPage('lan');
  const text = await saveAndWait(page, 'tunnel-form');
  assert.match(text, /^Stored, not applied: the router reads these settings back as sent, but restarting its services failed \(exit status 1\)/);
  assert.match(await message(page, 'tunnel-form').getAttribute('class'), /error/);
  await closePage(page);
});

// The init script's report names each service; one it refused is worded with its reason, the
// services that run as asked are not called failed. The router's own script refuses an advert
// MTU above the LAN link's (1500 on the simulated br0) and keeps the radvd that runs.
test('a save whose init script refuses the adverts names the service and the reason', async (t) => {
  if (external) return t.skip('needs a host started here, whose LAN link the test knows');
  const page = await openPage('lan');
  // The adverts as seeded, applied with the LAN's save: radvd runs.
  await saveAndWait(page, 'lan-form');
  const pid = fs.readFileSync(path.join(root, 'var/run/radvd.pid'), 'utf8').trim();
  await page.fill('#radvd-form [name="AdvLinkMTU"]', '9000');
  assert.match(await saveAndWait(page, 'radvd-form'), /^Stored, not yet committed|^Stored:/);
  const text = await saveAndWait(page, 'lan-form');
  const reason = `AdvLinkMTU 9000 is not 0 or from 1280 to the LAN link's MTU 1500; the adverts before go on (radvd pid ${pid})`;
  assert.equal(text, `Stored, not applied: router advertisements refused: ${reason}. The router reads these settings back as sent; the other services run as asked.`);
  assert.match(await message(page, 'lan-form').getAttribute('class'), /error/);
  // The whole report is there for support, the services that run as asked included.
  const details = (await page.locator('#lan-form .qa pre').textContent()).split('\n');
  assert.ok(details.includes(`router-advertisements refused: ${reason}`), details.join('\n'));
  assert.ok(details.some((l) => /^lan (started|kept): /.test(l)), details.join('\n'));
  assert.equal(fs.readFileSync(path.join(root, 'var/run/radvd.pid'), 'utf8').trim(), pid, 'the radvd before goes on');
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
  await page.fill('[name="dnsaddr"]', '2001:db8:1::54');
  const text = await saveAndWait(page, 'lan-form');
  assert.equal(text, 'IPv6 on the internet side is off: the router stored nothing of this form, and reads its settings back unchanged.');
  assert.ok(await page.isVisible('#lan-wan-off'), 'the page follows the last reading');
  assert.equal((await getJson('getIPv6Cfg')).IPv6Dnsaddr, cfg.IPv6Dnsaddr);
  await closePage(page);
});

runTests();
