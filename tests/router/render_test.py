#!/usr/bin/env python3
"""The files of the router's services, from settings to file: router/render.sh's functions
under /bin/sh, without root and without touching the system.

  render_test.py IPV6_DEVHOST

Each table row is settings (as "ipv6-devhost get" prints them) and the file expected, letter
for letter. The server file a boot makes again is held against the one setDhcpv6sCfg writes
for the same record, through the development host on a simulated root.
"""

import os
import shlex
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RENDER = os.path.join(SOURCE, "router", "render.sh")
DEVHOST = None

RADVD = {
    "MIB_IPV6_RADVD_CFG_enabled": "1", "MIB_IPV6_RADVD_CFG_interfaceName": "br0",
    "MIB_IPV6_RADVD_CFG_MaxRtrAdvInterval": "600", "MIB_IPV6_RADVD_CFG_MinRtrAdvInterval": "198",
    "MIB_IPV6_RADVD_CFG_MinDelayBetweenRAs": "3", "MIB_IPV6_RADVD_CFG_AdvManagedFlag": "1",
    "MIB_IPV6_RADVD_CFG_AdvOtherConfigFlag": "1", "MIB_IPV6_RADVD_CFG_AdvLinkMTU": "0",
    "MIB_IPV6_RADVD_CFG_AdvReachableTime": "0", "MIB_IPV6_RADVD_CFG_AdvRetransTimer": "0",
    "MIB_IPV6_RADVD_CFG_AdvCurHopLimit": "64", "MIB_IPV6_RADVD_CFG_AdvDefaultLifetime": "1800",
    "MIB_IPV6_RADVD_CFG_AdvDefaultPreference": "medium",
    "MIB_IPV6_RADVD_CFG_AdvsourceLLAddress": "1", "MIB_IPV6_RADVD_CFG_UnicastOnly": "0",
}
for k, on in ((0, "1"), (1, "0")):
    p = "MIB_IPV6_RADVD_CFG_prefix_%d_" % k
    RADVD.update({p + "Prefix": "2001:db8:%d::/64" % (k + 1), p + "AdvOnLinkFlag": "1",
                  p + "AdvAutonomousFlag": "1", p + "AdvValidLifetime": "2592000",
                  p + "AdvPreferredLifetime": "604800", p + "AdvRouterAddr": "0",
                  p + "if6to4": "", p + "enabled": on})
P0 = "MIB_IPV6_RADVD_CFG_prefix_0_"
P1 = "MIB_IPV6_RADVD_CFG_prefix_1_"

RADVD_HEAD = ("interface br0 {\n\tAdvSendAdvert on;\n\tMaxRtrAdvInterval 600;\n"
              "\tMinRtrAdvInterval 198;\n\tMinDelayBetweenRAs 3;\n\tAdvLinkMTU 0;\n"
              "\tAdvReachableTime 0;\n\tAdvRetransTimer 0;\n\tAdvCurHopLimit 64;\n"
              "\tAdvDefaultLifetime 1800;\n\tAdvManagedFlag on;\n\tAdvOtherConfigFlag on;\n"
              "\tAdvDefaultPreference medium;\n\tAdvSourceLLAddress on;\n\tUnicastOnly off;\n")


def prefix_block(prefix, on_link="on", auto="on", router="off", valid=2592000,
                 preferred=604800, extra=""):
    return ("\tprefix %s {\n\t\tAdvOnLink %s;\n\t\tAdvAutonomous %s;\n\t\tAdvRouterAddr %s;\n"
            "\t\tAdvValidLifetime %d;\n\t\tAdvPreferredLifetime %d;\n%s\t};\n"
            % (prefix, on_link, auto, router, valid, preferred, extra))


P0_BLOCK = prefix_block("2001:db8:1::/64")

# (what it pins, changes to RADVD, link MTU, DNS servers, deprecated "PREFIX LEFT" lines,
#  the file, or None and the reason of the refusal)
RADVD_CASES = [
    ("the stored record as it is", {}, "1500", "", "", RADVD_HEAD + P0_BLOCK + "};\n"),
    ("AdvRouterAddr comes from its own flag, not from the on-link flag",
     {P0 + "AdvOnLinkFlag": "1", P0 + "AdvRouterAddr": "0", P0 + "AdvAutonomousFlag": "0"},
     "1500", "", "", RADVD_HEAD + prefix_block("2001:db8:1::/64", auto="off") + "};\n"),
    ("AdvRouterAddr on with the on-link flag off",
     {P0 + "AdvOnLinkFlag": "0", P0 + "AdvRouterAddr": "1"}, "1500", "", "",
     RADVD_HEAD + prefix_block("2001:db8:1::/64", on_link="off", router="on") + "};\n"),
    ("the second entry when switched on, with its 6to4 interface",
     {P1 + "enabled": "1", P1 + "if6to4": "eth1", P1 + "AdvValidLifetime": "7200",
      P1 + "AdvPreferredLifetime": "3600"}, "1500", "", "",
     RADVD_HEAD + P0_BLOCK + prefix_block("2001:db8:2::/64", valid=7200, preferred=3600,
                                          extra="\t\tBase6to4Interface eth1;\n") + "};\n"),
    ("at most three DNS servers, the first three, each once, for 3 x MaxRtrAdvInterval",
     {}, "1500", "2001:db8::1 2001:db8::2 2001:db8::1 2001:db8::3 2001:db8::4 2001:db8::5", "",
     RADVD_HEAD + P0_BLOCK + "\tRDNSS 2001:db8::1 2001:db8::2 2001:db8::3 {\n"
     "\t\tAdvRDNSSLifetime 1800;\n\t};\n};\n"),
    ("a prefix advertised before: preferred lifetime 0, valid for what is left",
     {}, "1500", "", "2001:db8:9::/64 7100",
     RADVD_HEAD + P0_BLOCK + "\tprefix 2001:db8:9::/64 {\n\t\tAdvOnLink on;\n"
     "\t\tAdvAutonomous on;\n\t\tAdvValidLifetime 7100;\n\t\tAdvPreferredLifetime 0;\n\t};\n"
     "};\n"),
    ("an advert MTU over the link's", {"MIB_IPV6_RADVD_CFG_AdvLinkMTU": "9000"}, "1500", "", "",
     (None, "AdvLinkMTU 9000 is not 0 or from 1280 to the LAN link's MTU 1500")),
    ("an advert MTU of the link's own", {"MIB_IPV6_RADVD_CFG_AdvLinkMTU": "1500"}, "1500", "",
     "", RADVD_HEAD.replace("AdvLinkMTU 0", "AdvLinkMTU 1500") + P0_BLOCK + "};\n"),
    ("an advert MTU under IPv6's least", {"MIB_IPV6_RADVD_CFG_AdvLinkMTU": "1279"}, "1500", "",
     "", (None, "AdvLinkMTU 1279 is not 0 or from 1280 to the LAN link's MTU 1500")),
    ("MaxRtrAdvInterval over 1800 s", {"MIB_IPV6_RADVD_CFG_MaxRtrAdvInterval": "1801"}, "1500",
     "", "", (None, "MaxRtrAdvInterval 1801 is not from 4 to 1800 s")),
    ("MinRtrAdvInterval over 3/4 of MaxRtrAdvInterval",
     {"MIB_IPV6_RADVD_CFG_MinRtrAdvInterval": "451"}, "1500", "", "",
     (None, "MinRtrAdvInterval 451 is not from 3 s to 3/4 of MaxRtrAdvInterval 600")),
    ("a router lifetime under MaxRtrAdvInterval",
     {"MIB_IPV6_RADVD_CFG_AdvDefaultLifetime": "599"}, "1500", "", "",
     (None, "AdvDefaultLifetime 599 is not 0 or from MaxRtrAdvInterval 600 to 9000 s")),
    ("a reachable time over an hour", {"MIB_IPV6_RADVD_CFG_AdvReachableTime": "3600001"},
     "1500", "", "", (None, "AdvReachableTime 3600001 is not at most 3600000 ms")),
    ("a LAN prefix shorter than /64 would put the internet on the link",
     {P0 + "Prefix": "::/1"}, "1500", "", "",
     (None, "prefix entry 1 ::/1 is not a /64, the length LAN hosts form addresses in")),
    ("a text that would end radvd's statement",
     {"MIB_IPV6_RADVD_CFG_interfaceName": "br0;}"}, "1500", "", "",
     (None, "the interface name \"br0;}\" is not one")),
]

DHCP = {"MIB_IPV6_DHCP_MODE": "1", "MIB_IPV6_DHCP_PD_ENABLE": "1",
        "MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE": "0", "MIB_IPV6_DNS_AUTO": "1"}
SCRIPT = "/r/dhcp6c-script.sh"
PD = "id-assoc pd 0 {\n\tprefix-interface br0 {\n\t\tsla-id 0;\n\t\tsla-len 8;\n\t};\n};\n"
DHCP6C_CASES = [
    ("stateful with prefix delegation", {},
     "interface eth1 {\n\tsend ia-na 0;\n\tsend ia-pd 0;\n\trequest domain-name-servers;\n"
     "\tscript \"%s\";\n};\nid-assoc na 0 { };\n%s" % (SCRIPT, PD)),
    ("stateless with prefix delegation asks for the prefix, not for information only",
     {"MIB_IPV6_DHCP_MODE": "0"},
     "interface eth1 {\n\tsend ia-pd 0;\n\trequest domain-name-servers;\n"
     "\tscript \"%s\";\n};\n%s" % (SCRIPT, PD)),
    ("stateless without it asks for information only",
     {"MIB_IPV6_DHCP_MODE": "0", "MIB_IPV6_DHCP_PD_ENABLE": "0"},
     "interface eth1 {\n\tinformation-only;\n\trequest domain-name-servers;\n"
     "\tscript \"%s\";\n};\n" % SCRIPT),
    ("rapid commit, DNS set by hand: no DNS asked for",
     {"MIB_IPV6_DHCP_PD_ENABLE": "0", "MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE": "1",
      "MIB_IPV6_DNS_AUTO": "0"},
     "interface eth1 {\n\tsend ia-na 0;\n\tsend rapid-commit;\n\tscript \"%s\";\n};\n"
     "id-assoc na 0 { };\n" % SCRIPT),
]

RESOLVER_CASES = [
    ("one line a server, in the order given", "2001:db8::53 2001:db8::54",
     "nameserver 2001:db8::53\nnameserver 2001:db8::54\n"),
    ("each once, and only addresses", "2001:db8::53 x;y 2001:db8::53", "nameserver 2001:db8::53\n"),
    ("none", "", ""),
]


# (what it pins, the text's bytes, the log's text): the escapes of the host's own log.
ESCAPE_CASES = [
    ("a line break cannot start a line that reads like one",
     b"x\n2027-01-01 00:00:00 started radvd", b"x\\x0a2027-01-01 00:00:00 started radvd"),
    ("a backslash is doubled, so no text passes for an escape", b"x\\n", b"x\\\\n"),
    ("a tab and UTF-8 text stay", "a\tcaf\u00e9".encode(), "a\tcaf\u00e9".encode()),
    ("carriage return, escape and DEL", b"a\rb\x1b[2Jc\x7f", b"a\\x0db\\x1b[2Jc\\x7f"),
    ("a C1 control, the line separator and a right-to-left override",
     "\u0085|\u2028|\u202e|\u2066".encode(),
     b"\\xc2\\x85|\\xe2\\x80\\xa8|\\xe2\\x80\\xae|\\xe2\\x81\\xa6"),
    ("bytes that are not UTF-8, an overlong form and a surrogate",
     b"\xff\xc0\xaf\xed\xa0\x80", b"\\xff\\xc0\\xaf\\xed\\xa0\\x80"),
    ("a percent sign is no format", b"100%s %d", b"100%s %d"),
]


def render(function, settings, *args):
    """(status, standard output, standard error) of FUNCTION ARGS after the settings."""
    script = "".join("%s=%s\n" % (k, shlex.quote(v)) for k, v in settings.items())
    script += ". %s\n%s %s\n" % (shlex.quote(RENDER), function,
                                 " ".join(shlex.quote(a) for a in args))
    r = subprocess.run(["/bin/sh", "-c", script], capture_output=True, text=True, timeout=30)
    return r.returncode, r.stdout, r.stderr


class Render(unittest.TestCase):
    def test_radvd_conf(self):
        for what, change, mtu, dns, gone, want in RADVD_CASES:
            with self.subTest(what):
                status, out, err = render("render_radvd_conf", dict(RADVD, **change), mtu, dns,
                                          gone)
                if isinstance(want, tuple):
                    self.assertNotEqual(status, 0)
                    self.assertEqual(err, want[1] + "\n")
                else:
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(out, want)

    def test_dhcp6c_conf(self):
        for what, change, want in DHCP6C_CASES:
            with self.subTest(what):
                status, out, _ = render("render_dhcp6c_conf", dict(DHCP, **change), "eth1", "br0",
                                        SCRIPT)
                self.assertEqual((status, out), (0, want))

    def test_resolver(self):
        for what, servers, want in RESOLVER_CASES:
            with self.subTest(what):
                script = ". %s\nrender_resolver %s\n" % (shlex.quote(RENDER),
                                                         servers.replace(";", "\\;"))
                r = subprocess.run(["/bin/sh", "-c", script], capture_output=True, text=True)
                self.assertEqual(r.stdout, want)

    def test_log_escapes(self):
        for what, text, want in ESCAPE_CASES:
            with self.subTest(what):
                r = subprocess.run([b"/bin/sh", b"-c", b'. "$0"; esc "$1"', RENDER.encode(),
                                    text], capture_output=True, timeout=30)
                self.assertEqual(r.stdout, want)

    def test_server_file_of_a_boot_is_the_one_the_save_writes(self):
        # (what it pins, the server form's fields)
        cases = [
            ("the factory pool on br0", {}),
            ("another interface, a pool in another prefix and a DNS server outside it",
             {"interfacenameds": "lan1", "addrPoolStart": "2001:db8:56::100",
              "addrPoolEnd": "2001:db8:56::1ff", "dnsaddr": "2001:db8:ff::53"}),
            ("a pool upside down is written as stored: dhcp6s is its judge",
             {"addrPoolStart": "2001:db8:1::200", "addrPoolEnd": "2001:db8:1::100"}),
        ]
        base = {"submit": "Save", "prefix_len_lan": "64", "enable_dhcpv6s": "1",
                "dnsaddr": "2001:db8:1::1", "interfacenameds": "br0",
                "addrPoolStart": "2001:db8:1::100", "addrPoolEnd": "2001:db8:1::1ff"}
        base.update({"lan_ip_%d" % k: g for k, g in enumerate("2001 db8 1 0 0 0 0 1".split())})
        for what, change in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as work:
                store = os.path.join(work, "store.json")
                form = dict(base, **change)
                r = subprocess.run([DEVHOST, "call", "--store", store, "setDhcpv6sCfg"] +
                                   ["%s=%s" % kv for kv in form.items()],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(work, "root", "var", "dhcp6s.conf")) as f:
                    written = f.read()
                got = subprocess.run([DEVHOST, "get", "--store", store, "MIB_IPV6_DHCP6S_CFG"],
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual(got.returncode, 0, got.stderr)
                r = subprocess.run(["/bin/sh", "-c", "%s\n. %s\nrender_dhcp6s_conf\n"
                                    % (got.stdout, shlex.quote(RENDER))],
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual((r.returncode, r.stdout), (0, written))


if __name__ == "__main__":
    DEVHOST = sys.argv.pop(1)
    unittest.main(verbosity=1)
