#!/usr/bin/env python3
"""pppd's options and password file from the stored PPPoE settings (router/ppp.sh), and the
addresses of the 6to4 tunnel (router/tunnel6.sh): their functions under /bin/sh, without root
and without touching the system.

  wan_render_test.py IPV6_DEVHOST

Each table row is settings (as "ipv6-devhost get" prints them) and the text expected, letter
for letter. The PPPoE settings a WAN save stores are read back through the development host on
a simulated root, as the init script reads them.
"""

import ipaddress
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FILES = [os.path.join(SOURCE, "router", f) for f in ("render.sh", "ppp.sh", "tunnel6.sh")]
DEVHOST = None

PPPOE = {"MIB_PPPOE_CONNECTION_TYPE": "0", "MIB_PPPOE_USER": "home@isp.example",
         "MIB_PPPOE_PASS": "secret", "MIB_PPPOE_IDLE_TIME": "300", "MIB_PPPOE_MTU": "1492"}
SECRET = "/var/ppp/secret"


def options(user='"home@isp.example"', mtu=1492, tail="persist\nmaxfail 0\nholdoff 300\n"):
    return ("plugin rp-pppoe.so\npppoe-padi-timeout 2\npppoe-padi-attempts 2\nnic-eth1\nunit 0\n"
            "linkname wan\nipparam router-wan\n"
            "user %s\nfile /var/ppp/secret\nnoauth\nhide-password\nnoipdefault\n+ipv6\n"
            "mtu %d\nmru %d\nlcp-echo-interval 20\nlcp-echo-failure 3\n%s" % (user, mtu, mtu, tail))


# (what it pins, changes to PPPOE, the options, or None and the reason of the refusal)
OPTION_CASES = [
    ("always on: the redial period is pppd's holdoff, and it never gives up", {}, options()),
    ("on demand: the stored time is the idle time", {"MIB_PPPOE_CONNECTION_TYPE": "1"},
     options(tail="demand\nidle 300\npersist\nmaxfail 0\nholdoff 5\n"
                  "ipv6 ::a8bb:ccff:fedd:eeff,::1\nipv6cp-accept-local\nipv6cp-accept-remote\n")),
    ("manual: one dial when started by hand", {"MIB_PPPOE_CONNECTION_TYPE": "2"},
     options(tail="maxfail 1\n")),
    ("the least MTU IPv6 allows", {"MIB_PPPOE_MTU": "1280"}, options(mtu=1280)),
    ("an MTU below IPv6's 1280 gives way to 1492", {"MIB_PPPOE_MTU": "1279"}, options()),
    ("an MTU above what PPPoE holds in Ethernet gives way to 1492", {"MIB_PPPOE_MTU": "1500"},
     options()),
    ("a quote and a backslash in the user name stay in its word",
     {"MIB_PPPOE_USER": 'a"b\\c d'}, options(user='"a\\"b\\\\c d"')),
    ("no user name", {"MIB_PPPOE_USER": ""}, (None, "no PPPoE user name is stored")),
    ("a line end in the user name would start an option of its own",
     {"MIB_PPPOE_USER": "x\nplugin evil.so"},
     (None, "the PPPoE user name holds a control character")),
    ("a connection type of no meaning", {"MIB_PPPOE_CONNECTION_TYPE": "3"},
     (None, 'the PPPoE connection type "3" is not 0 (always on), 1 (on demand) or 2 (manual)')),
    ("a redial period that is not a number", {"MIB_PPPOE_IDLE_TIME": "-5"},
     (None, 'the PPPoE redial or idle time "-5" is not a number of seconds')),
]

# (what it pins, the password, the file, or None for a refusal)
SECRET_CASES = [
    ("the password quoted", "secret", 'password "secret"\n'),
    ("a quote, a backslash and a space escaped or kept", 'p"w\\ d', 'password "p\\"w\\\\ d"\n'),
    ("a line end is refused", "pw\nnoauth", None),
    ("an empty password is an empty word", "", 'password ""\n'),
]

# (what it pins, pppd's log lines, the reason the report gives)
REASON_CASES = [
    ("a refused login, though the session's end comes after it",
     "Connect: ppp0 <--> eth1\nPAP authentication failed\nModem hangup\nConnection terminated.\n",
     "PAP authentication failed"),
    ("no access concentrator answers",
     "Timeout waiting for PADO packets\nUnable to complete PPPoE Discovery\n",
     "Timeout waiting for PADO packets"),
    ("a kernel without PPPoE", "Linux kernel does not support PPPoE -- are you running 2.4.x?\n",
     "Linux kernel does not support PPPoE -- are you running 2.4.x?"),
    ("the session ended: its last word", "Connection terminated.\nModem hangup\n", "Modem hangup"),
    ("a session on its way says nothing yet", "Using interface ppp0\nConnect: ppp0 <--> eth1\n", ""),
]

# (what it pins, the IPv4 address, why it cannot be used or "" when it can)
V4_CASES = [
    ("a public address", "198.51.100.2", ""),
    ("10/8", "10.0.2.15", "is private (RFC 1918)"),
    ("the first of 172.16/12", "172.16.0.1", "is private (RFC 1918)"),
    ("the last of 172.16/12", "172.31.255.255", "is private (RFC 1918)"),
    ("just past 172.16/12", "172.32.0.1", ""),
    ("192.168/16", "192.168.1.1", "is private (RFC 1918)"),
    ("an ISP's carrier-grade NAT", "100.64.0.1",
     "is the ISP's shared space (RFC 6598, carrier-grade NAT)"),
    ("just past 100.64/10", "100.128.0.1", ""),
    ("loopback", "127.0.0.1", "is a loopback address"),
    ("link-local", "169.254.7.7", "is a link-local address"),
    ("this network", "0.1.2.3", "is not a unicast address"),
    ("multicast", "224.0.0.1", "is not a unicast address"),
]

# (what it pins, the IPv4 address, the stored prefix, the router's LAN address)
LAN_CASES = [
    ("a prefix ending in ::", "198.51.100.2", "2001:db8:1::/64", "2002:c633:6402:0::1/64"),
    ("the fourth group is the subnet", "198.51.100.2", "2001:db8:1:2a::/64",
     "2002:c633:6402:2a::1/64"),
    ("written out in full, leading zeros gone", "203.0.113.250",
     "2001:0DB8:0001:00FF:0000:0000:0000:0000/64", "2002:cb00:71fa:ff::1/64"),
    ("the fourth group after the ::", "192.0.2.1", "2001::7:0:0:0:0/64", "2002:c000:201:7::1/64"),
]


def run(function, settings, *args):
    """(status, standard output, standard error) of FUNCTION ARGS after the settings."""
    script = "".join("%s=%s\n" % (k, shlex.quote(v)) for k, v in settings.items())
    script += "".join(". %s\n" % shlex.quote(f) for f in FILES)
    script += "%s %s\n" % (function, " ".join(shlex.quote(a) for a in args))
    r = subprocess.run(["/bin/sh", "-c", script], capture_output=True, text=True, timeout=30)
    return r.returncode, r.stdout, r.stderr


class Ppp(unittest.TestCase):
    def test_options(self):
        for what, change, want in OPTION_CASES:
            with self.subTest(what):
                status, out, err = run("render_ppp_options", dict(PPPOE, **change), "eth1", SECRET,
                                       "a8bb:ccff:fedd:eeff")
                if isinstance(want, tuple):
                    self.assertNotEqual(status, 0)
                    self.assertEqual(err, want[1] + "\n")
                else:
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(out, want)
                # The password is never in the options: only in the file of mode 0600.
                self.assertNotIn("secret", out.replace(SECRET, ""))

    def test_secret(self):
        for what, password, want in SECRET_CASES:
            with self.subTest(what):
                status, out, _ = run("render_ppp_secret", dict(PPPOE, MIB_PPPOE_PASS=password))
                if want is None:
                    self.assertNotEqual(status, 0)
                    self.assertEqual(out, "")
                else:
                    self.assertEqual((status, out), (0, want))

    def test_settings_a_wan_save_stores(self):
        # The form gives the redial period in minutes; the store holds seconds.
        with tempfile.TemporaryDirectory() as work:
            store = os.path.join(work, "store.json")
            r = subprocess.run([DEVHOST, "call", "--store", store, "setIPv6WanCfg", "save=Save",
                                "wan_enable=1", "OriginType=0", "linkType=1", "connectionType=0",
                                "pppoeUser=home@isp.example", "pppoePass=pa ss", "pppoeMtu=1400",
                                "pppoeRedialPeriod=2"],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            got = subprocess.run([DEVHOST, "get", "--store", store, "MIB_PPPOE_CONNECTION_TYPE",
                                  "MIB_PPPOE_USER", "MIB_PPPOE_PASS", "MIB_PPPOE_IDLE_TIME",
                                  "MIB_PPPOE_MTU"], capture_output=True, text=True, timeout=30)
            self.assertEqual(got.returncode, 0, got.stderr)
            script = got.stdout + "".join(". %s\n" % shlex.quote(f) for f in FILES)
            r = subprocess.run(["/bin/sh", "-c", script + "render_ppp_options eth1 %s\n"
                                "render_ppp_secret\n" % SECRET],
                               capture_output=True, text=True, timeout=30)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertEqual(r.stdout, options(mtu=1400, tail="persist\nmaxfail 0\nholdoff 120\n")
                             + 'password "pa ss"\n')


    def test_reason(self):
        for what, lines, want in REASON_CASES:
            with self.subTest(what):
                script = "".join(". %s\n" % shlex.quote(f) for f in FILES) + "ppp_reason\n"
                r = subprocess.run(["/bin/sh", "-c", script], input=lines, capture_output=True,
                                   text=True, timeout=30)
                self.assertEqual(r.stdout, want + "\n" if want else "")


    def test_interface_identifier(self):
        # The universal/local bit flipped, ff:fe in the middle (RFC 4291, 2.5.1).
        for mac, want in (("aa:bb:cc:dd:ee:ff", "a8bb:ccff:fedd:eeff"),
                          ("02:00:00:00:00:01", "0:ff:fe00:1"), ("52:54:00:12:34:56", "5054:ff:fe12:3456")):
            with self.subTest(mac):
                self.assertEqual(run("eui64", {}, mac)[1], want + "\n")


class Tunnel(unittest.TestCase):
    def test_usable_ipv4(self):
        for what, v4, want in V4_CASES:
            with self.subTest(what):
                self.assertEqual(run("v4_unusable", {}, v4)[1], want + "\n" if want else "")

    def test_ipv4_text(self):
        for v4, ok in (("198.51.100.2", True), ("256.1.1.1", False), ("1.2.3", False),
                       ("1.2.3.4.5", False), ("a.b.c.d", False), ("", False)):
            with self.subTest(v4):
                self.assertEqual(run("v4_text", {}, v4)[0] == 0, ok)

    def test_lan_address(self):
        for what, v4, prefix, want in LAN_CASES:
            with self.subTest(what):
                status, out, _ = run("render_6to4_lan", {}, v4, prefix)
                self.assertEqual((status, out), (0, want + "\n"))
                # The address Python's own 6to4 rule finds the IPv4 address in.
                addr = ipaddress.IPv6Interface(want)
                self.assertEqual(addr.ip.sixtofour, ipaddress.IPv4Address(v4))
                self.assertEqual(addr.network.prefixlen, 64)


if __name__ == "__main__":
    DEVHOST = sys.argv.pop(1)
    unittest.main(verbosity=1)
