// Browser tests of the IPv6 pages: forms that could not load, and the owner's words. Each test has
// a host of its own (see lib.mjs).
import assert from 'node:assert/strict';
import {
  test, runTests,
  base, browser, docShot, openPage, closePage, alterReadout, message,
} from './lib.mjs';

// --- A form that could not load ---------------------------------------------------------

test('a failed settings readout locks every form until a retry fills it', async () => {
  let fail = true;
  const refusal = { error: 'getIPv6Cfg returned -1 without a reply', handler: 'getIPv6Cfg', result: -1, output: [] };
  const p2 = await openPage('wan', {
    ready: false,
    setUp: (p) => p.route('**/api/getIPv6Cfg', (route) => (fail ? route.fulfill({ status: 500, json: refusal }) : route.continue())),
  });
  const box = p2.locator('#wan-form .load-fail');
  // The same box says "Reading the settings…" until the failed read lands (on a slow router
  // that takes a while).
  await box.filter({ hasText: /could not be read/ }).waitFor();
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
  await docShot(box, 'load-failed.png');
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

runTests();
