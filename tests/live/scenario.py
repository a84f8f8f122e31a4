#!/usr/bin/env python3
"""The router for real: one scenario against an ISP end of real daemons and a LAN client.

The ISP end runs radvd (a /64 with RDNSS) and dhcp6s (an address, a delegated /56 and a DNS
server for the router's DUID); the router runs the development host with router/init.sh as its
init script; the LAN client sits behind br0. Saves go through the host's HTTP API as the pages
send them, and every check compares with what the kernel (ip -j, /proc/net) and the daemons
(rdisc6, the leases) say. A Transport says how a command reaches each end; the scenario is the
same for every transport. The ISP end, the host and the transport are the lab's
(scripts/lab/lab.py, which run.sh --lab runs without the checks).

  scenario.py namespaces --isp-ns NS --client-ns NS --work DIR --devhost P --module P
      run inside the router's network namespace (with private PID and mount namespaces and a
      private /var): the router's commands run here, the others through nsenter.
"""

import argparse
import ipaddress
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import forms  # noqa: E402  (the forms the pages send, checked against the export)
import tables  # noqa: E402  (the table oracles, shared with live_check.py)
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "scripts", "lab"))
# The lab's runtime: how a command reaches each end, the ISP end, the router's host.
from lab import (ISP_ADDR, ISP_DNS, ISP_LL, ISP_NA, ISP_PD, Http, NamespaceTransport,  # noqa: E402
                 addrs, globals_in, ip_json, isp_start, serve, settled, wait_until)

# The /64 of the delegated /56 that the router's DHCPv6 client puts on br0 (sla-id 0).
LAN_PD64 = "2001:db8:56::/64"
# The home network's stored address, and the router's address in the delegated /64: the
# stored interface identifier (::1) kept.
LAN_STORED = "2001:db8:1::1"
LAN_IN_PD = "2001:db8:56::1"
# The prefix the ISP's server delegates after it changed, and the router's address in it.
ISP_PD_NEW = "2001:db8:57::/56"
LAN_IN_PD_NEW = "2001:db8:57::1"


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, cond, text):
        print(("ok: " if cond else "FAIL: ") + text, flush=True)
        if not cond:
            self.failures.append(text)
        return cond


# busybox has ping6; iputils' ping takes -6.
PING = ["ping6"] if shutil.which("ping6") else ["ping", "-6"]


class AddressEvents:
    """The router's address changes as the kernel reports them (`ip -6 monitor address`), from
    its start to stop(): (deleted, device, (address, prefix length)) in the kernel's order."""
    # Added and deleted on lo to know the monitor has seen all up to that point.
    MARK = "2001:db8:ffff::1/128"
    LINE = re.compile(r"^(Deleted )?\d+: (\S+)\s+inet6 ([0-9a-f:]+)/(\d+)")

    def __init__(self, t):
        self.t = t
        self.path = os.path.join(t.work, "address-events.log")
        self.out = open(self.path, "wb")
        self.p = subprocess.Popen(t.argv("router", ["ip", "-6", "monitor", "address"]),
                                  stdout=self.out, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL)
        self.sync()

    def events(self):
        found = []
        for line in (self.t.read("", self.path) or "").splitlines():
            m = self.LINE.match(line)
            if m:
                found.append((bool(m.group(1)), m.group(2),
                              (ipaddress.IPv6Address(m.group(3)), int(m.group(4)))))
        return found

    def sync(self):
        mark = (ipaddress.IPv6Address(self.MARK.split("/")[0]), 128)

        def marks():
            return sum(1 for deleted, dev, k in self.events() if deleted and k == mark)
        before = marks()
        # Until the monitor shows one, it may not have subscribed yet: the mark is tried again.
        for _ in range(20):
            self.t.run("router", ["ip", "-6", "addr", "add", self.MARK, "dev", "lo", "nodad"])
            self.t.run("router", ["ip", "-6", "addr", "del", self.MARK, "dev", "lo"])
            if wait_until(1, lambda: marks() > before):
                return
        raise RuntimeError("ip -6 monitor address shows nothing: %s" % self.path)

    def stop(self):
        self.sync()
        self.p.terminate()
        self.p.wait()
        self.out.close()
        return self.events()


# The WAN page's form: every variable it sends, from the settings it read, with changes. The
# router advertisement variables are the rows of the module's export with the values of the
# host's first readout (the factory settings): pages_forms() fills RADVD_FIELDS and RADVD_NEW
# before the first step, and checks every form against the export.
RADVD_FIELDS = {}
WAN_DHCP = {
    "save": "Save", "wan_enable": "1", "OriginType": "0", "linkType": "0", "static_mtu": "1500",
    "dnsType": "1", "dhcpMode": "stateful", "enable_dhcpv6pd": "1",
    "enable_dhcpv6RapidCommit": "0", "enable_dnsv6": "0", "mldproxyEnabled": "OFF",
}
# The router advertisement save: every field radvd has, away from its default, and the home
# network's prefix delegated (prefix type 1): the stored prefix stays the fixed one, and the
# adverts carry the /64 of the delegated prefix in its place.
RADVD_CHANGES = dict(MaxRtrAdvInterval="60", MinRtrAdvInterval="20",
                     AdvManagedFlag="0", AdvOtherConfigFlag="1", AdvLinkMTU="1480",
                     AdvReachableTime="30000", AdvRetransTimer="1500", AdvCurHopLimit="61",
                     AdvDefaultLifetime="1200", AdvDefaultPreference="high", prefix_type="1",
                     AdvValidLifetime_0="7200", AdvPreferredLifetime_0="3600")
RADVD_NEW = {}
# The module's tables as the host exports them.
EXPORT = {}


def check_form(c, writer, form):
    """Whether the export bears out FORM, sent to WRITER (tests/live/forms.py)."""
    found = forms.problems(EXPORT, writer, form)
    return c.expect(not found, "the %s form names the module's rows and fits them%s"
                    % (writer, "" if not found else ": " + "; ".join(found)))


def pages_forms(c, devhost, http):
    """RADVD_FIELDS and RADVD_NEW from the export and the host's factory settings, and every
    form of the steps checked against the export; False when one is not borne out."""
    EXPORT.update(forms.export_of(devhost))
    RADVD_FIELDS.update(forms.readout_form(EXPORT, "setIPv6RadvdCfg", http.json("getIPv6Cfg")))
    RADVD_NEW.update(RADVD_FIELDS, **RADVD_CHANGES)
    return all([check_form(c, "setIPv6WanCfg", dict(WAN_DHCP, **RADVD_FIELDS)),
                check_form(c, "setIPv6RadvdCfg", RADVD_NEW),
                check_form(c, "setIPv6WanCfg", dict(WAN_DHCP, **RADVD_NEW))])


def pid_of(t, path, name):
    text = t.read("router", path)
    pid = (text or "").strip()
    if not pid.isdigit():
        return None
    comm = t.read("router", "/proc/%s/comm" % pid)
    stat = t.read("router", "/proc/%s/stat" % pid) or ""
    if (comm or "").strip() != name or stat.rsplit(")", 1)[-1].split()[:1] == ["Z"]:
        return None
    return pid


def rdisc6(t):
    """rdisc6's view of the router's next advert on the client's eth0: field -> values."""
    out = t.run("client", ["rdisc6", "-1", "-w", "3000", "eth0"], check=False)
    fields = {}
    for line in out.splitlines():
        m = re.match(r"^\s*([^:]+?)\s*:\s*(.*?)\s*$", line)
        if m:
            fields.setdefault(m.group(1), []).append(m.group(2))
    return fields, out


def first_value(fields, name):
    return (fields.get(name) or [""])[0]


def number(text):
    m = re.match(r"(\d+)", text)
    return int(m.group(1)) if m else None


def check_readouts(t, http, c, wan):
    """getIPv6Status and getIPv6StaInfo against the kernel's tables at this moment."""
    status = http.json("getIPv6Status")
    info = http.json("getIPv6StaInfo")
    snap = tables.Snapshot(t.read("router", "/proc/net/if_inet6"),
                           t.read("router", "/proc/net/ipv6_route"))
    for side, dev in (("wan", wan), ("lan", "br0")):
        kernel = addrs(t, "router", dev)
        for link_local in (False, True):
            key = "%s_addr6_%s" % (side, "ll" if link_local else "global")
            row = snap.first_address(dev, link_local)
            if row is None:
                c.expect(key not in status and key not in info,
                         "%s holds no %s address and neither reply has %s" % (dev, key, key))
                continue
            c.expect((row.addr, row.plen) in kernel,
                     "ip -6 addr agrees with the table on %s/%d of %s" % (row.addr, row.plen, dev))
            c.expect(status.get(key) == row.text and status.get(key + "_prefix") == row.plen,
                     "getIPv6Status %s is %s/%d (got %r/%r)" % (key, row.text, row.plen,
                                                              status.get(key),
                                                              status.get(key + "_prefix")))
            c.expect(info.get(key) == row.addr.exploded,
                     "getIPv6StaInfo %s is %s (got %r)" % (key, row.addr.exploded, info.get(key)))
    gw = snap.default_gateway(wan)

    def kernel_gateways():
        # One route, or one of several next hops (ip names those under "nexthops").
        routes = ip_json(t, "router", "-6", "route", "show", "default", "dev", wan)
        hops = [h for r in routes for h in [r] + r.get("nexthops", [])]
        return {ipaddress.IPv6Address(h["gateway"]) for h in hops if "gateway" in h}, routes

    if c.expect(gw is not None, "the route table holds a default route of %s via a link-local "
                "router" % wan):
        # ip reads the table a moment after the snapshot, while adverts refresh the route.
        agreed = wait_until(10, lambda: gw in kernel_gateways()[0])
        c.expect(bool(agreed), "ip -6 route agrees on the gateway %s%s" % (
            gw, "" if agreed else " (ip: %s)" % kernel_gateways()[1]))
        c.expect(status.get("gw_addr6") == tables.table_text(gw),
                 "getIPv6Status gw_addr6 is %s (got %r)" % (gw, status.get("gw_addr6")))
        c.expect(info.get("gw_addr6") == gw.exploded,
                 "getIPv6StaInfo gw_addr6 is %s (got %r)" % (gw, info.get("gw_addr6")))
    c.expect(info.get("ipv6_ConnStatus") == "connected", "getIPv6StaInfo: %s is connected (got %r)"
             % (wan, info.get("ipv6_ConnStatus")))
    return status, info


def scenario(t, http, c, timings):
    wan = "eth1"
    mac = ip_json(t, "router", "link", "show", "dev", wan)[0]["address"]
    isp_start(t, mac)
    router_ll = [k[0] for k in addrs(t, "router", wan) if k[0].is_link_local][0]
    # What an ISP's delegating router does when it hands out a prefix.
    t.run("isp", ["ip", "-6", "route", "replace", ISP_PD, "via", str(router_ll), "dev", "eth0"])

    print("== a DHCPv6 WAN save with prefix delegation", flush=True)
    saved_at = time.monotonic()
    reply = http.json("setIPv6WanCfg", dict(WAN_DHCP, **RADVD_FIELDS))
    c.expect(reply.get("wait") == "45", "the WAN save answers with 45 s (got %r)" % reply)
    lan_client = wait_until(60, lambda: [k for k, a in addrs(t, "client", "eth0").items()
                                         if not k[0].is_link_local and not a.get("tentative")])
    if lan_client:
        timings.append(("WAN save until the LAN client has a global address",
                        time.monotonic() - saved_at))
    c.expect(bool(lan_client), "the LAN client has a global address: %s"
             % ", ".join("%s/%d" % k for k in lan_client or []))
    na = wait_until(60, lambda: globals_in(t, "router", wan, ISP_NA + "/128"))
    c.expect(bool(na), "%s holds the address the ISP's server handed out, %s (ip: %s)"
             % (wan, ISP_NA, ", ".join("%s/%d" % k for k in na or [])))
    pd = wait_until(30, lambda: globals_in(t, "router", "br0", LAN_PD64))
    c.expect(bool(pd), "br0 holds an address of the delegated prefix %s (ip: %s)"
             % (LAN_PD64, ", ".join("%s/%d" % k for k in pd or [])))
    if pd:
        timings.append(("WAN save until the delegated prefix is on br0",
                        time.monotonic() - saved_at))
    gw = wait_until(30, lambda: [r for r in ip_json(t, "router", "-6", "route", "show",
                                                     "default", "dev", wan)
                                 if r.get("gateway") == ISP_LL])
    c.expect(bool(gw), "the kernel learnt the default route via the ISP's %s from its adverts: %s"
             % (ISP_LL, gw))
    resolver = wait_until(30, lambda: (t.read("router", "/var/dnsmasq_resolv.conf") or "")
                          .startswith("nameserver %s\n" % ISP_DNS) and
                          t.read("router", "/var/dnsmasq_resolv.conf"))
    c.expect(bool(resolver), "dhcp6c's script wrote the ISP's DNS server to the resolver file "
             "(%r)" % t.read("router", "/var/dnsmasq_resolv.conf"))
    pid = pid_of(t, "/var/run/dhcp6c.pid", "dhcp6c")
    c.expect(pid is not None, "dhcp6c runs by its pid file (pid %s)" % pid)
    wait_until(10, lambda: settled(t, "router", wan) and settled(t, "router", "br0"))
    status, _ = check_readouts(t, http, c, wan)
    c.expect(status.get("wan-dns-ipv6") == tables.table_text(ipaddress.IPv6Address(ISP_DNS)),
             "getIPv6Status wan-dns-ipv6 is the ISP's DNS server %s (got %r)"
             % (ISP_DNS, status.get("wan-dns-ipv6")))

    print("== a router advertisement save with the prefix type delegated, applied by the next "
          "WAN save: the home network follows the delegated prefix", flush=True)
    status_code, _ = http.call("setIPv6RadvdCfg", RADVD_NEW)
    c.expect(status_code == 204, "setIPv6RadvdCfg stores without a reply (HTTP %d)" % status_code)
    reply = http.json("setIPv6WanCfg", dict(WAN_DHCP, **RADVD_NEW))
    c.expect(reply.get("wait") == "45", "the WAN save answers with 45 s")
    fields, out = {}, ""

    def advert_new():
        nonlocal fields, out
        fields, out = rdisc6(t)
        # The delegated prefix may come a moment after the new settings: dhcp6c restarts on
        # them and its script has the home network follow once the prefix is back.
        return number(first_value(fields, "Hop limit")) == 61 and \
            first_value(fields, "Prefix") == LAN_PD64

    if not c.expect(bool(wait_until(20, advert_new)), "rdisc6 on the client sees the new advert"):
        print(out)
    want = [
        ("Hop limit", lambda v: number(v) == 61),
        ("Stateful address conf.", lambda v: v == "No"),
        ("Stateful other conf.", lambda v: v == "Yes"),
        ("Router preference", lambda v: v == "high"),
        ("Router lifetime", lambda v: number(v) == 1200),
        ("Reachable time", lambda v: number(v) == 30000),
        ("Retransmit time", lambda v: number(v) == 1500),
        ("MTU", lambda v: number(v) == 1480),
        ("Prefix", lambda v: v == LAN_PD64),
        ("Valid time", lambda v: number(v) == 7200),
        ("Pref. time", lambda v: number(v) == 3600),
        ("Recursive DNS server", lambda v: v == ISP_DNS),
        ("Source link-layer address", lambda v: v.lower() == (ip_json(
            t, "router", "link", "show", "dev", "br0")[0]["address"]).lower()),
    ]
    for name, ok in want:
        got = first_value(fields, name)
        c.expect(ok(got), "rdisc6: %s is as saved (got %r)" % (name, got))
    slaac = wait_until(20, lambda: [(k, a) for k, a in addrs(t, "client", "eth0").items()
                                    if k[0] in ipaddress.IPv6Network(LAN_PD64) and k[1] == 64])
    if c.expect(bool(slaac), "the client configured an address in the advertised %s" % LAN_PD64):
        (addr, plen), info = slaac[0]
        valid, preferred = info.get("valid_life_time"), info.get("preferred_life_time")
        c.expect(7200 - 60 < valid <= 7200 and 3600 - 60 < preferred <= 3600,
                 "%s/%d has the advertised lifetimes (valid %s, preferred %s)"
                 % (addr, plen, valid, preferred))

    lan_in_delegation(t, http, c)
    old_prefix = ipaddress.IPv6Network(RADVD_FIELDS["Prefix"])

    def deprecated():
        return [(k, a) for k, a in addrs(t, "client", "eth0").items()
                if k[0] in old_prefix and a.get("preferred_life_time") == 0]
    gone = wait_until(number(RADVD_NEW["MaxRtrAdvInterval"]) + 5, deprecated)
    c.expect(bool(gone), "the client's address in the old prefix %s is deprecated (preferred "
             "lifetime 0) within one advert interval: %s"
             % (old_prefix, [("%s/%d" % k, a.get("preferred_life_time"), a.get("valid_life_time"))
                             for k, a in addrs(t, "client", "eth0").items()
                             if k[0] in old_prefix]))

    print("== router advertisement settings radvd refuses: said in the log, the old radvd runs",
          flush=True)
    radvd_pid = pid_of(t, "/var/run/radvd.pid", "radvd")
    # Each refused by radvd: one when it runs on the interface (RFC 4861: MinRtrAdvInterval at
    # most 3/4 of MaxRtrAdvInterval), one already by its check of the file. The page checks
    # both; a request from elsewhere need not.
    for change, why in (({"MinRtrAdvInterval": "59"}, "MinRtrAdvInterval"),
                        ({"AdvValidLifetime_0": "600"}, "AdvValidLifeTime must be greater")):
        log_size = os.path.getsize(os.path.join(t.work, "devhost.log"))
        refused = dict(RADVD_NEW, AdvCurHopLimit="62", **change)
        reply = http.json("setIPv6WanCfg", dict(WAN_DHCP, **refused))
        c.expect(reply.get("wait") == "45", "the WAN save answers with 45 s")
        with open(os.path.join(t.work, "devhost.log"), errors="replace") as f:
            f.seek(log_size)
            new_log = f.read()
        c.expect("refused the router advertisement settings" in new_log and why in new_log,
                 "%s: the host's log says radvd refused the settings, and why (%r)" % (change, why))
        c.expect(radvd_pid is not None and pid_of(t, "/var/run/radvd.pid", "radvd") == radvd_pid,
                 "%s: the old radvd (pid %s) still runs" % (change, radvd_pid))
        fields, out = rdisc6(t)
        c.expect(number(first_value(fields, "Hop limit")) == 61,
                 "%s: its adverts keep the settings before (hop limit %r)"
                 % (change, first_value(fields, "Hop limit")))

    print("== a DHCPv6 server save: the client's DHCPv6 client gets an address of the pool, "
          "moved into the delegated prefix", flush=True)
    # Stored in the fixed prefix; the server hands out the same interface identifiers in the
    # delegated /64.
    pool = ("2001:db8:56::100", "2001:db8:56::1ff")
    form = {"lan_ip_%d" % k: g for k, g in enumerate("2001 db8 1 0 0 0 0 1".split())}
    form.update({"submit": "Save", "prefix_len_lan": "64", "enable_dhcpv6s": "1",
                 "dnsaddr": "2001:db8:1::1", "interfacenameds": "br0",
                 "addrPoolStart": "2001:db8:1::100", "addrPoolEnd": "2001:db8:1::1ff"})
    check_form(c, "setDhcpv6sCfg", form)
    reply = http.json("setDhcpv6sCfg", form)
    c.expect(reply.get("wait") == "30", "the server save answers with 30 s")
    c.expect(bool(wait_until(10, lambda: pid_of(t, "/var/run/dhcp6s.pid", "dhcp6s"))),
             "dhcp6s runs by its pid file")
    # Its script writes down the DNS servers the router's server handed it.
    client_script = os.path.join(t.work, "client-dhcp6c-script.sh")
    t.write("client", client_script, '#!/bin/sh\nprintf "%%s\\n" "$new_domain_name_servers" '
            '>"%s"\n' % os.path.join(t.work, "client-dns"))
    os.chmod(client_script, 0o755)
    t.write("client", os.path.join(t.work, "client-dhcp6c.conf"),
            "interface eth0 { send ia-na 1; request domain-name-servers; script \"%s\"; };\n"
            "id-assoc na 1 { };\n" % client_script)
    t.spawn("client", "client-dhcp6c", ["dhcp6c", "-f", "-D", "-c",
                                         os.path.join(t.work, "client-dhcp6c.conf"), "eth0"])
    low, high = (ipaddress.IPv6Address(a) for a in pool)
    leased = wait_until(30, lambda: [k for k in addrs(t, "client", "eth0")
                                     if low <= k[0] <= high])
    c.expect(bool(leased), "the client's dhcp6c got %s from the pool %s to %s"
             % (", ".join("%s/%d" % k for k in leased or []), low, high))
    dns = wait_until(10, lambda: (t.read("client", os.path.join(t.work, "client-dns")) or "")
                     .split())
    c.expect(dns == [LAN_IN_PD], "the server handed the client the DNS server %s, the stored "
             "one moved into the delegated prefix (the client's dhcp6c script got %s)"
             % (LAN_IN_PD, dns))
    c.expect(t.read("router", "/var/dhcp6s.conf") is not None and
             "2001:db8:1::100" in (t.read("router", "/var/dhcp6s.conf") or ""),
             "the module's /var/dhcp6s.conf keeps the stored pool (the server runs on its own "
             "copy)")

    keeps_its_word(t, http, c, RADVD_NEW, form, pool)

    print("== the LAN client reaches the ISP end through the router", flush=True)
    fwd = (t.read("router", "/proc/sys/net/ipv6/conf/all/forwarding") or "").strip()
    c.expect(fwd == "1", "the router forwards (net.ipv6.conf.all.forwarding %r)" % fwd)
    ping = subprocess.run(t.argv("client", PING + ["-c", "2", "-W", "3", ISP_ADDR]),
                          capture_output=True, text=True, timeout=30)
    c.expect(ping.returncode == 0, "ping from the client to %s: %s" % (
        ISP_ADDR, (ping.stdout.strip().splitlines() or [ping.stderr.strip()])[-1]))

    delegation_changes(t, c, timings)
    delegation_lengths(t, c, timings)

    print("== the release", flush=True)
    br0_before = set(addrs(t, "router", "br0"))
    dhcp6c_pid = pid_of(t, "/var/run/dhcp6c.pid", "dhcp6c")
    wan_before = [k for k in addrs(t, "router", wan) if not k[0].is_link_local]
    events = AddressEvents(t)
    reply = http.json("setIPv6WanCfgRelease", {})
    c.expect(reply.get("wait") == "0", "the release answers with 0 s")
    # An address an advert makes again is tentative at first, and the kernel reports it only
    # once its duplicate address detection is over: the look waits for that.
    wait_until(10, lambda: settled(t, "router", wan))
    left = [k for k in addrs(t, "router", wan) if not k[0].is_link_local]
    seen = [(deleted, k) for deleted, dev, k in events.stop() if dev == wan]
    deleted = {k for was_deleted, k in seen if was_deleted}
    c.expect(bool(wan_before) and set(wan_before) <= deleted,
             "the kernel reports every global address %s had deleted (had: %s)"
             % (wan, sorted("%s/%d" % k for k in wan_before)))
    # The ISP's adverts (every 3 to 10 s) make its prefix's address again, even between the
    # release and this look: one the kernel reports deleted and then added again is back, not
    # left behind.
    def came_back(k):
        last_deleted = max((i for i, e in enumerate(seen) if e == (True, k)), default=None)
        return last_deleted is not None and (False, k) in seen[last_deleted + 1:]

    back = [k for k in left if came_back(k)]
    c.expect(not set(left) - set(back), "no global address is left on %s (left: %s; made again "
             "by an advert after the release: %s)" % (wan, sorted(set(left) - set(back)), back))
    c.expect(bool(wait_until(10, lambda: pid_of(t, "/var/run/dhcp6c.pid", "dhcp6c") is None)),
             "dhcp6c (pid %s) is stopped" % dhcp6c_pid)
    # The release gives the delegated prefix back: the home network falls back to the stored
    # address.
    lan = (ipaddress.IPv6Address(LAN_STORED), 64)
    wait_until(10, lambda: lan in set(addrs(t, "router", "br0")))
    br0_after = set(addrs(t, "router", "br0"))
    c.expect(lan in br0_after and {k for k in br0_before if k[0].is_link_local} <= br0_after,
             "br0 holds the stored LAN address %s/%d and keeps its link-local one" % lan)
    delegation_given_back(t, c)
    gone = br0_before - br0_after
    print("   br0 before the release: %s; gone after it: %s" % (
        sorted("%s/%d" % k for k in br0_before), sorted("%s/%d" % k for k in gone) or "nothing"))

    print("== a stateless DHCPv6 WAN save: information only, no address from the server",
          flush=True)
    isp_log_size = len(t.log_text("isp-dhcp6s"))
    t.write("router", "/var/dnsmasq_resolv.conf", "")
    reply = http.json("setIPv6WanCfg", dict(WAN_DHCP, dhcpMode="stateless", enable_dhcpv6pd="0",
                                            **RADVD_NEW))
    c.expect(reply.get("wait") == "45", "the stateless WAN save answers with 45 s")
    asked = wait_until(30, lambda: "received information request" in
                       t.log_text("isp-dhcp6s")[isp_log_size:])
    c.expect(bool(asked), "the ISP's dhcp6s got an information request from the router")
    resolver = wait_until(20, lambda: t.read("router", "/var/dnsmasq_resolv.conf"))
    c.expect(resolver == "nameserver %s\n" % ISP_DNS,
             "the DNS server came with the information (%r)" % resolver)
    isp_new = t.log_text("isp-dhcp6s")[isp_log_size:]
    c.expect("received solicit" not in isp_new and
             not globals_in(t, "router", wan, ISP_NA + "/128"),
             "the router asked for no address and holds none from the server")
    c.expect(pid_of(t, "/var/run/dhcp6c.pid", "dhcp6c") is not None, "dhcp6c runs")

    print("== rapid commit: the ISP's server answers the router's solicit with its reply",
          flush=True)
    isp_log_size = len(t.log_text("isp-dhcp6s"))
    reply = http.json("setIPv6WanCfg", dict(WAN_DHCP, enable_dhcpv6RapidCommit="1",
                                            **RADVD_NEW))
    c.expect(reply.get("wait") == "45", "the rapid-commit WAN save answers with 45 s")
    na = wait_until(30, lambda: globals_in(t, "router", wan, ISP_NA + "/128"))
    c.expect(bool(na), "%s holds %s again" % (wan, ISP_NA))
    isp_new = t.log_text("isp-dhcp6s")[isp_log_size:]
    c.expect("received solicit" in isp_new and "transmit reply" in isp_new and
             "transmit advertise" not in isp_new,
             "the server's log shows a solicit answered by a reply, with no advertise between")

    print("== an ISP handing out five DNS servers: the LAN adverts carry three", flush=True)
    five = ["2001:db8:ff::5%d" % k for k in range(1, 6)]
    kill_in(t, "isp", "dhcp6s")
    isp_conf = os.path.join(t.work, "isp-dhcp6s.conf")
    t.write("isp", isp_conf, t.read("isp", isp_conf).replace(
        "domain-name-servers %s;" % ISP_DNS, "domain-name-servers %s;" % " ".join(five)))
    t.spawn("isp", "isp-dhcp6s-five", ["dhcp6s", "-f", "-D", "-c", isp_conf,
                                        "-P", "/var/run/dhcp6s.pid", "eth0"])
    time.sleep(1)
    http.json("setIPv6WanCfg", dict(WAN_DHCP, **RADVD_NEW))
    servers = []

    def three():
        nonlocal servers
        fields, _ = rdisc6(t)
        servers = fields.get("Recursive DNS server", [])
        return servers == five[:3]
    c.expect(bool(wait_until(40, three)), "the LAN client's advert names the first three of the "
             "ISP's five servers (rdisc6: %s; resolver file: %r)"
             % (servers, t.read("router", "/var/dnsmasq_resolv.conf")))

    print("== DNS set by hand while the ISP's server sends its own", flush=True)
    by_hand = dict(WAN_DHCP, dnsType="0", static_dns1="2001:db8:ff::54", static_dns2="",
                   **RADVD_NEW)
    reply = http.json("setIPv6WanCfg", by_hand)
    wait_until(30, lambda: globals_in(t, "router", wan, ISP_NA + "/128"))
    time.sleep(3)
    resolver = t.read("router", "/var/dnsmasq_resolv.conf")
    c.expect(resolver == "nameserver 2001:db8:ff::54\n",
             "the resolver file keeps the owner's server (%r)" % resolver)

    print("== fixed WAN settings", flush=True)
    fixed = dict(WAN_DHCP, OriginType="1", static_ipv6="2001:db8:ff::99/64", static_gw=ISP_LL,
                 dnsType="0", static_dns1="2001:db8:ff::54", static_dns2="")
    reply = http.json("setIPv6WanCfg", dict(fixed, **RADVD_NEW))
    c.expect(reply.get("wait") == "45", "the fixed WAN save answers with 45 s")
    static = wait_until(10, lambda: globals_in(t, "router", wan, "2001:db8:ff::99/128"))
    c.expect(any(k[1] == 64 for k in static or []), "%s holds the fixed address "
             "2001:db8:ff::99/64 (ip: %s)" % (wan, static))
    routes = ip_json(t, "router", "-6", "route", "show", "default", "dev", wan)
    c.expect(any(r.get("gateway") == ISP_LL and r.get("protocol") != "ra" for r in routes),
             "the kernel holds the fixed default route via %s (%s)" % (ISP_LL, routes))
    c.expect(pid_of(t, "/var/run/dhcp6c.pid", "dhcp6c") is None, "no dhcp6c runs")
    time.sleep(2)
    learnt = [k for k in globals_in(t, "router", wan, "::/0")
              if not k[0].is_link_local and
              k != (ipaddress.IPv6Address("2001:db8:ff::99"), 64)]
    c.expect(not learnt, "no address learnt before is left on %s (%s)" % (wan, learnt))
    resolver = t.read("router", "/var/dnsmasq_resolv.conf")
    c.expect(resolver == "nameserver 2001:db8:ff::54\n",
             "the resolver file holds the stored DNS server (%r)" % resolver)
    wait_until(10, lambda: settled(t, "router", wan))
    check_readouts(t, http, c, wan)

    print("== IPv6 on the WAN off: the fixed address and route are taken off", flush=True)
    reply = http.json("setIPv6WanCfg", dict(fixed, wan_enable="0", **RADVD_NEW))
    c.expect(reply.get("wait") == "45", "the WAN save answers with 45 s")
    left = wait_until(10, lambda: not globals_in(t, "router", wan, "2001:db8:ff::99/128"))
    c.expect(bool(left), "%s no longer holds 2001:db8:ff::99 (ip: %s)"
             % (wan, sorted("%s/%d" % k for k in addrs(t, "router", wan))))
    routes = ip_json(t, "router", "-6", "route", "show", "default", "dev", wan)
    c.expect(not any(r.get("gateway") == ISP_LL and r.get("protocol") != "ra" for r in routes),
             "the fixed default route is gone (%s)" % routes)
    c.expect(pid_of(t, "/var/run/radvd.pid", "radvd") is not None,
             "the LAN's radvd runs on")


def advertised(fields):
    """rdisc6's prefixes: prefix -> (valid, preferred) seconds."""
    return {p: (number(v), number(pr)) for p, v, pr in
            zip(fields.get("Prefix", []), fields.get("Valid time", []),
                fields.get("Pref. time", []))}


def lan_globals(t):
    """The global addresses of br0, as ip sees them."""
    return [k for k in globals_in(t, "router", "br0", "::/0") if not k[0].is_link_local]


def lan_in_delegation(t, http, c):
    """The router's own address on the home network is in the delegated /64, the stored
    interface identifier kept, and is the one the readouts name."""
    want = [(ipaddress.IPv6Address(LAN_IN_PD), 64)]
    on_br0 = wait_until(20, lambda: lan_globals(t) == want and
                        lan_globals(t))
    c.expect(bool(on_br0), "br0's one global address is %s/64, the delegated /64 with the stored "
             "interface identifier (ip: %s)" % (LAN_IN_PD, lan_globals(t)))
    status = http.json("getIPv6Status")
    c.expect(status.get("lan_addr6_global") == tables.table_text(ipaddress.IPv6Address(LAN_IN_PD))
             and status.get("lan_addr6_global_prefix") == 64,
             "getIPv6Status names the LAN address %s/64 (got %r/%r)"
             % (LAN_IN_PD, status.get("lan_addr6_global"), status.get("lan_addr6_global_prefix")))


def isp_delegates(t, name, prefix, pltime, vltime):
    """The ISP's dhcp6s started again (a new server, with a DUID of its own) delegating PREFIX
    with these lifetimes; None: as isp_start wrote it."""
    conf = os.path.join(t.work, "isp-dhcp6s.conf")
    if prefix is not None:
        text = t.read("isp", conf).replace("prefix %s 86400;" % ISP_PD,
                                           "prefix %s %d %d;" % (prefix, pltime, vltime))
        conf = os.path.join(t.work, name + ".conf")
        t.write("isp", conf, text)
    kill_in(t, "isp", "dhcp6s")
    t.spawn("isp", name, ["dhcp6s", "-f", "-D", "-c", conf, "-P", "/var/run/dhcp6s.pid", "eth0"])


def client_asks_again(t, c):
    """The router's dhcp6c ended outright: its supervisor starts it again, and it solicits."""
    pid = pid_of(t, "/var/run/dhcp6c.pid", "dhcp6c")
    if pid is not None:
        os.kill(int(pid), signal.SIGKILL)
    c.expect(bool(wait_until(10, lambda: pid_of(t, "/var/run/dhcp6c.pid", "dhcp6c")
                             not in (None, pid))), "the router's dhcp6c runs again")


def delegation_changes(t, c, timings):
    """The adverts' lifetimes are never longer than the delegation's; when the ISP delegates
    another prefix, the LAN follows and the old prefix goes out with preferred lifetime 0."""
    print("== the ISP's server delegates for 40 s at a time: the adverts' lifetimes are no "
          "longer", flush=True)
    isp_delegates(t, "isp-dhcp6s-short", ISP_PD, 20, 40)
    client_asks_again(t, c)
    prefixes = {}

    def cut():
        nonlocal prefixes
        prefixes = advertised(rdisc6(t)[0])
        v, p = prefixes.get(LAN_PD64, (None, None))
        return v is not None and v <= 40 and p <= 20
    c.expect(bool(wait_until(30, cut)), "rdisc6: %s advertised with lifetimes no longer than the "
             "delegation's 40 and 20 s (valid, preferred: %s)" % (LAN_PD64, prefixes))

    print("== the ISP delegates another prefix: the LAN follows, the old one is deprecated",
          flush=True)
    router_ll = [k[0] for k in addrs(t, "router", "eth1") if k[0].is_link_local][0]
    t.run("isp", ["ip", "-6", "route", "replace", ISP_PD_NEW, "via", str(router_ll), "dev",
                  "eth0"])
    new64 = ipaddress.IPv6Network(LAN_IN_PD_NEW + "/64", strict=False)
    changed = time.monotonic()
    # A new server knows nothing of the router's lease: the router's renewals go unanswered
    # until its prefix runs out, and it asks again.
    isp_delegates(t, "isp-dhcp6s-new", ISP_PD_NEW, 20, 40)
    want = [(ipaddress.IPv6Address(LAN_IN_PD_NEW), 64)]
    moved = wait_until(75, lambda: lan_globals(t) == want)
    if moved:
        timings.append(("the ISP's new prefix until the router's LAN address is in it",
                        time.monotonic() - changed))
    c.expect(bool(moved), "br0's one global address is %s/64 (ip: %s)"
             % (LAN_IN_PD_NEW, lan_globals(t)))

    left = None

    def followed():
        # The old prefix with preferred lifetime 0 for what is left of its last lease, and not
        # at all once that is over (the new server answers only after it ran out).
        nonlocal prefixes, left
        prefixes = advertised(rdisc6(t)[0])
        new = prefixes.get(str(new64), (None, None))
        renewed = lease_time(t, ISP_PD)
        left = None if renewed is None else 40 - (time.time() - renewed)
        old = prefixes.get(LAN_PD64)
        if left is None:
            old_ok = False
        elif left > 5:
            old_ok = old is not None and old[1] == 0 and old[0] <= left + 2
        else:
            old_ok = old is None or (old[1] == 0 and old[0] <= max(left, 0) + 2)
        return new[0] is not None and new[0] <= 40 and new[1] <= 20 and old_ok
    c.expect(bool(wait_until(15, followed)), "rdisc6: %s advertised within the delegation's "
             "lifetimes, the old %s with preferred lifetime 0 and no longer than the %s s left "
             "of its last lease (%s)" % (new64, LAN_PD64, None if left is None else int(left),
                                         prefixes))
    slaac = wait_until(15, lambda: [k for k, a in addrs(t, "client", "eth0").items()
                                    if k[0] in new64 and k[1] == 64 and not a.get("tentative")])
    c.expect(bool(slaac), "the LAN client has an address in %s (ip: %s)" % (new64, slaac))
    old = [(k, a.get("preferred_life_time")) for k, a in addrs(t, "client", "eth0").items()
           if k[0] in ipaddress.IPv6Network(LAN_PD64) and k[1] == 64]
    c.expect(all(p == 0 for _, p in old),
             "the client's address in the old %s is deprecated (preferred lifetime 0) or gone "
             "with its lease: %s" % (LAN_PD64, old))
    if slaac:
        ping = subprocess.run(t.argv("client", PING + ["-c", "2", "-W", "3", "-I",
                                                       str(slaac[0][0]), ISP_ADDR]),
                              capture_output=True, text=True, timeout=30)
        c.expect(ping.returncode == 0, "ping from the client's %s to the ISP's %s: %s" % (
            slaac[0][0], ISP_ADDR,
            (ping.stdout.strip().splitlines() or [ping.stderr.strip()])[-1]))

    isp_as_at_start(t, c)


def isp_as_at_start(t, c):
    """The ISP's server as isp_start wrote it: the router holds the first /56 again."""
    print("== the ISP's server as at the start: the router holds the first prefix again",
          flush=True)
    # Under its first name: the steps after this one read that log.
    isp_delegates(t, "isp-dhcp6s", None, 0, 0)
    client_asks_again(t, c)
    back = wait_until(30, lambda: lan_globals(t) ==
                      [(ipaddress.IPv6Address(LAN_IN_PD), 64)])
    c.expect(bool(back), "br0's one global address is %s/64 again (ip: %s)"
             % (LAN_IN_PD, lan_globals(t)))
    c.expect(bool(wait_until(15, lambda: advertised(rdisc6(t)[0]).get(LAN_PD64) == (7200, 3600))),
             "rdisc6: %s with the stored lifetimes again" % LAN_PD64)


# (the prefix the ISP delegates, the reason the home network does not take it or None: br0's
# /64 is its first, with the stored interface identifier)
DELEGATION_LENGTHS = [
    ("2001:db8:48::/48", None),
    ("2001:db8:60:10::/60", None),
    ("2001:db8:64:1::/64", None),
    ("2001:db8:4000::/40", "is shorter than a /48"),
]


def lan_report(t):
    """The last lan line of the router's report, as its init script logged it."""
    lines = [line for line in (t.read("router", "/var/log/router-init.log") or "").splitlines()
             if " report: lan " in line]
    return lines[-1].split(" report: lan ", 1)[1] if lines else ""


def delegation_lengths(t, c, timings):
    """The home network follows a delegation of any length from /48 to /64; a shorter one is
    refused with the reason, and the stored prefix serves."""
    router_ll = [k[0] for k in addrs(t, "router", "eth1") if k[0].is_link_local][0]
    killed = []
    for prefix, refused in DELEGATION_LENGTHS:
        net = ipaddress.IPv6Network(prefix)
        first64 = next(net.subnets(new_prefix=64)) if net.prefixlen <= 64 else net
        print("== the ISP delegates %s: %s" % (
            prefix, "refused, the stored prefix serves" if refused else
            "the LAN in %s" % first64), flush=True)
        t.run("isp", ["ip", "-6", "route", "replace", prefix, "via", str(router_ll), "dev",
                      "eth0"])
        log_size = len(t.read("router", "/var/log/dhcp6c.log") or "")
        init_log = len(t.read("router", "/var/log/router-init.log") or "")
        asked = time.monotonic()
        isp_delegates(t, "isp-dhcp6s-%d" % net.prefixlen, prefix, 3600, 7200)
        client_asks_again(t, c)
        if refused:
            want = [(ipaddress.IPv6Address(LAN_STORED), 64)]
            report = "the delegated prefix %s %s" % (prefix, refused)
        else:
            addr = first64[1]
            want = [(addr, 64)]
            report = "%s/64 on br0, in %s, the prefix delegated" % (addr, prefix)
        def creates():
            return (t.read("router", "/var/log/dhcp6c.log") or "")[log_size:].count(
                "update_prefix: create a prefix %s/" % net.network_address)

        # The refused one too after dhcp6c's second start (its file for this length): the
        # first, with the last length's sla-len, may put some of it on br0.
        held = wait_until(30, lambda: lan_globals(t) == want and report in lan_report(t) and
                          (not refused or creates() >= 2))
        if held:
            timings.append(("the ISP's /%d until the router's report names it" % net.prefixlen,
                            time.monotonic() - asked))
        c.expect(bool(held), "br0's one global address is %s/%d (ip: %s); the report's lan "
                 "line has \"%s\" (%s)" % (want[0][0], want[0][1], lan_globals(t), report,
                                            lan_report(t)))
        lines = (t.read("router", "/var/log/dhcp6c.log") or "")[log_size:].splitlines()
        print("   dhcp6c: %s" % "; ".join(line.split(": ", 1)[-1] for line in lines
                                          if "prefix" in line and "length" in line or
                                          "update_prefix" in line) or "-", flush=True)
        killed += refitted(t, init_log)
        if refused:
            continue
        fields = {}

        def shown():
            nonlocal fields
            fields = rdisc6(t)[0]
            return str(first64) in advertised(fields)
        c.expect(bool(wait_until(15, shown)), "rdisc6: %s advertised (%s)"
                 % (first64, advertised(fields)))
        slaac = wait_until(15, lambda: [k for k, a in addrs(t, "client", "eth0").items()
                                        if k[0] in first64 and k[1] == 64 and
                                        not a.get("tentative")])
        c.expect(bool(slaac), "the LAN client has an address in %s (ip: %s)" % (first64, slaac))
    c.expect(not killed, "every dhcp6c the new lengths stopped ended on SIGTERM (%s)" % killed)
    isp_as_at_start(t, c)


def refitted(t, init_log):
    """Once the WAN run a new length asked for has started dhcp6c again (the ISP's server, which
    answers the old client's release, stays the same meanwhile), the lines of the router's log
    since INIT_LOG that say a daemon needed SIGKILL: the client the run stops gives its prefix
    back and ends, its script not waiting for the run that stops it."""
    def lines():
        return (t.read("router", "/var/log/router-init.log") or "")[init_log:].splitlines()

    def done():
        asked = [k for k, line in enumerate(lines()) if "a WAN run writes its file" in line]
        return not asked or any("started dhcp6c on" in line for line in lines()[asked[0]:])
    wait_until(30, done)
    return [line for line in lines() if "SIGKILL" in line]


def lease_time(t, prefix):
    """When the router's dhcp6c last got PREFIX (its log's last create or update line), in
    seconds since the epoch; None when it never did."""
    stamp = None
    for line in (t.read("router", "/var/log/dhcp6c.log") or "").splitlines():
        m = re.match(r"(\w{3}/\d\d/\d{4} \d\d:\d\d:\d\d): update_prefix: (create|update) a "
                     r"prefix (\S+) ", line)
        if m and m.group(3) == prefix:
            stamp = m.group(1)
    return None if stamp is None else time.mktime(time.strptime(stamp, "%b/%d/%Y %H:%M:%S"))


def delegation_given_back(t, c):
    """After the release the delegated prefix is deprecated on the LAN."""
    prefixes = {}

    def deprecated():
        nonlocal prefixes
        prefixes = advertised(rdisc6(t)[0])
        return prefixes.get(LAN_PD64, (None, None))[1] == 0 and \
            RADVD_FIELDS["Prefix"] in prefixes
    c.expect(bool(wait_until(15, deprecated)), "rdisc6: the given-back %s with preferred "
             "lifetime 0, the stored %s advertised (%s)" % (LAN_PD64, RADVD_FIELDS["Prefix"],
                                                           prefixes))


def apply_report(headers):
    """The X-Devhost-Apply-Report header as service -> (state, reason)."""
    report = {}
    for entry in (headers.get("X-Devhost-Apply-Report") or "").split(", "):
        service, _, rest = entry.partition("=")
        state, _, reason = rest.partition(":")
        if service:
            report[service] = (state, urllib.parse.unquote(reason))
    return report


def radvd_processes(t):
    """Pids of every radvd on the router's network, from /proc: its privilege-separated child
    (a radvd whose parent is one) and the ISP's (another network namespace) left out."""
    own = os.readlink("/proc/self/ns/net")
    stats = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit() and (t.read("router", "/proc/%s/comm" % pid) or "").strip() == "radvd":
            fields = (t.read("router", "/proc/%s/stat" % pid) or "").rsplit(")", 1)[-1].split()
            try:
                same_net = os.readlink("/proc/%s/ns/net" % pid) == own
            except OSError:
                continue
            if fields[:1] != ["Z"] and same_net:
                stats[pid] = fields[1] if len(fields) > 1 else ""
    return sorted(pid for pid, parent in stats.items() if parent not in stats)


def kill_in(t, where, name):
    """Kills every NAME in the network namespace of WHERE, and waits a second for its sockets
    to go: busybox's unshare (the guest's) does not pass its own death on to its child."""
    net = os.stat("/run/netns/%s" % t.ns[where]).st_ino
    for pid in os.listdir("/proc"):
        try:
            if (pid.isdigit() and (t.read("", "/proc/%s/comm" % pid) or "").strip() == name
                    and os.stat("/proc/%s/ns/net" % pid).st_ino == net):
                os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass
    time.sleep(1)


def init_script(t, arg):
    """router/init.sh ARG run as the router's boot or the DHCPv6 client's script runs it."""
    env = dict(os.environ, DEVHOST=t.devhost, DEVHOST_STORE=t.store)
    return subprocess.Popen([os.path.join(SOURCE, "router", "init.sh"), arg], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def keeps_its_word(t, http, c, radvd, server_form, pool):
    """Refused settings leave the old daemons serving, a boot and a crash bring every service
    back, and runs at once do not cross."""
    wan_form = dict(WAN_DHCP, **radvd)
    hop = number(radvd["AdvCurHopLimit"])
    lease = [k for k in addrs(t, "client", "eth0") if k[1] == 128]

    print("== settings the router cannot serve: refused, the old daemons go on", flush=True)
    cases = [
        ("an advert MTU over the link's", "setIPv6WanCfg", dict(wan_form, AdvLinkMTU="9000"),
         "router-advertisements", "AdvLinkMTU 9000"),
        ("an advert interface the router lacks", "setIPv6WanCfg",
         dict(wan_form, RadvdInterFaceName="br1"), "router-advertisements", "br1 does not exist"),
        ("a server interface the router lacks", "setDhcpv6sCfg",
         dict(server_form, interfacenameds="lan9"), "dhcpv6-server", "lan9 does not exist"),
        ("a pool upside down", "setDhcpv6sCfg",
         dict(server_form, addrPoolStart=server_form["addrPoolEnd"],
              addrPoolEnd=server_form["addrPoolStart"]), "dhcpv6-server", "invalid address range"),
        ("a LAN prefix length of 1", "setDhcpv6sCfg", dict(server_form, prefix_len_lan="1"),
         "lan", "/1 is not /64"),
    ]
    for what, handler, form, service, why in cases:
        radvd_pid = pid_of(t, "/var/run/radvd.pid", "radvd")
        dhcp6s_pid = pid_of(t, "/var/run/dhcp6s.pid", "dhcp6s")
        status, _, headers = http.call_headers(handler, form)
        report = apply_report(headers)
        state, reason = report.get(service, ("", ""))
        c.expect(status == 200 and headers.get("X-Devhost-Init-Status") not in (None, "0"),
                 "%s: the save is answered, the init script's status is not 0 (%r)"
                 % (what, headers.get("X-Devhost-Init-Status")))
        c.expect(state == "refused" and why in reason,
                 "%s: the report says %s refused, with the reason (%r)" % (what, service, reason))
        c.expect(radvd_pid is not None and pid_of(t, "/var/run/radvd.pid", "radvd") == radvd_pid
                 and dhcp6s_pid is not None and
                 pid_of(t, "/var/run/dhcp6s.pid", "dhcp6s") == dhcp6s_pid,
                 "%s: the old radvd (%s) and dhcp6s (%s) run on" % (what, radvd_pid, dhcp6s_pid))
        fields, _ = rdisc6(t)
        c.expect(number(first_value(fields, "Hop limit")) == hop,
                 "%s: the LAN client still gets the adverts before" % what)
        # An address far from every prefix of the home and the WAN link.
        route = t.run("router", ["ip", "-6", "route", "get", "2001:4860::1"], check=False)
        c.expect(" dev br0 " not in route and " dev lo " not in route,
                 "%s: no LAN route takes the internet's traffic (%s)" % (what, route.strip()
                                                                         or "no route"))
    # The settings that work, back for the steps that follow.
    http.call_headers("setDhcpv6sCfg", server_form)
    _, _, headers = http.call_headers("setIPv6WanCfg", wan_form)
    c.expect(headers.get("X-Devhost-Init-Status") == "0",
             "the settings before apply again, status 0 (report: %s)" % apply_report(headers))

    print("== radvd and dhcp6s killed: started again", flush=True)
    for name in ("radvd", "dhcp6s"):
        pid = pid_of(t, "/var/run/%s.pid" % name, name)
        if not c.expect(pid is not None, "%s runs by its pid file" % name):
            continue
        os.kill(int(pid), signal.SIGKILL)
        killed = time.monotonic()
        back = wait_until(10, lambda: pid_of(t, "/var/run/%s.pid" % name, name) not in (None, pid))
        c.expect(bool(back), "%s is back within 10 s (pid %s, after %.1f s)"
                 % (name, pid_of(t, "/var/run/%s.pid" % name, name), time.monotonic() - killed))
    fields, _ = rdisc6(t)
    c.expect(number(first_value(fields, "Hop limit")) == hop, "the LAN client gets adverts again")
    _, _, headers = http.call_headers("setIPv6WanCfg", wan_form)
    reason = apply_report(headers).get("router-advertisements", ("", ""))[1]
    c.expect("started again" in reason, "the next report says radvd was started again (%r)"
             % reason)

    print("== a save and the DHCPv6 client's script at once, 20 times", flush=True)
    refusals = []
    for k in range(20):
        # Alternately a change, so that both runs replace the file. The save's run waits about
        # a second for its commit: the client's script starts around then, a little earlier or
        # later each round.
        form = dict(wan_form, AdvCurHopLimit=str(hop + k % 2))
        answer = {}
        save = threading.Thread(target=lambda: answer.update(
            headers=http.call_headers("setIPv6WanCfg", form)[2]))
        save.start()
        time.sleep(0.8 + 0.05 * (k % 10))
        script = init_script(t, "radvd")
        save.join(120)
        out, _ = script.communicate(timeout=120)
        headers = answer.get("headers") or {}
        for line in out.splitlines() + ["report: " + "%s %s: %s" % (s, st, r) for s, (st, r)
                                        in apply_report(headers).items()]:
            if "refused" in line or "failed" in line:
                refusals.append(line)
    pids = radvd_processes(t)
    c.expect(len(pids) == 1 and pid_of(t, "/var/run/radvd.pid", "radvd") == pids[0],
             "one radvd runs, the one in its pid file (radvd: %s, pid file: %s)"
             % (pids, pid_of(t, "/var/run/radvd.pid", "radvd")))
    c.expect(not refusals, "no run refused valid settings (%s)" % refusals[:3])
    http.call_headers("setIPv6WanCfg", wan_form)

    print("== a reboot: every stored service up without a save", flush=True)
    for name in ("radvd", "dhcp6s", "dhcp6c"):
        for path in ("/var/run/%s.supervise.pid" % name, "/var/run/%s.pid" % name):
            pid = (t.read("router", path) or "").strip()
            if pid.isdigit():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except OSError:
                    pass
    for entry in os.listdir("/var"):
        if entry not in ("log",):
            shutil.rmtree(os.path.join("/var", entry), ignore_errors=True)
            if os.path.exists(os.path.join("/var", entry)):
                os.remove(os.path.join("/var", entry))
    for dev in ("br0", "eth1"):
        t.run("router", ["ip", "-6", "addr", "flush", "dev", dev, "scope", "global"])
    boot = init_script(t, "all")
    out, _ = boot.communicate(timeout=120)
    booted_dhcp6s = pid_of(t, "/var/run/dhcp6s.pid", "dhcp6s")
    c.expect(boot.returncode == 0, "init.sh all at boot exits 0 (%d): %s" % (
        boot.returncode, [l for l in out.splitlines() if l.startswith("report:")]))
    # The new DHCPv6 client's first reply may run the home network's part again at once (the
    # delegation is back), which replaces the server: both run again within moments.
    c.expect(bool(wait_until(15, lambda: pid_of(t, "/var/run/dhcp6s.pid", "dhcp6s") is not None
                             and pid_of(t, "/var/run/radvd.pid", "radvd") is not None)),
             "dhcp6s and radvd run after the boot")
    fields, _ = rdisc6(t)
    c.expect(number(first_value(fields, "Hop limit")) == hop, "the LAN client gets adverts")
    # The delegated prefix comes with the first reply to the new DHCPv6 client, a moment after
    # the boot: the server moves into it (a new dhcp6s) before the client asks.
    if wait_until(30, lambda: globals_in(t, "router", "br0", LAN_PD64)):
        wait_until(10, lambda: pid_of(t, "/var/run/dhcp6s.pid", "dhcp6s") not in (None,
                                                                                    booted_dhcp6s))
    for k in lease:
        t.run("client", ["ip", "-6", "addr", "del", "%s/%d" % k, "dev", "eth0"], check=False)
    kill_in(t, "client", "dhcp6c")
    t.spawn("client", "client-dhcp6c-boot", ["dhcp6c", "-f", "-D", "-c",
                                              os.path.join(t.work, "client-dhcp6c.conf"), "eth0"])
    low, high = (ipaddress.IPv6Address(a) for a in pool)
    leased = wait_until(30, lambda: [k for k in addrs(t, "client", "eth0") if low <= k[0] <= high])
    c.expect(bool(leased), "the client gets a lease from the server the boot started (%s)"
             % leased)
    c.expect(bool(wait_until(60, lambda: globals_in(t, "router", "eth1", ISP_NA + "/128"))),
             "the WAN has the ISP's address again after the boot")



def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    p = sub.add_parser("namespaces")
    p.add_argument("--isp-ns", required=True)
    p.add_argument("--client-ns", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--devhost", required=True)
    p.add_argument("--module", required=True)
    args = parser.parse_args()
    t = NamespaceTransport(args.isp_ns, args.client_ns, args.work)
    t.devhost = args.devhost
    t.store = os.path.join(args.work, "store.json")
    c = Checks()
    timings = []
    host = None
    try:
        host, base = serve(args.devhost, args.module, args.work)
        if pages_forms(c, args.devhost, Http(base)):
            scenario(t, Http(base), c, timings)
    except (RuntimeError, OSError, ValueError, KeyError, IndexError,
            subprocess.SubprocessError) as e:
        c.expect(False, "%s: %s" % (type(e).__name__, e))
    finally:
        if host is not None:
            host.terminate()
            host.wait()
        t.stop_all()
    for name, seconds in timings:
        print("timing: %s: %.1f s" % (name, seconds))
    if c.failures:
        for name in ("devhost.log", "isp-dhcp6s.log", "isp-radvd.log"):
            print("--- %s (last lines)" % name)
            for line in t.log_text(name.rsplit(".", 1)[0]).splitlines()[-25:]:
                print("  | " + line)
        for path in ("/var/log/router-init.log", "/var/log/dhcp6c.log", "/var/log/radvd.log"):
            print("--- %s (last lines)" % path)
            for line in (t.read("router", path) or "").splitlines()[-25:]:
                print("  | " + line)
        print("scenario: %d FAILED" % len(c.failures))
        return 1
    print("scenario: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
