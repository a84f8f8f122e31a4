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

# The home network in a delegated prefix: (what it pins, changes to RADVD, "PREFIX/64 PREFERRED
# VALID" of the delegation, the prefix blocks expected). The stored lifetimes are 2592000 and
# 604800 s.
DELEGATED_CASES = [
    ("a delegation shorter than the stored lifetimes cuts both, and radvd counts them down",
     {}, "2001:db8:56::/64 3000 6000",
     prefix_block("2001:db8:56::/64", valid=6000, preferred=3000,
                  extra="\t\tDecrementLifetimes on;\n")),
    ("a delegation longer than the stored lifetimes leaves them as stored",
     {P0 + "AdvValidLifetime": "7200", P0 + "AdvPreferredLifetime": "3600"},
     "2001:db8:56::/64 86400 86400",
     prefix_block("2001:db8:56::/64", valid=7200, preferred=3600)),
    ("only the lifetime the delegation is shorter than is cut",
     {}, "2001:db8:56::/64 700000 1000000",
     prefix_block("2001:db8:56::/64", valid=1000000, preferred=604800,
                  extra="\t\tDecrementLifetimes on;\n")),
    ("the stored flags stay with the delegated prefix",
     {P0 + "AdvOnLinkFlag": "0", P0 + "AdvAutonomousFlag": "0", P0 + "AdvRouterAddr": "1"},
     "2001:db8:56::/64 3000000 4000000",
     prefix_block("2001:db8:56::/64", on_link="off", auto="off", router="on")),
    ("a 6to4 entry keeps its own prefix beside the delegated one",
     {P1 + "enabled": "1", P1 + "if6to4": "eth1"}, "2001:db8:56::/64 86400 86400",
     prefix_block("2001:db8:56::/64", valid=86400, preferred=86400,
                  extra="\t\tDecrementLifetimes on;\n") +
     prefix_block("2001:db8:2::/64", extra="\t\tBase6to4Interface eth1;\n")),
]

# (what it pins, dhcp6c's log lines, the time now, the lease it holds)
LOG = "Jan/03/2027 01:20:34: "
PD_LEASE_CASES = [
    ("the lifetimes of the last reply, less the time since",
     LOG + "update_prefix: create a prefix 2001:db8:56::/56 pltime=20, vltime=40\n",
     "Jan/03/2027 01:20:44", "2001:db8:56::/56 10 30\n"),
    ("a renewal's lifetimes replace the first ones",
     LOG + "update_prefix: create a prefix 2001:db8:56::/56 pltime=20, vltime=40\n"
     "Jan/03/2027 01:20:44: update_prefix: update a prefix 2001:db8:56::/56 pltime=20, "
     "vltime=40\n", "Jan/03/2027 01:20:45", "2001:db8:56::/56 19 39\n"),
    ("a prefix removed (released, or run out) is held no more",
     LOG + "update_prefix: create a prefix 2001:db8:56::/56 pltime=20, vltime=40\n"
     "Jan/03/2027 01:20:40: remove_siteprefix: remove a site prefix 2001:db8:56::/56\n",
     "Jan/03/2027 01:20:41", ""),
    ("a new prefix after the old one ran out",
     LOG + "update_prefix: create a prefix 2001:db8:56::/56 pltime=20, vltime=40\n"
     "Jan/03/2027 01:21:14: remove_siteprefix: remove a site prefix 2001:db8:56::/56\n"
     "Jan/03/2027 01:21:15: update_prefix: create a prefix 2001:db8:57::/56 pltime=20, "
     "vltime=40\n", "Jan/03/2027 01:21:20", "2001:db8:57::/56 15 35\n"),
    ("past its valid lifetime with no line of its removal",
     LOG + "update_prefix: create a prefix 2001:db8:56::/56 pltime=20, vltime=40\n",
     "Jan/03/2027 01:21:14", ""),
    ("past its preferred lifetime: preferred 0, still valid",
     LOG + "update_prefix: create a prefix 2001:db8:56::/56 pltime=20, vltime=40\n",
     "Jan/03/2027 01:20:59", "2001:db8:56::/56 0 15\n"),
    ("across midnight, a month's end and a leap day",
     "Feb/29/2028 23:59:50: update_prefix: create a prefix 2001:db8:56::/56 pltime=3600, "
     "vltime=7200\n", "Mar/01/2028 00:00:10", "2001:db8:56::/56 3580 7180\n"),
    ("infinite lifetimes do not run down",
     LOG + "update_prefix: create a prefix 2001:db8:56::/56 pltime=4294967295, "
     "vltime=4294967295\n", "Jan/04/2027 01:20:34", "2001:db8:56::/56 4294967295 4294967295\n"),
]

SERVER_FILE = ("#Dns\noption domain-name-servers %s;\n\n#Interface\ninterface br0 {\n"
               "\taddress-pool pool1 3600;\n};\n\n#Addrs Pool\npool pool1 {\n"
               "\trange %s to %s ;\n};\n\n")
OLD64, NEW64 = "2001:0db8:0001:0000", "2001:0db8:0056:0000"
# (what it pins, the DNS text, pool start, pool end, and the three expected after the move)
MOVE_CASES = [
    ("the pool and the DNS server move, their interface identifiers kept",
     "2001:db8:1::1", "2001:db8:1::100", "2001:db8:1::1ff",
     "2001:db8:56::1", "2001:db8:56::100", "2001:db8:56::1ff"),
    ("a DNS server outside the stored prefix stays; written in full or in capitals, it moves",
     "2001:db8:ff::53 2001:DB8:1:0:0:0:0:53", "2001:0db8:0001:0000:0000:0000:0000:0100",
     "2001:db8:1::1ff",
     "2001:db8:ff::53 2001:db8:56::53", "2001:db8:56::100", "2001:db8:56::1ff"),
    ("a pool upside down stays upside down: dhcp6s is its judge",
     "2001:db8:1::1", "2001:db8:1::200", "2001:db8:1::100",
     "2001:db8:56::1", "2001:db8:56::200", "2001:db8:56::100"),
    ("what is not an address is left as it is", "x", "2001:db8:1::1:2:3:4:5:6", "y::z",
     "x", "2001:db8:1::1:2:3:4:5:6", "y::z"),
]

# (what it pins, the address, its full form, its short form)
ADDRESS_CASES = [
    ("a run of zero groups", "2001:db8:56::100", "2001:0db8:0056:0000:0000:0000:0000:0100",
     "2001:db8:56::100"),
    ("the longest run, the first of two as long", "2001:0:0:1:0:0:1:0",
     "2001:0000:0000:0001:0000:0000:0001:0000", "2001::1:0:0:1:0"),
    ("one zero group is not shortened", "2001:db8:0:1:1:1:1:1",
     "2001:0db8:0000:0001:0001:0001:0001:0001", "2001:db8:0:1:1:1:1:1"),
    ("all zero, and a leading run", "::", "0000:0000:0000:0000:0000:0000:0000:0000", "::"),
    ("capitals", "FE80::A", "fe80:0000:0000:0000:0000:0000:0000:000a", "fe80::a"),
    ("two runs of colons", "1::2::3", None, None),
    ("nine groups", "1:2:3:4:5:6:7:8:9", None, None),
    ("a run of colons for no group", "1::2:3:4:5:6:7:8", None, None),
    ("a group of five digits", "12345::1", None, None),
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
    ("the home network in the delegated prefix: the router's address keeps the stored "
     "interface identifier", {},
     "interface eth1 {\n\tsend ia-na 0;\n\tsend ia-pd 0;\n\trequest domain-name-servers;\n"
     "\tscript \"%s\";\n};\nid-assoc na 0 { };\n%s" % (
         SCRIPT, PD.replace("sla-len 8;\n", "sla-len 8;\n\t\tifid 18446744073709551615;\n")),
     "18446744073709551615"),
    ("rapid commit, DNS set by hand: no DNS asked for",
     {"MIB_IPV6_DHCP_PD_ENABLE": "0", "MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE": "1",
      "MIB_IPV6_DNS_AUTO": "0"},
     "interface eth1 {\n\tsend ia-na 0;\n\tsend rapid-commit;\n\tscript \"%s\";\n};\n"
     "id-assoc na 0 { };\n" % SCRIPT),
]

# (the delegated length the file is for, the sla-len that gives br0 its first /64, or None:
# no /64 of it for the home network, no prefix interface)
SLA_LEN_CASES = [("", 8), ("56", 8), ("48", 16), ("60", 4), ("63", 1), ("64", 0),
                 ("47", None), ("32", None), ("65", None), ("80", None), ("x", None)]

# (what it pins, dhcp6c's log lines, the delegated length read from them)
PD_LENGTH_CASES = [
    ("none delegated yet", "Jan/03/2027 01:20:30: client6_init: started\n", ""),
    ("a /48, logged even when it does not fit the sla-len",
     LOG + "update_prefix: create a prefix 2001:db8:48::/48 pltime=20, vltime=40\n"
     + LOG + "add_ifprefix: invalid prefix length 48 + 8 + 64\n", "48\n"),
    ("the last one counts; a removal keeps the length seen",
     LOG + "update_prefix: create a prefix 2001:db8:56::/56 pltime=20, vltime=40\n"
     + LOG + "update_prefix: update a prefix 2001:db8:60::/60 pltime=20, vltime=40\n"
     + LOG + "remove_siteprefix: remove a site prefix 2001:db8:60::/60\n", "60\n"),
    ("a /64", LOG + "update_prefix: create a prefix 2001:db8:64:1::/64 pltime=1, vltime=2\n",
     "64\n"),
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

    def test_radvd_conf_follows_a_delegated_prefix(self):
        for what, change, delegated, blocks in DELEGATED_CASES:
            with self.subTest(what):
                status, out, err = render("render_radvd_conf", dict(RADVD, **change), "1500", "",
                                          "", delegated)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, RADVD_HEAD + blocks + "};\n")
                # What the next run deprecates when this prefix goes: the valid lifetime sent,
                # and whether radvd counts it down.
                status, out, _ = render("advertised_prefixes", dict(RADVD, **change), delegated)
                self.assertEqual(out, "".join(
                    "%s %s%s\n" % (b.split()[1], b.split("AdvValidLifetime ")[1].split(";")[0],
                                   " down" if "DecrementLifetimes on" in b else "")
                    for b in blocks.split("\t};\n") if b))

    def test_dhcp6c_conf(self):
        for what, change, want, *ifid in DHCP6C_CASES:
            with self.subTest(what):
                status, out, _ = render("render_dhcp6c_conf", dict(DHCP, **change), "eth1", "br0",
                                        SCRIPT, *ifid)
                self.assertEqual((status, out), (0, want))

    def test_dhcp6c_conf_fits_the_delegated_length(self):
        for length, sla in SLA_LEN_CASES:
            with self.subTest(length=length):
                status, out, _ = render("render_dhcp6c_conf", DHCP, "eth1", "br0", SCRIPT, "",
                                        length)
                pd = "id-assoc pd 0 { };\n" if sla is None else \
                    PD.replace("sla-len 8;", "sla-len %d;" % sla)
                self.assertEqual((status, out.split("id-assoc na 0 { };\n")[1]), (0, pd))

    def test_delegated_length_from_the_clients_log(self):
        for what, log, want in PD_LENGTH_CASES:
            with self.subTest(what):
                r = subprocess.run(["/bin/sh", "-c", '. "$0"; pd_length', RENDER],
                                   input=log, capture_output=True, text=True, timeout=30)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, want, ""))

    def test_delegated_prefix_from_the_clients_log(self):
        for what, log, now, want in PD_LEASE_CASES:
            with self.subTest(what):
                r = subprocess.run(["/bin/sh", "-c", '. "$0"; pd_lease "$1"', RENDER, now],
                                   input=log, capture_output=True, text=True, timeout=30)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, want, ""))

    def test_server_file_moved_into_the_delegated_prefix(self):
        for what, dns, start, end, *moved in MOVE_CASES:
            with self.subTest(what):
                r = subprocess.run(["/bin/sh", "-c", '. "$0"; move_dhcp6s_conf "$1" "$2"', RENDER,
                                    OLD64, NEW64], input=SERVER_FILE % (dns, start, end),
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual((r.returncode, r.stdout), (0, SERVER_FILE % tuple(moved)))

    def test_address_forms(self):
        for what, text, full, short in ADDRESS_CASES:
            with self.subTest(what):
                r = subprocess.run(["/bin/sh", "-c", '. "$0"; x=$(expand6 "$1") && echo "$x" && '
                                    'compress6 "$x"', RENDER, text],
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.stdout, "" if full is None else "%s\n%s\n" % (full, short))

    def test_interface_identifier_in_decimal(self):
        for groups in ("0000 0000 0000 0001", "0000 0000 ffff ffff", "0001 0000 0000 0000",
                       "1234 5678 90ab cdef", "7fff ffff ffff ffff", "8000 0000 0000 0000",
                       "ffff ffff ffff ffff", "0000 0000 3b9a ca00"):
            with self.subTest(groups):
                r = subprocess.run(["/bin/sh", "-c", '. "$0"; dec64 $1', RENDER, groups],
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.stdout, "%d\n" % int(groups.replace(" ", ""), 16))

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
