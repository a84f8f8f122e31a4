// Browser tests of the IPv6 pages: nothing lost: what the forms show and an untouched save keeps.
// Each test has a host of its own (see lib.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  test, runTests,
  base, browser, reportsWorkingCopy, waitFor, haveStore, readStore, storedSettings, committed,
  generation, docShot, openPage, closePage, alterReadout, sentVars, APPLIED, TUNNEL_ON, saveAndWait,
  external, root, getJson, RA_VARS,
} from './lib.mjs';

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
  await docShot(page, 'wan.png', { fullPage: true });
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

// The home network's prefix: fixed or delegated. With prefix delegation on and the prefix fixed
// the form warns; the owner chooses "Delegated", the save stores 1, and the address the router
// reports on br0 (here the simulated kernel's table as a delegation leaves it: the stored
// interface identifier ::1 in the delegated 2001:db8:56::/64) shows below the choice.
test('the owner chooses a delegated prefix, is warned while it is fixed, and sees the router’s address in it', async (t) => {
  if (!root) return t.skip('needs the router root (IPV6_WEB_ROOT)');
  const cfg = await getJson('getIPv6Cfg');
  const ask = new URLSearchParams(RA_VARS.map(([name, key]) => [name, String(cfg[key])]));
  ask.set('wan_enable', '1');
  ask.set('enable_dhcpv6pd', '1');
  ask.set('prefix_type', '0');
  const res = await fetch(`${base}/api/setIPv6RadvdCfg`, { method: 'POST', body: ask });
  await res.arrayBuffer();
  const table = path.join(root, 'proc/net/if_inet6');
  const kernel = fs.readFileSync(table, 'utf8');
  const stored = /^20010db8000100000000000000000001 (.*br0)$/m;
  assert.match(kernel, stored, 'the simulated br0 holds the stored LAN address');
  fs.writeFileSync(table, kernel.replace(stored, '20010db8005600000000000000000001 $1'));
  try {
    const page = await openPage('lan');
    const type = page.locator('#radvd-form [name="prefix_type"]');
    const warn = page.locator('#radvd-form-prefix_type-warn');
    assert.equal(await type.inputValue(), '0');
    assert.match(await warn.textContent(), /asks its provider for a prefix .* keeps the fixed prefix/);
    assert.ok((await type.getAttribute('aria-describedby')).split(' ').includes('radvd-form-prefix_type-warn'));
    assert.equal(await page.locator('#lan-addr-now').textContent(), '2001:db8:56::1/64',
                 'the router’s address as the status readout reports it');
    await type.selectOption('1');
    assert.equal(await warn.count(), 0, 'the warning goes with its cause');
    assert.match(await saveAndWait(page, 'radvd-form'), /^Stored, not yet committed/);
    const vars = sentVars(page.sets.at(-1));
    assert.deepEqual([vars.get('prefix_type'), vars.get('enable_dhcpv6pd')], ['1', '1']);
    assert.equal((await getJson('getIPv6Cfg')).prefix_type, 1);
    // A value of another kind stays as stored, and reads as fixed.
    await alterReadout(page, (c) => { c.prefix_type = 6; });
    await page.reload();
    await page.waitForFunction(() => document.querySelector('[name="pppoeMtu"]').value !== '');
    assert.equal(await type.inputValue(), '6');
    assert.match(await type.locator('option:checked').textContent(), /^6 \(as stored\)$/);
    assert.match(await warn.textContent(), /keeps the fixed prefix/);
    await closePage(page);
  } finally {
    fs.writeFileSync(table, kernel);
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
  if (external) {
    assert.match(text, APPLIED);
  } else {
    // Stored as sent; on the simulated router, which has no PPP link, the router's init script
    // says why PPPoE did not come up.
    assert.equal(text, 'Stored, not applied: PPPoE connection failed: pppd did not start: the simulated router has no PPP link: no PPPoE session; internet connection failed: the WAN interface ppp0 does not exist on this router. The router reads these settings back as sent; the other services run as asked.');
  }
  assert.equal(sentVars(page.sets.at(-1)).get('pppoePass'), ' x y ');
  await committed(g);
  await waitFor('the password to be committed as typed', () => readStore().MIB_PPPOE_PASS === ' x y ');
  await closePage(page);
});

test('a save refills only its own form; edits elsewhere stay and leaving asks first', async () => {
  const page = await openPage('lan');
  await page.fill('[name="AdvCurHopLimit"]', '65');
  assert.ok(await page.isVisible('#radvd-form .dirty'));
  await page.click('#tunnel-form [name="enable_tunnel6"]');
  const text = await saveAndWait(page, 'tunnel-form');
  assert.match(text, TUNNEL_ON);
  if (reportsWorkingCopy) {
    // The host reported the init script's exit: the outcome is read once the commit landed,
    // not after the router's whole wait of 30 s.
    assert.ok(page.lastWait < 20, `read back after ${page.lastWait} s of the page's time`);
  }
  assert.equal(await page.inputValue('[name="AdvCurHopLimit"]'), '65', 'the unsaved edit stayed');
  assert.ok(await page.isVisible('#radvd-form .dirty'));
  assert.ok(!(await page.isVisible('#tunnel-form .dirty')), 'the saved form is clean');

  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.type()); d.dismiss(); });
  await page.evaluate(() => location.reload());
  await waitFor('the question before leaving', () => dialogs.includes('beforeunload'));
  assert.equal(await page.inputValue('[name="AdvCurHopLimit"]'), '65', 'staying keeps the edit');
  await closePage(page);
});

runTests();
