#!/usr/bin/env python3
"""ipv6-devhost against what it must not trust, end to end through the real binary: request
lines and headers, texts that could forge log lines, files planted beside the store or in the
root, the process list, a reset racing a commit, store files it cannot hold exactly.

Usage: untrusted_test.py PATH_TO_IPV6_DEVHOST [unittest options]

Grouped by surface: RequestTest (request target and headers), LogTest (escapes in every line),
StoreFileTest (files beside the store, the store file itself, --reset, a held lock),
StoreFolderTest (the store's folder and the folders above it, at start-up and at each run),
RootTest (files in the root, the files the module opens, the planted-root check), CallTest (the
command line and its secrets, the trace).
"""
import fcntl
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_test  # noqa: E402  (puts tests/ on the path)
import devhost  # noqa: E402
from hardening_test import HOST_FAILURE, SIM_DIR, body_of, raw_exchange, status_of  # noqa: E402
from http_test import DevhostTest  # noqa: E402

# What a simulated root runs as its init script: the router's own, from the checkout.
ROUTER_INIT = os.path.normpath(os.path.join(SIM_DIR, "..", "router", "init.sh"))


def cmdline(pid):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:  # gone meanwhile
        return b""


def request(port, line, headers=b"Host: 127.0.0.1\r\n"):
    return raw_exchange(port, line + b"\r\n" + headers + b"Connection: close\r\n\r\n")


MALFORMED = ("malformed request: its request line, a header line, its Content-Length or its "
             "chunked body is not HTTP")
TOO_LARGE = "request body over the limit of 65536 bytes"


def lenient_exchange(port, data):
    """Like raw_exchange, but a server that answers and closes before it has read everything
    sent may make the send fail or end in a reset: what arrived before counts."""
    chunks = []
    with socket.create_connection(("127.0.0.1", port), timeout=10.0) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        except ConnectionResetError:
            pass
    return b"".join(chunks)


class RequestTest(DevhostTest):
    def test_bad_request_lines_and_headers_get_a_json_error_and_run_nothing(self):
        server = self.start()
        port = server.port
        big = b"X-Big: " + b"a" * 20000 + b"\r\n"
        cases = [
            ("a raw NUL in the target", b"GET /api/getIPv6Status\0x HTTP/1.1", None, 400,
             "the request target holds a NUL byte"),
            ("a control byte in the target", b"GET /api/getIPv6Status\x01 HTTP/1.1", None, 400,
             "the request target holds a control byte"),
            ("DEL in the target", b"GET /api/getIPv6Status?a=\x7f HTTP/1.1", None, 400,
             "the request target holds a control byte"),
            ("a NUL in a header value", b"GET /api/getIPv6Status HTTP/1.1",
             b"Host: 127.0.0.1\r\nX-A: a\0b\r\n", 400,
             "a header holds a NUL or another control byte"),
            # A NUL that cuts nothing off is one NUL more than the separators it stands among.
            ("a NUL at the end of the target", b"GET /api/getIPv6Status\0 HTTP/1.1", None, 400,
             "the request target holds a NUL byte"),
            ("a NUL and blanks after the target", b"GET /api/getIPv6Status\0   HTTP/1.1", None,
             400, "the request target holds a NUL byte"),
            ("a NUL after the method", b"GET\0 /api/getIPv6Status HTTP/1.1", None, 400,
             "the request target holds a NUL byte"),
            ("a NUL closing the query", b"GET /api/getIPv6Status?a=1\0 HTTP/1.1", None, 400,
             "the request target holds a NUL byte"),
            ("a NUL at the end of a header value", b"GET /api/getIPv6Status HTTP/1.1",
             b"Host: 127.0.0.1\0\r\n", 400, "a header holds a NUL or another control byte"),
            ("a header value that is a NUL", b"GET /api/getIPv6Status HTTP/1.1",
             b"Host: 127.0.0.1\r\nX-A: \0\r\n", 400,
             "a header holds a NUL or another control byte"),
            ("a NUL and a blank after a value", b"GET /api/getIPv6Status HTTP/1.1",
             b"Host: 127.0.0.1\r\nX-A: a\0 \r\n", 400,
             "a header holds a NUL or another control byte"),
            ("a line that is a NUL, ending the head early", b"GET /api/getIPv6Status HTTP/1.1",
             b"Host: 127.0.0.1\r\n\0\r\nX-B: 1\r\n", 400,
             "a header holds a NUL or another control byte"),
            ("a header folded onto a second line", b"GET /api/getIPv6Status HTTP/1.1",
             b"Host: 127.0.0.1\r\nX-A: a\r\n\tb\r\n", 400,
             "a header is folded onto a second line"),
            ("ESC in a header value", b"GET /api/getIPv6Status HTTP/1.1",
             b"Host: 127.0.0.1\r\nUser-Agent: a\x1b[2Jb\r\n", 400,
             "a header holds a NUL or another control byte"),
            ("HTTP/1.1 without Host", b"GET /api/getIPv6Status HTTP/1.1", b"", 400,
             "no Host header"),
            ("two Host headers, the first good", b"GET /api/getIPv6Status HTTP/1.1",
             b"Host: 127.0.0.1\r\nHost: rebind.example\r\n", 400, "more than one Host header"),
            # A save would be judged by the first of two, and a reader after it may take the
            # other.
            ("two Origin headers, the first this server's", b"POST /api/setTunnel6 HTTP/1.1",
             b"Host: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n"
             b"Content-Length: 0\r\n", 400, "more than one Origin header"),
            ("two Referer headers, either case", b"POST /api/setTunnel6 HTTP/1.1",
             b"Host: 127.0.0.1\r\nReferer: http://127.0.0.1/ipv6.html\r\n"
             b"referer: http://evil.example/\r\nContent-Length: 0\r\n", 400,
             "more than one Referer header"),
            ("two Origin headers on a read", b"GET /api/getIPv6Status HTTP/1.1",
             b"Host: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\nOrigin: http://127.0.0.1\r\n",
             400, "more than one Origin header"),
            ("a target over 8 KiB", b"GET /" + b"a" * 9000 + b" HTTP/1.1", None, 414,
             "request target over the limit of 8192 bytes"),
            ("a header block over 16 KiB", b"GET /api/getIPv6Status HTTP/1.1",
             b"Host: 127.0.0.1\r\n" + big, 431, "request header over the limit of 16384 bytes"),
        ]
        for what, line, headers, expected, message in cases:
            with self.subTest(what):
                reply = (request(port, line) if headers is None
                         else request(port, line, headers))
                self.assertEqual(status_of(reply), expected, reply[:300])
                self.assertIn(b"\r\nContent-Type: application/json\r\n", reply.split(b"\r\n\r\n")[0])
                self.assertEqual(json.loads(body_of(reply)), {"error": message})
        self.assertNotIn("== getIPv6Status", server.log_text(), "no handler ran")
        self.assertNotIn("== setTunnel6", server.log_text(), "no handler ran")
        # Tab is no control byte to refuse, HTTP/1.0 names no host, and the separators
        # libmicrohttpd takes are no NUL: blanks in the request line and after a colon, empty
        # values, empty lines before the request, bare LF line ends.
        close = b"Connection: close"
        for raw in (b"GET /api/getIPv6Status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\tb\r\n" +
                    close + b"\r\n\r\n",
                    b"GET /api/getIPv6Status HTTP/1.0\r\n\r\n",
                    b"GET   /api/getIPv6Status?a=1&b=%41   HTTP/1.1\r\nHost:  \t127.0.0.1\r\n"
                    b"X-E:\r\nX-F: \t \r\n" + close + b"\r\n\r\n",
                    b"\r\n\nGET /api/getIPv6Status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + close +
                    b"\r\n\r\n",
                    b"GET /api/getIPv6Status HTTP/1.1\nHost: 127.0.0.1\nX-A: a\n" + close + b"\n\n",
                    b"GET /api/getIPv6Status HTTP/1.0\n\n"):
            self.assertEqual(status_of(raw_exchange(port, raw)), 200, raw)


    def test_faults_libmicrohttpd_meets_first_get_one_reply_in_the_json_error_form(self):
        # Beyond libmicrohttpd's 128 KiB of memory a connection or with a version or a framing
        # it does not take, it answers before the host sees the request.
        server = self.start()
        host = b"Host: 127.0.0.1\r\n"
        post = b"POST /api/setTunnel6 HTTP/1.1\r\n" + host
        cases = [
            ("a head over 128 KiB", b"GET /api/getIPv6Status HTTP/1.1\r\n" + host +
             b"X-Big: " + b"a" * 200000 + b"\r\n\r\n", 431,
             "request header over the limit of 16384 bytes"),
            ("a target over 128 KiB", b"GET /" + b"a" * 200000 + b" HTTP/1.1\r\n" + host +
             b"\r\n", 414, "request target over the limit of 8192 bytes"),
            ("HTTP/2.0", b"GET /api/getIPv6Status HTTP/2.0\r\n" + host + b"\r\n", 505,
             "HTTP version not supported: use HTTP/1.0 or HTTP/1.1"),
            ("HTTP/0.9", b"GET /api/getIPv6Status HTTP/0.9\r\n" + host + b"\r\n", 505,
             "HTTP version not supported: use HTTP/1.0 or HTTP/1.1"),
            ("a header line without a colon", b"GET /api/getIPv6Status HTTP/1.1\r\n" + host +
             b"NoColon\r\n\r\n", 400, MALFORMED),
            ("a word after the version", b"GET /api/getIPv6Status HTTP/1.1 x\r\n" + host +
             b"\r\n", 400, MALFORMED),
            ("a Content-Length that is no number", post + b"Content-Length: abc\r\n\r\n", 400,
             MALFORMED),
            ("a Content-Length beyond 64 bits", post + b"Content-Length: " + b"9" * 30 +
             b"\r\n\r\n", 413, TOO_LARGE),
            ("a chunk size that is no number", post + b"Transfer-Encoding: chunked\r\n"
             b"Content-Type: application/x-www-form-urlencoded\r\n\r\nzz\r\n", 400, MALFORMED),
            ("a chunk size beyond 64 bits", post + b"Transfer-Encoding: chunked\r\n"
             b"Content-Type: application/x-www-form-urlencoded\r\n\r\n" + b"f" * 30 + b"\r\n",
             413, TOO_LARGE),
        ]
        for what, data, expected, message in cases:
            with self.subTest(what):
                reply = lenient_exchange(server.port, data)
                self.assertEqual(status_of(reply), expected, reply[:300])
                head = reply.split(b"\r\n\r\n")[0]
                self.assertIn(b"\r\nContent-Type: application/json\r\n", head)
                self.assertNotIn(b"<html", reply)
                self.assertEqual(reply.count(b"HTTP/1.1 "), 1, "one reply, one head")
                self.assertEqual(json.loads(body_of(reply)), {"error": message})
                self.assertIn("request refused before it was read -> %d: %s" % (expected, message),
                              server.log_text())
        log = server.log_text()
        self.assertNotIn("== getIPv6Status", log, "no handler ran")
        self.assertNotIn("<html", log)
        # The server goes on serving.
        self.assertEqual(status_of(request(server.port, b"GET /api/getIPv6Status HTTP/1.1")), 200)


class LogTest(DevhostTest):
    def test_backslashes_line_separators_and_bidi_controls_are_escaped_in_the_log(self):
        server = self.start()
        # A literal backslash would let the path write what reads as an escaped newline.
        path = "/a%5cx0a%e2%80%a8b%e2%80%aec%e2%81%a6d"
        self.assertEqual(status_of(request(server.port, b"GET %s HTTP/1.1" % path.encode())),
                         404)
        log = server.log_text()
        self.assertIn("GET /a\\\\x0a\\xe2\\x80\\xa8b\\xe2\\x80\\xaec\\xe2\\x81\\xa6d -> 404", log)
        for raw in ("\u2028", "\u202e", "\u2066"):
            self.assertNotIn(raw, log)

    def test_a_store_file_error_shows_its_control_characters_escaped(self):
        with open(self.store, "w") as f:
            json.dump({"generation": 1, "items": {"MIB_\x1b[2J\u202eX": 1}}, f,
                      ensure_ascii=False)
        done = self.call("getIPv6Cfg")
        self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
        self.assertIn("MIB_\\x1b[2J\\xe2\\x80\\xaeX", done.stderr)
        self.assertNotIn("\x1b", done.stderr)
        self.assertNotIn("\u202e", done.stderr)


class StoreFileTest(DevhostTest):
    def test_a_hard_link_beside_the_store_is_refused_and_its_other_name_untouched(self):
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
        victim = os.path.join(self.folder, "victim")
        for suffix in (".host", ".lock", ".pending"):
            with self.subTest(suffix=suffix):
                beside = self.store + suffix
                with open(victim, "w") as f:
                    f.write("precious\n")
                os.utime(victim, (1000000000, 1000000000))
                os.unlink(beside)
                os.link(victim, beside)
                done = self.call("setTunnel6", "submit=Save", "enable_tunnel6=1")
                self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
                self.assertIn(beside + " has another hard link (link count 2); remove it, or "
                              "give another --store", done.stderr)
                with open(victim) as f:
                    self.assertEqual(f.read(), "precious\n")
                self.assertEqual(os.stat(victim).st_mtime, 1000000000)
                os.unlink(beside)
                os.unlink(victim)
        self.assertEqual(self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"], 0)
        # The store file itself may have a second name: it is read, and replaced by a rename.
        backup = os.path.join(self.folder, "backup.json")
        os.link(self.store, backup)
        with open(backup, "rb") as f:
            kept = f.read()
        done = self.call("setTunnel6", "submit=Save", "enable_tunnel6=1")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"], 1)
        with open(backup, "rb") as f:
            self.assertEqual(f.read(), kept, "the other name keeps what it had")

    def test_a_store_file_the_host_cannot_hold_exactly_or_is_too_big_stops_it(self):
        def write(text):
            with open(self.store, "w") as f:
                f.write(text)

        def big():
            with open(self.store, "w") as f:
                f.write('{"generation": 1, "items": {}}')
                f.truncate(500 * 1024 * 1024)  # sparse: costs no disk

        cases = [
            ("a generation of 2^53",
             lambda: write('{"generation": 9007199254740992, "items": {}}'),
             self.store + ': "generation" must be a whole number from 0 to 9007199254740991 '
             "(2^53 - 1)"),
            ("a 500 MB store file", big,
             self.store + " is over 1048576 bytes, far more than a store file holds"),
        ]
        for what, make, message in cases:
            with self.subTest(what):
                make()
                begun = time.monotonic()
                done = self.call("getIPv6Cfg")
                self.assertLess(time.monotonic() - begun, 5)
                self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
                self.assertIn("ipv6-devhost: " + message + "\n", done.stderr)
                os.unlink(self.store)

    def test_reset_refuses_while_an_earlier_commit_is_still_on_its_way(self):
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
        server = self.start()
        # Holding the store's commit lock keeps the earlier run's committer waiting.
        with open(self.store + ".lock", "r+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.assertEqual(server.json("POST", "/api/setTunnel6",
                                         "submit=Save&enable_tunnel6=1")["wait"], "30")
            server.process.kill()
            server.process.wait()
            server.stop()
            self.server = None
            committers = [pid for pid in os.listdir("/proc")
                          if pid.isdigit() and self.store.encode() in cmdline(pid)]
            self.assertEqual(len(committers), 1, "the committer outlives its host")
            done = self.call("--reset", "getIPv6Cfg")
            self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
            self.assertIn("ipv6-devhost: --reset: a commit of an earlier run (pid %s) is still on "
                          "its way after 5 s; nothing was removed. Let it land (or stop it) and "
                          "reset again\n" % committers[0], done.stderr)
            self.assertTrue(os.path.isdir(self.root), "the root is kept too")
        self.assertTrue(http_test.wait_for(
            lambda: self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"] == 1), "it lands")
        done = self.call("--reset", "getIPv6Cfg")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout)["tunnelEnable"], 0, "the factory default")


    def test_start_up_waits_at_most_5_s_for_a_held_lock_and_names_its_holder(self):
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
        refusal = ("ipv6-devhost: %s.lock is held by another process (pid %d) after 5 s; nothing "
                   "was loaded or removed. Let it end (or stop it) and start again\n"
                   % (self.store, os.getpid()))
        with open(self.store + ".lock", "r+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            begun = time.monotonic()
            done = self.call("getIPv6Cfg")
            self.assertLess(time.monotonic() - begun, 10)
            self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
            self.assertIn(refusal, done.stderr)
        # A committer waiting for the lock has the file open too, and is not its holder.
        server = self.start()
        with open(self.store + ".lock", "r+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.assertEqual(server.json("POST", "/api/setTunnel6",
                                         "submit=Save&enable_tunnel6=1")["wait"], "30")
            server.stop()
            self.server = None
            done = self.call("getIPv6Cfg")
            self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
            self.assertIn(refusal, done.stderr)
        self.assertTrue(http_test.wait_for(
            lambda: self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"] == 1), "it lands")
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)


def run_first(path, line):
    """Puts LINE right after the script's first line, so that it runs before any exit."""
    with open(path) as f:
        first, rest = f.read().split("\n", 1)
    with open(path, "w") as f:
        f.write(first + "\n" + line + "\n" + rest)


def store_folder_refusal(folder, problem):
    return ("ipv6-devhost: the store folder %s is not safe to keep a store in (%s); nothing in it "
            "is run. Give a --store in a folder that is yours and that only you can write\n"
            % (folder, problem))


def make_folder(path, mode, owner=None):
    os.makedirs(path, exist_ok=True)
    os.chmod(path, mode)
    if owner is not None:
        os.chown(path, owner, -1)


class StoreFolderTest(DevhostTest):
    def call_on(self, store, *args, timeout=60):
        return subprocess.run([http_test.HOST_BINARY, "call", "--store", store, *args],
                              cwd=self.folder, capture_output=True, text=True, timeout=timeout)

    def test_a_store_folder_others_could_change_is_refused_before_anything_is_made_there(self):
        top = self.folder
        # (what, the folders made (path, mode, owner), the store folder, the problem named or
        # None where the folder is taken)
        cases = [
            ("a shared folder of the user's, sticky as /tmp is", [("shared", 0o1777, None)],
             "shared", "%s/shared is writable by others than you"),
            ("another user's folder", [("theirs", 0o755, 65534)], "theirs",
             "%s/theirs is not yours"),
            ("a group-writable folder", [("group", 0o775, None)], "group",
             "%s/group is writable by others than you"),
            ("below another user's folder", [("other", 0o755, 65534), ("other/mine", 0o755, None)],
             "other/mine", "%s/other is neither yours nor root's"),
            ("below a folder others may write, not sticky",
             [("open", 0o777, None), ("open/mine", 0o755, None)], "open/mine",
             "%s/open is writable by others than you and not sticky"),
            ("a missing folder below one others may write", [("open2", 0o777, None)],
             "open2/new/deeper", "%s/open2 is writable by others than you and not sticky"),
            # The sticky bit keeps others from renaming or removing a folder they do not own.
            ("the user's folder below a sticky one others may write, as in /tmp",
             [("tmp", 0o1777, None), ("tmp/mine", 0o700, None)], "tmp/mine", None),
            ("a missing folder below the user's, made writable by the user alone",
             [("home", 0o755, None)], "home/new/deeper", None),
        ]
        for what, folders, store_folder, problem in cases:
            with self.subTest(what):
                for path, mode, owner in folders:
                    make_folder(os.path.join(top, path), mode, owner)
                folder = os.path.join(top, store_folder)
                done = self.call_on(os.path.join(folder, "store.json"), "getIPv6Cfg")
                if problem is None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode) & 0o022, 0)
                    continue
                self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
                self.assertIn(store_folder_refusal(folder, problem % top), done.stderr)
                made = os.listdir(folder) if os.path.isdir(folder) else None
                self.assertIn(made, ([], None), "nothing made there")
        # The store is named by its path with the links on the way resolved: that is the path
        # the folder checks hold for.
        os.symlink(os.path.join(top, "home"), os.path.join(top, "link"))
        done = self.call_on(os.path.join(top, "link", "store.json"), "getIPv6Cfg")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("store %s/home/store.json (generation" % top, done.stderr)

    def test_each_run_checks_again_that_only_the_user_can_change_the_store_folder_and_root(self):
        canary = os.path.join(self.folder, "ran")
        bin_dir = os.path.join(self.root, "bin")
        server = self.start()
        # The module's commands and the first stand-in the router's init script starts.
        for name in ("ip", "ifconfig", "killall"):
            run_first(os.path.join(bin_dir, name), "touch '%s'" % canary)
        moved = self.folder + ".moved"

        def root_of_another_user():
            # What the folder owner did: the root renamed and a copy put back.
            os.rename(self.root, self.root + ".old")
            shutil.copytree(self.root + ".old", self.root, symlinks=True)
            for folder, dirs, files in os.walk(self.root):
                for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                    os.lchown(name, 65534, -1)

        def undo_root():
            shutil.rmtree(self.root)
            os.rename(self.root + ".old", self.root)

        def replace_folder():
            os.rename(self.folder, moved)
            shutil.copytree(moved, self.folder, symlinks=True)

        def undo_folder():
            shutil.rmtree(self.folder)
            os.rename(moved, self.folder)

        store_folder = ("the store folder %s is not safe to keep a store in (%s); nothing in it is "
                        "run. Give a --store in a folder that is yours and that only you can write")
        copy = "%s is no longer safe to run from (%s); nothing in it is run"
        cases = [
            ("the store folder opened to others", lambda: os.chmod(self.folder, 0o777),
             lambda: os.chmod(self.folder, 0o700),
             store_folder % (self.folder, self.folder + " is writable by others than you")),
            ("the store folder moved and a copy put in its place", replace_folder, undo_folder,
             store_folder % (self.folder, self.folder + " is not the folder the host started "
                             "on: it was moved or replaced")),
            ("the root replaced by another user's copy", root_of_another_user, undo_root,
             copy % (self.root, self.root + " is not yours")),
            ("a daemon's stand-in made writable by the group",
             lambda: os.chmod(os.path.join(bin_dir, "radvd"), 0o775),
             lambda: os.chmod(os.path.join(bin_dir, "radvd"), 0o755),
             copy % (self.root, bin_dir + "/radvd is writable by others than you")),
        ]
        for what, change, undo, problem in cases:
            with self.subTest(what):
                change()
                try:
                    status, _, body = server.request("POST", "/api/setTunnel6",
                                                     "submit=Save&enable_tunnel6=1")
                finally:
                    undo()
                self.assertEqual((status, json.loads(body)),
                                 (500, {"error": "setTunnel6 was not run: " + problem}))
                self.assertFalse(os.path.exists(canary), "a program of the root ran")
        self.assertEqual(self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"], 0)
        # The init script is looked at again when it is to run: here a command the handler
        # runs before it opens bin/ to the group.
        run_first(os.path.join(bin_dir, "ifconfig"), "chmod g+w '%s'" % bin_dir)
        run_first(os.path.join(bin_dir, "ip"), "touch '%s.init'" % canary)
        status, _, body = server.request("POST", "/api/setDhcpv6sCfg", "submit=Save")
        os.chmod(bin_dir, 0o755)
        self.assertEqual(status, 200, body)
        self.assertTrue(os.path.exists(canary), "the handler ran its command")
        log = server.log_text()
        self.assertIn("init     %s all: not run\n             could not run: %s\n"
                      % (ROUTER_INIT, copy % (self.root, bin_dir + " is writable by others than you")),
                      log[log.rindex("== setDhcpv6sCfg"):])
        self.assertFalse(os.path.exists(canary + ".init"), "the init script did not run")
        status, _, body = server.request("POST", "/api/setTunnel6", "submit=Save&enable_tunnel6=1")
        self.assertEqual(status, 200, body)
        self.assertTrue(os.path.exists(canary + ".init"), "with everything back, the save runs")

    def test_a_root_named_with_root_that_the_host_made_is_held_to_the_same_rule(self):
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
        canary = os.path.join(self.folder, "ran")
        make_folder(os.path.join(self.folder, "open"), 0o777)
        copy = os.path.join(self.folder, "open", "copy")
        shutil.copytree(self.root, copy, symlinks=True)
        run_first(os.path.join(copy, "bin", "ip"), "touch '%s'" % canary)
        done = self.call("--root", copy, "setTunnel6", "submit=Save")
        self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
        self.assertIn("ipv6-devhost: --root %s is a copy that ipv6-devhost made (it holds "
                      ".devhost-sim-copy), and others than you could have changed it (%s is "
                      "writable by others than you and not sticky); nothing in it is run. Make "
                      "it and the folders above it yours alone, or remove %s/.devhost-sim-copy "
                      "to run on it as it is\n" % (copy, os.path.dirname(copy), copy),
                      done.stderr)
        self.assertFalse(os.path.exists(canary))
        # Without the marker it is a folder of the user's choice, taken as it is.
        os.unlink(os.path.join(copy, ".devhost-sim-copy"))
        done = self.call("--root", copy, "setTunnel6", "submit=Save")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.exists(canary))


class RootTest(DevhostTest):
    def test_odd_files_in_the_root_are_refused_without_blocking_or_leaking(self):
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
        secret = os.path.join(self.folder, "secret")
        with open(secret, "w") as f:
            f.write("root:$6$secretline\n")
        address = os.path.join(self.root, "sys", "class", "net", "br0", "address")
        outside = os.path.join(self.folder, "outside")
        cases = [
            ("a FIFO", lambda: (os.unlink(address), os.mkfifo(address)),
             address + " is not a regular file"),
            ("a link to a file outside the root",
             lambda: (os.unlink(address), os.symlink(secret, address)),
             address + " leads out of " + self.root + " through a symbolic link"),
            ("a link that climbs out of the root",
             lambda: (os.unlink(address), os.symlink("../../../../../secret", address)),
             address + " leads out of " + self.root + " through a symbolic link"),
            ("a folder on the way that leads out of the root",
             lambda: (shutil.copytree(os.path.dirname(address), outside),
                      shutil.move(os.path.dirname(address), outside + ".old"),
                      os.symlink(outside, os.path.dirname(address))),
             address + " leads out of " + self.root + " through a symbolic link"),
            ("a device node",
             lambda: (os.unlink(address),
                      os.mknod(address, stat.S_IFCHR | 0o600, os.makedev(1, 5))),
             address + " is not a regular file"),
            ("a link to a device", lambda: (os.unlink(address), os.symlink("/dev/zero", address)),
             address + " leads out of " + self.root + " through a symbolic link"),
        ]
        for what, plant, message in cases:
            with self.subTest(what):
                plant()
                begun = time.monotonic()
                done = self.call("getIPv6Status")
                took = time.monotonic() - begun
                brdir = os.path.dirname(address)
                if os.path.islink(brdir):
                    os.unlink(brdir)
                    shutil.rmtree(outside)
                    shutil.move(outside + ".old", brdir)
                else:
                    os.unlink(address)
                with open(address, "w") as f:
                    f.write("00:11:22:aa:bb:cb\n")
                self.assertLess(took, 10, "it did not block")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(json.loads(done.stdout)["lanMac"], "", "taken as missing")
                self.assertIn("ipv6-devhost: " + message, done.stderr)
                self.assertNotIn("secretline", done.stdout + done.stderr)
        self.assertEqual(json.loads(self.call("getIPv6Status").stdout)["lanMac"],
                         "00:11:22:aa:bb:cb")

    def test_files_the_module_opens_under_the_root_are_checked_before_each_run(self):
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
        secret = os.path.join(self.folder, "secret")
        with open(secret, "w") as f:
            f.write("nameserver 2001:db8::dead\nroot:$6$secretline\n")
        made = os.path.join(self.folder, "made-outside")
        resolver = "/var/dnsmasq_resolv.conf"
        server_file = "/var/dhcp6s.conf"

        odd = " is not a regular file (a FIFO, socket or device)"
        out = " leads out of %s through a symbolic link" % self.root
        # (what, the file, how it is planted, the call, what is said of it)
        cases = [
            ("a FIFO as the resolver file", resolver, os.mkfifo, ["getIPv6Status"], odd),
            ("the resolver file a link to a file outside the root", resolver,
             lambda p: os.symlink(secret, p), ["getIPv6Status"], out),
            ("the route table a link that climbs out of the root", "/proc/net/ipv6_route",
             lambda p: os.symlink("../../../secret", p), ["getIPv6StaInfo"], out),
            ("the address table a device", "/proc/net/if_inet6",
             lambda p: os.mknod(p, stat.S_IFCHR | 0o600, os.makedev(1, 3)), ["getIPv6Status"],
             odd),
            ("a FIFO as the file the server's settings are written to", server_file, os.mkfifo,
             ["setDhcpv6sCfg", "submit=Save"], odd),
            ("that file a dangling link out of the root", server_file,
             lambda p: os.symlink(made, p), ["setDhcpv6sCfg", "submit=Save"], out),
        ]
        for what, path, plant, call, said in cases:
            with self.subTest(what):
                kept = None
                if os.path.exists(self.root + path):
                    with open(self.root + path, "rb") as f:
                        kept = f.read()
                if os.path.lexists(self.root + path):
                    os.unlink(self.root + path)
                plant(self.root + path)
                try:
                    done = subprocess.run([http_test.HOST_BINARY, "call", "--store", self.store,
                                           *call], cwd=self.folder, capture_output=True,
                                          text=True, timeout=20)
                finally:
                    os.unlink(self.root + path)
                    if kept is not None:
                        with open(self.root + path, "wb") as f:
                            f.write(kept)
                self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
                self.assertIn("ipv6-devhost: %s was not run: the module opens %s, and %s%s%s\n"
                              % (call[0], path, self.root, path, said), done.stderr)
                self.assertNotIn("secretline", done.stdout + done.stderr)
                self.assertNotIn("dead", done.stdout + done.stderr)
                self.assertFalse(os.path.lexists(made), "nothing written outside the root")
        # A link that stays beneath the root is followed.
        os.rename(self.root + resolver, self.root + resolver + ".real")
        os.symlink(os.path.basename(resolver) + ".real", self.root + resolver)
        done = self.call("getIPv6Status")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout)["wan-dns-ipv6"],
                         "20010db8000000000000000000000053")
        # One such file no longer wedges serve: the request is refused and the next served.
        server = self.start()
        os.unlink(self.root + resolver)
        os.mkfifo(self.root + resolver)
        status, _, body = server.request("GET", "/api/getIPv6Status")
        self.assertEqual((status, json.loads(body)), (500, {
            "error": "getIPv6Status was not run: the module opens %s, and %s%s%s"
                     % (resolver, self.root, resolver, odd)}))
        os.unlink(self.root + resolver)
        os.symlink(os.path.basename(resolver) + ".real", self.root + resolver)
        self.assertEqual(server.json("GET", "/api/getIPv6Status")["wan-dns-ipv6"],
                         "20010db8000000000000000000000053")

    def test_a_default_root_that_others_could_change_is_refused_and_nothing_in_it_runs(self):
        canary = os.path.join(self.folder, "ran")
        bin_dir = os.path.join(self.root, "bin")

        def chmod(path, bits):
            return lambda: os.chmod(path, os.stat(path).st_mode | bits)

        def plant_program():
            path = os.path.join(bin_dir, "sleep")
            with open(path, "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(path, 0o775)

        def link_killall():
            os.unlink(os.path.join(bin_dir, "killall"))
            os.symlink("/bin/true", os.path.join(bin_dir, "killall"))

        cases = [
            ("a group-writable root", chmod(self.root, stat.S_IWGRP),
             self.root + " is writable by others than you"),
            ("bin/ writable by others", chmod(bin_dir, stat.S_IWOTH),
             bin_dir + " is writable by others than you"),
            ("a daemon's stand-in of another user",
             lambda: os.chown(os.path.join(bin_dir, "radvd"), 65534, -1),
             bin_dir + "/radvd is not yours"),
            ("a command stand-in writable by others",
             chmod(os.path.join(bin_dir, "ifconfig"), stat.S_IWOTH),
             bin_dir + "/ifconfig is writable by others than you"),
            ("another program in bin/ writable by the group", plant_program,
             bin_dir + "/sleep is writable by others than you"),
            ("a command stand-in that is a link", link_killall,
             bin_dir + "/killall is a symbolic link"),
            ("a marker of another user",
             lambda: os.chown(os.path.join(self.root, ".devhost-sim-copy"), 65534, -1),
             self.root + "/.devhost-sim-copy is not yours"),
        ]
        for what, plant, problem in cases:
            with self.subTest(what):
                shutil.rmtree(self.root, ignore_errors=True)
                self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
                for name in ("ip", "ifconfig", "killall"):
                    # First thing: appended, it would come after the scripts' own exit.
                    run_first(os.path.join(bin_dir, name), "touch '%s'" % canary)
                plant()
                done = self.call("setTunnel6", "submit=Save")
                self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
                self.assertIn("%s was not made by ipv6-devhost (%s); nothing in it is run or "
                              "removed" % (self.root, problem), done.stderr)
                self.assertFalse(os.path.exists(canary), "a program of the root ran")

    def test_the_copy_of_sim_gets_safe_modes_whatever_the_checkout_has(self):
        loose = [(os.path.join(SIM_DIR, "bin", "killall"), 0o777),
                 (os.path.join(SIM_DIR, "etc"), 0o777),
                 (os.path.join(SIM_DIR, "var", "dnsmasq_resolv.conf"), 0o666)]
        saved = [(path, stat.S_IMODE(os.stat(path).st_mode)) for path, _ in loose]
        try:
            for path, mode in loose:
                os.chmod(path, mode)
            done = self.call("getIPv6Cfg")
        finally:
            for path, mode in saved:
                os.chmod(path, mode)
        self.assertEqual(done.returncode, 0, done.stderr)
        modes = {}
        for folder, dirs, files in os.walk(self.root):
            for name in dirs + files:
                path = os.path.join(folder, name)
                modes[os.path.relpath(path, self.root)] = stat.S_IMODE(os.lstat(path).st_mode)
        self.assertEqual((modes["bin/killall"], modes["etc"], modes["var/dnsmasq_resolv.conf"]),
                         (0o755, 0o755, 0o644))
        self.assertEqual(stat.S_IMODE(os.stat(self.root).st_mode), 0o755)
        self.assertEqual([p for p, m in modes.items() if m & 0o022], [], "nothing writable by others")
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0, "and the copy is taken again")

    def test_a_link_under_the_root_shows_nothing_of_its_target_in_the_trace(self):
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
        secret = os.path.join(self.folder, "secret")
        with open(secret, "w") as f:
            f.write("root:$6$secretline\n")
        os.symlink(secret, os.path.join(self.root, "var", "shadow"))
        # The init script changes the target between the trace's two looks at the root.
        init = os.path.join(self.folder, "init.sh")
        # It also changes a file in the root, so that the trace looks at the root again.
        devhost.write_script(init, "#!/bin/sh\necho 'root:$6$othersecretline' > '%s'\n"
                             "echo changed >> \"$IPV6_MODULE_ROOT/var/touched\"\n" % secret)
        done = self.call("--init-script", init, "setTunnel6", "submit=Save")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("secretline", done.stderr)
        self.assertIn("file     /var/touched: created", done.stderr)
        self.assertNotIn("/var/shadow", done.stderr)


class TraceTest(DevhostTest):
    def test_a_password_the_request_never_saw_is_masked_when_its_commit_lands(self):
        root = os.path.join(self.folder, "router")
        shutil.copytree(SIM_DIR, root)
        store = os.path.join(root, "var", "store.json")
        slow = os.path.join(self.folder, "slow")
        init = os.path.join(self.folder, "init.sh")
        devhost.write_script(init, "#!/bin/sh\n[ -f '%s' ] && sleep 1.6\nexit 0\n" % slow)
        server = http_test.Server(self.folder, ["--store", store, "--root", root,
                                                "--init-script", init])
        self.server = server
        wan = "save=Save&wan_enable=1&OriginType=0&pppoeUser=u&pppoePass="

        def landed(text):
            def check():
                with open(store, "rb") as f:
                    return text in f.read()
            return check

        self.assertEqual(server.json("POST", "/api/setIPv6WanCfg", wan + "%ff%fe")["wait"], "45")
        self.assertTrue(http_test.wait_for(landed(b'"hex":\t"fffe"')))
        # The next password's commit lands while a later request runs: that request never saw
        # the password it replaces in the store file.
        self.assertEqual(server.json("POST", "/api/setIPv6WanCfg", wan + "newer")["wait"], "45")
        open(slow, "w").close()
        self.assertEqual(server.json("POST", "/api/setTunnel6", "submit=Save")["wait"], "30")
        self.assertTrue(http_test.wait_for(landed(b'"newer"')))
        log = server.log_text()
        trace = log[log.rindex("== setTunnel6"):]
        self.assertIn("file     /var/store.json: changed", trace)
        self.assertIn('"hex":\t"********"', trace)
        self.assertNotIn("fffe", trace)


class CallTest(DevhostTest):
    def test_a_password_on_the_command_line_is_hidden_from_the_process_list(self):
        report = os.path.join(self.folder, "cmdlines")
        init = os.path.join(self.folder, "init.sh")
        # Run while the host waits for it and its committer sleeps: every process's command
        # line, the host's ($PPID) and the committer's among them. The pattern is bracketed so
        # that grep's own command line does not hold the password.
        devhost.write_script(init, "#!/bin/sh\n{ tr '\\0' ' ' < /proc/$PPID/cmdline; echo;\n"
                             "  grep -l 'hunt[e]r2' /proc/[0-9]*/cmdline; } > '%s' 2>/dev/null\n"
                             "exit 0\n" % report)
        done = self.call("--init-script", init, "setIPv6WanCfg", "save=Save", "wan_enable=1",
                         "OriginType=0", "pppoeUser=alice", "pppoePass=hunter2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("ipv6-devhost: the value of pppoePass is hidden from the process list now;"
                      " it showed there until the host started: give secrets with --vars FILE "
                      "or --vars -\n", done.stderr)
        with open(report) as f:
            host_line, *holders = f.read().splitlines()
        self.assertIn(" setIPv6WanCfg ", host_line)
        self.assertIn("pppoeUser=alice", host_line, "other variables stay as given")
        self.assertNotIn("hunter2", host_line)
        self.assertEqual(holders, [], "no process shows the password")
        self.assertEqual(self.stored()["MIB_PPPOE_PASS"], "hunter2", "the value is used whole")

    def test_variables_from_a_file_or_standard_input_and_the_command_line_after_them(self):
        given = os.path.join(self.folder, "vars")
        with open(given, "w") as f:
            f.write("save=Save\nwan_enable=1\nOriginType=0\n\npppoeUser=from file\n"
                    "pppoePass=s3cr=t two\n")
        with open(given) as f:
            text = f.read()
        cases = [
            ("a file", ["--vars", given], None, "from file"),
            ("standard input", ["--vars", "-"], text, "from file"),
            ("the command line wins", ["--vars", given, "setIPv6WanCfg", "pppoeUser=cli"], None,
             "cli"),
        ]
        for what, args, stdin, user in cases:
            with self.subTest(what):
                if "setIPv6WanCfg" not in args:
                    args = args + ["setIPv6WanCfg"]
                done = subprocess.run([http_test.HOST_BINARY, "call", "--store", self.store, *args],
                                      cwd=self.folder, capture_output=True, text=True,
                                      timeout=60, input=stdin)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertNotIn("hidden from the process list", done.stderr)
                self.assertNotIn("s3cr=t", done.stderr)
                items = self.stored()
                self.assertEqual(items["MIB_PPPOE_USER"], user)
                self.assertEqual(items["MIB_PPPOE_PASS"], "s3cr=t two")
        with open(given, "a") as f:
            f.write("pppoePass hunter2\n")
        for args, message in (([given], "--vars %s: line 7 is not name=value" % given),
                              ([given + ".missing"],
                               "--vars %s.missing: No such file or directory" % given)):
            done = self.call("--vars", *args, "setIPv6WanCfg")
            self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
            self.assertIn("ipv6-devhost: " + message + "\n", done.stderr)
            self.assertNotIn("hunter2", done.stderr)

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    http_test.HOST_BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
