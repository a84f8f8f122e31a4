#!/usr/bin/env python3
"""Checks for the live-system suite, run inside the router's namespaces.

Every expectation is taken from the kernel at the moment of the check: the tables the module
reads (/proc/net/if_inet6, /proc/net/ipv6_route) give the order and the exact text, and
`ip -j` gives an independent view that the tables must agree with. Each subcommand prints one
line per finding and exits nonzero when something is wrong.
"""

import ipaddress
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tables  # noqa: E402
from tables import is_link_local_text  # noqa: E402

failures = 0


def ok(text):
    print("ok: " + text)


def fail(text):
    global failures
    failures += 1
    print("FAIL: " + text)


def expect(cond, text):
    (ok if cond else fail)(text)
    return cond


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def ip_json(*args):
    out = subprocess.run(["ip", "-j", *args], check=True, capture_output=True, text=True).stdout
    return json.loads(out) if out.strip() else []


def ip_addrs(dev, netns=None):
    """The IPv6 addresses of |dev| as `ip` sees them: a set of (address, prefix length)."""
    args = ["-6", "addr", "show", "dev", dev]
    if netns:
        args = ["-n", netns] + args
    found = set()
    for link in ip_json(*args):
        for a in link.get("addr_info", []):
            if a.get("family") == "inet6":
                found.add((ipaddress.IPv6Address(a["local"]), int(a["prefixlen"])))
    return found


def snapshot():
    with open("/proc/net/if_inet6", encoding="ascii") as f:
        addresses = f.read()
    with open("/proc/net/ipv6_route", encoding="ascii") as f:
        routes = f.read()
    return tables.Snapshot(addresses, routes)


def first_row(dev, link_local):
    row = snapshot().first_address(dev, link_local)
    return None if row is None else {"text": row.text, "plen": row.plen, "dev": row.dev}


def default_gw_text(dev):
    gw = snapshot().default_gateway(dev)
    return None if gw is None else tables.table_text(gw)


def addr_of_text(text):
    return ipaddress.IPv6Address(bytes.fromhex(text))


def table_form(addr):
    return addr.exploded.replace(":", "")


def colon_form(addr):
    return addr.exploded


def check_addresses(reply, form, wan):
    """The four address searches: WAN global and link-local, LAN global and link-local."""
    for side, dev in (("wan", wan), ("lan", "br0")):
        kernel = ip_addrs(dev)
        for link_local in (False, True):
            key = "%s_addr6_%s" % (side, "ll" if link_local else "global")
            row = first_row(dev, link_local)
            if not expect(row is not None, "%s holds a %s address" % (dev, key)):
                continue
            addr = addr_of_text(row["text"])
            expect((addr, row["plen"]) in kernel,
                   "ip -6 addr agrees with the table on %s/%d of %s" % (addr, row["plen"], dev))
            expect(reply.get(key) == form(addr),
                   "%s is %r (got %r)" % (key, form(addr), reply.get(key)))
            expect(reply.get(key + "_prefix") == row["plen"],
                   "%s_prefix is %d (got %r)" % (key, row["plen"], reply.get(key + "_prefix")))


def check_gateway(reply, form, wan):
    text = default_gw_text(wan)
    routes = ip_json("-6", "route", "show", "default", "dev", wan)
    gateways = {ipaddress.IPv6Address(r["gateway"]) for r in routes if "gateway" in r}
    if not expect(text is not None, "the route table holds a default route of %s" % wan):
        return
    addr = addr_of_text(text)
    expect(addr in gateways, "ip -6 route agrees on the gateway %s" % addr)
    expect(reply.get("gw_addr6") == form(addr),
           "gw_addr6 is %r (got %r)" % (form(addr), reply.get("gw_addr6")))


def cmd_status(reply_path, dns_text):
    reply = load_json(reply_path)
    expect(reply.get("wanEnabled") == 1, "wanEnabled is 1")
    expect(reply.get("ipv6LinkType") == "IP link", "ipv6LinkType is IP link")
    check_gateway(reply, table_form, "eth1")
    check_addresses(reply, table_form, "eth1")
    expect(reply.get("wan-dns-ipv6") == dns_text,
           "wan-dns-ipv6 comes from the private resolver file (got %r)" % reply.get("wan-dns-ipv6"))


def cmd_stainfo(reply_path):
    reply = load_json(reply_path)
    expect(reply.get("wanEnabled") == 1, "wanEnabled is 1")
    expect(reply.get("ipv6_ConnStatus") == "connected",
           "ipv6_ConnStatus of the running eth1 is connected (got %r)"
           % reply.get("ipv6_ConnStatus"))
    check_gateway(reply, colon_form, "eth1")
    check_addresses(reply, colon_form, "eth1")


def cmd_cfg(reply_path):
    reply = load_json(reply_path)
    row = first_row("eth1", False)
    if expect(row is not None, "eth1 holds a global address"):
        addr = addr_of_text(row["text"])
        expect((addr, row["plen"]) in ip_addrs("eth1"), "ip -6 addr agrees on %s" % addr)
        expect(reply.get("wan_addr6_global") == row["text"],
               "wan_addr6_global is %r (got %r)" % (row["text"], reply.get("wan_addr6_global")))
    mac = ip_json("link", "show", "dev", "eth1")[0]["address"]
    duid = "00030001" + mac.replace(":", "")
    expect(reply.get("DhcpDuid") == duid,
           "DhcpDuid is built from eth1's hardware address %s (got %r)"
           % (mac, reply.get("DhcpDuid")))


def cmd_set_reply(reply_path, wait):
    reply = load_json(reply_path)
    expect(reply.get("wait") == wait, "the set reply's wait is %r (got %r)"
           % (wait, reply.get("wait")))


def store_items(store):
    # The host's store file: {"generation": N, "items": {"MIB_...": value, ...}}.
    return store["items"]


def cmd_prepare_store(store_path, lan_addr, lan_plen):
    store = load_json(store_path)
    store_items(store).update({
        "MIB_IPV6_WAN_ENABLE": 1,
        "MIB_OPERATION_MODE": 0,
        "MIB_IPV6_LINK_TYPE": 0,
        "MIB_IPV6_ORIGIN_TYPE": 0,
        "MIB_IPV6_DNS_AUTO": 1,
        "MIB_IPV6_LAN_ADDR": {"prefixLen": int(lan_plen),
                              "addr": ipaddress.IPv6Address(lan_addr).exploded},
    })
    with open(store_path, "w", encoding="utf-8") as f:
        json.dump(store, f, indent=2)
    print("store prepared: WAN enabled, IP link, LAN address %s/%s" % (lan_addr, lan_plen))


def cmd_has_addr(dev, addr, plen):
    want = (ipaddress.IPv6Address(addr), int(plen))
    return 0 if want in ip_addrs(dev) else 1


def cmd_saved(store_path, conf_path, lan_addr, lan_plen, dns, iface, start, end):
    """After the save: the server file, the stored items and the LAN address taken off br0."""
    with open(conf_path, "rb") as f:
        conf = f.read()
    want = ("#Dns\noption domain-name-servers %s;\n\n#Interface\ninterface %s {\n"
            "\taddress-pool pool1 3600;\n};\n\n#Addrs Pool\npool pool1 {\n"
            "\trange %s to %s ;\n};\n\n" % (dns, iface, start, end)).encode()
    expect(conf == want, "/var/dhcp6s.conf holds the thirteen lines of the saved settings"
           + ("" if conf == want else " (got %r)" % conf))
    store = store_items(load_json(store_path))
    lan = store.get("MIB_IPV6_LAN_ADDR", {})
    expect(lan.get("prefixLen") == int(lan_plen)
           and lan.get("addr") == ipaddress.IPv6Address(lan_addr).exploded,
           "the store holds the new LAN address %s/%s (got %r)" % (lan_addr, lan_plen, lan))
    cfg = store.get("MIB_IPV6_DHCP6S_CFG", {})
    got = (cfg.get("enabled"), cfg.get("dnsaddr"), cfg.get("interfaceName"),
           cfg.get("addrPoolStart"), cfg.get("addrPoolEnd"))
    expect(got == (1, dns, iface, start, end),
           "the store holds the new server settings (got %r)" % (got,))


def cmd_lease(netns, dev, start, end):
    """Exit 0 when |dev| in |netns| holds a global address inside the pool range."""
    low, high = ipaddress.IPv6Address(start), ipaddress.IPv6Address(end)
    for addr, plen in sorted(ip_addrs(dev, netns)):
        if low <= addr <= high:
            print("ok: the LAN client obtained %s/%d from the pool %s to %s" % (addr, plen, low, high))
            return 0
    return 1


def cmd_released(eth1_before, br0_before):
    """After the release: no global address on eth1, its link-local ones kept, br0 unchanged."""
    before = ip_addrs_from_file(eth1_before)
    after = ip_addrs("eth1")
    globals_before = {a for a in before if not is_link_local_text(table_form(a[0]))}
    expect(len(globals_before) >= 2, "eth1 held several global addresses before the release: %s"
           % sorted(str(a) for a, _ in globals_before))
    left = {a for a in after if not is_link_local_text(table_form(a[0]))}
    expect(not left, "every global address of eth1 is gone (left: %s)"
           % sorted(str(a) for a, _ in left))
    ll_before = before - globals_before
    expect(bool(ll_before) and ll_before <= after,
           "eth1 keeps its link-local address %s" % sorted(str(a) for a, _ in ll_before))
    br0_then = ip_addrs_from_file(br0_before)
    expect(br0_then == ip_addrs("br0"), "br0 is untouched: %s"
           % sorted("%s/%d" % a for a in br0_then))


def cmd_none_global(dev, added, what):
    """After a release of ADDED addresses: not one global address is left on DEV."""
    left = sorted(str(a) for a, _ in ip_addrs(dev) if not is_link_local_text(table_form(a)))
    expect(not left, "%s: all %s global addresses of %s are gone (%d left: %s)"
           % (what, added, dev, len(left), " ".join(left[:8]) + (" ..." if len(left) > 8 else "")))


def ip_addrs_from_file(path):
    found = set()
    for link in load_json(path):
        for a in link.get("addr_info", []):
            if a.get("family") == "inet6":
                found.add((ipaddress.IPv6Address(a["local"]), int(a["prefixlen"])))
    return found


COMMANDS = {
    "status": cmd_status,
    "stainfo": cmd_stainfo,
    "cfg": cmd_cfg,
    "set-reply": cmd_set_reply,
    "prepare-store": cmd_prepare_store,
    "has-addr": cmd_has_addr,
    "saved": cmd_saved,
    "lease": cmd_lease,
    "released": cmd_released,
    "none-global": cmd_none_global,
}


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        print("usage: live_check.py %s ..." % "|".join(COMMANDS), file=sys.stderr)
        return 2
    try:
        result = COMMANDS[sys.argv[1]](*sys.argv[2:])
    except (OSError, ValueError, KeyError, IndexError, TypeError,
            subprocess.CalledProcessError) as e:
        fail("%s: %s: %s" % (sys.argv[1], type(e).__name__, e))
        return 1
    if result is not None:
        return result
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
