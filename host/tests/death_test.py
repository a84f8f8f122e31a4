#!/usr/bin/env python3
"""A handler that dies inside the module: its report reaches the host's standard error.

Usage: death_test.py PLAIN_HOST FAULTY_MODULE [SANITIZED_HOST] [unittest options]

The faulty module's handlers crash, abort, or free a buffer twice. Before, a
sanitizer's report went into the handler's capture and was lost with it, and so was everything
the handler had printed: the host ended with nothing said.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tests"))
import devhost  # noqa: E402

PLAIN_HOST = None
FAULTY_MODULE = None
SANITIZED_HOST = None


class HandlerDeath(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ipv6-death-test.")
        self.store = os.path.join(self.folder, "store.json")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def call(self, host, handler):
        return subprocess.run([host, "call", "--store", self.store, "--module", FAULTY_MODULE,
                               handler], capture_output=True, timeout=60, cwd=self.folder)

    def test_call_reports_what_the_handler_printed_and_how_it_died(self):
        rows = [
            # host, handler, exit status, words that must be on standard error
            (PLAIN_HOST, "getCrash", -signal.SIGSEGV,
             ["== getCrash\n  printed  about to crash\n  printed  on stderr too\n"
              "  died     of signal SIGSEGV in the module; no reply\n"]),
            (PLAIN_HOST, "getAbort", -signal.SIGABRT,
             ["== getAbort\n  printed  about to abort\n"
              "  died     of signal SIGABRT in the module; no reply\n"]),
        ]
        if SANITIZED_HOST:
            rows += [
                (SANITIZED_HOST, "getDoubleFree", 1,
                 ["ERROR: AddressSanitizer: attempting double-free",
                  "== getDoubleFree\n  printed  about to free twice\\x09the buffer\n",
                  "  died     in the module: the sanitizer's report above says why; no reply\n"]),
                (SANITIZED_HOST, "getCrash", 1,
                 ["ERROR: AddressSanitizer: SEGV",
                  "== getCrash\n  printed  about to crash\n  printed  on stderr too\n",
                  "  died     in the module: the sanitizer's report above says why; no reply\n"]),
            ]
        for host, handler, status, words in rows:
            with self.subTest(host=os.path.basename(host), handler=handler):
                done = self.call(host, handler)
                err = done.stderr.decode(errors="replace")
                self.assertEqual(done.returncode, status, err)
                for text in words:
                    self.assertIn(text, err)
                # Each in this order: the sanitizer's report before the host's words on it.
                places = [err.index(text) for text in words]
                self.assertEqual(places, sorted(places))
                self.assertEqual(done.stdout, b"")

    def test_serve_logs_the_death_before_it_ends(self):
        log = os.path.join(self.folder, "serve.log")
        server = devhost.Serve(PLAIN_HOST, self.store, log, extra=["--module", FAULTY_MODULE])
        try:
            with self.assertRaises((urllib.error.URLError, ConnectionError)):
                urllib.request.urlopen(server.url + "/api/getCrash", timeout=30)
            self.assertEqual(server.process.wait(30), -signal.SIGSEGV)
            self.assertIn("== getCrash\n  printed  about to crash\n", server.log_text())
            self.assertIn("  died     of signal SIGSEGV in the module; no reply\n",
                          server.log_text())
        finally:
            server.stop()


if __name__ == "__main__":
    PLAIN_HOST, FAULTY_MODULE = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    if rest and not rest[0].startswith("-"):
        candidate = rest.pop(0)
        if candidate != PLAIN_HOST:
            SANITIZED_HOST = candidate
    unittest.main(argv=[sys.argv[0]] + rest)
