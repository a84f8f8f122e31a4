#!/usr/bin/env python3
"""The documents against what they describe: run.sh --help names every way to run it, every
link between the documents leads to a file and heading that exist, every document is one
click from the README, every path of the tree a document names is there and docs/layout.md
has a row for every folder, and the copies of the module's tables (docs/inputs.md, web/schema.json)
are what `ipv6-devhost schema` exports, and the settings the router's scripts read are those
the init script's `get` call brings, the export has, and router/README.md's table names.

Usage: docs_test.py PATH_TO_IPV6_DEVHOST [unittest options]
"""
import difflib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST_BINARY = None

# The documents a reader of the README can reach.
DOCUMENTS = ["README.md", "host/README.md", "router/README.md"] + sorted(
    "docs/" + name for name in os.listdir(os.path.join(SOURCE, "docs")) if name.endswith(".md"))


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def without_code(text):
    """The text with its fenced blocks and code spans blanked out."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return re.sub(r"`[^`\n]*`", "", text)


def slug(heading):
    """The anchor a heading gets where the documents are read (GitHub's rule)."""
    text = re.sub(r"[`*_]|\[([^\]]*)\]\([^)]*\)", r"\1", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(path):
    return {slug(m.group(1)) for m in re.finditer(r"^#+ (.*)$", without_code(read(path)), re.M)}


def links(path):
    """The relative links of a document, as (target file from the source folder, anchor)."""
    for m in re.finditer(r"\]\(([^)\s]+)\)", without_code(read(path))):
        target = m.group(1)
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        file = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        yield target, file, anchor


class RunHelp(unittest.TestCase):
    def test_help_names_every_mode_and_option(self):
        done = subprocess.run([os.path.join(SOURCE, "scripts/run.sh"), "--help"],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        script = read("scripts/run.sh")
        # The modes run.sh takes itself, and what it hands to the host's serve.
        own = set(re.findall(r'"\$\{1:-\}" = (-[-a-z]+)', script))
        for label in re.findall(r"^\s*(-[-a-z]+(?: \| -[-a-z]+)*)\)$", script, re.M):
            own |= set(label.split(" | "))
        self.assertTrue({"--lab", "--mips", "--port", "--help"} <= own, own)
        usage = subprocess.run([HOST_BINARY, "--help"], capture_output=True, text=True,
                               check=True).stdout
        options = usage.split("\noptions:\n", 1)[1].split("\n\n", 1)[0]
        serve = {name for name, meaning in re.findall(r"^  (--[a-z-]+)\S*(?: \S+)?\s+(\S+)",
                                                      options, re.M)
                 if meaning != "call:"}
        self.assertTrue({"--listen", "--reset", "--store"} <= serve, serve)
        for option in sorted(own | serve):
            self.assertRegex(done.stdout, r"(?<![\w-])%s(?![\w-])" % re.escape(option))


class Links(unittest.TestCase):
    def test_every_link_leads_to_a_file_and_heading(self):
        for path in DOCUMENTS:
            for target, file, anchor in links(path):
                with self.subTest(document=path, link=target):
                    self.assertTrue(os.path.exists(os.path.join(SOURCE, file)), file)
                    if anchor:
                        self.assertIn(anchor, anchors(file))

    def test_every_document_is_one_click_from_the_readme(self):
        linked = {file for _, file, _ in links("README.md")}
        for path in DOCUMENTS[1:]:
            self.assertIn(path, linked)


def top_folders():
    """The folders of the tree's top level, those a run makes (build folders, .devhost) left out."""
    ignored = ignored_paths()
    return sorted(name for name in os.listdir(SOURCE)
                  if os.path.isdir(os.path.join(SOURCE, name)) and not name.startswith(".")
                  and name + "/" not in ignored and not name.startswith("build"))


def ignored_paths():
    """The paths .gitignore keeps out of the tree from its top (what runs make), as written."""
    return {line.strip()[1:] for line in read(".gitignore").splitlines()
            if line.strip().startswith("/")}


def named_paths(path):
    """The paths of the tree a document names in code spans (`tests/live/scenario.py`), those
    with a placeholder (NAME, *, ...) left out, each with what follows a colon cut off."""
    folders = set(top_folders())
    for m in re.finditer(r"`([^`\s]+)`", read(path)):
        text = m.group(1)
        if (text.split("/")[0] in folders and "/" in text
                and not re.search(r"[A-Z]{3,}|\*|\.\.\.|[<>{}$]", text)):
            yield text.split(":")[0].rstrip(".,")


class Paths(unittest.TestCase):
    """The documents follow the tree: a file moved or removed leaves no document naming it."""

    def test_every_path_a_document_names_is_in_the_tree(self):
        ignored = ignored_paths()
        for path in DOCUMENTS:
            for named in named_paths(path):
                with self.subTest(document=path, path=named):
                    self.assertTrue(os.path.exists(os.path.join(SOURCE, named))
                                    or any(named.startswith(i) for i in ignored),
                                    f"{path} names {named}, which is not in the tree")

    def test_the_layout_has_a_row_for_every_folder(self):
        rows = set(re.findall(r"^\| `([^`/]+)/` \|", read("docs/layout.md"), re.M))
        self.assertEqual(sorted(set(top_folders()) - rows), [],
                         "folders of the tree without their row in docs/layout.md")


class SchemaExport(unittest.TestCase):
    """The module's tables, exported by the host, against the copies made from them: the
    pages' web/schema.json and the tables of docs/inputs.md (./scripts/update-schema.sh)."""

    def export(self, *words):
        done = subprocess.run([HOST_BINARY, "schema", *words], capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def same(self, copy, export, what):
        diff = "".join(difflib.unified_diff(copy.splitlines(True), export.splitlines(True),
                                            what, "the export"))
        self.assertEqual(diff, "", f"{what} differs from the export "
                         "(./scripts/update-schema.sh writes it again):\n{diff}")

    def test_the_pages_schema_is_the_export(self):
        self.same(read("web/schema.json"), self.export(), "web/schema.json")

    def test_the_inputs_tables_are_the_export(self):
        m = re.search(r"<!-- made by ipv6-devhost schema --markdown: begin -->\n(.*?)"
                      r"<!-- made by ipv6-devhost schema --markdown: end -->",
                      read("docs/inputs.md"), re.S)
        self.assertIsNotNone(m, "docs/inputs.md has the block of the export")
        self.same(m.group(1), self.export("--markdown"), "the tables of docs/inputs.md")


# The router's scripts, which read the settings the init script's `get` call brings.
ROUTER_SCRIPTS = ["router/init.sh", "router/render.sh", "router/ppp.sh", "router/tunnel6.sh",
                  "router/dhcp6c-script.sh", "router/ppp-ipv6-up"]


def script_get_items(text):
    """The items of the init script's one `"$DEVHOST" get` call, in its order."""
    m = re.search(r'"\$DEVHOST" get (.*?)\)', text, re.S)
    return re.findall(r"\bMIB_[A-Z0-9_]+\b", m.group(1)) if m else []


def script_setting_names(text):
    """Every shell variable of the settings a script reads: $MIB_X and ${MIB_X}, and the
    fields read through a name held in a variable (r=MIB_X ... $(val ${r}_FIELD), with FIELD
    a word or the variable of the `for f in WORDS` loop before it, and $k an entry's index)."""
    text = text.replace("\\\n", " ")
    names = set(re.findall(r"\$\{?(MIB_[A-Za-z0-9_]+)", text))
    bases, loops = {}, {}
    pattern = (r"^\s*(?P<var>[a-z]+)=(?P<value>\$\{[a-z]+\}[A-Za-z0-9_$]*|MIB_[A-Za-z0-9_$]+)$"
               r"|\bfor (?P<loop>[a-z]+) in (?P<words>[A-Za-z0-9_ ]+); do"
               r"|\$\{(?P<held>[a-z]+)\}_(?P<field>\$?[A-Za-z0-9_]+)")
    for m in re.finditer(pattern, text, re.M):
        if m.group("var"):
            value = re.sub(r"^\$\{([a-z]+)\}",
                           lambda b: bases.get(b.group(1), [b.group(0)])[0], m.group("value"))
            bases[m.group("var")] = ([value.replace("$k", str(k)) for k in (0, 1)]
                                     if "$k" in value else [value])
        elif m.group("loop"):
            loops[m.group("loop")] = m.group("words").split()
        elif m.group("held") in bases:
            field = m.group("field")
            fields = loops.get(field[1:], []) if field.startswith("$") else [field]
            names |= {base + "_" + f for base in bases[m.group("held")] for f in fields}
    return names


# Items of the host's own settings that no handler writes or reads, so not in the export.
HOST_ONLY_ITEMS = {"MIB_OPERATION_MODE"}


class InitScriptItems(unittest.TestCase):
    """The settings the router's scripts read against what the host's read command gives for
    the items of the init script's `get` call (the store's own catalogue and record layouts),
    and router/README.md's table of what each service reads against that call."""

    def setUp(self):
        self.text = "".join(read(path) for path in ROUTER_SCRIPTS)
        self.items = script_get_items(read("router/init.sh"))
        self.assertTrue(self.items, "router/init.sh has its get call")

    def got(self):
        """The shell variables `get` sets for the script's items, on a store of defaults."""
        with tempfile.TemporaryDirectory(prefix="ipv6-docs-test.") as folder:
            store = os.path.join(folder, "store.json")
            subprocess.run([HOST_BINARY, "call", "--store", store, "getIPv6Cfg"],
                           capture_output=True, check=True, cwd=folder, timeout=30)
            done = subprocess.run([HOST_BINARY, "get", "--store", store, *self.items],
                                  capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, "the init script's get call: " + done.stderr)
        return set(re.findall(r"^([A-Za-z0-9_]+)=", done.stdout, re.M))

    def test_every_setting_read_is_one_the_get_call_brings(self):
        got = self.got()
        names = script_setting_names(self.text)
        self.assertEqual(sorted(names - got), [],
                         "the router's scripts read settings the get call does not bring")

    def test_fields_read_through_a_held_name_are_found(self):
        names = script_setting_names('r=MIB_A\nfor f in X Y; do\n  val ${r}_$f\ndone\n'
                                     'p=${r}_prefix_$k\n[ "$(val ${p}_Z)" ] && echo "$MIB_B"\n')
        self.assertEqual(names, {"MIB_A_X", "MIB_A_Y", "MIB_A_prefix_0_Z", "MIB_A_prefix_1_Z",
                                 "MIB_B"})

    def test_every_item_of_the_get_call_is_read(self):
        names = script_setting_names(self.text)
        self.assertEqual(len(self.items), len(set(self.items)), self.items)
        for item in self.items:
            with self.subTest(item=item):
                self.assertTrue(any(n == item or n.startswith(item + "_") for n in names))

    def test_every_setting_read_is_one_the_export_has(self):
        got = self.got()
        export = json.loads(subprocess.run([HOST_BINARY, "schema"], capture_output=True,
                                           text=True, check=True, timeout=30).stdout)
        rows = [r for table in (*export["writers"].values(), *export["readouts"].values())
                for r in table]
        items = {r["item"] for r in rows if r.get("item")}
        # Each record of the export with its fields as `get` names them (prefix_0_Prefix),
        # and the records a row takes whole.
        records, whole = {}, set()
        for row in rows:
            record, _, field = (row.get("field") or "").partition(".")
            if field:
                records.setdefault(record, set()).add(re.sub(r"\[(\d+)\]\.", r"_\1_", field))
            elif record:
                whole.add(record)
        for name in sorted(script_setting_names(self.text)):
            item = max((i for i in self.items if name == i or name.startswith(i + "_")),
                       key=len, default=name)
            with self.subTest(setting=name):
                if name == item:
                    self.assertIn(item, items | HOST_ONLY_ITEMS,
                                  "an item the script reads and the export does not have")
                    continue
                fields = {f[len(item) + 1:] for f in got if f.startswith(item + "_")}
                # The item's record: the export's largest record whose fields it all has.
                matches = [r for r, f in records.items() if f <= fields]
                self.assertTrue(matches, f"{item} holds no record of the export")
                record = max(matches, key=lambda r: len(records[r]))
                if record not in whole:
                    self.assertIn(name[len(item) + 1:], records[record],
                                  f"a field of {record} the export does not have")

    def test_the_readmes_table_names_the_items_the_script_reads(self):
        table = read("router/README.md").split("| Service |", 1)[1].split("\n\n", 1)[0]
        self.assertEqual(sorted(set(re.findall(r"`(MIB_[A-Z0-9_]+)`", table))),
                         sorted(self.items),
                         "router/README.md's table of services and the init script's get call")


if __name__ == "__main__":
    HOST_BINARY = sys.argv.pop(1)
    unittest.main()
