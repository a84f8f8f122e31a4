// Browser tests of the IPv6 pages: two pages at once, and hidden fields. Each test has a host of
// its own (see lib.mjs).
import assert from 'node:assert/strict';
import {
  test, runTests,
  server, base, reportsWorkingCopy, getJson, committed, generation, RA_VARS, SEED, docShot,
  openPage, advance, closePage, message, sentVars, FINAL, APPLIED, TUNNEL_ON, untilFinal, saveAndWait,
} from './lib.mjs';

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
  await docShot(box, 'conflict.png');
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
  await closePage(wan);
  await closePage(lan);
  if (t) t.diagnostic(`hop limits ${hop} and ${other}`);
});

// The owner's own edit of a field that another page changed as well stays the owner's: it is
// no conflict to resolve, taking the router's values leaves it, and the save sends it.
test('an edit of a field changed elsewhere stays the owner’s through the conflict check', async () => {
  const wan = await openPage('wan');
  await wan.fill('[name="static_dns1"]', '2001:db8::36');
  // Elsewhere: the same DNS server and the hop limit changed, with the rest as stored.
  const cfg = await getJson('getIPv6Cfg');
  const other = String(Number(cfg.AdvCurHopLimit) === 64 ? 65 : 64);
  const body = new URLSearchParams(SEED);
  for (const [name, key] of RA_VARS) body.set(name, String(cfg[key]));
  body.set('static_dns1', '2001:db8::37');
  body.set('AdvCurHopLimit', other);
  const g = generation();
  const res = await fetch(`${base}/api/setIPv6WanCfg`, { method: 'POST', body });
  assert.equal(res.status, 200);
  await res.arrayBuffer();
  await committed(g);
  await wan.click('#wan-form button[type="submit"]');
  const box = wan.locator('#wan-form .conflict');
  await box.waitFor();
  const text = await box.locator('p').textContent();
  assert.match(text, new RegExp(`Hop limit \\(loaded ${cfg.AdvCurHopLimit}, now ${other}\\)`));
  assert.doesNotMatch(text, /DNS server 1/, 'the owner’s own edit is no conflict, whatever the router holds');
  await box.locator('button.take').click();
  assert.equal(await wan.inputValue('[name="static_dns1"]'), '2001:db8::36', 'taking the router’s values kept the edit');
  assert.match(await saveAndWait(wan, 'wan-form'), APPLIED);
  assert.equal(sentVars(wan.sets.at(-1)).get('static_dns1'), '2001:db8::36');
  assert.equal((await getJson('getIPv6Cfg')).IPv6DNS1, '2001:db8::36');
  await closePage(wan);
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
  assert.match(await saveAndWait(page, 'tunnel-form'), TUNNEL_ON);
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

runTests();
