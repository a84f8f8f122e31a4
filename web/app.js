'use strict';
// The IPv6 pages. Values come from the three readouts by their exact keys; forms send the
// writers' request variables by their exact names. Each form is filled from getIPv6Cfg, sends
// back every variable its writer reads (so a save the user did not touch stores what was
// there), is checked here before anything is sent, and after the router's wait is read back
// and compared with a model of what its writer stores from the request. A form stays locked
// until a settings readout filled it, and just before sending it reads the settings again, so
// that a value another page saved meanwhile is never put back unseen.

const NOT_AVAILABLE = 'not available';
const PASSWORD_MASK = '********';
const REQUEST_TIMEOUT_MS = 60000;
const REFRESH_MS = 5000;
// While the router applies a save, it is asked every few seconds whether it still answers.
const POLL_MS = 3000;
const POLL_TIMEOUT_MS = 5000;
// One late answer is no outage: only this many unanswered checks in a row are.
const MISSES_FOR_OUTAGE = 2;
// While a commit is on its way (the development host says "committing"), the settings are read
// again this often, so the outcome is known as soon as the commit landed or was taken back.
const SETTLE_MS = 1000;
const IPADDR_FILE = 'web/node_modules/ipaddr.js/lib/ipaddr.js';

// The router advertisement variables with the getIPv6Cfg key that holds each one's value. The
// WAN writer runs the router advertisement writer on its own request, so a WAN save carries
// every one of them as stored, or it would reset the record.
const RA_VARS = [
  ['enable_radvd', 'enable_radvd'], ['RadvdInterFaceName', 'RadvdInterFaceName'],
  ['MaxRtrAdvInterval', 'MaxRtrAdvInterval'], ['MinRtrAdvInterval', 'MinRtrAdvInterval'],
  ['MinDelayBetweenRAs', 'MinDelayBetweenRAs'], ['AdvManagedFlag', 'AdvManagedFlag'],
  ['AdvOtherConfigFlag', 'AdvOtherConfigFlag'], ['AdvLinkMTU', 'AdvLinkMTU'],
  ['AdvReachableTime', 'AdvReachableTime'], ['AdvRetransTimer', 'AdvRetransTimer'],
  ['AdvCurHopLimit', 'AdvCurHopLimit'], ['AdvDefaultLifetime', 'AdvDefaultLifetime'],
  ['AdvDefaultPreference', 'AdvDefaultPreference'], ['AdvsourceLLAddress', 'AdvsourceLLAddress'],
  ['UnicastOnly', 'UnicastOnly'], ['Prefix', 'Prefix1'], ['prefix_type', 'prefix_type'],
];
for (const k of [0, 1]) {
  for (const f of ['Enabled', 'AdvOnLinkFlag', 'AdvAutonomousFlag', 'AdvValidLifetime',
                   'AdvPreferredLifetime', 'AdvRouterAddr', 'if6to4']) {
    RA_VARS.push([`${f}_${k}`, `${f}_${k}`]);
  }
}

// Names for readout keys that no control of the pages shows by itself.
const KEY_LABELS = {
  Prefix2: 'Prefix of entry 2',
  LanIPv6Type: 'Host configuration',
  Enabled: 'Use IPv6 on the internet side',
  enable_dhcpv6pd: 'Prefix delegation',
  LanIPv6Address: 'Router address on the home network',
  wan_enable: 'Use IPv6 on the internet side',
  pppoe_pass: 'PPPoE password',
};

// Router advertisement modes in the owner's words: the managed (M), other-configuration (O)
// and autonomous (A) flags each sets.
// The texts are short enough to be read whole in the menu on a 320 px screen.
const RA_MODES = [
  ['router', 'Router only (no addresses)', { M: 0, O: 0, A: 0 }],
  ['slaac', 'SLAAC', { M: 0, O: 0, A: 1 }],
  ['stateful', 'Stateful DHCPv6', { M: 1, O: 1, A: 0 }],
  ['slaac-info', 'SLAAC, DHCPv6 for DNS', { M: 0, O: 1, A: 1 }],
  ['slaac-stateful', 'SLAAC and stateful DHCPv6', { M: 1, O: 1, A: 1 }],
];

// The store items the development host names as uncommitted, in the owner's words.
const ITEM_WORDS = {
  MIB_IPV6_RADVD_CFG: 'the router advertisements',
  MIB_IPV6_PREFIX_TYPE: 'the home network’s prefix type',
  MIB_IPV6_WAN_ENABLE: 'the internet side’s on/off switch',
  MIB_IPV6_DHCPV6PD_ENABLE: 'prefix delegation',
};

// cfg is what the value cells show; each form keeps the readout it was filled from (loaded).
// saved: per form, the values its last confirmed save stored, to notice them going back.
// commitGeneration: the newest commit this page's saves started (the development host names it).
const state = { status: null, sta: null, cfg: null, tab: null, snapshots: new Map(), loaded: new Map(),
                saved: new Map(), commitGeneration: null };

const $ = (sel, root = document) => root.querySelector(sel);
const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));
const has = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);

// --- Requests ----------------------------------------------------------------------------

// Spaces become %20, never '+', so any form decoder reads them back as blanks.
function encodeForm(pairs) {
  return pairs.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&');
}

// Every request has a timeout: a router that stops answering must not leave a page waiting
// for ever. { status: 0, unreachable: true } is never an answer of the router.
// The development host adds two headers that a router's own server does not send: the init
// script's exit status of an apply sequence, and whether the working copy is committed.
async function api(name, pairs, timeoutMs = REQUEST_TIMEOUT_MS) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), timeoutMs);
  const init = pairs === undefined ? { method: 'GET' } : {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: encodeForm(pairs),
  };
  init.signal = ctl.signal;
  init.cache = 'no-store';
  try {
    const res = await fetch(`/api/${name}`, init);
    const text = await res.text();
    let data = null;
    if (text) {
      try { data = JSON.parse(text); } catch { data = { error: text.slice(0, 200) }; }
    }
    const number = (h) => (res.headers.get(h) === null ? null : Number(res.headers.get(h)));
    return { status: res.status, data, initStatus: res.headers.get('X-Devhost-Init-Status'),
             applyReport: parseApplyReport(res.headers.get('X-Devhost-Apply-Report')),
             workingCopy: res.headers.get('X-Devhost-Working-Copy'),
             uncommitted: res.headers.get('X-Devhost-Uncommitted'),
             commitGeneration: number('X-Devhost-Commit-Generation'),
             storedGeneration: number('X-Devhost-Stored-Generation') };
  } catch (e) {
    const detail = ctl.signal.aborted ? `no answer within ${timeoutMs / 1000} s` : e.message;
    return { status: 0, unreachable: true, detail };
  } finally {
    clearTimeout(timer);
  }
}

const isReadout = (r) => r.status === 200 && r.data && typeof r.data === 'object' && !r.data.error;

// The router's own words for a failed request (handler names, HTTP status, what the module
// printed): for the details part that QA reads, not for the owner's message.
function describeError(r) {
  if (r.unreachable) return `the router cannot be reached (${r.detail})`;
  const d = r.data || {};
  const lines = Array.isArray(d.output) ? d.output.filter((l) => l.trim() !== '') : [];
  const base = d.error || (r.status ? `HTTP ${r.status}` : 'no answer');
  return lines.length ? `${base}: ${lines.join('; ')}` : base;
}

// The same in the owner's words.
function ownerError(r) {
  // The browser's own words ("Failed to fetch") stay in the details part.
  if (r.unreachable) return 'the router could not be reached';
  if (r.status >= 500) return 'the router could not carry out the request';
  if (r.status === 403) return 'the router refused a request from this page';
  return r.status ? `the router gave an unexpected answer (HTTP ${r.status})` : 'the router gave no answer';
}

// --- Address texts -----------------------------------------------------------------------

const IPV4_OCTET = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)$/;

// Parses an IPv6 address as inet_pton does: at most one "::", at most eight groups of at most
// four hexadecimal digits, a dotted IPv4 tail only as the last 32 bits, no zone. ipaddr.js does
// the group arithmetic; the tail is turned into two groups first because ipaddr.js reads
// "::1.2.3.4" as an IPv4-mapped address. Returns { parts } or { error }.
function parseIPv6(text) {
  if (!window.ipaddr) return { error: `the address checker ${IPADDR_FILE} is missing, so no address can be checked (see the note at the top)` };
  if (text === '') return { error: 'an address is needed' };
  if (!/^[0-9A-Fa-f:.]+$/.test(text)) {
    return { error: 'only digits, a to f, “:” and “.” belong in an IPv6 address' };
  }
  let t = text;
  if (text.includes('.')) {
    const m = /^(.*:)([^:]*)$/.exec(text);
    const octets = m ? m[2].split('.') : [];
    if (!m || octets.length !== 4) return { error: 'a dotted IPv4 part may only end the address' };
    if (!octets.every((o) => IPV4_OCTET.test(o))) {
      return { error: 'the IPv4 part needs four numbers from 0 to 255' };
    }
    const [a, b, c, d] = octets.map(Number);
    t = `${m[1]}${((a << 8) | b).toString(16)}:${((c << 8) | d).toString(16)}`;
  }
  if (t.split('::').length > 2) return { error: '“::” may stand only once' };
  if (t.split(':').some((g) => g.length > 4)) return { error: 'a group has at most four hexadecimal digits' };
  if (!window.ipaddr.IPv6.isValid(t)) {
    return { error: 'an address has eight groups, or fewer with one “::” for the missing zeros' };
  }
  return { parts: window.ipaddr.IPv6.parse(t).parts };
}

// RFC 5952 text of eight groups.
function shortGroups(parts) {
  return window.ipaddr ? new window.ipaddr.IPv6(parts).toRFC5952String()
                       : parts.map((g) => g.toString(16)).join(':');
}

// Any address text of the readouts in its short form: the status readout's 32 hexadecimal
// digits, the full colon form, or a stored text (with a prefix length); anything else as it is.
function shortAddress(text) {
  const s = String(text);
  if (/^[0-9a-fA-F]{32}$/.test(s)) {
    const g = [];
    for (let i = 0; i < 32; i += 4) g.push(parseInt(s.slice(i, i + 4), 16));
    return shortGroups(g);
  }
  const m = /^([^/]*)(\/\d{1,3})?$/.exec(s.trim());
  if (m && m[1]) {
    const p = parseIPv6(m[1]);
    if (p.parts) return shortGroups(p.parts) + (m[2] || '');
  }
  return s;
}

const bigOf = (parts) => parts.reduce((acc, g) => (acc << 16n) | BigInt(g), 0n);

// The first |len| bits of |parts|, the rest zero.
function networkOf(parts, len) {
  const bits = bigOf(parts) & (((1n << BigInt(len)) - 1n) << BigInt(128 - len));
  const out = [];
  for (let i = 7; i >= 0; i--) out.push(Number((bits >> BigInt(16 * i)) & 0xffffn));
  return out;
}

function inPrefix(parts, prefixParts, len) {
  if (len === 0) return true;
  const shift = BigInt(128 - len);
  return (bigOf(parts) >> shift) === (bigOf(prefixParts) >> shift);
}

const isLinkLocal = (parts) => (parts[0] & 0xffc0) === 0xfe80;

// Null when |parts| may be an address of the router itself: a global (2000::/3) or
// unique-local (fc00::/7) unicast address.
function ownAddressProblem(parts) {
  if (parts.every((g) => g === 0)) return 'the unspecified address “::” is no address of the router';
  if (parts.slice(0, 7).every((g) => g === 0) && parts[7] === 1) return '“::1” is the loopback address, no address on a network';
  if ((parts[0] & 0xff00) === 0xff00) return 'a multicast address (ff00::/8) is no address of the router';
  if (isLinkLocal(parts)) return 'a link-local address (fe80::/10) is made by the router itself; a global or unique-local one is needed';
  if ((parts[0] & 0xe000) === 0x2000 || (parts[0] & 0xfe00) === 0xfc00) return null;
  return 'a global (2000::/3) or unique-local (fc00::/7) address is needed';
}

// "ADDR/LEN" as { parts, len } (len null without "/"), or { error }.
function parseWithLength(text) {
  const m = /^([^/]*)\/(.*)$/.exec(text);
  const addr = parseIPv6(m ? m[1] : text);
  if (addr.error) return { error: `not an IPv6 address: ${addr.error}` };
  if (!m) return { parts: addr.parts, len: null };
  if (!/^\d{1,3}$/.test(m[2]) || Number(m[2]) > 128) return { error: 'the prefix length after “/” is 0 to 128' };
  return { parts: addr.parts, len: Number(m[2]) };
}

// --- The writers' conversions ------------------------------------------------------------

const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;
const UINT32_MAX = 4294967295;

function leadingNumber(text, re) {
  const m = re.exec(String(text ?? ''));
  if (!m) return null;
  const digits = m[2].replace(/^0+/, '') || '0';
  return { negative: m[1] === '-', digits };
}

const conv = {
  // atoi on the target: 32-bit, saturating.
  atoi(text) {
    const n = leadingNumber(text, /^[ \t\n\v\f\r]*([+-]?)(\d+)/);
    if (!n) return 0;
    let v = n.digits.length > 12 ? Infinity : Number(n.digits);
    if (n.negative) v = -v;
    return Math.max(INT32_MIN, Math.min(INT32_MAX, v));
  },
  // strtoul base 10 with a 32-bit unsigned long.
  strtoul(text) {
    const n = leadingNumber(text, /^[ \t\n\v\f\r]*([+-]?)(\d+)/);
    if (!n) return 0;
    const v = n.digits.length > 12 ? Infinity : Number(n.digits);
    if (v > UINT32_MAX) return UINT32_MAX;
    return n.negative ? (UINT32_MAX + 1 - v) % (UINT32_MAX + 1) : v;
  },
  // strtol base 16 with a 32-bit long.
  strtol16(text) {
    const m = /^[ \t\n\v\f\r]*([+-]?)(?:0[xX](?=[0-9a-fA-F]))?([0-9a-fA-F]+)/.exec(String(text ?? ''));
    if (!m) return 0;
    const digits = m[2].replace(/^0+/, '') || '0';
    let v = digits.length > 9 ? Infinity : parseInt(digits, 16);
    if (m[1] === '-') v = -v;
    return Math.max(INT32_MIN, Math.min(INT32_MAX, v));
  },
  low(v, bits) {
    if (!Number.isFinite(bits)) return v;
    const m = 2 ** bits;
    return ((v % m) + m) % m;
  },
  flag: (text) => (conv.atoi(text) !== 0 ? 1 : 0),
  // copyText: at most width - 1 bytes.
  cut(text, width) {
    const bytes = new TextEncoder().encode(String(text ?? ''));
    if (bytes.length < width) return String(text ?? '');
    return new TextDecoder().decode(bytes.slice(0, width - 1));
  },
};

// --- The module's tables -----------------------------------------------------------------

// schema.json beside this page: the module's tables of request variables (conversion, width,
// field, readout key) and of the settings readout's keys, as `ipv6-devhost schema` prints them
// from the headers the module is compiled from (a test keeps the file in step). The models
// below take every width, and the router advertisement writer every row, from it.
let schema = null;

async function loadSchema() {
  try {
    const res = await fetch('schema.json');
    if (res.ok) schema = await res.json();
  } catch { /* the models then cut nothing: see widthOf */ }
  if (!schema) console.warn('schema.json could not be read: the read-back models no widths');
}

const writerRows = (handler) => schema?.writers?.[handler] ?? [];

// The width in bytes of the field |variable| of |handler| is stored in; without the tables,
// none (a cut text then reads as not stored as sent, never the other way round).
function widthOf(handler, variable) {
  const row = writerRows(handler).find((r) => r.variable === variable);
  return row ? row.width : Infinity;
}

// The width of the readout key |key|'s field, for the values a writer stores outside its rows.
function keyWidth(key) {
  const row = (schema?.readouts?.getIPv6Cfg ?? []).find((r) => r.key === key);
  return row?.width ?? Infinity;
}

// Each conversion of a row: the request text and the field's width to the stored value.
const CONVERSIONS = {
  atoi: (text, width) => conv.low(conv.atoi(text), 8 * width),
  strtoul: (text) => conv.strtoul(text),
  flag: (text) => conv.flag(text),
  text: (text, width) => conv.cut(text, width),
  prefix: (text, width) => conv.cut(text, width),
};

// Models of what each writer stores from a request, as the readout reports it. Each returns
// { KEY: { value, sent } }, sent being the request text the value comes from.
function modelRadvd(v, out) {
  const put = (key, value, name) => { out[key] = { value, sent: v(name) }; };
  put('enable_dhcpv6pd', conv.atoi(v('enable_dhcpv6pd')), 'enable_dhcpv6pd');
  put('Enabled', conv.atoi(v('wan_enable')), 'wan_enable');
  put('prefix_type', conv.atoi(v('prefix_type')), 'prefix_type');
  const enable = conv.low(conv.atoi(v('enable_radvd')), 8 * keyWidth('enable_radvd'));
  put('enable_radvd', enable, 'enable_radvd');
  out.LanIPv6Type = { value: enable === 1 ? 'SLAAC' : 'DHCPv6', derived: true, sent: v('enable_radvd') };
  // One "Prefix" variable feeds both entries.
  for (const row of writerRows('setIPv6RadvdCfg')) {
    put(row.key, CONVERSIONS[row.conversion](v(row.variable), row.width), row.variable);
  }
  return out;
}

const MODELS = {
  radvd: (v) => modelRadvd(v, {}),

  wan(v, before) {
    const out = {};
    const width = (name) => widthOf('setIPv6WanCfg', name);
    const put = (key, value, name) => { out[key] = { value, sent: v(name) }; };
    const save = v('save') === 'Save' || v('save') === 'Apply Changes';
    const enable = conv.atoi(v('wan_enable'));
    if (save) put('Enabled', enable, 'wan_enable');
    if (save && enable !== 0) {
      const origin = conv.atoi(v('OriginType'));
      put('WanIPv6Type', origin, 'OriginType');
      out.ipv6LinkType = { value: conv.atoi(v('linkType')) !== 0 ? 'PPP link' : 'IP link',
                           derived: true, sent: v('linkType') };
      if (origin === 1 || origin === 2) put('static_mtu', conv.atoi(v('static_mtu', '1500')), 'static_mtu');
      if (origin === 0) {
        put('pppoe_connection_type', conv.atoi(v('connectionType', '0')), 'connectionType');
        put('pppoe_user', conv.cut(v('pppoeUser'), width('pppoeUser')), 'pppoeUser');
        const pass = v('pppoePass');
        const stored = pass === PASSWORD_MASK ? before.pppoe_pass : (pass === '' ? '' : PASSWORD_MASK);
        out.pppoe_pass = { value: stored, secret: true };
        put('pppoe_op_mode', conv.atoi(v('pppoeOPMode', '0')), 'pppoeOPMode');
        put('pppoe_mtu', conv.atoi(v('pppoeMtu', '1492')), 'pppoeMtu');
        put('pppoe_spec_type', conv.atoi(v('pppoeSpecType', '0')), 'pppoeSpecType');
        const secs = conv.atoi(v('pppoeRedialPeriod', '60')) * 60;
        put('pppoe_idle_time', Math.max(INT32_MIN, Math.min(INT32_MAX, secs)), 'pppoeRedialPeriod');
      }
      let dnsAuto = Number(before.ipv6DnsAuto);
      if (v('dnsType') !== '') {
        dnsAuto = conv.atoi(v('dnsType'));
        put('ipv6DnsAuto', dnsAuto, 'dnsType');
      }
      put('enable_dhcpv6RapidCommit', conv.atoi(v('enable_dhcpv6RapidCommit')) === 1 ? 1 : 0,
          'enable_dhcpv6RapidCommit');
      if (v('dhcpMode') !== '') put('dhcpMode', v('dhcpMode') === 'stateless' ? 0 : 1, 'dhcpMode');
      put('IPv6Address', conv.cut(v('static_ipv6'), width('static_ipv6')), 'static_ipv6');
      put('IPv6Gateway', conv.cut(v('static_gw'), width('static_gw')), 'static_gw');
      if (dnsAuto === 0) {
        put('IPv6DNS1', conv.cut(v('static_dns1'), width('static_dns1')), 'static_dns1');
        put('IPv6DNS2', conv.cut(v('static_dns2'), width('static_dns2')), 'static_dns2');
      }
      const dnsv6 = conv.atoi(v('enable_dnsv6'));
      put('enable_dnsv6', conv.low(dnsv6, 8 * keyWidth('enable_dnsv6')), 'enable_dnsv6');
      if (dnsv6 !== 0) put('routername', conv.cut(v('routername'), keyWidth('routername')), 'routername');
      put('mldproxyDisabled', v('mldproxyEnabled') === 'ON' ? 0 : 1, 'mldproxyEnabled');
    }
    return modelRadvd(v, out);
  },

  lan(v, before) {
    const out = {};
    const put = (key, value, name) => { out[key] = { value, sent: v(name) }; };
    const save = v('submit') === 'Save' || v('save_apply') === 'Save & Apply';
    if (!save) return out;
    if (Number(before.Enabled) === 0) return { nothingStored: true };
    const groups = [];
    for (let k = 0; k < 8; k++) groups.push(conv.low(conv.strtol16(v(`lan_ip_${k}`)), 16));
    out.LanIPv6Address = { value: groups.map((g) => g.toString(16).padStart(4, '0')).join(':'),
                           sent: shortGroups(groups) };
    put('IPv6LanPrefix', conv.atoi(v('prefix_len_lan')), 'prefix_len_lan');
    const enable = conv.atoi(v('enable_dhcpv6s'));
    put('enable_dhcpv6s', conv.low(enable, 8 * keyWidth('enable_dhcpv6s')), 'enable_dhcpv6s');
    if (enable !== 0) {
      for (const row of writerRows('setDhcpv6sCfg')) {
        // An empty interface name is stored as "br0".
        const text = row.check === 'interface-name' && v(row.variable) === '' ? 'br0' : v(row.variable);
        put(row.key, conv.cut(text, row.width), row.variable);
      }
    }
    return out;
  },

  tunnel(v) {
    if (v('submit') !== 'Save') return {};
    return { tunnelEnable: { value: conv.low(conv.atoi(v('enable_tunnel6')), 8 * keyWidth('tunnelEnable')), sent: v('enable_tunnel6') } };
  },
};

// --- Showing values ----------------------------------------------------------------------

function formatValue(fmt, v) {
  if (fmt === 'switch') return Number(v) !== 0 ? 'on' : 'off';
  // The names of the WAN page's choices; anything else as the router gives it.
  if (fmt === 'origin') return { DHCPv6: 'DHCPv6', STATIC: 'fixed settings' }[v] ?? String(v);
  if (fmt === 'dnsmode') {
    return { 0: 'configured by hand', 1: 'obtained automatically' }[v] ?? `mode ${v}`;
  }
  const text = String(v);
  if (text === '') return 'none';
  return fmt === 'addr' ? shortAddress(text) : text;
}

// An address text that a narrow screen may break only between its groups.
function setAddressText(el, text) {
  if (el.textContent === text && el.querySelector('wbr')) return;
  const parts = text.split(/(?<=[:/,])/);
  el.replaceChildren();
  parts.forEach((p, i) => {
    if (i) el.append(document.createElement('wbr'));
    el.append(p);
  });
}

function renderValues() {
  for (const cell of $$('[data-src][data-key]')) {
    const reply = state[cell.dataset.src];
    const key = cell.dataset.key;
    const present = has(reply, key);
    cell.classList.toggle('absent', !present);
    if (!present) {
      cell.textContent = NOT_AVAILABLE;
      cell.removeAttribute('data-raw');
      continue;
    }
    let text = formatValue(cell.dataset.fmt, reply[key]);
    const pk = cell.dataset.prefix;
    if (pk && has(reply, pk)) text += `/${reply[pk]}`;
    if (cell.dataset.fmt === 'addr' || cell.dataset.fmt === 'mac') setAddressText(cell, text);
    else if (cell.textContent !== text) cell.textContent = text;
    cell.dataset.raw = String(reply[key]);
  }
  // The DNS servers in use are what the status readout reads from the resolver; the other
  // readout's DNS keys are stored settings.
  const dnsCell = $('#dns-in-use');
  const inUse = has(state.status, 'wan-dns-ipv6') ? String(state.status['wan-dns-ipv6']) : null;
  const dns = inUse ? inUse.split(/[\s,]+/).filter(Boolean).map(shortAddress) : [];
  if (dns.length) setAddressText(dnsCell, dns.join(', '));
  else dnsCell.textContent = state.status ? 'none' : NOT_AVAILABLE;
  dnsCell.classList.toggle('absent', !dns.length);
  $('#lan-wan-off').hidden = !state.cfg || Number(state.cfg.Enabled) !== 0;
}

// --- Controls ----------------------------------------------------------------------------

const controlsOf = (form) => $$('input, select', form).filter((el) => el.closest('template') === null);

// A control's label as the user reads it, without the text of the control itself.
function fieldLabel(el) {
  const label = el.labels && el.labels[0];
  let text = '';
  if (label) {
    const copy = label.cloneNode(true);
    for (const c of $$('input, select, small', copy)) c.remove();
    text = copy.textContent.replace(/\s+/g, ' ').trim();
  }
  text = text || el.getAttribute('aria-label') || el.name || el.id;
  const entry = el.closest('.entry');
  return entry ? `${$('legend', entry).textContent}: ${text}` : text;
}

function labelForKey(key) {
  const el = $(`[data-cfg="${key}"]`);
  return el ? fieldLabel(el) : (KEY_LABELS[key] || key);
}

function setSelect(el, value) {
  const v = String(value);
  for (const o of $$('option[data-stored]', el)) o.remove();
  if (!Array.from(el.options).some((o) => o.value === v)) {
    const o = new Option(v === '' ? '(empty, as stored)' : `${v} (as stored)`, v);
    o.dataset.stored = '';
    el.add(o);
  }
  el.value = v;
}

function fieldNote(el, text) {
  const field = el.closest('.field');
  if (!field) return;
  let note = $('.field-note', field);
  if (!text) {
    if (note) note.remove();
    return;
  }
  if (!note) {
    note = document.createElement('span');
    note.className = 'field-note';
    note.id = `${el.id}-note`;
    field.insertBefore(note, $('.field-error', field));
  }
  note.textContent = text;
}

function fillControl(el, v) {
  const map = el.dataset.map;
  if (map === 'linktype') v = v === 'PPP link' ? '1' : '0';
  if (map === 'dhcpmode') v = Number(v) === 0 ? 'stateless' : 'stateful';
  if (el.type === 'checkbox') {
    el.checked = map === 'invert' ? Number(v) === 0 : Number(v) !== 0;
    el.dataset.stored = String(v);
  } else if (el.tagName === 'SELECT') {
    setSelect(el, v);
  } else if (map === 'password') {
    // The readout gives only a mask; the field stays empty so nothing typed mixes with it.
    el.value = '';
    el.placeholder = 'unchanged';
    el.dataset.stored = String(v);
  } else if (map === 'minutes') {
    const secs = Number(v);
    const whole = Number.isInteger(secs / 60);
    el.value = whole ? String(secs / 60) : String(Math.round((secs / 60) * 100) / 100);
    el.dataset.filled = el.value;
    el.dataset.rounded = whole ? '' : String(Math.round(secs / 60));
    fieldNote(el, whole ? '' : `Stored as ${secs} s, not a whole number of minutes: saving rounds it to whole minutes (${Math.round(secs / 60)}).`);
  } else if (map === 'lanaddr') {
    const p = parseIPv6(String(v));
    el.value = p.parts ? shortGroups(p.parts) : String(v);
  } else {
    el.value = String(v);
    // The readout's bytes that are not UTF-8 arrive as U+FFFD, and the page can only send
    // back what it shows.
    fieldNote(el, el.value.includes('\uFFFD')
      ? 'The router holds bytes here that are not UTF-8 text, shown as “\uFFFD”: saving stores the text as shown.'
      : '');
  }
}

function controlState(el) {
  return el.type === 'checkbox' ? String(el.checked) : el.value;
}

function snapshot(form) {
  state.snapshots.set(form.id, new Map(controlsOf(form).map((el) => [el, controlState(el)])));
  updateDirty(form);
}

function isDirty(form) {
  const snap = state.snapshots.get(form.id);
  return !!snap && controlsOf(form).some((el) => snap.has(el) && snap.get(el) !== controlState(el));
}

function updateDirty(form) {
  const note = $('.dirty', form);
  if (note) note.hidden = !isDirty(form);
}

// A block's condition: "NAME VALUES", or several joined by ";", all of which must hold.
function whenHolds(form, spec) {
  return spec.split(';').every((part) => {
    const [name, ...values] = part.trim().split(' ');
    const el = form.elements.namedItem(name);
    if (!el) return true;
    const v = el.type === 'checkbox' ? (el.checked ? 'on' : 'off') : el.value;
    return values.includes(v);
  });
}

const isHidden = (el) => el.closest('[hidden]') !== null;

function restoreControl(el, saved) {
  if (el.type === 'checkbox') el.checked = saved === 'true';
  else el.value = saved;
}

// Shows a block only while the controls of its form hold the values it names. A control that
// hides is put back as it was loaded: it is sent with that value, never with edits that were
// not checked, and the owner is told which edits went.
function updateWhen(form, announce = true) {
  const snap = state.snapshots.get(form.id);
  const dropped = [];
  for (const block of $$('[data-when]', form)) {
    const hide = !whenHolds(form, block.dataset.when);
    if (hide && !block.hidden && snap) {
      for (const el of controlsOf(block)) {
        if (snap.has(el) && snap.get(el) !== controlState(el)) {
          restoreControl(el, snap.get(el));
          dropped.push(fieldLabel(el));
        }
        setFieldError(el, null);
      }
    }
    block.hidden = hide;
  }
  if (announce && dropped.length) {
    setMessage(form, `Edits put back as loaded, as these fields no longer apply: ${dropped.join(', ')}.`, 'info');
  }
  if (form.id === 'radvd-form') showRaMode();
}

function fillForm(form, cfg) {
  if (!cfg) return;
  state.loaded.set(form.id, { ...cfg });
  for (const el of controlsOf(form)) {
    const key = el.dataset.cfg;
    if (key && has(cfg, key)) fillControl(el, cfg[key]);
  }
  clearErrors(form);
  for (const w of $$('.field-warn', form)) w.remove();
  updateWhen(form, false);
  snapshot(form);
  setLoadFailure(form, null);
  updateWarnings();
}

// Puts a form back to what it was filled from.
function resetForm(form) {
  const cfg = state.loaded.get(form.id);
  if (!cfg) return;
  fillForm(form, cfg);
  $('.conflict', form).hidden = true;
  setMessage(form, 'Put back to the settings as loaded.', 'info');
}

// --- The router advertisement modes ------------------------------------------------------

function raFlags() {
  const f = (n) => $(`#radvd-form [name="${n}"]`);
  return { M: f('AdvManagedFlag'), O: f('AdvOtherConfigFlag'), A: [f('AdvAutonomousFlag_0'), f('AdvAutonomousFlag_1')] };
}

// The mode the flags make, or "custom".
function showRaMode() {
  const sel = $('#ra-mode');
  if (!sel) return;
  const { M, O, A } = raFlags();
  const a = A[0].checked;
  const found = A[1].checked === a &&
    RA_MODES.find(([, , f]) => f.M === Number(M.checked) && f.O === Number(O.checked) && f.A === Number(a));
  sel.value = found ? found[0] : 'custom';
  $('#ra-mode-custom').hidden = !!found;
}

function chooseRaMode() {
  const sel = $('#ra-mode');
  const row = RA_MODES.find(([id]) => id === sel.value);
  if (!row) return;
  const { M, O, A } = raFlags();
  M.checked = !!row[2].M;
  O.checked = !!row[2].O;
  for (const a of A) a.checked = !!row[2].A;
  const form = $('#radvd-form');
  updateDirty(form);
  updateWarnings();
}

const trimmed = (el) => el.dataset.trim !== undefined || /^(int|mtu|deflife|preflife)$/.test(el.dataset.check || '');

// The text a control sends. Only addresses and numbers are trimmed: a blank may be meant
// anywhere else, a password above all.
function sendValue(el) {
  if (el.type === 'checkbox') {
    if (el.dataset.on !== undefined) return el.checked ? el.dataset.on : el.dataset.off;
    if (!el.checked) return '0';
    // A stored value other than 1 means something to the router: an unchanged switch keeps it.
    if (el.dataset.keep !== undefined && Number(el.dataset.stored) !== 0 && el.dataset.stored) {
      return el.dataset.stored;
    }
    return '1';
  }
  if (el.dataset.map === 'password') return el.value === '' ? (el.dataset.stored || '') : el.value;
  if (el.dataset.map === 'minutes' && el.dataset.rounded && el.value === el.dataset.filled) {
    return el.dataset.rounded;
  }
  return trimmed(el) ? el.value.trim() : el.value;
}

// The request pairs of a form's controls, or { problem } for the first control whose text
// cannot be turned into what its writer reads: nothing is ever sent in its place.
function formPairs(form) {
  const snap = state.snapshots.get(form.id);
  const pairs = [];
  for (const el of controlsOf(form)) {
    // A hidden control goes as it was loaded, whatever happened to it.
    if (isHidden(el) && snap && snap.has(el)) restoreControl(el, snap.get(el));
    if (el.id === 'lan-address') {
      const p = parseIPv6(el.value.trim());
      if (!p.parts) return { problem: { el, msg: `not an IPv6 address: ${p.error}` } };
      p.parts.forEach((g, k) => pairs.push([`lan_ip_${k}`, g.toString(16).padStart(4, '0')]));
      continue;
    }
    if (el.name) pairs.push([el.name, sendValue(el)]);
  }
  return { pairs };
}

// What a form's writer reads that the form does not show, with the readout key of each.
function carriedVars(form) {
  if (form.id === 'wan-form') return RA_VARS;
  if (form.id === 'radvd-form') return [['wan_enable', 'Enabled'], ['enable_dhcpv6pd', 'enable_dhcpv6pd']];
  return [];
}

// The request of a form: its gate, its own controls, and what its writer also reads that the
// form does not show, as the form loaded it.
function requestFor(form) {
  const { pairs, problem } = formPairs(form);
  if (problem) return { problem };
  const cfg = state.loaded.get(form.id) || {};
  const sent = new Set(pairs.map(([k]) => k));
  for (const [name, key] of carriedVars(form)) {
    if (!sent.has(name) && has(cfg, key)) pairs.push([name, String(cfg[key])]);
  }
  // The writers compare the gate with their button's text letter for letter.
  if (form.dataset.gate) pairs.unshift([form.dataset.gate, 'Save']);
  return { pairs };
}

// Sends the form's request, or stops at the field that cannot be sent.
function sendForm(form, fresh) {
  const { pairs, problem } = requestFor(form);
  if (problem) {
    showErrors(form, [problem], 'Not sent: one entry needs attention.');
    setMessage(form, '', 'error');
    return;
  }
  send(form, form.dataset.handler, pairs, fresh);
}

// --- Checks before sending ---------------------------------------------------------------

const byteLength = (s) => new TextEncoder().encode(s).length;

function wholeNumber(v, min, max) {
  const range = `a whole number from ${min} to ${max} is needed`;
  if (!/^-?\d+$/.test(v) || v.replace(/^-?0*/, '').length > 12) return range;
  const n = Number(v);
  return n < min || n > max ? range : null;
}

function numberOf(form, name) {
  const el = form.elements.namedItem(name);
  const v = el ? el.value.trim() : '';
  return /^\d{1,12}$/.test(v) ? Number(v) : null;
}

// A host name: labels of letters, digits and hyphens (not at either end), at most 63 each,
// joined by dots.
function hostNameProblem(v) {
  if (v === '') return 'a name is needed';
  if (byteLength(v) > 253) return 'a host name has at most 253 characters';
  for (const label of v.split('.')) {
    if (label === '') return 'a host name has no empty part: no dot at either end or two in a row';
    if (!/^[A-Za-z0-9-]+$/.test(label)) return 'a host name has only letters, digits, hyphens and dots, no blanks';
    if (label.length > 63) return 'each part of a host name between dots has at most 63 characters';
    if (label.startsWith('-') || label.endsWith('-')) return 'a part of a host name neither starts nor ends with a hyphen';
  }
  return null;
}

// The home network's prefix as the LAN form holds it now: { parts, len } or null.
function lanPrefixNow() {
  const lan = parseIPv6($('#lan-address').value.trim());
  const len = numberOf($('#lan-form'), 'prefix_len_lan');
  if (!lan.parts || len === null || len < 1 || len > 128) return null;
  return { parts: networkOf(lan.parts, len), len };
}

// The advertised prefix as the router advertisement form holds it now: { parts, len } or null.
function raPrefixNow() {
  const p = parseWithLength($('#radvd-form [name="Prefix"]').value.trim());
  return p.parts && p.len ? p : null;
}

const prefixText = (p) => `${shortGroups(p.parts)}/${p.len}`;

// Returns the message for a control, or null when its value may be sent.
function checkControl(el) {
  const kind = el.dataset.check;
  const v = trimmed(el) ? el.value.trim() : el.value;
  const form = el.form;
  const min = Number(el.dataset.min);
  const max = Number(el.dataset.max);
  switch (kind) {
    case 'int':
      if (el.dataset.rounded && el.value === el.dataset.filled) return null;
      return wholeNumber(v, min, max);
    case 'mtu':
      return v === '0' ? null : (wholeNumber(v, 1280, 65535) && '0, or a whole number from 1280 to 65535 is needed');
    case 'deflife': {
      const longest = numberOf(form, 'MaxRtrAdvInterval') ?? 4;
      if (v === '0') return null;
      return wholeNumber(v, Math.max(longest, 4), 9000) &&
        `0, or a whole number from the longest interval (${longest}) to 9000 is needed`;
    }
    case 'preflife': {
      const bad = wholeNumber(v, min, max);
      if (bad) return bad;
      const valid = numberOf(form, el.name.replace('Preferred', 'Valid'));
      return valid !== null && Number(v) > valid ? `not above the valid lifetime (${valid})` : null;
    }
    case 'addr': {
      if (v === '' && el.dataset.required === undefined) return null;
      const p = parseIPv6(v);
      return p.error ? `not an IPv6 address: ${p.error}` : null;
    }
    case 'own': {
      // An address of the router itself, with a prefix length when data-length says so.
      if (v === '') return 'an address is needed';
      const p = parseWithLength(v);
      if (p.error) return p.error;
      // A form with a field of its own for the length takes no "/LEN" here: the address
      // would otherwise go without it, or not at all.
      const lengthField = el.dataset.lengthField && form.elements.namedItem(el.dataset.lengthField);
      if (lengthField && p.len !== null) {
        return `the prefix length goes in its own field, “${fieldLabel(lengthField)}”: enter the address without “/${p.len}”`;
      }
      if (p.len === 0) return 'the prefix length after “/” is 1 to 128';
      return ownAddressProblem(p.parts);
    }
    case 'gateway': {
      if (v === '') return null;
      const p = parseIPv6(v);
      if (p.error) return `not an IPv6 address: ${p.error}`;
      const own = parseWithLength(($('#wan-form [name="static_ipv6"]').value || '').trim());
      if (isLinkLocal(p.parts)) return null;
      if ((p.parts[0] & 0xff00) === 0xff00 || p.parts.slice(0, 7).every((g) => g === 0)) {
        return 'a gateway is a link-local address or one inside the internet prefix';
      }
      if (own.parts && own.len && !inPrefix(p.parts, own.parts, own.len)) {
        return `a gateway is link-local (fe80::/10) or inside the internet prefix ${prefixText({ parts: networkOf(own.parts, own.len), len: own.len })}`;
      }
      return null;
    }
    case 'raprefix': {
      if (v === '' && !form.elements.namedItem('enable_radvd').checked) return null;
      if (v === '') return 'a prefix with its length is needed, such as 2001:db8:1::/64';
      const p = parseWithLength(v);
      if (p.error) return p.error;
      if (p.len === null) return 'the prefix needs its length after “/”, such as /64';
      if (p.len === 0) return 'the prefix length after “/” is 1 to 128';
      if (bigOf(p.parts) !== bigOf(networkOf(p.parts, p.len))) {
        return `the bits after the first ${p.len} must be zero: ${prefixText({ parts: networkOf(p.parts, p.len), len: p.len })}`;
      }
      return null;
    }
    case 'hostname':
      return hostNameProblem(v);
    case 'addrlist': {
      if (v === '') return null;
      if (byteLength(v) > Number(el.dataset.bytes)) return `at most ${el.dataset.bytes} characters fit`;
      for (const a of v.split(' ')) {
        if (a === '') return 'addresses are separated by single blanks';
        const p = parseIPv6(a);
        if (p.error) return `“${a}” is not an IPv6 address: ${p.error}`;
      }
      return null;
    }
    case 'ifname':
      if (v === '' && el.dataset.required === undefined) return null;
      return /^[A-Za-z0-9_.-]{1,15}$/.test(v) ? null
        : 'an interface name has 1 to 15 letters, digits, “_”, “.” or “-”, and no blanks';
    case 'text':
      return byteLength(v) > Number(el.dataset.bytes) ? `at most ${el.dataset.bytes} bytes fit` : null;
    case 'password':
      if (v === PASSWORD_MASK) return 'this text stands for “keep the stored password”; choose another';
      return byteLength(v) > Number(el.dataset.bytes) ? `at most ${el.dataset.bytes} bytes fit` : null;
    default:
      return null;
  }
}

// Checks that tie two controls together.
function crossChecks(form, problems) {
  const bad = (name) => problems.some((p) => p.el.name === name || p.el.id === name);
  const add = (el, msg) => { if (!isHidden(el) && !bad(el.name || el.id)) problems.push({ el, msg }); };
  if (form.id === 'radvd-form') {
    const longest = numberOf(form, 'MaxRtrAdvInterval');
    const shortest = numberOf(form, 'MinRtrAdvInterval');
    if (longest !== null && shortest !== null && !bad('MaxRtrAdvInterval') && shortest > 0.75 * longest) {
      add(form.elements.namedItem('MinRtrAdvInterval'),
          `at most 0.75 times the longest interval (${Math.floor(0.75 * longest)})`);
    }
  }
  if (form.id === 'lan-form') {
    const lan = parseIPv6($('#lan-address').value.trim());
    const len = numberOf(form, 'prefix_len_lan');
    const start = form.elements.namedItem('addrPoolStart');
    const end = form.elements.namedItem('addrPoolEnd');
    const ps = start.value.trim() ? parseIPv6(start.value.trim()) : null;
    const pe = end.value.trim() ? parseIPv6(end.value.trim()) : null;
    if (lan.parts && len !== null && len <= 128) {
      const prefix = `${shortGroups(networkOf(lan.parts, len))}/${len}`;
      for (const [el, p] of [[start, ps], [end, pe]]) {
        if (p && p.parts && !inPrefix(p.parts, lan.parts, len)) add(el, `outside the home network prefix ${prefix}`);
      }
    }
    if (ps && ps.parts && pe && pe.parts && bigOf(ps.parts) > bigOf(pe.parts)) {
      add(end, 'the last address is below the first');
    }
  }
}

function checkForm(form) {
  const problems = [];
  for (const el of controlsOf(form)) {
    if (!el.dataset.check || isHidden(el)) continue;
    const msg = checkControl(el);
    if (msg) problems.push({ el, msg });
  }
  crossChecks(form, problems);
  // In the order of the page, so the summary reads as the form does.
  return problems.sort((a, b) => (a.el.compareDocumentPosition(b.el) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
}

// Settings that are allowed but contradict each other or a habit: shown at their fields, never
// in the way of a save.
function warnings() {
  const out = [];
  const lanForm = $('#lan-form');
  const len = numberOf(lanForm, 'prefix_len_lan');
  const lenEl = lanForm.elements.namedItem('prefix_len_lan');
  if (len !== null && len >= 1 && len < 48) out.push([lenEl, `a prefix shorter than /48 is more than a provider gives one site; ${len} is allowed`]);
  if (len !== null && len > 64 && len <= 128) out.push([lenEl, 'hosts form their own addresses (SLAAC) only in a /64; longer prefixes need DHCPv6']);
  const radvd = $('#radvd-form');
  const managed = radvd.elements.namedItem('AdvManagedFlag');
  const server = lanForm.elements.namedItem('enable_dhcpv6s');
  if (managed.checked && !server.checked) {
    out.push([$('#ra-mode'), 'hosts are told to take their addresses from DHCPv6, but the router’s DHCPv6 server (Address and DHCPv6 server, above) is off']);
  }
  // Prefix delegation is a setting of the internet page: the router holds it as last read.
  const typeEl = radvd.elements.namedItem('prefix_type');
  const delegation = state.cfg && Number(state.cfg.enable_dhcpv6pd) !== 0;
  if (delegation && typeEl.value !== '1') {
    out.push([typeEl, 'the router asks its provider for a prefix (prefix delegation, on the internet page), but the home network keeps the fixed prefix: its hosts get addresses the provider does not route to the router; choose “Delegated by the provider”']);
  } else if (!delegation && state.cfg && typeEl.value === '1') {
    out.push([typeEl, 'prefix delegation is off on the internet page: until it is on, the home network uses the prefix entered here']);
  }
  const lanPrefix = lanPrefixNow();
  const raPrefix = raPrefixNow();
  const prefixEl = radvd.elements.namedItem('Prefix');
  if (raPrefix && lanPrefix && !checkControl(prefixEl) &&
      (raPrefix.len !== lanPrefix.len || bigOf(raPrefix.parts) !== bigOf(lanPrefix.parts))) {
    out.push([prefixEl, `not the home network’s prefix ${prefixText(lanPrefix)}, which the router’s address is in`]);
  }
  if (raPrefix && server.checked && !checkControl(prefixEl)) {
    // A pool address the LAN form already refuses needs no note on top.
    const refused = new Set(checkForm(lanForm).map((p) => p.el));
    for (const n of ['addrPoolStart', 'addrPoolEnd']) {
      const el = lanForm.elements.namedItem(n);
      if (refused.has(el)) continue;
      const p = el.value.trim() ? parseIPv6(el.value.trim()) : null;
      if (p && p.parts && !inPrefix(p.parts, raPrefix.parts, raPrefix.len)) {
        out.push([el, `outside the advertised prefix ${prefixText(raPrefix)} (Router advertisements, below)`]);
      }
    }
  }
  return out;
}

function setFieldWarning(el, msg) {
  const field = el.closest('.field');
  if (!field) return;
  let w = $('.field-warn', field);
  if (!msg) {
    if (w) {
      w.remove();
      describe(el);
    }
    return;
  }
  if (!w) {
    w = document.createElement('span');
    w.className = 'field-warn';
    w.id = `${el.id}-warn`;
    field.insertBefore(w, $('.field-error', field));
  }
  const text = `Note: ${msg}.`;
  if (w.textContent !== text) w.textContent = text;
  describe(el);
}

function updateWarnings() {
  if (!$('#lan-form') || !state.loaded.size) return;
  const found = new Map(warnings().map(([el, msg]) => [el, msg]));
  for (const el of [...controlsOf($('#lan-form')), ...controlsOf($('#radvd-form'))]) {
    if (!found.has(el)) setFieldWarning(el, null);
  }
  for (const [el, msg] of found) setFieldWarning(el, msg);
}

// aria-describedby: the error, the notes and the hint, whichever the field has.
function describe(el) {
  const field = el.closest('.field');
  if (!field) return;
  const err = $('.field-error', field);
  const ids = [err && !err.hidden ? err.id : '', $('.field-warn', field)?.id || '',
               $('.field-note', field)?.id || '', $('small', field)?.id || ''];
  const described = ids.filter(Boolean).join(' ');
  if (described) el.setAttribute('aria-describedby', described);
  else el.removeAttribute('aria-describedby');
}

function clearErrors(form) {
  for (const el of controlsOf(form)) setFieldError(el, null);
  const summary = $('.summary', form);
  summary.hidden = true;
  summary.textContent = '';
}

function setFieldError(el, msg) {
  const field = el.closest('.field');
  const err = field && $('.field-error', field);
  if (!err) return;
  err.textContent = msg ? `${msg[0].toUpperCase()}${msg.slice(1)}.` : '';
  err.hidden = !msg;
  describe(el);
  if (msg) el.setAttribute('aria-invalid', 'true');
  else el.removeAttribute('aria-invalid');
  el.classList.toggle('invalid', !!msg);
}

function summaryList(problems) {
  const list = document.createElement('ul');
  for (const { el, msg } of problems) {
    const li = document.createElement('li');
    const a = document.createElement('a');
    a.href = `#${el.id}`;
    a.textContent = `${fieldLabel(el)}: ${msg}`;
    a.addEventListener('click', (ev) => { ev.preventDefault(); el.focus(); });
    li.appendChild(a);
    list.appendChild(li);
  }
  return list;
}

// Every problem at its field and, linked, in a summary at the top of the form.
function showErrors(form, problems, title) {
  clearErrors(form);
  for (const { el, msg } of problems) setFieldError(el, msg);
  const summary = $('.summary', form);
  const head = document.createElement('p');
  head.textContent = title;
  summary.replaceChildren(head, summaryList(problems));
  summary.hidden = false;
  summary.focus();
}

// As the owner types or leaves a field: an error shown goes as soon as its cause is mended
// (here or in a field it depends on), and a field left with a bad value shows its error. The
// summary keeps only what is still wrong.
function recheck(form, left) {
  if (!state.loaded.has(form.id)) return;
  const problems = checkForm(form);
  const msgOf = new Map(problems.map((p) => [p.el, p.msg]));
  for (const el of controlsOf(form)) {
    const shown = el.getAttribute('aria-invalid') === 'true';
    if (shown && !msgOf.has(el)) setFieldError(el, null);
    else if (msgOf.has(el) && (shown || el === left)) setFieldError(el, msgOf.get(el));
  }
  const summary = $('.summary', form);
  if (!summary.hidden) {
    const still = problems.filter((p) => p.el.getAttribute('aria-invalid') === 'true');
    if (!still.length) {
      summary.hidden = true;
      summary.textContent = '';
    } else {
      const head = $('p', summary);
      const title = `Not sent: ${still.length === 1 ? 'one entry needs' : `${still.length} entries need`} attention.`;
      const list = summaryList(still);
      // Rebuilt only when it changed: a link being clicked must stay in place.
      if ($('ul', summary).textContent !== list.textContent) {
        head.textContent = title;
        $('ul', summary).replaceWith(list);
      }
    }
  }
  updateWarnings();
}

// --- Saving ------------------------------------------------------------------------------

function setMessage(form, text, kind, details = '') {
  const m = $('.message', form);
  if (m.textContent !== text || !m.classList.contains(kind)) {
    m.textContent = text;
    m.className = `message ${kind}`;
  }
  const d = $('.qa', form);
  d.hidden = !details;
  $('pre', d).textContent = details;
}

// The form's message takes the focus, so that a keyboard or screen reader user is where the
// outcome is, not on a button that was disabled meanwhile.
function focusMessage(form) {
  $('.message', form).focus();
}

// Only the form being saved is locked; the others stay as they are, edits included.
function lock(form, on) {
  form.setAttribute('aria-busy', String(on));
  for (const el of form.elements) {
    if (on) {
      el.dataset.wasDisabled = el.disabled ? '1' : '';
      el.disabled = true;
    } else {
      el.disabled = el.dataset.wasDisabled === '1';
      delete el.dataset.wasDisabled;
    }
  }
  if (!on) $('.busy', form).hidden = true;
}

function busy(form, text) {
  const b = $('.busy', form);
  b.textContent = text;
  b.hidden = false;
}

// The wait the router names, shown in the busy indicator only: the live region speaks when
// the state changes, not every second. Every few seconds the router is asked whether it still
// answers; resolves early with the failed answer once MISSES_FOR_OUTAGE checks in a row went
// unanswered: one slow answer is no outage.
function countdown(form, seconds) {
  return new Promise((resolve) => {
    let left = seconds;
    let done = false;
    let misses = 0;
    const finish = (v) => {
      if (!done) {
        done = true;
        resolve(v);
      }
    };
    const poll = async (at) => {
      const r = await api('getIPv6Status', undefined, POLL_TIMEOUT_MS);
      misses = r.unreachable ? misses + 1 : 0;
      if (misses >= MISSES_FOR_OUTAGE) finish({ gone: r, after: at, misses });
    };
    const tick = () => {
      if (done) return;
      if (left <= 0) {
        finish({});
        return;
      }
      busy(form, `Applying: ${left} s left`);
      if (left !== seconds && (seconds - left) % (POLL_MS / 1000) === 0) poll(seconds - left);
      left -= 1;
      setTimeout(tick, 1000);
    };
    tick();
  });
}

function showValue(v) {
  const s = String(v);
  return s === '' ? '(empty)' : s;
}

// What differs between the model of the writer and the settings read back.
function differences(expected, after) {
  const diffs = [];
  for (const [key, e] of Object.entries(expected)) {
    const label = labelForKey(key);
    if (!has(after, key)) {
      diffs.push(`${label}: not reported by the router`);
    } else if (String(after[key]) !== String(e.value)) {
      if (e.secret) diffs.push(`${label}: not stored as sent`);
      else if (e.derived) diffs.push(`${label}: expected ${showValue(e.value)}, stored ${showValue(after[key])}`);
      else diffs.push(`${label}: sent ${showValue(e.sent)}, stored ${showValue(after[key])}`);
    }
  }
  return diffs;
}

// The note on changes the router holds but has not committed comes from the router itself
// (the development host says so with each reply); a router that does not say shows the note
// after a save of this form that it answered without committing.
function showUncommitted(r, savedHere) {
  const note = $('#uncommitted');
  let items = null;
  if (r && r.workingCopy) items = r.workingCopy === 'uncommitted' ? (r.uncommitted || '') : null;
  else if (savedHere !== undefined) items = savedHere ? 'MIB_IPV6_RADVD_CFG' : null;
  else return;
  note.hidden = items === null;
  if (items === null) return;
  const words = [...new Set(items.split(',').filter(Boolean).map((n) => ITEM_WORDS[n] || 'other settings'))];
  const what = words.length ? words.join(', ') : 'some settings';
  const text = `Not yet committed: the router holds changes to ${what} in its working copy only; the next save of the internet settings, the home network address or the tunnel commits them.`;
  if ($('span', note).textContent !== text) $('span', note).textContent = text;
}

// Whether a readout shows that a commit this page started did not land: the store file never
// reached its generation and nothing is on its way any more. Only the development host says.
function commitFailed(r, generation = state.commitGeneration) {
  return generation !== null && generation !== undefined && r && r.workingCopy && r.workingCopy !== 'committing' &&
    r.storedGeneration !== null && r.storedGeneration !== undefined && r.storedGeneration < generation;
}

const STORAGE_FAILED = 'the router could not write its settings to its storage, so it took them back';

// Keeps what a form shows for |keys| (the owner's entries, for a retry) while the form takes
// the router's values as what it loaded: those fields then count as edits, flagged at each.
function keepShown(form, cfg, keys, shown) {
  for (const el of controlsOf(form)) {
    const key = el.dataset.cfg;
    if (!key || !keys.includes(key) || !shown.has(el)) continue;
    restoreControl(el, shown.get(el));
    fieldNote(el, `Not kept: the router holds ${showValue(cfg[key])}; this field keeps your entry for another save.`);
    describe(el);
  }
  updateWhen(form, false);
  updateDirty(form);
}

// After any reading of the settings: a form whose last save the router confirmed, and whose
// values the router no longer holds, says so and keeps them.
function checkSavedForms(r, except = null) {
  if (!isReadout(r)) return;
  for (const form of $$('form')) {
    const saved = state.saved.get(form.id);
    if (form === except || !saved || form.getAttribute('aria-busy') === 'true') continue;
    // Only what the form shows: the values it carries for other forms are theirs to check,
    // and a save of this form names a change of them before sending.
    const gone = Object.keys(saved).filter((k) => has(r.data, k) && String(r.data[k]) !== String(saved[k]) &&
                                              $(`[data-cfg="${k}"]`, form) !== null);
    if (!gone.length) continue;
    state.saved.delete(form.id);
    const loaded = state.loaded.get(form.id);
    const snap = state.snapshots.get(form.id);
    const list = gone.map((k) => `${labelForKey(k)} (this form ${showValue(saved[k])}, the router ${showValue(r.data[k])})`).join('; ');
    if (commitFailed(r)) {
      // A take-back: what the owner saved stays in the form for another try.
      const shown = new Map(controlsOf(form).map((el) => [el, controlState(el)]));
      for (const key of gone) {
        loaded[key] = r.data[key];
        const el = $(`[data-cfg="${key}"]`, form);
        if (el && snap) {
          fillControl(el, r.data[key]);
          snap.set(el, controlState(el));
        }
      }
      keepShown(form, r.data, gone, shown);
      setMessage(form, `Not kept: ${STORAGE_FAILED}: ${list}. This form keeps what you entered; save it again to retry, or Reset to take the router’s values.`, 'error');
      continue;
    }
    // No failed commit explains it: someone else changed them. A field untouched since the
    // save shows the router's value, flagged; an edit stays, and a save names the change
    // before anything is sent.
    for (const key of gone) {
      const el = $(`[data-cfg="${key}"]`, form);
      if (!el || !snap || !snap.has(el) || snap.get(el) !== controlState(el)) continue;
      loaded[key] = r.data[key];
      fillControl(el, r.data[key]);
      snap.set(el, controlState(el));
      fieldNote(el, `Changed elsewhere: this form stored ${showValue(saved[key])}; the router holds ${showValue(r.data[key])} now.`);
      describe(el);
    }
    updateWhen(form, false);
    updateDirty(form);
    setMessage(form, `No longer held: since this form was saved, the router’s values changed: ${list}. Fields you did not edit since show the router’s values now.`, 'error');
  }
}

async function readBack(form, expected, outcome, given = null, generation = null) {
  setMessage(form, 'Reading the settings back…', 'info');
  busy(form, 'Reading the settings back…');
  const r = given || await api('getIPv6Cfg');
  if (!isReadout(r)) {
    const why = r.unreachable ? 'the router could not be reached' : ownerError(r);
    setMessage(form, `Not confirmed: after the wait ${why}, so whether the settings were stored is not known. Reload the page once the router answers.`, 'error', describeError(r));
    return;
  }
  state.cfg = r.data;
  renderValues();
  const shown = new Map(controlsOf(form).map((el) => [el, controlState(el)]));
  fillForm(form, r.data);
  // What the other forms carry without showing follows this save: the WAN form's copy of the
  // router advertisement settings, say, after a save of those. What they show stays as loaded.
  for (const other of $$('form')) {
    const loaded = state.loaded.get(other.id);
    if (other === form || !loaded) continue;
    for (const [name, key] of carriedVars(other)) {
      if (!other.elements.namedItem(name) && has(r.data, key)) loaded[key] = r.data[key];
    }
  }
  showUncommitted(r);
  refreshValues(false);
  checkSavedForms(r, form);
  const diffs = differences(expected, r.data);
  state.saved.delete(form.id);
  if (diffs.length) {
    // What the owner sent stays in the form for another try; the router's values are what
    // the form now counts as loaded.
    const keys = Object.keys(expected).filter((k) => has(r.data, k) && String(r.data[k]) !== String(expected[k].value));
    keepShown(form, r.data, keys, shown);
    const failed = commitFailed(r, generation);
    setMessage(form, failed
      ? `Not kept: ${STORAGE_FAILED}: ${diffs.join('; ')}. This form keeps what you entered; save it again once the router can store settings.`
      : `Not stored as sent: ${diffs.join('; ')}.`, 'error');
    return;
  }
  const saved = {};
  for (const [key, e] of Object.entries(expected)) if (!e.derived && !e.secret) saved[key] = e.value;
  state.saved.set(form.id, saved);
  // What this save stored is no change to the other forms' confirmed values.
  for (const [id, other] of state.saved) {
    if (id === form.id) continue;
    for (const key of Object.keys(other)) if (has(saved, key)) other[key] = saved[key];
  }
  const [text, kind, details = ''] = outcome();
  setMessage(form, text, kind, details);
}

// Reads the settings until the commit of a save is no longer on its way (the development host
// says "committing" until it landed or was taken back), at most |seconds|. Returns the last
// readout, or { gone } once MISSES_FOR_OUTAGE reads in a row went unanswered.
async function settle(form, seconds) {
  let misses = 0;
  let last = null;
  for (let waited = 0; waited <= seconds; waited += SETTLE_MS / 1000) {
    busy(form, 'Checking what the router stored…');
    last = await api('getIPv6Cfg', undefined, POLL_TIMEOUT_MS);
    misses = last.unreachable ? misses + 1 : 0;
    if (misses >= MISSES_FOR_OUTAGE) return { gone: last, after: waited, misses };
    if (isReadout(last) && last.workingCopy !== 'committing') return { readout: last };
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
  }
  return { readout: last };
}

// The init script's report of a run, as the development host hands it on: one entry a service,
// "SERVICE=STATE:REASON" joined by ", ", the reason percent-encoded (so it holds no comma or
// space as it is). Entries that are not of that form are left out.
function parseApplyReport(header) {
  if (!header) return [];
  const entries = [];
  for (const part of header.split(', ')) {
    const m = /^([a-z0-9-]+)=([a-z0-9-]+):(.*)$/.exec(part);
    if (!m) continue;
    let reason = m[3];
    try { reason = decodeURIComponent(reason); } catch { /* shown as it came */ }
    entries.push({ service: m[1], state: m[2], reason });
  }
  return entries;
}

// The services of the report in the owner's words; a service the page does not know by its own
// name.
const SERVICE_WORDS = {
  wan: 'internet connection',
  'wan-mtu': 'internet MTU',
  ppp: 'PPPoE connection',
  dns: 'DNS servers',
  lan: 'home network address',
  'router-advertisements': 'router advertisements',
  'dhcpv6-server': 'DHCPv6 server',
  tunnel: 'IPv6 tunnel',
};
const serviceWords = (service) => SERVICE_WORDS[service] || service;
const NOT_RUNNING_AS_ASKED = new Set(['refused', 'failed']);

// What the router's answer to an apply sequence says about the init script that restarts its
// services: only the development host reports it, with its exit status and, where the script
// gives one, a report per service. Returns [text, kind, details].
function appliedText(initStatus, report = []) {
  if (initStatus === null || initStatus === undefined) {
    return ['Stored: the router reads these settings back as sent. It does not report whether restarting its services succeeded.', 'ok'];
  }
  const details = report.map((e) => `${e.service} ${e.state}: ${e.reason}`).join('\n');
  const wrong = report.filter((e) => NOT_RUNNING_AS_ASKED.has(e.state));
  if (wrong.length > 0) {
    const words = wrong.map((e) => `${serviceWords(e.service)} ${e.state}: ${e.reason}`).join('; ');
    return [`Stored, not applied: ${words}. The router reads these settings back as sent; the other services run as asked.`, 'error', details];
  }
  if (initStatus === '0') {
    return ['Saved and applied: the router reads these settings back as sent, and restarting its services succeeded.', 'ok', details];
  }
  return [`Stored, not applied: the router reads these settings back as sent, but restarting its services failed (exit status ${initStatus}). They take effect only once the services restart.`, 'error', details];
}

async function send(form, handler, pairs, fresh = null) {
  // Whether the WAN is on comes from the last reading, not from when this form was filled.
  const before = { ...(state.loaded.get(form.id) || {}) };
  if (fresh && has(fresh, 'Enabled')) before.Enabled = fresh.Enabled;
  const vars = new Map();
  for (const [k, val] of pairs) if (!vars.has(k)) vars.set(k, val);
  const v = (name, dflt = '') => (vars.has(name) ? vars.get(name) : dflt);
  const expected = MODELS[form.dataset.model](v, before);
  const nothingStored = expected.nothingStored === true;
  delete expected.nothingStored;

  clearErrors(form);
  $('.conflict', form).hidden = true;
  lock(form, true);
  busy(form, 'Sending…');
  setMessage(form, 'Sending the settings…', 'info');
  try {
    const r = await api(handler, pairs);
    if (r.unreachable) {
      setMessage(form, 'Not sent or not answered: the router could not be reached. Nothing is known about what it stored.', 'error', describeError(r));
      return;
    }
    if (r.status === 204) {
      await readBack(form, expected, () => ['Stored, not yet committed: the router holds these settings in its working copy; the next save of the internet, address or tunnel settings commits them.', 'ok']);
      showUncommitted(r, true);
      return;
    }
    if (r.status === 200 && r.data && r.data.wait !== undefined) {
      const wait = Math.max(0, parseInt(r.data.wait, 10) || 0);
      // A router that reports its init script's exit has applied the settings already: the
      // outcome is read at once (once the commit is no longer on its way). Otherwise the
      // router's own wait is all there is to go by.
      const reported = r.initStatus !== null && r.initStatus !== undefined;
      if (r.commitGeneration !== null && r.commitGeneration !== undefined) state.commitGeneration = r.commitGeneration;
      setMessage(form, reported ? 'Sent. The router applied the settings; checking what it stored…'
        : `Sent. The router applies the settings; this takes about ${wait} s.`, 'info');
      const waited = reported ? await settle(form, wait) : await countdown(form, wait);
      if (waited.gone) {
        setMessage(form, `Not confirmed: the router stopped answering: ${waited.misses} checks in a row went unanswered, the last ${waited.after} s into its wait of ${wait} s, so whether it stored and applied the settings is not known. Reload the page once it answers.`, 'error', describeError(waited.gone));
        return;
      }
      const given = waited.readout || null;
      const generation = r.commitGeneration ?? null;
      // The apply sequence commits the whole working copy, router advertisements included.
      if (!r.workingCopy) showUncommitted(null, false);
      if (nothingStored) {
        // The writer stores nothing with the WAN off: checked by reading the form's own
        // settings back unchanged.
        const unchanged = {};
        for (const el of controlsOf(form)) {
          const key = el.dataset.cfg;
          if (key && has(before, key)) unchanged[key] = { value: before[key], derived: true };
        }
        await readBack(form, unchanged, () => ['IPv6 on the internet side is off: the router stored nothing of this form, and reads its settings back unchanged.', 'error'], given, generation);
        state.saved.delete(form.id);
        return;
      }
      await readBack(form, expected, () => appliedText(r.initStatus, r.applyReport), given, generation);
      return;
    }
    if (r.status === 500 && r.data && r.data.handler) {
      // The module names a refused variable in a line "invalid NAME": point at that field.
      const out = Array.isArray(r.data.output) ? r.data.output : [];
      const problems = [];
      for (const line of out) {
        const m = /^invalid (\S+)/.exec(line.trim());
        const el = m && form.elements.namedItem(m[1]);
        if (el && el.name) problems.push({ el, msg: 'the router refused this value' });
      }
      if (problems.length) showErrors(form, problems, 'The router refused the settings:');
      setMessage(form, 'The router refused the settings; nothing is known about what it stored.', 'error', describeError(r));
      return;
    }
    setMessage(form, `Unexpected answer from the router (${ownerError(r)}); nothing is known about what it stored.`, 'error', describeError(r));
  } finally {
    lock(form, false);
    updateWhen(form, false);
    if ($('.summary', form).hidden) focusMessage(form);
  }
}

// Values the router holds now that differ from what the form loaded, for fields the owner did
// not change: another page (or anyone) saved them meanwhile.
function changedElsewhere(form, fresh) {
  const loaded = state.loaded.get(form.id) || {};
  const snap = state.snapshots.get(form.id);
  const out = [];
  const differs = (key) => has(fresh, key) && String(fresh[key]) !== String(loaded[key]);
  for (const el of controlsOf(form)) {
    const key = el.dataset.cfg;
    if (!key || !differs(key)) continue;
    if (snap && snap.has(el) && snap.get(el) !== controlState(el)) continue;
    out.push({ key, el, label: fieldLabel(el) });
  }
  for (const [name, key] of carriedVars(form)) {
    if (form.elements.namedItem(name) || !differs(key)) continue;
    out.push({ key, el: null, label: labelForKey(key) });
  }
  return out;
}

function showConflict(form, fresh, changed) {
  const box = $('.conflict', form);
  const shown = (c) => (c.key === 'pppoe_pass' ? c.label : `${c.label} (loaded ${showValue(state.loaded.get(form.id)[c.key])}, now ${showValue(fresh[c.key])})`);
  $('p', box).textContent = `Not sent: since this page read the settings, the router’s value changed for ${changed.map(shown).join('; ')}. Take the router’s values for these (your own edits stay), or save anyway to put back the values this page loaded.`;
  box.hidden = false;
  box.fresh = fresh;
  box.changed = changed;
  setMessage(form, '', 'info');
  $('button.take', box).focus();
}

// Takes the router's current values for the fields that changed elsewhere; the owner's own
// edits stay.
function takeTheirs(form) {
  const box = $('.conflict', form);
  const loaded = state.loaded.get(form.id);
  const snap = state.snapshots.get(form.id);
  for (const c of box.changed || []) {
    loaded[c.key] = box.fresh[c.key];
    if (c.el) {
      fillControl(c.el, box.fresh[c.key]);
      snap.set(c.el, controlState(c.el));
    }
  }
  box.hidden = true;
  updateWhen(form, false);
  updateDirty(form);
  recheck(form);
  setMessage(form, `Took the router’s values for ${(box.changed || []).map((c) => c.label).join(', ')}. Check them and save again.`, 'info');
  focusMessage(form);
}

async function onSubmit(ev) {
  ev.preventDefault();
  const form = ev.target;
  if (form.getAttribute('aria-busy') === 'true') return;
  if (!state.loaded.has(form.id)) {
    setMessage(form, 'Not sent: this form was never filled from the router’s settings. Try reading them again.', 'error');
    return;
  }
  const problems = checkForm(form);
  if (problems.length) {
    const n = problems.length;
    showErrors(form, problems, `Not sent: ${n === 1 ? 'one entry needs' : `${n} entries need`} attention.`);
    setMessage(form, '', 'error');
    return;
  }
  $('.conflict', form).hidden = true;
  lock(form, true);
  busy(form, 'Checking what the router holds now…');
  const fresh = await api('getIPv6Cfg');
  lock(form, false);
  if (isReadout(fresh)) {
    state.cfg = fresh.data;
    renderValues();
    showUncommitted(fresh);
    checkSavedForms(fresh, form);
  }
  if (!isReadout(fresh)) {
    setMessage(form, `Not sent: the settings could not be read again just before sending (${ownerError(fresh)}), so a change made elsewhere could not be ruled out.`, 'error', describeError(fresh));
    focusMessage(form);
    return;
  }
  const changed = changedElsewhere(form, fresh.data);
  if (changed.length) {
    showConflict(form, fresh.data, changed);
    return;
  }
  sendForm(form, fresh.data);
}

function saveAnyway(form) {
  $('.conflict', form).hidden = true;
  const problems = checkForm(form);
  if (problems.length) {
    showErrors(form, problems, `Not sent: ${problems.length === 1 ? 'one entry needs' : `${problems.length} entries need`} attention.`);
    return;
  }
  sendForm(form, $('.conflict', form).fresh || null);
}

// Renew: the internet settings sent again as stored, which restarts the DHCPv6 client.
function renew() {
  const form = $('#wan-form');
  if (form.getAttribute('aria-busy') === 'true') return;
  if (isDirty(form)) {
    setMessage(form, 'Not renewed: Renew sends the internet settings as stored, and this form holds unsaved changes. Save them, or Reset the form, first.', 'error');
    focusMessage(form);
    return;
  }
  form.requestSubmit();
}

async function release() {
  const form = $('#wan-form');
  if (form.getAttribute('aria-busy') === 'true') return;
  if (!window.confirm('Release the internet addresses? The router is asked to take its global IPv6 addresses off the internet side and to stop its DHCPv6 client. The provider’s next router advertisement may give it an address again (SLAAC); Renew, or the next save, asks for new ones.')) {
    return;
  }
  lock(form, true);
  busy(form, 'Releasing…');
  setMessage(form, 'Releasing the internet addresses…', 'info');
  try {
    const r = await api('setIPv6WanCfgRelease', []);
    if (r.unreachable) {
      setMessage(form, 'Not released or not answered: the router could not be reached.', 'error', describeError(r));
      return;
    }
    if (!(r.status === 200 && r.data && r.data.wait !== undefined)) {
      setMessage(form, `The router refused the release (${ownerError(r)}).`, 'error', describeError(r));
      return;
    }
    const wait = Math.max(0, parseInt(r.data.wait, 10) || 0);
    const waited = r.initStatus !== null && r.initStatus !== undefined ? {} : await countdown(form, wait);
    if (waited.gone) {
      setMessage(form, `Not confirmed: the router stopped answering: ${waited.misses} checks in a row went unanswered, the last ${waited.after} s into the release.`, 'error', describeError(waited.gone));
      return;
    }
    const [s, c] = await Promise.all([api('getIPv6Status'), api('getIPv6Cfg')]);
    if (!isReadout(s)) {
      setMessage(form, 'Not confirmed: after the release the router could not be reached.', 'error', describeError(s));
      return;
    }
    state.status = s.data;
    // The values this tab shows (its internet address) follow; the form keeps what it loaded.
    if (isReadout(c)) state.cfg = c.data;
    renderValues();
    if (has(s.data, 'wan_addr6_global')) {
      setMessage(form, `Not released: the router still reports the internet address ${shortAddress(s.data.wan_addr6_global)}.`, 'error');
    } else {
      // Only what was read is claimed: the address table. The provider's adverts may bring
      // a SLAAC address back within seconds, which is no failure of the release.
      setMessage(form, 'Released: the router reports no global internet address now. The provider’s next router advertisement may give it one again within seconds (SLAAC); Renew asks for new addresses.', 'ok');
    }
  } finally {
    lock(form, false);
    updateWhen(form, false);
    focusMessage(form);
  }
}

// --- Loading -----------------------------------------------------------------------------

const READOUT_NAMES = { status: 'the status', sta: 'the connection details', cfg: 'the settings' };

async function readAll() {
  const names = [['status', 'getIPv6Status'], ['sta', 'getIPv6StaInfo'], ['cfg', 'getIPv6Cfg']];
  const results = await Promise.all(names.map(([, n]) => api(n)));
  const failed = [];
  const details = [];
  names.forEach(([slot, n], i) => {
    const r = results[i];
    if (isReadout(r)) {
      state[slot] = r.data;
      if (slot === 'cfg') {
        showUncommitted(r);
        checkSavedForms(r);
      }
    } else {
      state[slot] = null;
      failed.push(READOUT_NAMES[slot]);
      details.push(`${n}: ${describeError(r)}`);
    }
  });
  const ls = $('#load-state');
  const text = failed.length ? `Could not read ${failed.join(', ')} (${ownerError(results[names.findIndex(([s]) => failed.includes(READOUT_NAMES[s]))])}).` : '';
  if (ls.textContent !== text) ls.textContent = text;
  ls.title = details.join('\n');
  ls.classList.toggle('error', failed.length > 0);
  if (!failed.length) {
    $('#updated').textContent = `Updated at ${new Date().toLocaleTimeString()}.`;
  }
  renderValues();
  return { ok: failed.length === 0, cfg: results[2] };
}

// Values only: the forms keep what the user is typing.
let refreshing = false;
async function refreshValues(readCfg = true) {
  if (refreshing) return;
  refreshing = true;
  try {
    if (readCfg) await readAll();
    else {
      const [s, t] = await Promise.all([api('getIPv6Status'), api('getIPv6StaInfo')]);
      if (isReadout(s)) state.status = s.data;
      if (isReadout(t)) state.sta = t.data;
      renderValues();
    }
  } finally {
    refreshing = false;
  }
}

// A form stays locked until it is filled: while the first reading is on its way (r is
// 'loading': nothing typed then could survive the filling), and after a failed one, with the
// reason and a way to try again (blank defaults would be saved as the router's settings). A
// locked form shows none of its fields. The first form of a tab speaks for the tab; the others
// point to it, so a tab holds one alert.
function setLoadFailure(form, r) {
  const box = $('.load-fail', form);
  const locked = r !== null;
  // A form that was never locked keeps its controls as they are (a save may hold them).
  if (locked || form.classList.contains('unloaded')) {
    for (const el of form.elements) if (!el.closest('.load-fail')) el.disabled = locked;
  }
  form.classList.toggle('unloaded', locked);
  box.hidden = !locked;
  if (!locked) return;
  const first = $('form', form.closest('.tab')) === form;
  const loading = r === 'loading';
  box.classList.toggle('loading', loading);
  if (first) {
    $('.retry', box).hidden = loading;
    $('details', box).hidden = loading;
  }
  if (loading) {
    $('p', box).textContent = 'Reading the settings…';
  } else if (first) {
    $('p', box).textContent = `The settings could not be read (${ownerError(r)}), so the forms of this page stay locked and send nothing: blank fields would replace the router’s settings.`;
    $('pre', box).textContent = describeError(r);
  } else {
    $('p', box).textContent = 'Locked: the settings could not be read (see above).';
  }
}

async function loadAll() {
  for (const form of $$('form')) if (!state.loaded.has(form.id)) setLoadFailure(form, 'loading');
  const [{ cfg }] = await Promise.all([readAll(), schema ? null : loadSchema()]);
  for (const form of $$('form')) {
    if (state.loaded.has(form.id)) continue;
    if (isReadout(cfg)) fillForm(form, cfg.data);
    else setLoadFailure(form, cfg);
  }
}

function showTab() {
  const name = (location.hash || '#status').slice(1);
  if (!$(`#tab-${name}`)) {
    if (state.tab) return;
  }
  const tab = $(`#tab-${name}`) ? name : 'status';
  state.tab = tab;
  for (const s of $$('.tab')) s.hidden = s.id !== `tab-${tab}`;
  for (const a of $$('nav a')) {
    if (a.dataset.tab === tab) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
}

// Gives every field its ids, its error slot and its description, and every form its parts for
// a failed load, a change made elsewhere, a reset and the details QA reads.
function decorate() {
  const tpl = $('#entry-template');
  const box = $('#radvd-form .entries');
  for (const k of [0, 1]) {
    box.insertAdjacentHTML('beforeend', tpl.innerHTML.replaceAll('{k}', String(k)).replaceAll('{n}', String(k + 1)));
  }
  const mode = $('#ra-mode');
  for (const [id, text] of RA_MODES) mode.add(new Option(text, id));
  mode.add(new Option('Custom: the flags below as set', 'custom'));
  for (const field of $$('.field')) {
    const el = $('input, select', field);
    if (!el.id) el.id = `${el.form.id}-${el.name}`;
    const hint = $('small', field);
    if (hint) hint.id = `${el.id}-hint`;
    const err = document.createElement('span');
    err.className = 'field-error';
    err.id = `${el.id}-error`;
    err.hidden = true;
    field.insertBefore(err, hint);
    if (hint) el.setAttribute('aria-describedby', hint.id);
  }
  for (const form of $$('form')) {
    const summary = $('.summary', form);
    const first = $('form', form.closest('.tab')) === form;
    // Each button's name says which form it acts on: a tab holds several forms.
    const what = form.dataset.name;
    summary.insertAdjacentHTML('beforebegin', first ? `<div class="load-fail" role="alert" hidden><p></p>
      <button type="button" class="retry">Read the settings again</button>
      <details><summary>Details for support</summary><pre></pre></details></div>` : '<div class="load-fail" hidden><p></p></div>');
    summary.insertAdjacentHTML('afterend', `<div class="conflict" role="alert" hidden><p></p>
      <button type="button" class="take" aria-label="Take the router’s values for the ${what}">Take the router’s values</button>
      <button type="button" class="anyway" aria-label="Save anyway: the ${what}">Save anyway</button></div>`);
    const submit = $('.actions button[type="submit"]', form);
    submit.setAttribute('aria-label', `Save ${what}`);
    submit.insertAdjacentHTML('afterend', `<button type="button" class="reset" aria-label="Reset ${what}">Reset</button>`);
    const msg = $('.message', form);
    msg.tabIndex = -1;
    msg.insertAdjacentHTML('afterend', '<details class="qa" hidden><summary>Details for support</summary><pre></pre></details>');
    $('.retry', form)?.addEventListener('click', () => loadAll());
    $('.take', form).addEventListener('click', () => takeTheirs(form));
    $('.anyway', form).addEventListener('click', () => saveAnyway(form));
    $('.reset', form).addEventListener('click', () => resetForm(form));
  }
}

// The pages load their address parser from web/node_modules/; without it no address can be
// checked, and the owner is told which file is missing and what installs it.
function checkLibraries() {
  if (window.ipaddr) return;
  const banner = $('#missing-library');
  banner.textContent = `The address checker ${IPADDR_FILE} is missing, so these pages cannot check any address and will not send one. Install it with “./scripts/install-web-deps.sh --pages” (npm ci in web/; ./scripts/run.sh runs it), then reload the page.`;
  banner.hidden = false;
}

function start() {
  decorate();
  checkLibraries();
  for (const form of $$('form')) {
    form.addEventListener('submit', onSubmit);
    const changed = (ev) => {
      updateWhen(form);
      updateDirty(form);
      // A text field's change comes as it is left: focusout below judges that one.
      const picked = ev.type === 'change' && (ev.target.tagName === 'SELECT' || ev.target.type === 'checkbox');
      recheck(form, picked ? ev.target : null);
    };
    form.addEventListener('input', changed);
    form.addEventListener('change', changed);
    // Leaving a field for one of the form's buttons shows no new error: it would move the
    // button away from under the pointer, and Save shows every error anyway.
    form.addEventListener('focusout', (ev) => {
      const to = ev.relatedTarget;
      recheck(form, to && to.tagName === 'BUTTON' && form.contains(to) ? null : ev.target);
    });
  }
  // On input, which comes before the form's own listeners read the flags back.
  $('#ra-mode').addEventListener('input', chooseRaMode);
  // Every change on the LAN tab may raise or settle a warning of the other forms there.
  $('#tab-lan').addEventListener('input', () => updateWarnings());
  $('#tab-lan').addEventListener('change', () => updateWarnings());
  $('#refresh').addEventListener('click', () => refreshValues());
  $('#release').addEventListener('click', release);
  $('#renew').addEventListener('click', renew);
  window.addEventListener('beforeunload', (ev) => {
    if ($$('form').some(isDirty)) {
      ev.preventDefault();
      ev.returnValue = '';
    }
  });
  window.addEventListener('hashchange', showTab);
  // Every open page stays current on whether the router holds uncommitted changes: a light
  // question on every tab (any answer says it), and at once when the page comes back to view.
  const lightPoll = async () => {
    const r = await api('getIPv6Status', undefined, POLL_TIMEOUT_MS);
    if (isReadout(r)) state.status = r.data;
    showUncommitted(r);
  };
  setInterval(() => {
    if (document.visibilityState !== 'visible') return;
    if (state.tab === 'status') refreshValues();
    else lightPoll();
  }, REFRESH_MS);
  window.addEventListener('focus', lightPoll);
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') lightPoll(); });
  showTab();
  loadAll();
}

start();
