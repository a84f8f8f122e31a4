#!/usr/bin/env python3
"""The documents against what they describe: run.sh --help names every way to run it, every
link between the documents leads to a file and heading that exist, every document is one
click from the README, and the copies of the module's tables (docs/inputs.md, web/schema.json)
are what `ipv6-devhost schema` exports.

Usage: docs_test.py PATH_TO_IPV6_DEVHOST [unittest options]
"""
import difflib
import os
import re
import subprocess
import sys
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


if __name__ == "__main__":
    HOST_BINARY = sys.argv.pop(1)
    unittest.main()
