// Browser tests of the IPv6 pages: the checks before sending and as the owner types, and focus.
// Each test has a host of its own (see lib.mjs).
import assert from 'node:assert/strict';
import {
  test, runTests,
  here, server, docShot, openPage, closePage, message, saveAndWait,
} from './lib.mjs';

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
  await docShot(page.locator('#lan-form'), 'lan-error.png');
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

runTests();
