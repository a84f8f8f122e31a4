#!/usr/bin/env python3
"""Load: 20,000 mixed requests from 8 concurrent clients to `ipv6-devhost serve` on the
simulated router, after a warm-up of 500. Every request must get its expected status and body,
and once the clients are gone and the pending commits have landed the host must hold the same
descriptors, no child or zombie, and no more than 2 MiB of extra resident memory.

Usage: load_test.py PATH_TO_IPV6_DEVHOST [--sanitized]

With --sanitized (a host built with AddressSanitizer) the bound on resident memory is not
checked.
"""
import http.client
import json
import os
import random
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import devhost  # noqa: E402

CLIENTS = 8
WARM_UP = 500
REQUESTS = 20000
# A client opens a new connection after this many requests, so connection set-up and
# tear-down are part of the load as well as keep-alive.
REQUESTS_PER_CONNECTION = 40
RSS_MARGIN_KIB = 2048
# Committers sleep a second before they write; this is ample for the last ones to finish.
COMMIT_SETTLE_S = 10
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def set_reply(wait):
    return '{"wait":"%s","reserv":"reserv","result":0}' % wait


def json_object(text):
    return isinstance(json.loads(text), dict)


def error_reply(text):
    return "error" in json.loads(text)


# (weight, method, path, body, headers, status, body check). Every apply sequence forks a
# committer and runs the init script, which costs tens of milliseconds on the one-threaded
# server, so those stay a small share; the other sets and the gets make up the volume.
KINDS = [
    (250, "GET", "/api/getIPv6Status", None, {}, 200, json_object),
    (150, "GET", "/api/getIPv6StaInfo", None, {}, 200, json_object),
    (150, "GET", "/api/getIPv6Cfg", None, {}, 200, json_object),
    (50, "POST", "/api/getIPv6Status", "", FORM, 200, json_object),
    (150, "POST", "/api/setIPv6RadvdCfg",
     "enable_radvd=1&RadvdInterFaceName=br0&MaxRtrAdvInterval=600&MinRtrAdvInterval=198"
     "&AdvCurHopLimit=64&AdvDefaultLifetime=1800&AdvDefaultPreference=medium"
     "&Enabled_0=1&Prefix=2001%3Adb8%3A1%3A%3A%2F64&AdvValidLifetime_0=2592000", FORM, 204,
     lambda text: text == ""),
    (5, "POST", "/api/setTunnel6", "submit=Save&enable_tunnel6=1", FORM, 200,
     lambda text: text == set_reply("30")),
    (5, "POST", "/api/setTunnel6?submit=Save", "enable_tunnel6=0", FORM, 200,
     lambda text: text == set_reply("30")),
    (5, "POST", "/api/setDhcpv6sCfg",
     "submit=Save&enable_dhcpv6s=1&dnsaddr=2001%3Adb8%3A1%3A%3A1&interfacenameds=br0"
     "&addrPoolStart=2001%3Adb8%3A1%3A%3A100&addrPoolEnd=2001%3Adb8%3A1%3A%3A1ff", FORM, 200,
     lambda text: text == set_reply("30")),
    (5, "POST", "/api/setIPv6WanCfg",
     "save=Save&wan_enable=1&OriginType=0&linkType=0&static_mtu=1500&dnsType=0"
     "&dhcpMode=stateful&enable_dhcpv6pd=0", FORM, 200, lambda text: text == set_reply("45")),
    (5, "POST", "/api/setIPv6WanCfgRelease", "", FORM, 200, lambda text: text == set_reply("0")),
    (40, "GET", "/api/setTunnel6?submit=Save&enable_tunnel6=1", None, {}, 405, error_reply),
    (40, "POST", "/api/noSuchHandler", "", FORM, 404, error_reply),
    (40, "POST", "/api/setTunnel6?submit=Sa%zve", "", FORM, 400, error_reply),
    (40, "POST", "/api/setTunnel6", "submit=Save&enable_tunnel6=%00", FORM, 400, error_reply),
    (40, "POST", "/api/setTunnel6", "submit=Save", {"Content-Type": "text/plain"}, 415,
     error_reply),
    (2, "POST", "/api/setTunnel6", "x=" + "y" * (65 * 1024), FORM, 413, error_reply),
    (20, "GET", "/../etc/passwd", None, {}, 404, error_reply),
]


class Clients:
    def __init__(self, port, plan):
        self.port = port
        self.plan = plan
        self.next = 0
        self.lock = threading.Lock()
        self.failures = []

    def take(self):
        with self.lock:
            if self.next >= len(self.plan):
                return None
            self.next += 1
            return self.plan[self.next - 1]

    def client(self):
        connection = None
        used = 0
        while True:
            kind = self.take()
            if kind is None:
                break
            _, method, path, body, headers, status, check = kind
            if connection is None or used >= REQUESTS_PER_CONNECTION:
                if connection is not None:
                    connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                used = 0
            used += 1
            try:
                connection.request(method, path, body=body, headers=headers)
                response = connection.getresponse()
                text = response.read().decode("utf-8", "replace")
                if response.status != status or not check(text):
                    self.fail("%s %s -> %d %r" % (method, path, response.status, text[:200]))
                if response.will_close:
                    connection.close()
                    connection = None
            except (OSError, http.client.HTTPException, ValueError) as e:
                self.fail("%s %s -> %s: %s" % (method, path, type(e).__name__, e))
                connection.close()
                connection = None
        if connection is not None:
            connection.close()

    def fail(self, message):
        with self.lock:
            self.failures.append(message)

    def run(self):
        threads = [threading.Thread(target=self.client) for _ in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return self.failures


def plan(rng, count):
    weights = [kind[0] for kind in KINDS]
    return rng.choices(KINDS, weights=weights, k=count)


def settled_state(server):
    """The host's descriptors, children and memory once the commits in flight have landed."""
    pending = devhost.wait_until(
        lambda: devhost.group_members(server.pid) == [server.pid], COMMIT_SETTLE_S)
    if not pending:
        raise AssertionError("committers still running after %d s: %s"
                             % (COMMIT_SETTLE_S, devhost.group_members(server.pid)))
    # The last committer may still be leaving; an idle host holds nothing else.
    time.sleep(0.2)
    return (devhost.open_descriptors(server.pid), devhost.children(server.pid),
            devhost.resident_kib(server.pid))


SANITIZED = "--sanitized" in sys.argv[2:]


def main():
    binary = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="ipv6-devhost-load-")
    server = None
    try:
        # The load is the host's: the router's init script waits for each save's commit (about
        # a second) and runs one save at a time, so here the init script returns at once. The
        # router's script runs in the host's, the browser and the live suites.
        quick = os.path.join(folder, "init-quick.sh")
        with open(quick, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(quick, 0o755)
        server = devhost.Serve(binary, os.path.join(folder, "store.json"),
                               os.path.join(folder, "serve.log"),
                               ("--reset", "--init-script", quick), new_session=True)
        rng = random.Random(20240601)
        started = time.monotonic()
        failures = Clients(server.port, plan(rng, WARM_UP)).run()
        fds_before, children_before, rss_before = settled_state(server)
        failures += Clients(server.port, plan(rng, REQUESTS)).run()
        elapsed = time.monotonic() - started
        fds_after, children_after, rss_after = settled_state(server)

        problems = []
        if failures:
            problems.append("%d failed requests, the first: %s" % (len(failures), failures[:5]))
        if server.process.poll() is not None:
            problems.append("the host ended with status %d" % server.process.returncode)
        if fds_after != fds_before:
            problems.append("descriptors %s before, %s after" % (fds_before, fds_after))
        if children_before or children_after:
            problems.append("children %s before, %s after" % (children_before, children_after))
        # AddressSanitizer keeps freed memory in quarantine by design: the bound holds for the
        # plain host only, which runs this suite too.
        if rss_after > rss_before + RSS_MARGIN_KIB and not SANITIZED:
            problems.append("resident memory %d KiB before, %d KiB after" % (rss_before, rss_after))
        print("load: %d requests from %d clients in %.1f s; %d descriptors; resident %d -> %d KiB"
              % (WARM_UP + REQUESTS, CLIENTS, elapsed, len(fds_after), rss_before, rss_after))
        if problems:
            for p in problems:
                print("load: FAILED: " + p)
            print(server.log_text()[-3000:])
            return 1
        return 0
    finally:
        if server:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
