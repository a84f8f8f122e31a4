'use strict';
// The IPv6 pages. Values come from the three readouts by their exact keys; forms send the
// writers' request variables by their exact names. Each form is filled from getIPv6Cfg, sends
// back every variable its writer reads (so a save the user did not touch stores what was
// there), is checked here before anything is sent, and after the router's wait is read back
// and compared with a model of what its writer stores from the request.

const NOT_AVAILABLE = 'not available';
const PASSWORD_MASK = '********';
const REQUEST_TIMEOUT_MS = 60000;
const REFRESH_MS = 5000;
const UNCOMMITTED_KEY = 'ipv6-pages-radvd-uncommitted';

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
};

const state = { status: null, sta: null, cfg: null, tab: null, snapshots: new Map() };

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
async function api(name, pairs) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), REQUEST_TIMEOUT_MS);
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
    return { status: res.status, data };
  } catch (e) {
    const detail = ctl.signal.aborted ? `no answer within ${REQUEST_TIMEOUT_MS / 1000} s` : e.message;
    return { status: 0, unreachable: true, detail };
  } finally {
    clearTimeout(timer);
  }
}

const isReadout = (r) => r.status === 200 && r.data && typeof r.data === 'object' && !r.data.error;

function describeError(r) {
  if (r.unreachable) return `the router cannot be reached (${r.detail})`;
  const d = r.data || {};
  const lines = Array.isArray(d.output) ? d.output.filter((l) => l.trim() !== '') : [];
  const base = d.error || (r.status ? `HTTP ${r.status}` : 'no answer');
  return lines.length ? `${base}: ${lines.join('; ')}` : base;
}

// --- Address texts -----------------------------------------------------------------------

const IPV4_OCTET = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)$/;

// Parses an IPv6 address as inet_pton does: at most one "::", at most eight groups of at most
// four hexadecimal digits, a dotted IPv4 tail only as the last 32 bits, no zone. ipaddr.js does
// the group arithmetic; the tail is turned into two groups first because ipaddr.js reads
// "::1.2.3.4" as an IPv4-mapped address. Returns { parts } or { error }.
function parseIPv6(text) {
  if (!window.ipaddr) return { error: 'the address checker did not load; reload the page' };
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

// Models of what each writer stores from a request, as the readout reports it. Each returns
// { KEY: { value, sent } }, sent being the request text the value comes from.
function modelRadvd(v, out) {
  const put = (key, value, name) => { out[key] = { value, sent: v(name) }; };
  put('enable_dhcpv6pd', conv.atoi(v('enable_dhcpv6pd')), 'enable_dhcpv6pd');
  put('Enabled', conv.atoi(v('wan_enable')), 'wan_enable');
  put('prefix_type', conv.atoi(v('prefix_type')), 'prefix_type');
  const enable = conv.low(conv.atoi(v('enable_radvd')), 8);
  put('enable_radvd', enable, 'enable_radvd');
  out.LanIPv6Type = { value: enable === 1 ? 'SLAAC' : 'DHCPv6', derived: true, sent: v('enable_radvd') };
  for (const n of ['RadvdInterFaceName', 'AdvDefaultPreference']) put(n, conv.cut(v(n), 32), n);
  for (const n of ['MaxRtrAdvInterval', 'MinRtrAdvInterval', 'MinDelayBetweenRAs', 'AdvLinkMTU']) {
    put(n, conv.low(conv.atoi(v(n)), 32), n);
  }
  for (const n of ['AdvReachableTime', 'AdvRetransTimer']) put(n, conv.strtoul(v(n)), n);
  for (const n of ['AdvManagedFlag', 'AdvOtherConfigFlag', 'AdvsourceLLAddress', 'UnicastOnly']) {
    put(n, conv.flag(v(n)), n);
  }
  put('AdvCurHopLimit', conv.low(conv.atoi(v('AdvCurHopLimit')), 8), 'AdvCurHopLimit');
  put('AdvDefaultLifetime', conv.low(conv.atoi(v('AdvDefaultLifetime')), 16), 'AdvDefaultLifetime');
  for (const k of [0, 1]) {
    for (const f of ['Enabled', 'AdvOnLinkFlag', 'AdvAutonomousFlag', 'AdvRouterAddr']) {
      put(`${f}_${k}`, conv.flag(v(`${f}_${k}`)), `${f}_${k}`);
    }
    for (const f of ['AdvValidLifetime', 'AdvPreferredLifetime']) {
      put(`${f}_${k}`, conv.strtoul(v(`${f}_${k}`)), `${f}_${k}`);
    }
    put(`if6to4_${k}`, conv.cut(v(`if6to4_${k}`), 32), `if6to4_${k}`);
    // One "Prefix" variable feeds both entries.
    put(`Prefix${k + 1}`, conv.cut(v('Prefix'), 64), 'Prefix');
  }
  return out;
}

const MODELS = {
  radvd: (v) => modelRadvd(v, {}),

  wan(v, before) {
    const out = {};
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
        put('pppoe_user', conv.cut(v('pppoeUser'), 64), 'pppoeUser');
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
      put('IPv6Address', conv.cut(v('static_ipv6'), 64), 'static_ipv6');
      put('IPv6Gateway', conv.cut(v('static_gw'), 64), 'static_gw');
      if (dnsAuto === 0) {
        put('IPv6DNS1', conv.cut(v('static_dns1'), 64), 'static_dns1');
        put('IPv6DNS2', conv.cut(v('static_dns2'), 64), 'static_dns2');
      }
      const dnsv6 = conv.atoi(v('enable_dnsv6'));
      put('enable_dnsv6', conv.low(dnsv6, 8), 'enable_dnsv6');
      if (dnsv6 !== 0) put('routername', conv.cut(v('routername'), 323), 'routername');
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
    put('enable_dhcpv6s', conv.low(enable, 8), 'enable_dhcpv6s');
    if (enable !== 0) {
      put('IPv6Dnsaddr', conv.cut(v('dnsaddr'), 48), 'dnsaddr');
      put('interfaceNameds', conv.cut(v('interfacenameds') === '' ? 'br0' : v('interfacenameds'), 35),
          'interfacenameds');
      put('StartIpv6Address', conv.cut(v('addrPoolStart'), 48), 'addrPoolStart');
      put('EndIpv6Address', conv.cut(v('addrPoolEnd'), 48), 'addrPoolEnd');
    }
    return out;
  },

  tunnel(v) {
    if (v('submit') !== 'Save') return {};
    return { tunnelEnable: { value: conv.low(conv.atoi(v('enable_tunnel6')), 8), sent: v('enable_tunnel6') } };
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
    cell.textContent = text;
    cell.dataset.raw = String(reply[key]);
  }
  // One list of the DNS servers in use, whichever readout names them, each once.
  const dns = [];
  for (const [src, key] of [['status', 'wan-dns-ipv6'], ['sta', 'wan-dns-ipv6'], ['sta', 'wan-dns2-ipv6']]) {
    if (!has(state[src], key) || String(state[src][key]) === '') continue;
    const s = shortAddress(state[src][key]);
    if (!dns.includes(s)) dns.push(s);
  }
  const dnsCell = $('#dns-in-use');
  const known = state.status || state.sta;
  dnsCell.textContent = dns.length ? dns.join(', ') : (known ? 'none' : NOT_AVAILABLE);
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

// Shows a block only while a control of its form holds one of the values it names.
function updateWhen(form) {
  for (const block of $$('[data-when]', form)) {
    const [name, ...values] = block.dataset.when.split(' ');
    const el = form.elements.namedItem(name);
    if (!el) continue;
    const v = el.type === 'checkbox' ? (el.checked ? 'on' : 'off') : el.value;
    block.hidden = !values.includes(v);
  }
}

function fillForm(form) {
  const cfg = state.cfg;
  if (!cfg) return;
  for (const el of controlsOf(form)) {
    const key = el.dataset.cfg;
    if (key && has(cfg, key)) fillControl(el, cfg[key]);
  }
  clearErrors(form);
  updateWhen(form);
  snapshot(form);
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

function formPairs(form) {
  const pairs = [];
  for (const el of controlsOf(form)) {
    if (el.id === 'lan-address') {
      const p = parseIPv6(el.value.trim());
      const parts = p.parts || [0, 0, 0, 0, 0, 0, 0, 0];
      parts.forEach((g, k) => pairs.push([`lan_ip_${k}`, g.toString(16).padStart(4, '0')]));
      continue;
    }
    if (el.name) pairs.push([el.name, sendValue(el)]);
  }
  return pairs;
}

// The request of a form: its gate, its own controls, and what its writer also reads that the
// form does not show, as the router holds it now.
function requestFor(form) {
  const pairs = formPairs(form);
  const cfg = state.cfg || {};
  const sent = new Set(pairs.map(([k]) => k));
  const carry = (name, key) => {
    if (!sent.has(name) && has(cfg, key)) pairs.push([name, String(cfg[key])]);
  };
  if (form.id === 'wan-form') for (const [name, key] of RA_VARS) carry(name, key);
  if (form.id === 'radvd-form') {
    carry('wan_enable', 'Enabled');
    carry('enable_dhcpv6pd', 'enable_dhcpv6pd');
  }
  // The writers compare the gate with their button's text letter for letter.
  if (form.dataset.gate) pairs.unshift([form.dataset.gate, 'Save']);
  return pairs;
}

// --- Checks before sending ---------------------------------------------------------------

const byteLength = (s) => new TextEncoder().encode(s).length;

function wholeNumber(v, min, max) {
  const range = `a whole number from ${min} to ${max} is needed`;
  if (!/^-?\d+$/.test(v) || v.replace(/^-?0*/, '').length > 12) return range;
  const n = Number(v);
  return n < min || n > max ? range : null;
}

function addrPrefix(v) {
  const m = /^([^/]*)\/(.*)$/.exec(v);
  const addr = parseIPv6(m ? m[1] : v);
  if (addr.error) return `not an IPv6 address: ${addr.error}`;
  if (m && !/^\d{1,3}$/.test(m[2]) || m && Number(m[2]) > 128) return 'the prefix length after “/” is 0 to 128';
  return null;
}

function numberOf(form, name) {
  const el = form.elements.namedItem(name);
  const v = el ? el.value.trim() : '';
  return /^\d{1,12}$/.test(v) ? Number(v) : null;
}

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
    case 'addrprefix':
      return v === '' ? null : addrPrefix(v);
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
  const add = (el, msg) => { if (!el.closest('[hidden]') && !bad(el.name || el.id)) problems.push({ el, msg }); };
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
    if (!el.dataset.check || el.closest('[hidden]')) continue;
    const msg = checkControl(el);
    if (msg) problems.push({ el, msg });
  }
  crossChecks(form, problems);
  // In the order of the page, so the summary reads as the form does.
  return problems.sort((a, b) => (a.el.compareDocumentPosition(b.el) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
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
  const ids = [msg ? err.id : '', $('.field-note', field)?.id || '', $('small', field)?.id || ''];
  const described = ids.filter(Boolean).join(' ');
  if (described) el.setAttribute('aria-describedby', described);
  else el.removeAttribute('aria-describedby');
  if (msg) el.setAttribute('aria-invalid', 'true');
  else el.removeAttribute('aria-invalid');
  el.classList.toggle('invalid', !!msg);
}

// Every problem at its field and, linked, in a summary at the top of the form.
function showErrors(form, problems, title) {
  clearErrors(form);
  for (const { el, msg } of problems) setFieldError(el, msg);
  const summary = $('.summary', form);
  const head = document.createElement('p');
  head.textContent = title;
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
  summary.replaceChildren(head, list);
  summary.hidden = false;
  summary.focus();
}

// --- Saving ------------------------------------------------------------------------------

function setMessage(form, text, kind) {
  const m = $('.message', form);
  if (m.textContent === text && m.classList.contains(kind)) return;
  m.textContent = text;
  m.className = `message ${kind}`;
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
// the state changes, not every second.
function countdown(form, seconds) {
  return new Promise((resolve) => {
    let left = seconds;
    const tick = () => {
      if (left <= 0) {
        resolve();
        return;
      }
      busy(form, `Applying: ${left} s left`);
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

function setUncommitted(on) {
  try {
    if (on) sessionStorage.setItem(UNCOMMITTED_KEY, '1');
    else sessionStorage.removeItem(UNCOMMITTED_KEY);
  } catch { /* storage off: the note still shows for this page */ }
  state.uncommitted = on;
  $('#radvd-form .uncommitted').hidden = !on;
}

async function readBack(form, expected, okText) {
  setMessage(form, 'Reading the settings back…', 'info');
  busy(form, 'Reading the settings back…');
  const r = await api('getIPv6Cfg');
  if (!isReadout(r)) {
    const why = r.unreachable ? 'the router could not be reached' : `the router answered ${describeError(r)}`;
    setMessage(form, `Not confirmed: after the wait ${why}, so whether the settings were stored is not known. Reload the page once the router answers.`, 'error');
    return;
  }
  state.cfg = r.data;
  renderValues();
  fillForm(form);
  refreshValues(false);
  const diffs = differences(expected, r.data);
  if (diffs.length) {
    setMessage(form, `Not stored as sent: ${diffs.join('; ')}.`, 'error');
  } else {
    setMessage(form, okText, 'ok');
  }
}

async function send(form, handler, pairs) {
  const before = state.cfg || {};
  const vars = new Map();
  for (const [k, val] of pairs) if (!vars.has(k)) vars.set(k, val);
  const v = (name, dflt = '') => (vars.has(name) ? vars.get(name) : dflt);
  const expected = MODELS[form.dataset.model](v, before);
  const nothingStored = expected.nothingStored === true;
  delete expected.nothingStored;

  clearErrors(form);
  lock(form, true);
  busy(form, 'Sending…');
  setMessage(form, 'Sending the settings…', 'info');
  try {
    const r = await api(handler, pairs);
    if (r.unreachable) {
      setMessage(form, `Not sent or not answered: the router could not be reached (${r.detail}). Nothing is known about what it stored.`, 'error');
      return;
    }
    if (r.status === 204) {
      setUncommitted(true);
      await readBack(form, expected, 'Stored, not yet committed: the router holds these settings in its working copy; the next save of the internet, address or tunnel settings commits them.');
      return;
    }
    if (r.status === 200 && r.data && r.data.wait !== undefined) {
      // The apply sequence commits the whole working copy, router advertisements included.
      setUncommitted(false);
      const wait = Math.max(0, parseInt(r.data.wait, 10) || 0);
      setMessage(form, `Sent. The router applies the settings; this takes about ${wait} s.`, 'info');
      await countdown(form, wait);
      if (nothingStored) {
        setMessage(form, 'IPv6 on the internet side is off: the router stored nothing of this form.', 'error');
        return;
      }
      await readBack(form, expected, 'Saved and applied.');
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
      setMessage(form, `The router refused the settings: ${describeError(r)}`, 'error');
      return;
    }
    setMessage(form, `Unexpected answer from the router (${describeError(r)}); nothing is known about what it stored.`, 'error');
  } finally {
    lock(form, false);
  }
}

function onSubmit(ev) {
  ev.preventDefault();
  const form = ev.target;
  if (form.getAttribute('aria-busy') === 'true') return;
  const problems = checkForm(form);
  if (problems.length) {
    const n = problems.length;
    showErrors(form, problems, `Not sent: ${n === 1 ? 'one entry needs' : `${n} entries need`} attention.`);
    setMessage(form, '', 'error');
    return;
  }
  send(form, form.dataset.handler, requestFor(form));
}

async function release() {
  const form = $('#wan-form');
  if (form.getAttribute('aria-busy') === 'true') return;
  if (!window.confirm('Release the internet addresses? The router takes its global IPv6 addresses off the internet side and stops the DHCPv6 client until the next save or restart.')) {
    return;
  }
  lock(form, true);
  busy(form, 'Releasing…');
  setMessage(form, 'Releasing the internet addresses…', 'info');
  try {
    const r = await api('setIPv6WanCfgRelease', []);
    if (r.unreachable) {
      setMessage(form, `Not released or not answered: the router could not be reached (${r.detail}).`, 'error');
      return;
    }
    if (!(r.status === 200 && r.data && r.data.wait !== undefined)) {
      setMessage(form, `The router refused the release: ${describeError(r)}`, 'error');
      return;
    }
    await countdown(form, Math.max(0, parseInt(r.data.wait, 10) || 0));
    const s = await api('getIPv6Status');
    if (!isReadout(s)) {
      setMessage(form, 'Not confirmed: after the release the router could not be reached.', 'error');
      return;
    }
    state.status = s.data;
    renderValues();
    if (has(s.data, 'wan_addr6_global')) {
      setMessage(form, `Not released: the router still reports the internet address ${shortAddress(s.data.wan_addr6_global)}.`, 'error');
    } else {
      setMessage(form, 'Released: the router holds no global internet address now; the DHCPv6 client is stopped.', 'ok');
    }
  } finally {
    lock(form, false);
  }
}

// --- Loading -----------------------------------------------------------------------------

async function readAll() {
  const names = [['status', 'getIPv6Status'], ['sta', 'getIPv6StaInfo'], ['cfg', 'getIPv6Cfg']];
  const results = await Promise.all(names.map(([, n]) => api(n)));
  const failed = [];
  names.forEach(([slot, n], i) => {
    const r = results[i];
    if (isReadout(r)) state[slot] = r.data;
    else {
      state[slot] = null;
      failed.push(`${n}: ${describeError(r)}`);
    }
  });
  const ls = $('#load-state');
  const text = failed.length ? `Could not read ${failed.join('; ')}` : '';
  if (ls.textContent !== text) ls.textContent = text;
  ls.classList.toggle('error', failed.length > 0);
  if (!failed.length) {
    $('#updated').textContent = `Updated at ${new Date().toLocaleTimeString()}.`;
  }
  renderValues();
  return failed.length === 0;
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

async function loadAll() {
  await readAll();
  for (const form of $$('form')) fillForm(form);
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

// Gives every field its ids, its error slot and its description.
function decorate() {
  const tpl = $('#entry-template');
  const box = $('#radvd-form .entries');
  for (const k of [0, 1]) {
    box.insertAdjacentHTML('beforeend', tpl.innerHTML.replaceAll('{k}', String(k)).replaceAll('{n}', String(k + 1)));
  }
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
}

function start() {
  decorate();
  for (const form of $$('form')) {
    form.addEventListener('submit', onSubmit);
    const changed = () => { updateWhen(form); updateDirty(form); };
    form.addEventListener('input', changed);
    form.addEventListener('change', changed);
  }
  try {
    state.uncommitted = sessionStorage.getItem(UNCOMMITTED_KEY) === '1';
  } catch { state.uncommitted = false; }
  $('#radvd-form .uncommitted').hidden = !state.uncommitted;
  $('#refresh').addEventListener('click', () => refreshValues());
  $('#release').addEventListener('click', release);
  window.addEventListener('beforeunload', (ev) => {
    if ($$('form').some(isDirty)) {
      ev.preventDefault();
      ev.returnValue = '';
    }
  });
  window.addEventListener('hashchange', showTab);
  setInterval(() => {
    if (document.visibilityState === 'visible' && state.tab === 'status') refreshValues();
  }, REFRESH_MS);
  showTab();
  loadAll();
}

start();
