#!/usr/bin/env python3
"""The forms the live scenario sends, against this build's export (`ipv6-devhost schema`), without
root: a variable renamed or removed in the module's rows fails here before the scenario runs;
and the check itself, on copies of the export with one row changed.

Usage: forms_test.py PATH_TO_IPV6_DEVHOST [unittest options]
"""
import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import forms  # noqa: E402
import scenario  # noqa: E402

HOST_BINARY = None


def factory_cfg():
    """getIPv6Cfg on a store of factory defaults."""
    with tempfile.TemporaryDirectory(prefix="ipv6-forms-test.") as folder:
        done = subprocess.run([HOST_BINARY, "call", "--store", os.path.join(folder, "store.json"),
                               "getIPv6Cfg"], capture_output=True, text=True, check=True,
                              cwd=folder, timeout=30)
    return json.loads(done.stdout)


class ScenarioForms(unittest.TestCase):
    def test_the_scenarios_forms_are_borne_out_by_the_export(self):
        export = forms.export_of(HOST_BINARY)
        radvd = forms.readout_form(export, "setIPv6RadvdCfg", factory_cfg())
        new = dict(radvd, **scenario.RADVD_CHANGES)
        for writer, form in (("setIPv6WanCfg", dict(scenario.WAN_DHCP, **radvd)),
                             ("setIPv6RadvdCfg", new),
                             ("setIPv6WanCfg", dict(scenario.WAN_DHCP, **new))):
            with self.subTest(writer=writer):
                self.assertEqual(forms.problems(export, writer, form), [])
        self.assertEqual(radvd["enable_radvd"], "1", "the factory adverts are on")


class Problems(unittest.TestCase):
    """Each row: what is changed in a copy of the export or in the form, and what the check
    must say (None: nothing), on the WAN page's form."""

    def test_a_row_changed_in_the_export_or_a_value_that_does_not_fit(self):
        export = forms.export_of(HOST_BINARY)
        radvd = forms.readout_form(export, "setIPv6RadvdCfg", factory_cfg())
        wan = dict(scenario.WAN_DHCP, **radvd)

        def row(writer, variable, ex):
            return next(r for r in ex["writers"][writer] if r["variable"] == variable)

        def renamed(ex, writer, variable):
            row(writer, variable, ex)["variable"] += "X"

        def removed(ex, writer, variable):
            ex["writers"][writer].remove(row(writer, variable, ex))

        width = row("setIPv6RadvdCfg", "RadvdInterFaceName", export)["width"]
        cases = [
            ("a WAN row renamed", lambda ex: renamed(ex, "setIPv6WanCfg", "dhcpMode"), {},
             "setIPv6WanCfg: dhcpMode is a variable of no row"),
            ("a WAN row removed", lambda ex: removed(ex, "setIPv6WanCfg", "dnsType"), {},
             "setIPv6WanCfg: dnsType is a variable of no row"),
            ("an advert row renamed", lambda ex: renamed(ex, "setIPv6RadvdCfg", "AdvCurHopLimit"),
             {}, ["setIPv6RadvdCfg: the row AdvCurHopLimitX is not in the form",
                  "setIPv6WanCfg: AdvCurHopLimit is a variable of no row"]),
            ("an advert variable the page does not send", None, {"AdvCurHopLimit": None},
             "setIPv6RadvdCfg: the row AdvCurHopLimit is not in the form"),
            ("a text at its width less one", None, {"RadvdInterFaceName": "b" * (width - 1)},
             None),
            ("a text at its width", None, {"RadvdInterFaceName": "b" * width},
             "setIPv6RadvdCfg: RadvdInterFaceName=%r: %d bytes, over the %d a %d-byte field "
             "keeps" % ("b" * width, width, width - 1, width)),
            ("a hop limit of 255 in its byte", None, {"AdvCurHopLimit": "255"}, None),
            ("a hop limit of 256", None, {"AdvCurHopLimit": "256"},
             "setIPv6RadvdCfg: AdvCurHopLimit='256': outside 0 to 255, what 1 bytes hold"),
            ("a flag of 2", None, {"AdvManagedFlag": "2"},
             "setIPv6RadvdCfg: AdvManagedFlag='2': not 0 or 1"),
            ("a number that is none", None, {"MaxRtrAdvInterval": "60s"},
             "setIPv6RadvdCfg: MaxRtrAdvInterval='60s': not a decimal number"),
        ]
        for what, change_export, change_form, said in cases:
            with self.subTest(what):
                ex = copy.deepcopy(export)
                if change_export:
                    change_export(ex)
                form = dict(wan)
                for name, value in change_form.items():
                    if value is None:
                        del form[name]
                    else:
                        form[name] = value
                self.assertEqual(forms.problems(ex, "setIPv6WanCfg", form),
                                 said if isinstance(said, list) else [said] if said else [])


if __name__ == "__main__":
    HOST_BINARY = sys.argv.pop(1)
    unittest.main()
