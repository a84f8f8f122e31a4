#!/usr/bin/env python3
"""ipv6-devhost get, the read command of the router's init script.

Usage: get_test.py PATH_TO_IPV6_DEVHOST [unittest options]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tests"))
import devhost  # noqa: E402

HOST_BINARY = None


class GetCommand(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ipv6-get-test.")
        self.store = os.path.join(self.folder, "store.json")
        # A store of factory defaults, written by the host itself.
        subprocess.run([HOST_BINARY, "call", "--store", self.store, "getIPv6Cfg"],
                       capture_output=True, check=True, cwd=self.folder)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def edit(self, items=None, generation=None):
        with open(self.store, encoding="utf-8") as f:
            data = json.load(f)
        data["items"].update(items or {})
        if generation is not None:
            data["generation"] = generation
        tmp = self.store + ".edit"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(data, f)
        os.replace(tmp, self.store)

    def get(self, *args):
        return subprocess.run([HOST_BINARY, "get", "--store", self.store] + list(args),
                              capture_output=True, timeout=30)

    def shell_values(self, names, *items):
        """What /bin/sh holds after eval of the command's output: NAME -> bytes."""
        script = 'eval "$("$0" get --store "$1" %s)" || exit 9\n' % " ".join(items)
        script += "".join('printf "%%s\\0" "$%s"\n' % n for n in names)
        r = subprocess.run(["/bin/sh", "-c", script, HOST_BINARY, self.store],
                           capture_output=True, timeout=30, cwd=self.folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        return dict(zip(names, r.stdout.split(b"\0")))

    def test_texts_come_back_byte_for_byte_through_eval(self):
        # Each text is one that a careless quoting would run, split or change.
        cases = [
            ("MIB_IPV6_STATIC_ADDR", "it's 2001:db8::1/64", b"it's 2001:db8::1/64"),
            ("MIB_IPV6_STATIC_GW", "$(touch ran) `touch ran2` ${HOME}", b"$(touch ran) `touch ran2` ${HOME}"),
            ("MIB_IPV6_STATIC_DNS1", "two\nlines\tand tab", b"two\nlines\tand tab"),
            ("MIB_IPV6_STATIC_DNS2", "'' \\ \"", b"'' \\ \""),
            ("MIB_PPPOE_USER", {"hex": "fffe41"}, b"\xff\xfeA"),
            ("MIB_IPV6_AUTO_DNS1", "", b""),
        ]
        self.edit({name: value for name, value, _ in cases})
        got = self.shell_values([c[0] for c in cases], *[c[0] for c in cases])
        for name, _, want in cases:
            self.assertEqual(got[name], want, name)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "ran")))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "ran2")))

    def test_records_give_one_assignment_a_field(self):
        self.edit({"MIB_IPV6_RADVD_CFG": {"interfaceName": "br0; rm -rf /",
                                          "prefix": [{"Prefix": "2001:db8:5::/64"},
                                                     {"enabled": 1, "AdvValidLifetime": 7200}]},
                   "MIB_IPV6_LAN_ADDR": {"prefixLen": 60, "addr": "2001:db8:77::1"},
                   "MIB_IPV6_STATIC_MTU": -5})
        names = ["MIB_IPV6_RADVD_CFG_interfaceName", "MIB_IPV6_RADVD_CFG_MaxRtrAdvInterval",
                 "MIB_IPV6_RADVD_CFG_prefix_0_Prefix", "MIB_IPV6_RADVD_CFG_prefix_1_enabled",
                 "MIB_IPV6_RADVD_CFG_prefix_1_AdvValidLifetime", "MIB_IPV6_LAN_ADDR_prefixLen",
                 "MIB_IPV6_LAN_ADDR_addr", "MIB_IPV6_STATIC_MTU"]
        got = self.shell_values(names, "MIB_IPV6_RADVD_CFG", "MIB_IPV6_LAN_ADDR",
                                "MIB_IPV6_STATIC_MTU")
        self.assertEqual(got, dict(zip(names, [
            b"br0; rm -rf /", b"600", b"2001:db8:5::/64", b"1", b"7200", b"60",
            b"2001:0db8:0077:0000:0000:0000:0000:0001", b"-5"])))

    def test_refusals(self):
        cases = [
            (["NO_SUCH_ITEM"], 'no item named "NO_SUCH_ITEM"'),
            ([], "no item named"),
            (["--generation", "x", "MIB_IPV6_WAN_ENABLE"], "--generation needs a whole number"),
            (["--verbose", "MIB_IPV6_WAN_ENABLE"], "unknown option --verbose"),
        ]
        for args, message in cases:
            r = self.get(*args)
            self.assertEqual(r.returncode, 125, args)
            self.assertIn(message, r.stderr.decode(), args)
            self.assertEqual(r.stdout, b"", args)
        os.remove(self.store)
        r = self.get("MIB_IPV6_WAN_ENABLE")
        self.assertEqual(r.returncode, 125)
        self.assertIn(self.store, r.stderr.decode())

    def test_generation_waits_for_the_commit_on_its_way(self):
        self.edit({"MIB_IPV6_STATIC_MTU": 1500}, generation=5)
        timer = threading.Timer(0.7, self.edit, kwargs={"items": {"MIB_IPV6_STATIC_MTU": 1400},
                                                        "generation": 7})
        timer.start()
        r = self.get("--generation", "7", "MIB_IPV6_STATIC_MTU")
        timer.join()
        self.assertEqual((r.returncode, r.stdout), (0, b"MIB_IPV6_STATIC_MTU='1400'\n"), r.stderr)
        # A newer file than asked for is read at once.
        self.assertEqual(self.get("--generation", "6", "MIB_IPV6_STATIC_MTU").stdout,
                         b"MIB_IPV6_STATIC_MTU='1400'\n")
        started = time.monotonic()
        r = self.get("--generation", "8", "MIB_IPV6_STATIC_MTU")
        self.assertGreaterEqual(time.monotonic() - started, 4.5)
        self.assertEqual(r.returncode, 125)
        self.assertIn("holds generation 7, not 8 or newer", r.stderr.decode())

    def test_the_init_script_reads_the_save_it_applies(self):
        # The host runs the init script before the save's commit lands; with the generation it
        # passes, the script reads the new value, not the one the file still holds.
        seen = os.path.join(self.folder, "seen")
        script = os.path.join(self.folder, "init.sh")
        devhost.write_script(script, '#!/bin/sh\n[ "$1" = all ] || exit 0\n'
                             '"$DEVHOST" get --store "$DEVHOST_STORE" --generation '
                             '"$DEVHOST_STORE_GENERATION" MIB_IPV6_STATIC_MTU >"%s" 2>&1\n' % seen)
        r = subprocess.run([HOST_BINARY, "call", "--store", self.store, "--init-script", script,
                            "setIPv6WanCfg", "save=Save", "wan_enable=1", "OriginType=1",
                            "static_mtu=1400"],
                           capture_output=True, timeout=60, cwd=self.folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(seen, "rb") as f:
            self.assertEqual(f.read(), b"MIB_IPV6_STATIC_MTU='1400'\n")


if __name__ == "__main__":
    HOST_BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
