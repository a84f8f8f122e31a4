#!/usr/bin/env python3
"""ipv6-devhost against hostile requests, hostile files beside its store, and what its
children inherit, end to end through the real binary.

Usage: hardening_test.py PATH_TO_IPV6_DEVHOST [unittest options]

Grouped by surface: HttpTest (Host and Origin checks, slow clients, form bodies, the log),
StoreFileTest (the default root, files beside the store, the store path itself, --reset, the
file's text, passwords in the trace), ChildTest (descriptors and signals of the init script
and the commands), CommitTest (call's status when its commit fails).
"""
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_test  # noqa: E402  (puts tests/ on the path)
import devhost  # noqa: E402
from http_test import SET_REPLY, DevhostTest, Server, wait_for  # noqa: E402

HOST_FAILURE = 125
LIBC_SIGNALS = (1 << 31) | (1 << 32)  # bit N - 1 stands for signal N
SIM_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim")


def raw_exchange(port, data, timeout=10.0, host="127.0.0.1"):
    """Sends DATA on a new connection and returns everything until the server closes it."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks)


def status_of(reply):
    match = re.match(rb"HTTP/1\.[01] (\d+) ", reply)
    return int(match.group(1)) if match else None


def body_of(reply):
    return reply.split(b"\r\n\r\n", 1)[1].decode("utf-8", "replace") if b"\r\n\r\n" in reply else ""


def with_host(port, headers):
    """HEADERS, with a Host naming the server unless one is given."""
    headers = list(headers)
    if not any(name.lower() == "host" for name, _ in headers):
        headers.insert(0, ("Host", "127.0.0.1:%d" % port))
    return headers


def get(port, path, headers=(), timeout=10.0):
    head = "".join("%s: %s\r\n" % h for h in with_host(port, headers))
    return raw_exchange(port, ("GET %s HTTP/1.1\r\n%sConnection: close\r\n\r\n"
                               % (path, head)).encode(), timeout)


def post(port, path, body, headers=(), content_type="application/x-www-form-urlencoded"):
    if isinstance(body, str):
        body = body.encode()
    head = "".join("%s: %s\r\n" % h for h in with_host(port, headers))
    request = ("POST %s HTTP/1.1\r\n%sContent-Type: %s\r\nContent-Length: %d\r\n"
               "Connection: close\r\n\r\n" % (path, head, content_type, len(body))).encode()
    return raw_exchange(port, request + body)


class HttpTest(DevhostTest):
    def tunnel(self, server):
        return server.json("GET", "/api/getIPv6Cfg")["tunnelEnable"]

    def test_host_must_name_this_server_or_a_loopback_name(self):
        server = self.start()
        port = server.port
        cases = [
            ("the listen address", "127.0.0.1:%d" % port, 200),
            ("a loopback name on another port, as through a forwarded port", "localhost:18080",
             200),
            ("the IPv6 loopback name", "[::1]:%d" % port, 200),
            ("no port", "127.0.0.1", 200),
            ("names are caseless", "LocalHost:%d" % port, 200),
            ("another name (DNS rebinding)", "rebind.example:%d" % port, 403),
            ("a name that begins like a loopback one", "localhost.rebind.example", 403),
            ("another loopback address", "127.0.0.2:%d" % port, 403),
            ("another address", "192.0.2.1:%d" % port, 403),
        ]
        for what, host, expected in cases:
            for path in ("/api/getIPv6Status", "/"):
                with self.subTest(what, path=path):
                    reply = get(port, path, [("Host", host)])
                    self.assertEqual(status_of(reply), expected, reply[:300])
                    if expected == 403:
                        self.assertIn("is not this server", json.loads(body_of(reply))["error"])
        # A client that sends no Host at all (HTTP/1.0) is no browser.
        reply = raw_exchange(port, b"GET /api/getIPv6Status HTTP/1.0\r\n\r\n")
        self.assertEqual(status_of(reply), 200, reply[:300])
        self.assertIn('GET / -> 403: Host "rebind.example:%d" is not this server' % port,
                      server.log_text())

    def test_the_own_listen_address_is_a_good_host(self):
        self.server = Server(self.folder, ["--listen", "127.0.0.2:0"], host="127.0.0.2")
        port = self.server.port
        reply = raw_exchange(port, b"GET / HTTP/1.1\r\nHost: 127.0.0.2:%d\r\n"
                             b"Connection: close\r\n\r\n" % port, host="127.0.0.2")
        self.assertEqual(status_of(reply), 200)
        reply = raw_exchange(port, b"GET / HTTP/1.1\r\nHost: 127.0.0.3\r\n"
                             b"Connection: close\r\n\r\n", host="127.0.0.2")
        self.assertEqual(status_of(reply), 403)

    def test_a_set_request_from_another_origin_is_refused(self):
        server = self.start()
        port = server.port
        here = "http://127.0.0.1:%d" % port
        cases = [
            ("neither Origin nor Referer, as curl", [], 200),
            ("this server's own page", [("Origin", here)], 200),
            ("this server's page as its Referer", [("Referer", here + "/wan.html")], 200),
            ("another site", [("Origin", "http://attacker.example")], 403),
            ("another port of this machine", [("Origin", "http://127.0.0.1:1")], 403),
            ("the same server under another name", [("Origin", "http://localhost:%d" % port)],
             403),
            ("an opaque origin (sandboxed frame, file:)", [("Origin", "null")], 403),
            ("another site as Referer", [("Referer", "http://attacker.example/a.html")], 403),
            ("Origin is looked at first", [("Origin", "http://attacker.example"),
                                           ("Referer", here + "/")], 403),
        ]
        expected_tunnel = 0
        for value, (what, headers, expected) in enumerate(cases, start=1):
            with self.subTest(what):
                reply = post(port, "/api/setTunnel6", "submit=Save&enable_tunnel6=%d" % value,
                             headers)
                self.assertEqual(status_of(reply), expected, reply[:300])
                if expected == 200:
                    self.assertEqual(body_of(reply), SET_REPLY % "30")
                    expected_tunnel = value
                else:
                    self.assertIn("cross-origin", json.loads(body_of(reply))["error"])
                self.assertEqual(self.tunnel(server), expected_tunnel, "nothing stored")
        # Reads are not refused: the browser keeps another origin's page from the reply.
        reply = get(port, "/api/getIPv6Cfg", [("Host", "127.0.0.1:%d" % port),
                                              ("Origin", "http://attacker.example")])
        self.assertEqual(status_of(reply), 200)

    def test_trickling_clients_lock_nobody_out(self):
        server = self.start()
        tricklers = []
        for _ in range(64):
            s = socket.create_connection(("127.0.0.1", server.port), timeout=5)
            s.sendall(b"GET /api/getIPv6Status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            tricklers.append(s)
        stop = threading.Event()

        def trickle():
            # One more header line on each, every second: each byte would restart an idle
            # timeout.
            while not stop.wait(1.0):
                for s in tricklers:
                    try:
                        s.send(b"X-Slow: 1\r\n")
                    except OSError:
                        pass

        worker = threading.Thread(target=trickle)
        worker.start()
        opened = time.monotonic()
        try:
            time.sleep(1.5)
            asked = time.monotonic()
            reply = get(server.port, "/api/getIPv6Status", [("Host", "127.0.0.1")], timeout=5)
            self.assertEqual(status_of(reply), 200)
            self.assertLess(time.monotonic() - asked, 3.0)
            # And a trickler is cut off when its request is not whole within 10 s.
            for s in tricklers:
                s.settimeout(max(0.1, opened + 15 - time.monotonic()))
                try:
                    while s.recv(4096):
                        pass
                except ConnectionResetError:
                    pass
            self.assertGreater(time.monotonic() - opened, 9.0)
        finally:
            stop.set()
            worker.join()
            for s in tricklers:
                s.close()
        self.assertIn("no whole request within 10 s", server.log_text())

    def test_a_nul_in_a_multipart_field_name_is_refused(self):
        server = self.start()
        body = (b"--Bnd7\r\nContent-Disposition: form-data; name=\"submit\"\r\n\r\nSave\r\n"
                b"--Bnd7\r\nContent-Disposition: form-data; name=\"enable_tunnel6\x00x\"\r\n"
                b"\r\n1\r\n--Bnd7--\r\n")
        reply = post(server.port, "/api/setTunnel6", body,
                     content_type="multipart/form-data; boundary=Bnd7")
        self.assertEqual(status_of(reply), 400, reply[:300])
        self.assertEqual(self.tunnel(server), 0)

    def test_the_log_shows_control_characters_escaped(self):
        server = self.start()
        reply = get(server.port, "/%1b%5b2J%0d%0a==%20setTunnel6%c2%9b", [("Host", "127.0.0.1")])
        self.assertEqual(status_of(reply), 404)
        log = server.log_text()
        self.assertIn("GET /\\x1b[2J\\x0d\\x0a== setTunnel6\\xc2\\x9b -> 404", log)
        self.assertNotIn("\x1b", log)
        self.assertNotIn("\r", log)
        self.assertNotIn("\n== setTunnel6", log)


class StoreFileTest(DevhostTest):
    def test_a_default_root_the_host_did_not_make_is_refused_and_nothing_in_it_runs(self):
        canary = os.path.join(self.folder, "ran")
        os.makedirs(os.path.join(self.root, "bin"))
        for name in ("killall", "ifconfig", "ip"):
            devhost.write_script(os.path.join(self.root, "bin", name),
                                 "#!/bin/sh\ntouch '%s'\n" % canary)
        for args in (["setIPv6WanCfgRelease"], ["--reset", "setTunnel6", "submit=Save"]):
            with self.subTest(args=args):
                done = self.call(*args)
                self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
                self.assertIn(self.root + " was not made by ipv6-devhost", done.stderr)
                self.assertIn("--root", done.stderr)
                self.assertFalse(os.path.exists(canary), "a script of the foreign root ran")
        self.assertTrue(os.path.isdir(os.path.join(self.root, "bin")), "and it is left alone")

    def test_links_and_odd_files_beside_the_store_are_refused_and_their_targets_untouched(self):
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
        victim = os.path.join(self.folder, "victim")
        for suffix in (".host", ".lock", ".pending"):
            for dangling in (False, True):
                with self.subTest(suffix=suffix, dangling=dangling):
                    beside = self.store + suffix
                    if os.path.lexists(beside):
                        os.unlink(beside)
                    if dangling:
                        if os.path.exists(victim):
                            os.unlink(victim)
                    else:
                        with open(victim, "w") as f:
                            f.write("precious\n")
                        os.utime(victim, (1000000000, 1000000000))
                    os.symlink(victim, beside)
                    done = self.call("setTunnel6", "submit=Save", "enable_tunnel6=1")
                    self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
                    self.assertIn(beside + " is a symbolic link", done.stderr)
                    if dangling:
                        self.assertFalse(os.path.lexists(victim), "the link's target was made")
                    else:
                        with open(victim) as f:
                            self.assertEqual(f.read(), "precious\n")
                        self.assertEqual(os.stat(victim).st_mtime, 1000000000)
                    os.unlink(beside)
        self.assertEqual(self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"], 0)

    def test_the_store_path_must_be_a_regular_file(self):
        elsewhere = os.path.join(self.folder, "elsewhere.json")
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
        os.rename(self.store, elsewhere)
        cases = [
            ("a FIFO", lambda: os.mkfifo(self.store), "is not a regular file"),
            ("a folder", lambda: os.mkdir(self.store), "is a folder"),
            ("a symbolic link", lambda: os.symlink(elsewhere, self.store),
             "is a symbolic link; give the file it points to"),
        ]
        for what, make, message in cases:
            for command in ("call", "serve"):
                with self.subTest(what, command=command):
                    make()
                    args = ["getIPv6Cfg"] if command == "call" else ["--listen", "127.0.0.1:0"]
                    begun = time.monotonic()
                    done = subprocess.run(
                        [http_test.HOST_BINARY, command, "--store", self.store, *args],
                        cwd=self.folder, capture_output=True, text=True, timeout=20)
                    self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
                    self.assertLess(time.monotonic() - begun, 3.0, "at once")
                    self.assertIn(self.store + " " + message, done.stderr)
                    (os.rmdir if what == "a folder" else os.unlink)(self.store)
        with open(elsewhere) as f:
            json.load(f)

    def test_reset_right_after_a_save_waits_for_its_commit_before_removing_the_store(self):
        self.kill_during_a_commit()
        fresh = self.call("--reset", "getIPv6Cfg")
        self.assertEqual(fresh.returncode, 0, fresh.stderr)
        self.assertEqual(json.loads(fresh.stdout)["tunnelEnable"], 0, "the factory default")
        time.sleep(1.5)
        self.assertEqual(self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"], 0,
                         "the old commit did not land over the fresh store")
        self.assertEqual(json.loads(self.call("getIPv6Cfg").stdout)["tunnelEnable"], 0)

    def test_texts_of_any_bytes_are_written_as_utf8_json_and_read_back_whole(self):
        server = self.start()
        # pppoeUser: not UTF-8; routername: UTF-8 with a control character; both kept whole.
        body = ("save=Save&wan_enable=1&OriginType=0&pppoeUser=%ff%fe%c3%28a&pppoePass=p"
                "&enable_dnsv6=1&routername=r%c3%a9%1b")
        self.assertEqual(server.json("POST", "/api/setIPv6WanCfg", body)["wait"], "45")

        def committed():
            with open(self.store, "rb") as f:
                raw = f.read()
            return raw if b"\xff" in raw or b"fffec32861" in raw else None

        def check(raw):
            items = json.loads(raw.decode("utf-8", "strict"))["items"]
            self.assertEqual(items["MIB_PPPOE_USER"], {"hex": "fffec32861"})
            self.assertEqual(items["MIB_IPV6_DNSV6_CFG"]["routerName"], "r\u00e9\u001b")

        raw = wait_for(committed)
        self.assertTrue(raw, "the save was committed")
        check(raw)
        server.stop()
        self.server = None
        done = subprocess.run([http_test.HOST_BINARY, "call", "--store", self.store, "getIPv6Cfg"],
                              cwd=self.folder, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b'"pppoe_user":\t"\xff\xfe\xc3(a"', done.stdout)
        # Loaded and committed again, the texts are the same.
        self.assertEqual(self.call("setTunnel6", "submit=Save").returncode, 0)
        with open(self.store, "rb") as f:
            check(f.read())

    def test_the_password_is_masked_in_every_trace_line_even_in_the_store_file_under_the_root(self):
        root = os.path.join(self.folder, "router")
        shutil.copytree(SIM_DIR, root)
        store = os.path.join(root, "var", "store.json")
        # The commit lands while the init script still runs, so the call's trace shows the
        # store file's change; the script also prints what it was given.
        slow = os.path.join(self.folder, "slow_init.sh")
        devhost.write_script(slow, "#!/bin/sh\nsleep 1.6\necho \"the router says hunter2\"\n"
                             "echo 'pass=hunter2' > \"$IPV6_MODULE_ROOT/var/ppp-secrets\"\n")
        done = subprocess.run(
            [http_test.HOST_BINARY, "call", "--store", store, "--root", root, "--init-script",
             slow, "setIPv6WanCfg", "save=Save", "wan_enable=1", "OriginType=0",
             "pppoeUser=alice", "pppoePass=hunter2"],
            cwd=self.folder, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("file     /var/store.json: changed", done.stderr)
        self.assertIn('+\t\t"MIB_PPPOE_PASS":\t"********",', done.stderr)
        self.assertIn("the router says ********", done.stderr)
        self.assertIn("+pass=********", done.stderr)
        self.assertNotIn("hunter2", done.stderr)
        with open(store) as f:
            self.assertEqual(json.load(f)["items"]["MIB_PPPOE_PASS"], "hunter2")


class ChildTest(DevhostTest):
    def install_recorders(self, script):
        """Makes SCRIPT (with %s for the report file) the init script and the router's killall;
        returns the init script's path and the report's."""
        report = os.path.join(self.folder, "children")
        recorder = "#!/bin/sh\n" + script % report
        init = os.path.join(self.folder, "init.sh")
        devhost.write_script(init, recorder)
        # The first call makes the router copy whose killall is replaced.
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
        with open(os.path.join(self.root, "bin", "killall"), "w") as f:
            f.write(recorder)
        return init, report

    def test_children_get_only_the_standard_descriptors_and_default_signals(self):
        # `ls` lists its own handle on the folder too (3); anything more was inherited.
        init, report = self.install_recorders(
            "{ echo \"$0: $(ls /proc/self/fd | tr '\\n' ' ')\"\n"
            "  grep -E '^Sig(Ign|Blk):' /proc/self/status | tr '\\n' ' '; echo; } >> '%s'\n")
        server = self.start("--init-script", init)
        self.assertEqual(server.json("POST", "/api/setTunnel6", "submit=Save")["wait"], "30")
        self.assertEqual(server.json("POST", "/api/setIPv6WanCfgRelease")["wait"], "0")
        with open(report) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 4, lines)
        for who, descriptors, signals in zip(lines[0::2], lines[0::2], lines[1::2]):
            with self.subTest(who.split(":")[0]):
                self.assertEqual(descriptors.split(": ", 1)[1].split(), ["0", "1", "2", "3"])
                fields = signals.split()
                self.assertEqual((fields[0], fields[2]), ("SigBlk:", "SigIgn:"))
                self.assertEqual(int(fields[1], 16), 0, "no signal blocked")
                # glibc's posix_spawn (system() too) leaves its own two signals, 32 and 33,
                # ignored in every program it starts; no program can use them.
                self.assertEqual(int(fields[3], 16) & ~LIBC_SIGNALS, 0, "no signal ignored")

    def test_descriptors_the_host_inherited_reach_no_child(self):
        init, report = self.install_recorders(
            "echo \"$0: $(ls /proc/self/fd | tr '\\n' ' ')\" >> '%s'\n")
        # A descriptor left open by whatever started the host (a shell, a terminal, make).
        read_end, write_end = os.pipe()
        try:
            for args in (("--init-script", init, "setTunnel6", "submit=Save"),
                         ("setIPv6WanCfgRelease",)):
                result = subprocess.run([http_test.HOST_BINARY, "call", "--store", self.store, *args],
                                        cwd=self.folder, capture_output=True, text=True,
                                        timeout=60, pass_fds=(read_end, write_end))
                self.assertIn(result.returncode, (0, HOST_FAILURE), result.stderr)
        finally:
            os.close(read_end)
            os.close(write_end)
        with open(report) as f:
            lines = f.read().splitlines()
        self.assertGreaterEqual(len(lines), 2, lines)
        for line in lines:
            with self.subTest(line.split(":")[0]):
                self.assertEqual(line.split(": ", 1)[1].split(), ["0", "1", "2", "3"])

    def test_signals_ignored_when_the_host_started_are_default_in_its_children(self):
        init, report = self.install_recorders(
            "{ echo -n \"$0 \"; grep '^SigIgn:' /proc/self/status; } >> '%s'\n")

        def ignore_some():  # as nohup and some service managers start a program
            for sig in (signal.SIGHUP, signal.SIGUSR1, signal.SIGPIPE):
                signal.signal(sig, signal.SIG_IGN)

        server = self.start_with(ignore_some, "--init-script", init)
        self.assertEqual(server.json("POST", "/api/setTunnel6", "submit=Save")["wait"], "30")
        self.assertEqual(server.json("POST", "/api/setIPv6WanCfgRelease")["wait"], "0")
        # The host itself still shrugs off the hangup it was started to ignore.
        server.process.send_signal(signal.SIGHUP)
        self.assertEqual(server.json("GET", "/api/getIPv6Cfg")["Enabled"], 1)
        with open(report) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 2, lines)
        for line in lines:
            with self.subTest(line.split()[0]):
                self.assertEqual(int(line.split()[-1], 16) & ~LIBC_SIGNALS, 0, line)

    def start_with(self, preexec, *extra):
        self.server = Server(self.folder, extra, preexec=preexec)
        return self.server


class CommitTest(DevhostTest):
    def test_call_fails_when_its_commit_fails(self):
        self.assertEqual(self.call("getIPv6Cfg").returncode, 0)
        # The init script runs before the committer wakes, and leaves it a lock it refuses.
        init = os.path.join(self.folder, "init.sh")
        devhost.write_script(init, "#!/bin/sh\nrm -f '%s.lock'\nln -s /nonexistent '%s.lock'\n"
                             % (self.store, self.store))
        begun = time.monotonic()
        done = self.call("--init-script", init, "setTunnel6", "submit=Save", "enable_tunnel6=1")
        self.assertEqual(done.returncode, HOST_FAILURE, done.stderr)
        self.assertEqual(done.stdout, SET_REPLY % "30" + "\n", "the reply is still printed")
        self.assertIn("commit of generation", done.stderr)
        self.assertIn("  commit   failed: the store file is older than this call\n", done.stderr)
        self.assertLess(time.monotonic() - begun, 4.0, "known once the committer has ended")
        self.assertEqual(self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"], 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    http_test.HOST_BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
