// Browser tests of the IPv6 pages: the README's curl examples, and Release. Each test has a host
// of its own (see lib.mjs).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  test, runTests,
  repo, root, base, sleep, waitFor, readIfInet6, getJson, committed, generation, RA_VARS, openPage,
  shot, closePage, cell, message, FINAL, APPLIED, untilFinal,
} from './lib.mjs';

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

// --- Release -----------------------------------------------------------------------------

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

runTests();
