"""The forms the pages send, for the suites that drive the router as a page does (the live
scenario, the booted guest's driver): keyed by the request variables of the module's rows as
`ipv6-devhost schema` exports them. A form the suite sends is checked against the export first,
so that a variable renamed or removed in the module's rows, a row the page would send and the
form leaves out, or a value the suite chose that no longer fits its row's conversion and width
stops the suite before anything is sent.
"""

import json
import subprocess

# What the writers read beside their rows (the save button, the switches and the WAN MTU read
# in the writer's own steps), so named by no row of the export; a person writes these.
BESIDE = {
    "setIPv6WanCfg": {"save", "wan_enable", "static_mtu", "connectionType", "enable_dnsv6",
                      "routername", "mldproxyEnabled"},
    "setIPv6RadvdCfg": {"enable_radvd", "prefix_type"},
    "setDhcpv6sCfg": {"submit", "prefix_len_lan", "enable_dhcpv6s"}
    | {"lan_ip_%d" % k for k in range(8)},
}
# A WAN save runs the router advertisement writer on the same request, as the WAN page sends it.
RUNS = {"setIPv6WanCfg": ("setIPv6WanCfg", "setIPv6RadvdCfg"),
        "setIPv6RadvdCfg": ("setIPv6RadvdCfg",), "setDhcpv6sCfg": ("setDhcpv6sCfg",)}
TEXTS = ("text", "checked-text", "password", "prefix")
NUMBERS = ("atoi", "atoi-or-keep", "strtoul", "minutes", "dns-mode", "rapid-commit")


def export_of(binary):
    """The module's tables as `ipv6-devhost schema` prints them."""
    done = subprocess.run([binary, "schema"], capture_output=True, text=True, check=True,
                          timeout=30)
    return json.loads(done.stdout)


def export_file(path):
    """The export's copy in PATH (web/schema.json), where the host at hand is not of this
    machine's build."""
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def readout_form(export, writer, cfg):
    """WRITER's rows with the values the readout CFG gives for them, and the variables it reads
    beside its rows under the readout's keys of the same names: the form a page sends back
    unchanged. A variable two rows share (the prefix) takes the first row's value."""
    form = {}
    for row in export["writers"][writer]:
        if row.get("key") is not None:
            form.setdefault(row["variable"], str(cfg[row["key"]]))
    for name in sorted(BESIDE[writer]):
        if name in cfg:
            form[name] = str(cfg[name])
    return form


def misfit(row, value):
    """Why VALUE does not fit ROW's conversion and width, or None."""
    conversion, width = row["conversion"], row["width"]
    if conversion in TEXTS:
        if len(value.encode()) > width - 1:
            return "%d bytes, over the %d a %d-byte field keeps" % (len(value.encode()),
                                                                   width - 1, width)
    elif conversion == "flag":
        if value not in ("0", "1"):
            return "not 0 or 1"
    elif conversion in NUMBERS:
        try:
            number = int(value, 10)
        except ValueError:
            return "not a decimal number"
        low, high = (-2 ** 31, 2 ** 32 - 1) if width == 4 else (0, 2 ** (8 * width) - 1)
        if not low <= number <= high:
            return "outside %d to %d, what %d bytes hold" % (low, high, width)
    return None


def problems(export, writer, form, whole_rows=("setIPv6RadvdCfg",)):
    """What in FORM, sent to WRITER, the export does not bear out: each variable no row of the
    writers it runs has (nor one they read beside their rows), each row of a writer in
    WHOLE_ROWS that the form leaves out (the page sends every one), each value that does not
    fit its row."""
    found = []
    known = set()
    for name in RUNS[writer]:
        rows = export["writers"][name]
        known |= {r["variable"] for r in rows} | BESIDE[name]
        if name in whole_rows:
            found += ["%s: the row %s is not in the form" % (name, r["variable"])
                      for r in rows if r["variable"] not in form]
        for r in rows:
            why = r["variable"] in form and misfit(r, form[r["variable"]])
            if why:
                found.append("%s: %s=%r: %s" % (name, r["variable"], form[r["variable"]], why))
    found += ["%s: %s is a variable of no row" % (writer, n) for n in form if n not in known]
    return found
