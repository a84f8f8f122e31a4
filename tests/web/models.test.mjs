// Browser tests of the IPv6 pages: the pages' model of each writer, held against the module. Each
// test has a host of its own (see lib.mjs).
import assert from 'node:assert/strict';
import {
  test, runTests,
  base, getJson, SCHEMA, RA_VARS, RA_ROWS, RA_AROUND, openPage, closePage, withQuickInitScript,
} from './lib.mjs';

// --- The pages' model of each writer, held against the module --------------------------

// The texts at the edges of the writers' request conversions (atoi, strtoul and strtol base 16
// with the target's 32-bit limits): empty, signs, blanks, trailing text, overflow, hexadecimal.
const BOUNDARY_TEXTS = [
  '', '0', '1', '+7', '-7', ' 12', '\t13', '\n14', '12abc', 'abc', '+', '-', '-0', '007', '255', '256',
  '65535', '65536', '2147483647', '2147483648', '-2147483648', '-2147483649', '4294967295',
  '4294967296', '-4294967295', '99999999999999999999', '0x1f', '0X7fffffff', '1f', 'FFFF', 'fffff',
  '-1', '-ff',
];

// The writer's numbers: its rows that convert a number, and the ones it reads around them.
const RA_NUMBERS = [...RA_AROUND, 'enable_dhcpv6pd',
  ...RA_ROWS.filter((r) => r.conversion !== 'text' && r.conversion !== 'prefix').map((r) => r.variable)];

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
  // Some 150 saves: what the module stores is compared here, not what the router runs.
  await withQuickInitScript();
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

// Each row: the model, the handler, and the fixed variables under which every text the writer
// stores is stored: its rows that cut a text (from the module's tables) at their width.
const TEXT_ROWS = [
  ['wan', 'setIPv6WanCfg',
   { save: 'Save', wan_enable: '1', OriginType: '0', linkType: '1', dnsType: '0', enable_dnsv6: '1' }],
  ['radvd', 'setIPv6RadvdCfg', { wan_enable: '1' }],
];
const CUT = new Set(['text', 'checked-text', 'prefix']);

test('each form’s model cuts every stored text where the module does', async () => {
  // The texts the WAN writer stores outside its rows, with the field each goes to.
  const around = { setIPv6WanCfg: [['routername', 'routername']] };
  const widthOfKey = (key) => SCHEMA.readouts.getIPv6Cfg.find((r) => r.key === key).width;
  const page = await openPage('lan');
  const disagree = [];
  for (const [model, handler, fixed] of TEXT_ROWS) {
    const texts = SCHEMA.writers[handler].filter((r) => CUT.has(r.conversion)).map((r) => [r.variable, r.width])
      .concat((around[handler] || []).map(([name, key]) => [name, widthOfKey(key)]));
    assert.ok(texts.length > 0, `${handler} stores texts`);
    // Around each width: one short of it, the most it keeps, one past it, and far past it.
    for (const over of [-2, -1, 0, 1, 40]) {
      const before = await getJson('getIPv6Cfg');
      const vars = new Map(RA_VARS.map(([name, key]) => [name, String(before[key])]));
      for (const [k, v] of Object.entries(fixed)) vars.set(k, v);
      for (const [name, width] of texts) vars.set(name, `${name}-`.padEnd(width + over, 'x'));
      const res = await fetch(`${base}/api/${handler}`, { method: 'POST', body: new URLSearchParams([...vars]) });
      await res.arrayBuffer();
      assert.ok(res.status === 200 || res.status === 204, `${handler} answered ${res.status}`);
      const after = await getJson('getIPv6Cfg');
      const expected = await page.evaluate(({ m, pairs, b }) => {
        const map = new Map(pairs);
        // eslint-disable-next-line no-undef
        const out = MODELS[m]((n, d = '') => (map.has(n) ? map.get(n) : d), b);
        delete out.nothingStored;
        return out;
      }, { m: model, pairs: [...vars], b: before });
      for (const [name] of texts) {
        const keys = Object.entries(expected).filter(([, e]) => e.sent === vars.get(name) && !e.secret);
        assert.ok(keys.length > 0, `${handler}: the model stores ${name}`);
        for (const [key, e] of keys) {
          if (String(after[key]) !== String(e.value)) {
            disagree.push(`${handler} ${name} of ${vars.get(name).length} characters: ${key} modelled ${e.value.length}, stored ${String(after[key]).length}`);
          }
        }
      }
    }
  }
  assert.deepEqual(disagree, [], 'the pages cut every text where the module does');
  await closePage(page);
});

runTests();
