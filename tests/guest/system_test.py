#!/usr/bin/env python3
"""The booted MIPS system's test stage (scripts/test-mips-system.sh): the unit, dlopen and host
tests inside two guests that emulator/guest.py boots, then the module through the development
host on the guest's own kernel, reached through a forwarded loopback port, the live scenario in
namespaces of the guest's kernel, and the browser tests against the pages the guest serves.

  system_test.py GUEST [--time-limit SECONDS] [--web-tests DIR]

GUEST is the folder emulator/build-guest.sh made (vmlinuz, initramfs.gz); each guest's console
goes to GUEST/console-NAME.log.
"""

import argparse
import ipaddress
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "emulator"))
sys.path.insert(0, os.path.join(SOURCE, "scripts", "lab"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "live"))
from guest import Guest, TimeLimit, free_port  # noqa: E402  (the emulator: boot, console, port)
from lab import Http  # noqa: E402  (the lab's HTTP client)
import forms  # noqa: E402  (the forms the pages send, checked against the export)
import tables  # noqa: E402  (the table oracles)

SET_REPLY = {"wait": "%s", "reserv": "reserv", "result": 0}
# The guest's LAN after the save below, and the pool its DHCPv6 server must make.
LAN_ADDR = "2001:db8:88::1"
POOL = ("2001:db8:88::100", "2001:db8:88::1ff")


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, text):
        print(("ok: " if condition else "FAIL: ") + text, flush=True)
        if not condition:
            self.failures.append(text)
        return condition



def table_form(addr):
    return tables.table_text(addr)


def check_readouts(guest, http, checks):
    """getIPv6Status, getIPv6StaInfo and getIPv6Cfg against the tables the guest printed."""
    snap = tables.Snapshot("\n".join(guest.blocks["if_inet6"]),
                           "\n".join(guest.blocks["ipv6_route"]))
    macs = dict(line.split() for line in guest.blocks["macs"] if len(line.split()) == 2)
    status = http.json("getIPv6Status")
    info = http.json("getIPv6StaInfo")
    for side, dev in (("wan", "eth1"), ("lan", "br0")):
        for link_local in (False, True):
            key = "%s_addr6_%s" % (side, "ll" if link_local else "global")
            row = snap.first_address(dev, link_local)
            if not checks.expect(row is not None, "the guest's %s holds a %s address" % (dev, key)):
                continue
            checks.expect(status.get(key) == row.text and status.get(key + "_prefix") == row.plen,
                          "getIPv6Status %s is the guest's %s/%d (got %r/%r)" % (
                              key, row.text, row.plen, status.get(key),
                              status.get(key + "_prefix")))
            checks.expect(info.get(key) == row.addr.exploded,
                          "getIPv6StaInfo %s is %s (got %r)" % (key, row.addr.exploded,
                                                               info.get(key)))
    gateway = snap.default_gateway("eth1")
    checks.expect(gateway == ipaddress.IPv6Address("fe80::1"),
                  "the guest's route table has the default route via fe80::1 on eth1 (%s)"
                  % gateway)
    checks.expect(gateway is not None and status.get("gw_addr6") == table_form(gateway),
                  "getIPv6Status gw_addr6 is the guest's gateway (got %r)" % status.get("gw_addr6"))
    checks.expect(gateway is not None and info.get("gw_addr6") == gateway.exploded,
                  "getIPv6StaInfo gw_addr6 is the guest's gateway (got %r)" % info.get("gw_addr6"))
    checks.expect(info.get("ipv6_ConnStatus") == "connected",
                  "getIPv6StaInfo says the running eth1 is connected (got %r)"
                  % info.get("ipv6_ConnStatus"))
    checks.expect(status.get("wan-dns-ipv6") == table_form("2001:db8:1::53"),
                  "getIPv6Status wan-dns-ipv6 comes from the guest's resolver file (got %r)"
                  % status.get("wan-dns-ipv6"))
    mac = macs.get("eth1", "")
    cfg = http.json("getIPv6Cfg")
    checks.expect(cfg.get("DhcpDuid") == "00030001" + mac.replace(":", ""),
                  "getIPv6Cfg DhcpDuid is built from eth1's hardware address %s (got %r)"
                  % (mac, cfg.get("DhcpDuid")))
    return status


def set_reply(wait):
    return dict(SET_REPLY, wait=wait)


def live(guest, http, checks, timings):
    """The module through the host on the guest's own kernel, ifconfig, dhcp6s and dhcp6c."""
    def step(name, *args, timeout=60):
        rc, seconds = guest.command(name, *args, timeout=timeout)
        timings.append(("%s: %s" % (guest.name, name), seconds))
        return checks.expect(rc == 0, "%s: %s" % (guest.name, " ".join((name,) + args)))

    if not step("network", timeout=60) or not step("tables") or not step("serve"):
        return
    # The forwarded port answers once the guest's server runs.
    for _ in range(100):
        try:
            http.call("getIPv6Cfg")
            break
        except OSError:
            time.sleep(0.1)
    before = check_readouts(guest, http, checks)

    # With the router advertisement fields the WAN page sends beside its own (the factory
    # record, as the guest's host reads it), so that the init script starts radvd from it. The
    # export's copy for the pages: the guest's host is no program of this machine.
    export = forms.export_file(os.path.join(SOURCE, "web", "schema.json"))
    wan = dict(forms.readout_form(export, "setIPv6RadvdCfg", http.json("getIPv6Cfg")),
               save="Save", wan_enable="1", OriginType="1", linkType="0", static_mtu="1480")
    found = forms.problems(export, "setIPv6WanCfg", wan)
    if not checks.expect(not found, "the WAN form names the module's rows and fits them%s"
                         % ("" if not found else ": " + "; ".join(found))):
        return
    checks.expect(http.json("setIPv6WanCfg", wan) == set_reply("45"),
                  "a WAN save answers with 45 s")
    checks.expect(http.json("getIPv6Cfg").get("static_mtu") == 1480, "the WAN save is stored")
    groups = str(ipaddress.IPv6Address(LAN_ADDR).exploded).split(":")
    form = {"lan_ip_%d" % k: "%x" % int(g, 16) for k, g in enumerate(groups)}
    form.update({"submit": "Save", "prefix_len_lan": "64", "enable_dhcpv6s": "1",
                 "dnsaddr": "2001:db8:88::53", "interfacenameds": "br0",
                 "addrPoolStart": POOL[0], "addrPoolEnd": POOL[1]})
    checks.expect(http.json("setDhcpv6sCfg", form) == set_reply("30"),
                  "a setDhcpv6sCfg save answers with 30 s")
    step("dhcp6s", *POOL, timeout=60)
    want = ("#Dns\noption domain-name-servers 2001:db8:88::53;\n\n#Interface\ninterface br0 {\n"
            "\taddress-pool pool1 3600;\n};\n\n#Addrs Pool\npool pool1 {\n"
            "\trange %s to %s ;\n};\n\n" % POOL)
    got = "\n".join(guest.blocks.get("dhcp6s.conf", [])) + "\n"
    checks.expect(got == want, "the guest's /var/dhcp6s.conf holds the saved settings"
                  + ("" if got == want else " (got %r)" % got))
    after_save = http.json("getIPv6Status")
    checks.expect(after_save.get("lan_addr6_global") == table_form(LAN_ADDR),
                  "the save took the old LAN address off br0 and the init script put %s up "
                  "(getIPv6Status: %r)" % (LAN_ADDR, after_save.get("lan_addr6_global")))

    if step("before-release"):
        checks.expect(http.json("setIPv6WanCfgRelease", {}) == set_reply("0"),
                      "setIPv6WanCfgRelease answers with 0 s")
        step("after-release", timeout=60)
        released = http.json("getIPv6Status")
        checks.expect("wan_addr6_global" not in released,
                      "getIPv6Status shows no global WAN address after the release")
        checks.expect(released.get("wan_addr6_ll") == before.get("wan_addr6_ll"),
                      "getIPv6Status keeps the WAN link-local address")
        checks.expect(released.get("lan_addr6_global") == table_form(LAN_ADDR),
                      "getIPv6Status keeps br0's global address")
    step("fresh")
    # The namespace router's scenario, on the guest's kernel (its own namespaces in the guest).
    step("scenario", timeout=780)
    # PPPoE against pppoe-server, a wrong password, the 6to4 tunnel on and off (tests/guest/).
    step("wan-check", timeout=300)


def web_tests(folder, base, checks, deadline):
    """The browser tests against the pages served from the guest, where the suite can be
    pointed at a running host; otherwise said and skipped."""
    suite = os.path.join(folder, "lib.mjs")
    with open(suite, encoding="utf-8") as f:
        if "IPV6_WEB_BASE" not in f.read():
            print("skipped: the browser tests cannot be pointed at a running host (IPV6_WEB_BASE)")
            return None
    env = dict(os.environ, IPV6_WEB_BASE=base)
    env.pop("IPV6_WEB_STORE", None)
    env.pop("IPV6_WEB_ROOT", None)
    started = time.monotonic()
    try:
        rc = subprocess.run(["npm", "test"], cwd=folder, env=env,
                            timeout=max(1, deadline - time.monotonic())).returncode
    except subprocess.TimeoutExpired:
        raise TimeLimit()
    checks.expect(rc == 0, "the browser tests pass against the pages served from the guest")
    return time.monotonic() - started


# Two guests side by side, each on a CPU of this machine: "router" runs the compiled tests, the
# scenario on its kernel and serves the browser tests; "python" runs the host's Python suites,
# the longest part under emulation.
ROUTER_SUITES = ("unit", "dlopen", "host-unit")
PYTHON_SUITES = ("host-http", "host-hardening")


def run_test(args):
    folder = os.path.abspath(args.guest)
    started = time.monotonic()
    deadline = started + args.time_limit
    port = free_port()
    checks = Checks()
    timings = []
    boot = tests = None
    guests = []
    try:
        router = Guest(folder, "router", port, deadline)
        guests.append(router)
        python = Guest(folder, "python", free_port(), deadline)
        guests.append(python)
        for guest in guests:
            guest.wait_for("ready", 180)
        boot = time.monotonic() - started
        print("guests: booted in %.1f s" % boot, flush=True)
        tests_started = time.monotonic()
        for name in PYTHON_SUITES:
            python.send(name)
        for name in ROUTER_SUITES:
            rc, seconds = router.command(name, timeout=600)
            timings.append(("router: " + name, seconds))
            checks.expect(rc == 0, "router: the %s tests pass" % name)
        http = Http("http://127.0.0.1:%d" % port)
        live(router, http, checks, timings)
        if args.web_tests:
            web = web_tests(args.web_tests, http.base, checks, deadline)
            if web is not None:
                timings.append(("browser tests (this machine)", web))
        for name in PYTHON_SUITES:
            rc, seconds = python.done(name, timeout=600)
            timings.append(("python: " + name, seconds))
            checks.expect(rc == 0, "python: the %s tests pass" % name)
        tests = time.monotonic() - tests_started
        for guest in guests:
            result = guest.poweroff()
            checks.expect(result.startswith("result pass"), "%s: the guest's %s" % (guest.name, result))
    except TimeLimit:
        checks.expect(False, "the run stopped at its time limit of %d s" % args.time_limit)
    except (RuntimeError, OSError, ValueError, KeyError) as e:
        checks.expect(False, "%s: %s" % (type(e).__name__, e))
    finally:
        for guest in guests:
            guest.kill()
    whole = time.monotonic() - started
    if checks.failures:
        for guest in guests:
            print("--- the last lines of %s:" % guest.log.name)
            with open(guest.log.name, errors="replace") as f:
                for line in f.readlines()[-40:]:
                    print("  | " + line.rstrip("\n"))
            messages = guest.qemu_messages()
            if messages:
                print("--- qemu:\n" + messages)
    print("timings:")
    rows = ([("boot (qemu start to /init)", boot)] + timings
            + [("tests", tests), ("whole run", whole)])
    for name, seconds in rows:
        if seconds is not None:
            print("  %-32s %6.1f s" % (name, seconds))
    if checks.failures:
        print("the booted MIPS system: %d FAILED" % len(checks.failures))
        for text in checks.failures:
            print("  " + text)
        return 1
    print("the booted MIPS system: every check passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("guest")
    parser.add_argument("--time-limit", type=int, default=900)
    parser.add_argument("--web-tests", help="the folder of the browser tests (tests/web)")
    args = parser.parse_args()
    # Ctrl-C even where the shell started this with SIGINT ignored (a background job); a TERM
    # or HUP ends the run through the same paths that stop qemu.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(143))
    return run_test(args)


if __name__ == "__main__":
    sys.exit(main())
