// Browser tests of the IPv6 pages: the status page. Each test has a host of its own (see lib.mjs).
import assert from 'node:assert/strict';
import {
  test, runTests,
  root, base, browser, waitFor, readIfInet6, getJson, shortForm, docShot, openPage, shot,
  closePage, cell,
} from './lib.mjs';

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
  await docShot(page, 'status.png');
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

runTests();
