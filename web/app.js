'use strict';
// The IPv6 pages. Values come from the three readouts by their exact keys; forms send the
// writers' request variables by their exact names. The router decides what it accepts: the
// checks here only catch typing slips before a request is sent.

const NOT_AVAILABLE = 'not available';

// The router advertisement variables of setIPv6RadvdCfg with the getIPv6Cfg key that holds each
// one's current value. setIPv6WanCfg runs the same writer on its own request, so a WAN save must
// carry all of them or it would reset the router advertisements.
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

const state = { status: null, sta: null, cfg: null, busy: false };

const $ = (sel, root = document) => root.querySelector(sel);
const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

// Spaces become %20, never '+', so any form decoder reads them back as blanks.
function encodeForm(pairs) {
  return pairs.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&');
}

async function api(name, pairs) {
  const init = pairs === undefined ? { method: 'GET' } : {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: encodeForm(pairs),
  };
  let res;
  try {
    res = await fetch(`/api/${name}`, init);
  } catch (e) {
    return { status: 0, data: { error: `the router cannot be reached (${e.message})` } };
  }
  const text = await res.text();
  let data = null;
  if (text) {
    try { data = JSON.parse(text); } catch (e) { data = { error: text.slice(0, 200) }; }
  }
  return { status: res.status, data };
}

// --- Address texts -----------------------------------------------------------------------

// The status readout gives addresses as the kernel table's 32 hexadecimal digits.
function groupsOfHex(hex) {
  const g = [];
  for (let i = 0; i < 32; i += 4) g.push(parseInt(hex.slice(i, i + 4), 16));
  return g;
}

// RFC 5952 text: lowercase, no leading zeros, the first longest run of two or more zero groups
// written as "::".
function compressGroups(g) {
  let best = -1, bestLen = 1;
  for (let i = 0; i < 8;) {
    if (g[i] !== 0) { i++; continue; }
    let j = i;
    while (j < 8 && g[j] === 0) j++;
    if (j - i > bestLen) { best = i; bestLen = j - i; }
    i = j;
  }
  const hex = g.map((x) => x.toString(16));
  if (best < 0) return hex.join(':');
  return `${hex.slice(0, best).join(':')}::${hex.slice(best + bestLen).join(':')}`;
}

function showAddress(text) {
  if (/^[0-9a-fA-F]{32}$/.test(text)) return compressGroups(groupsOfHex(text));
  return text;
}

// --- Showing values ----------------------------------------------------------------------

function formatValue(fmt, v) {
  if (fmt === 'switch') return Number(v) !== 0 ? 'Enabled' : 'Disabled';
  if (fmt === 'dnsmode') {
    return { 0: 'configured servers', 1: 'obtained automatically' }[v] ?? `mode ${v}`;
  }
  const text = String(v);
  if (text === '') return 'none';
  return fmt === 'hex' ? showAddress(text) : text;
}

function renderValues() {
  for (const cell of $$('[data-src][data-key]')) {
    const reply = state[cell.dataset.src];
    const key = cell.dataset.key;
    const present = reply && Object.prototype.hasOwnProperty.call(reply, key);
    cell.classList.toggle('absent', !present);
    if (!present) {
      cell.textContent = NOT_AVAILABLE;
      cell.removeAttribute('data-raw');
      continue;
    }
    let text = formatValue(cell.dataset.fmt, reply[key]);
    const pk = cell.dataset.prefix;
    if (pk && Object.prototype.hasOwnProperty.call(reply, pk)) text += `/${reply[pk]}`;
    cell.textContent = text;
    cell.dataset.raw = String(reply[key]);
  }
}

function setSelect(el, value) {
  const v = String(value);
  if (!Array.from(el.options).some((o) => o.value === v)) {
    el.add(new Option(v === '' ? '(empty)' : `${v} (as stored)`, v));
  }
  el.value = v;
}

function fillField(el, v) {
  const map = el.dataset.map;
  if (map === 'linktype') v = v === 'PPP link' ? '1' : '0';
  if (map === 'dhcpmode') v = Number(v) === 0 ? 'stateless' : 'stateful';
  if (el.type === 'checkbox') {
    el.checked = map === 'invert' ? Number(v) === 0 : Number(v) !== 0;
  } else if (el.tagName === 'SELECT') {
    setSelect(el, v);
  } else {
    el.value = String(v);
  }
}

function fillForms() {
  const cfg = state.cfg;
  if (!cfg) return;
  for (const el of $$('form [data-cfg]')) {
    const key = el.dataset.cfg;
    if (Object.prototype.hasOwnProperty.call(cfg, key)) fillField(el, cfg[key]);
  }
  // The LAN address comes as eight four-digit groups joined by colons.
  const groups = String(cfg.LanIPv6Address ?? '').split(':');
  for (let k = 0; k < 8; k++) {
    $(`[name="lan_ip_${k}"]`).value = groups.length === 8 ? groups[k] : '';
  }
  $('#lan-wan-off').hidden = Number(cfg.Enabled) !== 0;
  updateDependents();
  for (const form of $$('form')) checkRa(form);
}

// PPPoE fields matter only for origin type 0, the WAN MTU for 1 and 2; static DNS servers only
// when DNS is configured by hand: the writer reads nothing else.
function updateDependents() {
  const origin = $('[name="OriginType"]').value;
  for (const el of $$('.by-origin')) el.hidden = !el.dataset.origins.split(' ').includes(origin);
  const dns = $('[name="dnsType"]').value;
  for (const el of $$('.by-dns')) el.hidden = el.dataset.dns !== dns;
}

async function loadAll() {
  const names = [['status', 'getIPv6Status'], ['sta', 'getIPv6StaInfo'], ['cfg', 'getIPv6Cfg']];
  const results = await Promise.all(names.map(([, n]) => api(n)));
  const failed = [];
  names.forEach(([slot, n], i) => {
    const r = results[i];
    const ok = r.status === 200 && r.data && typeof r.data === 'object' && !r.data.error;
    state[slot] = ok ? r.data : null;
    if (!ok) failed.push(`${n}: ${describeError(r)}`);
  });
  const ls = $('#load-state');
  ls.textContent = failed.length ? `Could not read ${failed.join('; ')}` : '';
  ls.classList.toggle('error', failed.length > 0);
  renderValues();
  fillForms();
}

// --- Checks in the page ------------------------------------------------------------------

const ADDR_CHARS = /^[0-9a-fA-F:.]{2,45}$/;
const CHECKS = {
  uint: (v) => /^\d{1,10}$/.test(v) || 'a whole number is needed',
  int: (v) => /^-?\d{1,10}$/.test(v) || 'a whole number is needed',
  hexgroup: (v) => /^[0-9a-fA-F]{0,4}$/.test(v) || 'up to four hexadecimal digits',
  prefixlen: (v) => (/^\d{1,3}$/.test(v) && Number(v) <= 128) || 'a prefix length from 0 to 128',
  addr: (v) => v === '' || (ADDR_CHARS.test(v) && v.includes(':')) ||
    'not an IPv6 address (digits, a to f, ":" and "." only)',
  addrprefix: (v) => v === '' || /^[0-9a-fA-F:.]{2,45}(\/\d{1,3})?$/.test(v) ||
    'not an IPv6 address or prefix (digits, a to f, ":", "." and "/" only)',
  addrlist: (v) => v === '' || v.split(' ').every((a) => ADDR_CHARS.test(a) && a.includes(':')) ||
    'IPv6 addresses separated by single blanks are needed',
  ifname: (v) => /^[A-Za-z0-9_.-]{0,15}$/.test(v) || 'up to 15 letters, digits, "_", "." or "-"',
};

function fieldLabel(el) {
  const label = el.closest('label');
  if (label) return label.firstChild.textContent.trim() || el.name;
  return el.getAttribute('aria-label') ? `${el.name} (${el.getAttribute('aria-label')})` : el.name;
}

function clearMarks(form) {
  for (const el of $$('.invalid', form)) {
    el.classList.remove('invalid');
    el.removeAttribute('aria-invalid');
  }
}

function markField(form, el) {
  el.classList.add('invalid');
  el.setAttribute('aria-invalid', 'true');
  el.focus();
}

function checkForm(form) {
  for (const el of $$('[data-check]', form)) {
    if (el.closest('[hidden]')) continue;
    const verdict = CHECKS[el.dataset.check](el.value.trim());
    if (verdict !== true) {
      markField(form, el);
      return `${fieldLabel(el)}: ${verdict}.`;
    }
  }
  return null;
}

// Router advertisement bounds from RFC 4861 (and RFC 8200 for the MTU). They warn and never
// block: the router stores what it is given.
function checkRa(form) {
  const ra = {};
  for (const el of $$('[data-ra]', form)) ra[el.dataset.ra] = el;
  if (!ra.max) return;
  const n = (el) => Number(el.value);
  const max = n(ra.max);
  const rules = [
    [ra.max, max >= 4 && max <= 1800, 'outside 4 to 1800 s'],
    [ra.min, n(ra.min) >= 3 && n(ra.min) <= 0.75 * max, `outside 3 to ${0.75 * max} s (0.75 × maximum)`],
    [ra.mindelay, n(ra.mindelay) >= 3, 'below 3 s'],
    [ra.mtu, n(ra.mtu) === 0 || (n(ra.mtu) >= 1280 && n(ra.mtu) <= 65535), 'neither 0 nor 1280 to 65535'],
    [ra.reachable, n(ra.reachable) <= 3600000, 'above 3600000 ms'],
    [ra.hoplimit, n(ra.hoplimit) <= 255, 'above 255'],
    [ra.deflife, n(ra.deflife) === 0 || (n(ra.deflife) >= max && n(ra.deflife) <= 9000),
     `neither 0 nor ${max} to 9000 s`],
    [ra.valid0, n(ra.valid0) >= n(ra.pref0), 'below the preferred lifetime'],
    [ra.valid1, n(ra.valid1) >= n(ra.pref1), 'below the preferred lifetime'],
  ];
  for (const [el, ok, why] of rules) {
    const cell = el.closest('label') || el.parentElement;
    let w = $('.warning', cell);
    if (ok || el.value.trim() === '') {
      if (w) w.remove();
      continue;
    }
    if (!w) {
      w = document.createElement('span');
      w.className = 'warning';
      cell.appendChild(w);
    }
    w.textContent = `Outside the RFC 4861 bounds: ${why}.`;
  }
}

// --- Saving ------------------------------------------------------------------------------

function formPairs(form) {
  const pairs = [];
  for (const el of form.elements) {
    if (!el.name || el.tagName === 'BUTTON') continue;
    if (el.type === 'checkbox') {
      pairs.push([el.name, el.checked ? (el.dataset.on ?? '1') : (el.dataset.off ?? '0')]);
    } else {
      pairs.push([el.name, el.value.trim()]);
    }
  }
  return pairs;
}

function requestFor(form) {
  const pairs = formPairs(form);
  if (form.id === 'wan-form' && state.cfg) {
    const sent = new Set(pairs.map(([k]) => k));
    for (const [name, key] of RA_VARS) {
      if (!sent.has(name) && Object.prototype.hasOwnProperty.call(state.cfg, key)) {
        pairs.push([name, String(state.cfg[key])]);
      }
    }
  }
  // The gate: the writers compare this variable with their button's text letter for letter.
  if (form.dataset.gate) pairs.unshift([form.dataset.gate, 'Save']);
  return pairs;
}

function describeError(r) {
  const d = r.data || {};
  const lines = Array.isArray(d.output) ? d.output.filter((l) => l.trim() !== '') : [];
  const base = d.error || (r.status ? `HTTP ${r.status}` : 'no answer');
  return lines.length ? `${base}: ${lines.join('; ')}` : base;
}

function setMessage(form, text, kind) {
  const m = $('.message', form);
  m.textContent = text;
  m.className = `message ${kind}`;
}

function setBusy(busy) {
  state.busy = busy;
  for (const b of $$('form button')) b.disabled = busy;
}

function countdown(form, seconds, done) {
  let left = seconds;
  const tick = () => {
    if (left <= 0) {
      setMessage(form, 'Reloading the settings…', 'info');
      done();
      return;
    }
    setMessage(form, `Saved. The router applies the settings: ${left} s left.`, 'info');
    left -= 1;
    setTimeout(tick, 1000);
  };
  tick();
}

async function afterWait(form, seconds, doneText) {
  await new Promise((resolve) => countdown(form, seconds, resolve));
  await loadAll();
  setMessage(form, doneText, 'ok');
  setBusy(false);
}

async function send(form, handler, pairs) {
  clearMarks(form);
  setBusy(true);
  setMessage(form, 'Sending…', 'info');
  const r = await api(handler, pairs);
  if (r.status === 204) {
    await loadAll();
    setMessage(form, 'Stored in the working settings; the next WAN, LAN or tunnel save commits them.', 'ok');
    setBusy(false);
    return;
  }
  if (r.status === 200 && r.data && r.data.wait !== undefined) {
    const wait = Math.max(0, parseInt(r.data.wait, 10) || 0);
    await afterWait(form, wait, 'Saved and applied.');
    return;
  }
  // The module names a refused variable in a line "invalid NAME": point at that field.
  let text = `The router refused the settings: ${describeError(r)}`;
  const out = (r.data && Array.isArray(r.data.output)) ? r.data.output : [];
  for (const line of out) {
    const m = /^invalid (\S+)/.exec(line.trim());
    const el = m && form.elements.namedItem(m[1]);
    if (el && el.name) {
      markField(form, el);
      text += ` (check ${fieldLabel(el)})`;
      break;
    }
  }
  setMessage(form, text, 'error');
  setBusy(false);
}

function onSubmit(ev) {
  ev.preventDefault();
  const form = ev.target;
  if (state.busy) return;
  clearMarks(form);
  const problem = checkForm(form);
  if (problem) {
    setMessage(form, `Not sent. ${problem}`, 'error');
    return;
  }
  send(form, form.dataset.handler, requestFor(form));
}

function showTab() {
  const name = (location.hash || '#status').slice(1);
  const tab = $(`#tab-${name}`) ? name : 'status';
  for (const s of $$('.tab')) s.hidden = s.id !== `tab-${tab}`;
  for (const a of $$('nav a')) a.classList.toggle('current', a.dataset.tab === tab);
}

function start() {
  for (const form of $$('form')) {
    form.addEventListener('submit', onSubmit);
    form.addEventListener('input', () => checkRa(form));
  }
  $('[name="OriginType"]').addEventListener('change', updateDependents);
  $('[name="dnsType"]').addEventListener('change', updateDependents);
  $('#refresh').addEventListener('click', loadAll);
  $('#release').addEventListener('click', () => {
    if (!state.busy) send($('#wan-form'), 'setIPv6WanCfgRelease', []);
  });
  window.addEventListener('hashchange', showTab);
  showTab();
  loadAll();
}

start();
