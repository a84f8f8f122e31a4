#!/usr/bin/env python3
"""The lab's runtime: the ISP end of real daemons, the router's development host and the way a
command reaches each end of the small network that scripts/lab/lib.sh builds (run.sh --lab and
the live scenario, which imports what it drives the router with from here).

  lab.py --isp-ns NS --client-ns NS --work DIR --devhost P --module P --listen ADDR:PORT
      run inside the router's network namespace (with private PID and mount namespaces and a
      private /var): the ISP end and the router's host, its services started as at boot,
      until a signal ends it.
"""

import argparse
import ipaddress
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import launcher  # noqa: E402  (the one launcher of the host)

SOURCE = os.path.dirname(os.path.dirname(HERE))


# The ISP's side of the WAN link and what its servers hand out.
ISP_LL = "fe80::1"
ISP_ADDR = "2001:db8:ff::1"
ISP_PREFIX = "2001:db8:ff::/64"
ISP_DNS = "2001:db8:ff::53"
ISP_NA = "2001:db8:ff::100"
ISP_PD = "2001:db8:56::/56"


def wait_until(seconds, predicate):
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(0.2)


# util-linux's unshare passes its death on to the daemon; busybox's (the booted guest's) has
# no such option, and there the router's PID namespace ends the daemons with the scenario.
def _unshare_help():
    r = subprocess.run(["unshare", "--help"], capture_output=True, text=True)
    return r.stdout + r.stderr


KILL_CHILD = ["--kill-child"] if "--kill-child" in _unshare_help() else []


class NamespaceTransport:
    """The router is this process's namespaces; the ISP and the client are named namespaces,
    each daemon there with a private /var of its own (DUIDs, pid files)."""

    def __init__(self, isp_ns, client_ns, work):
        self.ns = {"isp": isp_ns, "client": client_ns}
        self.work = work
        self.spawned = []

    def argv(self, where, argv):
        # By their paths: busybox's nsenter and unshare (the booted guest's) run a program named
        # like one of busybox's applets as that applet, its ip instead of iproute2's.
        argv = [shutil.which(argv[0]) or argv[0]] + argv[1:]
        if where == "router":
            return argv
        return [shutil.which("nsenter"), "--net=/run/netns/%s" % self.ns[where]] + argv

    def run(self, where, argv, check=True):
        r = subprocess.run(self.argv(where, argv), capture_output=True, text=True, timeout=60)
        if check and r.returncode != 0:
            raise RuntimeError("%s: %s: %s" % (where, " ".join(argv), r.stderr.strip()))
        return r.stdout

    def write(self, where, path, text):
        # The ends share this machine's file system outside /var.
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, where, path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return None

    def spawn(self, where, name, argv):
        """A daemon in the foreground, its output in WORK/NAME.log."""
        log = open(os.path.join(self.work, name + ".log"), "wb")
        wrapped = ["unshare"] + KILL_CHILD + ["-p", "-f", "-m", shutil.which("sh"), "-c",
                   'mount -t tmpfs ipv6-live-var /var && mkdir -p /var/lib/dhcpv6 /var/run && '
                   'exec "$@"', "sh", shutil.which(argv[0]) or argv[0]] + argv[1:]
        p = subprocess.Popen(self.argv(where, wrapped), stdout=log, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL)
        self.spawned.append(p)
        return p

    def log_text(self, name):
        return self.read("", os.path.join(self.work, name + ".log")) or ""

    def stop_all(self):
        for p in self.spawned:
            if p.poll() is None:
                p.kill()  # unshare passes its death on to the daemon (--kill-child)
                p.wait()


class Http:
    def __init__(self, base):
        self.base = base

    def call(self, name, form=None):
        data = urllib.parse.urlencode(form).encode() if form is not None else None
        req = urllib.request.Request(self.base + "/api/" + name, data=data)
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def call_headers(self, name, form=None):
        """(status, body, headers) of a call."""
        data = urllib.parse.urlencode(form).encode() if form is not None else None
        req = urllib.request.Request(self.base + "/api/" + name, data=data)
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                return r.status, r.read().decode(), r.headers
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode(), e.headers

    def json(self, name, form=None):
        status, text = self.call(name, form)
        if status != 200:
            raise RuntimeError("%s answered %d: %s" % (name, status, text))
        return json.loads(text)


def ip_json(t, where, *args):
    out = t.run(where, ["ip", "-j"] + list(args))
    return json.loads(out) if out.strip() else []


def addrs(t, where, dev):
    """(address, prefix length) -> addr_info of every IPv6 address of DEV, as ip sees them."""
    found = {}
    for link in ip_json(t, where, "-6", "addr", "show", "dev", dev):
        for a in link.get("addr_info", []):
            if a.get("family") == "inet6":
                found[(ipaddress.IPv6Address(a["local"]), int(a["prefixlen"]))] = a
    return found


def globals_in(t, where, dev, network):
    net = ipaddress.IPv6Network(network)
    return sorted(k for k, a in addrs(t, where, dev).items()
                  if k[0] in net and not a.get("tentative"))


def settled(t, where, dev):
    return not any(a.get("tentative") for a in addrs(t, where, dev).values())


def isp_start(t, router_mac):
    """radvd and dhcp6s on the ISP's eth0; a route back to the delegated prefix."""
    w = t.work
    t.write("isp", os.path.join(w, "isp-radvd.conf"),
            "interface eth0 {\n\tAdvSendAdvert on;\n\tMinRtrAdvInterval 3;\n"
            "\tMaxRtrAdvInterval 10;\n\tAdvManagedFlag on;\n\tAdvOtherConfigFlag on;\n"
            "\tprefix %s { };\n\tRDNSS %s { };\n};\n" % (ISP_PREFIX, ISP_DNS))
    duid = "00:03:00:01:" + router_mac
    t.write("isp", os.path.join(w, "isp-dhcp6s.conf"),
            "option domain-name-servers %s;\n"
            "interface eth0 {\n\tallow rapid-commit;\n};\n"
            "host router {\n\tduid %s;\n\taddress %s 86400;\n\tprefix %s 86400;\n};\n"
            % (ISP_DNS, duid, ISP_NA, ISP_PD))
    t.spawn("isp", "isp-radvd", ["radvd", "-n", "-m", "stderr", "-C",
                                  os.path.join(w, "isp-radvd.conf"), "-p", "/var/run/radvd.pid"])
    t.spawn("isp", "isp-dhcp6s", ["dhcp6s", "-f", "-D", "-c", os.path.join(w, "isp-dhcp6s.conf"),
                                   "-P", "/var/run/dhcp6s.pid", "eth0"])


def serve(devhost, module, work, listen="127.0.0.1:0"):
    """The development host on the router, its init script router/init.sh; (server, URL)."""
    try:
        server = launcher.Serve(devhost, os.path.join(work, "store.json"),
                                os.path.join(work, "devhost.log"),
                                ("--root", "/", "--module", module, "--init-script",
                                 os.path.join(SOURCE, "router", "init.sh"), "--listen", listen),
                                host=None, start_timeout=30, truncate_log=True)
    except AssertionError:
        raise RuntimeError("the development host did not start: see %s/devhost.log" % work)
    return server.process, server.url


def lab(t, args):
    """run.sh --lab: the ISP end and the router's host, until a signal ends it."""
    mac = ip_json(t, "router", "link", "show", "dev", "eth1")[0]["address"]
    isp_start(t, mac)
    router_ll = wait_until(15, lambda: [k[0] for k in addrs(t, "router", "eth1")
                                        if k[0].is_link_local])
    t.run("isp", ["ip", "-6", "route", "replace", ISP_PD, "via", str(router_ll[0]), "dev",
                  "eth0"])
    host, base = serve(args.devhost, args.module, args.work, args.listen)
    # The router's start: its services from the stored settings, as at boot.
    env = dict(os.environ, DEVHOST=args.devhost, DEVHOST_STORE=os.path.join(args.work,
                                                                            "store.json"))
    boot = subprocess.run([os.path.join(SOURCE, "router", "init.sh"), "all"], env=env,
                          capture_output=True, text=True, timeout=120)
    print(boot.stdout, end="", flush=True)
    print("The router in a lab: %s/ (Ctrl-C takes the lab down)\n"
          "  ISP end   %s: radvd (%s, RDNSS %s), dhcp6s (%s and %s for the router's DUID)\n"
          "  LAN client: ip netns exec %s ip -6 addr show dev eth0;"
          " ip netns exec %s rdisc6 eth0\n"
          "  router's log: %s/devhost.log" % (base, args.isp_ns, ISP_PREFIX, ISP_DNS, ISP_NA,
                                              ISP_PD, args.client_ns, args.client_ns, args.work),
          flush=True)
    try:
        if host.wait() in (0, -signal.SIGINT, -signal.SIGTERM):
            return 130  # Ctrl-C reached the host too
        print("the development host stopped; see %s/devhost.log" % args.work)
        return 1
    finally:
        if host.poll() is None:
            host.terminate()
            host.wait()
        t.stop_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--isp-ns", required=True)
    parser.add_argument("--client-ns", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--devhost", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--listen", required=True)
    args = parser.parse_args()
    t = NamespaceTransport(args.isp_ns, args.client_ns, args.work)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        return lab(t, args)
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
