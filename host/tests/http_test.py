#!/usr/bin/env python3
"""ipv6-devhost through a real HTTP client and its command line, on the simulated router.

Usage: http_test.py PATH_TO_IPV6_DEVHOST [unittest options]

Every test starts from a fresh store and a fresh copy of sim/ in a folder of its own, and a
server on a free port (--listen 127.0.0.1:0; the port is read from the server's first line).
"""
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tests"))
import devhost  # noqa: E402

HOST_BINARY = None
SET_REPLY = '{"wait":"%s","reserv":"reserv","result":0}'
COMMIT_TIMEOUT_S = 6.0


def wait_for(predicate, timeout=COMMIT_TIMEOUT_S):
    return devhost.wait_until(predicate, timeout, step=0.05)


class Server(devhost.Serve):
    """One `ipv6-devhost serve` process with its store and log in FOLDER, and its client."""

    def __init__(self, folder, extra=(), host="127.0.0.1", preexec=None):
        self.folder = folder
        super().__init__(HOST_BINARY, os.path.join(folder, "store.json"),
                         os.path.join(folder, "serve.log"), extra, host=host, cwd=folder,
                         preexec=preexec, start_timeout=10)

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=30)
        try:
            send_headers = dict(headers or {})
            if isinstance(body, dict):
                body = urllib.parse.urlencode(body)
            if isinstance(body, str):
                body = body.encode()
            if body is not None:
                send_headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
            connection.request(method, path, body=body, headers=send_headers)
            response = connection.getresponse()
            return response.status, response.getheader("Content-Type"), response.read().decode()
        finally:
            connection.close()

    def json(self, method, path, body=None):
        status, content_type, text = self.request(method, path, body)
        if status != 200:
            raise AssertionError("%s %s -> %d %s" % (method, path, status, text))
        return json.loads(text)


class DevhostTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ipv6-devhost-http-")
        self.store = os.path.join(self.folder, "store.json")
        self.root = os.path.join(self.folder, "root")
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, *extra):
        self.server = Server(self.folder, extra)
        return self.server

    def quick_init_script(self):
        """An init script that returns at once, for tests of what happens while a commit is on
        its way: the router's own reads the settings of the save, so it waits for the commit
        (about a second) before the save is answered."""
        quick = os.path.join(self.folder, "init-quick.sh")
        devhost.write_script(quick, "#!/bin/sh\nexit 0\n")
        return quick

    def kill_during_a_commit(self):
        """Saves the tunnel switch on a new host and kills the host at once, while its committer
        is still asleep with the saved snapshot."""
        server = self.start("--init-script", self.quick_init_script())
        self.assertEqual(server.json("POST", "/api/setTunnel6", "submit=Save&enable_tunnel6=1")
                         ["wait"], "30")
        server.process.kill()
        server.process.wait()
        server.stop()
        self.server = None

    def stored(self):
        with open(self.store) as f:
            return json.load(f)["items"]

    def root_file(self, path):
        with open(self.root + path) as f:
            return f.read()

    def call(self, *args):
        return subprocess.run([HOST_BINARY, "call", "--store", self.store, *args],
                              cwd=self.folder, capture_output=True, text=True, timeout=60)


class HandlerTest(DevhostTest):
    def test_status_and_readouts_show_the_simulated_router(self):
        server = self.start()
        status, content_type, body = server.request("GET", "/api/getIPv6Status")
        self.assertEqual((status, content_type), (200, "application/json"))
        reply = json.loads(body)
        self.assertEqual(reply["lanMac"], "00:11:22:aa:bb:cb")
        self.assertEqual(reply["ipv6wanmac"], "00:11:22:aa:bb:cc")
        self.assertEqual(reply["gw_addr6"], "fe800000000000000000000000000001")
        self.assertEqual(reply["wan_addr6_global"], "20010db800aa00000000000000000005")
        self.assertEqual(reply["wan_addr6_ll"], "fe80000000000000021122fffeaabbcc")
        self.assertEqual(reply["lan_addr6_global"], "20010db8000100000000000000000001")
        self.assertEqual(reply["lan_addr6_global_prefix"], 64)
        self.assertEqual(reply["wan-dns-ipv6"], "20010db8000000000000000000000053")
        info = server.json("POST", "/api/getIPv6StaInfo")
        self.assertEqual(info["ipv6_ConnStatus"], "connected")
        self.assertEqual(info["wan_addr6_global"], "2001:0db8:00aa:0000:0000:0000:0000:0005")
        self.assertEqual(info["gw_addr6"], "fe80:0000:0000:0000:0000:0000:0000:0001")

        cfg = server.json("GET", "/api/getIPv6Cfg")
        self.assertEqual(cfg["DhcpDuid"], "00030001001122aabbcc")
        self.assertEqual(cfg["LanIPv6Address"], "2001:0db8:0001:0000:0000:0000:0000:0001")
        self.assertEqual(cfg["wan_addr6_global"], "20010db800aa00000000000000000005")
        self.assertEqual(cfg["RadvdInterFaceName"], "br0")

        # One host per store: a second would commit its own working copy over this one's.
        beside = self.call("getIPv6Status")
        self.assertEqual(beside.returncode, 125)
        self.assertIn("is in use by another ipv6-devhost", beside.stderr)
        # The body is the module's own text: the command line prints the same.
        server.stop()
        self.assertEqual(self.call("getIPv6Status").stdout.rstrip("\n"), body.rstrip("\n"))

    def test_wan_save_answers_45_commits_about_a_second_later_and_survives_a_restart(self):
        server = self.start()
        status, content_type, body = server.request("POST", "/api/setIPv6WanCfg", {
            "save": "Save", "wan_enable": "1", "OriginType": "1", "linkType": "0",
            "static_mtu": "1480", "dnsType": "0", "static_dns1": "2001:db8::1",
            "static_dns2": "", "enable_dhcpv6RapidCommit": "1", "dhcpMode": "stateless",
            "mldproxyEnabled": "ON", "enable_radvd": "1", "RadvdInterFaceName": "br0",
            "MaxRtrAdvInterval": "700", "Prefix": "2001:db8:1::/64", "Enabled_0": "1"})
        self.assertEqual((status, content_type, body),
                         (200, "application/json", SET_REPLY % "45"))
        replied = time.monotonic()
        self.assertEqual(server.json("GET", "/api/getIPv6Cfg")["static_mtu"], 1480,
                         "the working copy holds the save at once")

        committed = wait_for(lambda: self.stored()["MIB_IPV6_STATIC_MTU"] == 1480)
        self.assertTrue(committed, "the store file never got the save")
        self.assertLess(time.monotonic() - replied, COMMIT_TIMEOUT_S)
        items = self.stored()
        self.assertEqual(items["MIB_IPV6_ORIGIN_TYPE"], 1)
        self.assertEqual(items["MIB_IPV6_STATIC_DNS1"], "2001:db8::1")
        self.assertEqual(items["MIB_IPV6_DHCP_MODE"], 0)
        self.assertEqual(items["MIB_MLD_PROXY_DISABLED"], 0)
        self.assertEqual(items["MIB_IPV6_RADVD_CFG"]["MaxRtrAdvInterval"], 700)

        server.stop()
        server = self.start()
        cfg = server.json("GET", "/api/getIPv6Cfg")
        self.assertEqual((cfg["static_mtu"], cfg["MaxRtrAdvInterval"], cfg["IPv6DNS1"]),
                         (1480, 700, "2001:db8::1"))

    def test_release_removes_the_global_addresses_of_eth1(self):
        server = self.start()
        self.assertIn("wan_addr6_global", server.json("GET", "/api/getIPv6Status"))
        status, _, body = server.request("POST", "/api/setIPv6WanCfgRelease")
        self.assertEqual((status, body), (200, SET_REPLY % "0"))

        table = self.root_file("/proc/net/if_inet6").splitlines()
        self.assertEqual([l for l in table if l.endswith(" eth1") and not l.startswith("fe80")], [])
        self.assertIn("fe80000000000000021122fffeaabbcc 02 40 20 80     eth1", table)
        commands = self.root_file("/var/log/commands.log").splitlines()
        self.assertIn("ifconfig eth1 del 2001:0db8:00aa:0000:0000:0000:0000:0005/64", commands)
        self.assertIn("killall dhcp6c", commands)

        after = server.json("GET", "/api/getIPv6Status")
        self.assertNotIn("wan_addr6_global", after)
        self.assertEqual(after["wan_addr6_ll"], "fe80000000000000021122fffeaabbcc")
        self.assertEqual(after["lan_addr6_global"], "20010db8000100000000000000000001")

    def test_router_advertisement_writer_stores_without_reply_or_commit(self):
        server = self.start()
        status, _, body = server.request("POST", "/api/setIPv6RadvdCfg", {
            "wan_enable": "1", "enable_radvd": "1", "RadvdInterFaceName": "br0",
            "MaxRtrAdvInterval": "650", "AdvCurHopLimit": "300"})
        self.assertEqual((status, body), (204, ""))
        cfg = server.json("GET", "/api/getIPv6Cfg")
        self.assertEqual((cfg["MaxRtrAdvInterval"], cfg["AdvCurHopLimit"]), (650, 44))
        time.sleep(1.5)
        self.assertEqual(self.stored()["MIB_IPV6_RADVD_CFG"]["MaxRtrAdvInterval"], 600,
                         "nothing commits this writer's changes")

    def test_dhcpv6_save_writes_the_server_file_and_moves_the_lan_address(self):
        server = self.start()
        groups = ["2001", "db8", "1", "0", "0", "0", "0", "2"]
        form = {"lan_ip_%d" % k: g for k, g in enumerate(groups)}
        form.update({"submit": "Save", "prefix_len_lan": "64", "enable_dhcpv6s": "1",
                     "dnsaddr": "2001:db8:1::53", "interfacenameds": "",
                     "addrPoolStart": "2001:db8:1::1000", "addrPoolEnd": "2001:db8:1::1fff"})
        status, _, body = server.request("POST", "/api/setDhcpv6sCfg", form)
        self.assertEqual((status, body), (200, SET_REPLY % "30"))
        self.assertEqual(self.root_file("/var/dhcp6s.conf"),
                         "#Dns\noption domain-name-servers 2001:db8:1::53;\n\n#Interface\n"
                         "interface br0 {\n\taddress-pool pool1 3600;\n};\n\n#Addrs Pool\n"
                         "pool pool1 {\n\trange 2001:db8:1::1000 to 2001:db8:1::1fff ;\n};\n\n")
        # The old LAN address went with the removal command; the init script put the new one up.
        status_reply = server.json("GET", "/api/getIPv6Status")
        self.assertEqual(status_reply["lan_addr6_global"], "20010db8000100000000000000000002")
        self.assertTrue(wait_for(
            lambda: self.stored()["MIB_IPV6_DHCP6S_CFG"]["addrPoolStart"] == "2001:db8:1::1000"))
        self.assertEqual(self.stored()["MIB_IPV6_LAN_ADDR"],
                         {"prefixLen": 64, "addr": "2001:0db8:0001:0000:0000:0000:0000:0002"})

    def test_tunnel_switch_answers_30_and_commits(self):
        server = self.start()
        status, _, body = server.request("POST", "/api/setTunnel6?submit=Save",
                                         {"enable_tunnel6": "1"})
        self.assertEqual((status, body), (200, SET_REPLY % "30"))
        self.assertEqual(server.json("GET", "/api/getIPv6Cfg")["tunnelEnable"], 1)
        self.assertTrue(wait_for(lambda: self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"] == 1))

    def test_a_host_restarted_before_a_commit_lands_waits_for_it(self):
        # The next host must not load the file before that commit has landed.
        self.kill_during_a_commit()
        server = self.start()
        self.assertEqual(server.json("GET", "/api/getIPv6Cfg")["tunnelEnable"], 1)
        self.assertIn("waiting for a commit of an earlier run", server.log_text())

    def test_failed_handler_gives_500_with_its_result_and_output(self):
        server = self.start()
        with open(self.root + "/var/dnsmasq_resolv.conf", "w") as f:
            f.write("# no servers yet\n")
        status, content_type, body = server.request("GET", "/api/getIPv6Status")
        self.assertEqual((status, content_type), (500, "application/json"))
        reply = json.loads(body)
        self.assertEqual(reply["error"], "getIPv6Status returned -1 without a reply")
        self.assertEqual((reply["handler"], reply["result"]), ("getIPv6Status", -1))
        self.assertIn("/var/dnsmasq_resolv.conf data error!", reply["output"])


class BadRequestTest(DevhostTest):
    def test_each_bad_request_gets_a_json_error_and_the_server_keeps_serving(self):
        server = self.start()
        big = "submit=Save&enable_tunnel6=1&pad=" + "a" * (64 * 1024)
        cases = [
            ("set handler by GET", "GET", "/api/setTunnel6", None, 405),
            ("unknown handler", "POST", "/api/setNothing", "submit=Save", 404),
            ("unknown handler by GET", "GET", "/api/getNothing", None, 404),
            ("body over 64 KiB", "POST", "/api/setTunnel6", big, 413),
            ("broken escape", "POST", "/api/setTunnel6", "submit=Save&enable_tunnel6=%zz", 400),
            ("cut escape", "POST", "/api/setTunnel6", "submit=Save&enable_tunnel6=%1", 400),
            ("escaped NUL", "POST", "/api/setTunnel6", "submit=Save&enable_tunnel6=1%00", 400),
            ("raw NUL", "POST", "/api/setTunnel6", b"submit=Save&enable_tunnel6=1\x00", 400),
            ("NUL in the query", "POST", "/api/setTunnel6?submit=Sa%00ve", "enable_tunnel6=1", 400),
            ("broken escape in the query", "GET", "/api/getIPv6Cfg?x=%g0", None, 400),
        ]
        for what, method, path, body, expected in cases:
            with self.subTest(what):
                status, content_type, text = server.request(method, path, body)
                self.assertEqual((status, content_type), (expected, "application/json"), text)
                self.assertIsInstance(json.loads(text)["error"], str)
        cfg = server.json("GET", "/api/getIPv6Cfg")
        self.assertEqual(cfg["tunnelEnable"], 0, "no refused request reached the handler")
        self.assertEqual(server.process.poll(), None)

    def test_web_folder_files_and_nothing_outside(self):
        web = os.path.join(self.folder, "web")
        os.makedirs(web)
        with open(os.path.join(web, "index.html"), "w") as f:
            f.write("<title>IPv6</title>\n")
        with open(os.path.join(web, "app.js"), "w") as f:
            f.write("// app\n")
        with open(os.path.join(self.folder, "secret.html"), "w") as f:
            f.write("secret\n")
        server = self.start("--web", web)
        self.assertEqual(server.request("GET", "/"),
                         (200, "text/html; charset=utf-8", "<title>IPv6</title>\n"))
        self.assertEqual(server.request("GET", "/app.js")[:2], (200, "text/javascript; charset=utf-8"))
        for path in ["/../secret.html", "/%2e%2e/secret.html", "/missing.css", "/store.json"]:
            with self.subTest(path):
                self.assertEqual(server.request("GET", path)[0], 404)
        self.assertEqual(server.request("POST", "/index.html", "a=1")[0], 405)


class CallCommandTest(DevhostTest):
    def test_call_prints_the_reply_alone_and_waits_for_the_commit(self):
        done = self.call("setTunnel6", "submit=Save", "enable_tunnel6=1")
        self.assertEqual((done.returncode, done.stdout), (0, SET_REPLY % "30" + "\n"), done.stderr)
        self.assertIn("== setTunnel6\n", done.stderr)
        self.assertIn("  store    MIB_IPV6_TUNNEL6_CFG.enabled: 0 -> 1\n", done.stderr)
        # The router's script cannot start the 6to4 tunnel: the simulated WAN has no IPv4 address.
        self.assertIn("init.sh all: exit 2", done.stderr)
        self.assertIn("report: tunnel failed: the 6to4 tunnel was not started: the WAN eth1 has "
                      "no IPv4 address", done.stderr)
        self.assertEqual(self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"], 1,
                         "the commit landed before call exited")
        self.assertEqual(json.loads(self.call("getIPv6Cfg").stdout)["tunnelEnable"], 1)

    def test_call_hides_passwords_and_reports_failures_in_its_status(self):
        done = self.call("setIPv6WanCfg", "save=Save", "wan_enable=1", "OriginType=0",
                         "pppoeUser=alice", "pppoePass=hunter2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("hunter2", done.stderr)
        self.assertIn("pppoePass=********", done.stderr)
        self.assertEqual(self.stored()["MIB_PPPOE_PASS"], "hunter2")

        with open(self.root + "/var/dnsmasq_resolv.conf", "w") as f:
            f.write("#\n")
        failed = self.call("getIPv6Status")
        self.assertEqual((failed.returncode, failed.stdout), (255, ""))
        unknown = self.call("getNothing")
        self.assertEqual(unknown.returncode, 125)
        self.assertIn('unknown handler "getNothing"', unknown.stderr)

    def test_bad_store_file_stops_the_host_and_is_left_alone_until_reset(self):
        self.assertEqual(self.call("setIPv6WanCfgRelease").returncode, 0)
        with open(self.store) as f:
            items = json.load(f)
        items["items"]["MIB_IPV6_STATIC_MTU"] = "1500"
        spoiled = json.dumps(items)
        with open(self.store, "w") as f:
            f.write(spoiled)
        done = self.call("getIPv6Cfg")
        self.assertEqual(done.returncode, 125)
        self.assertIn("MIB_IPV6_STATIC_MTU: expected a whole number, found a string", done.stderr)
        with open(self.store) as f:
            self.assertEqual(f.read(), spoiled)

        fresh = self.call("--reset", "getIPv6Status")
        self.assertEqual(fresh.returncode, 0, fresh.stderr)
        self.assertEqual(json.loads(fresh.stdout)["wan_addr6_global"],
                         "20010db800aa00000000000000000005", "--reset copies sim/ afresh")


class ConfirmationTest(DevhostTest):
    """What the host tells a page beyond the handler's reply: the init script's status, whether
    the working copy is committed, and a commit that failed, taken back."""

    def answer(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        try:
            headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            response.read()
            return response.status, dict(response.getheaders())
        finally:
            connection.close()

    def exchange(self, method, path, body=None):
        status, headers = self.answer(method, path, body)
        return (status, headers.get("X-Devhost-Working-Copy"), headers.get("X-Devhost-Init-Status"))

    def headers(self, method, path, body=None):
        return self.answer(method, path, body)[1]
    def test_the_init_scripts_report_reaches_the_page_as_a_header(self):
        self.start()
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        try:
            connection.request("POST", "/api/setTunnel6", body="submit=Save&enable_tunnel6=1",
                               headers={"Content-Type": "application/x-www-form-urlencoded"})
            response = connection.getresponse()
            response.read()
            report = response.getheader("X-Devhost-Apply-Report")
        finally:
            connection.close()
        # The router's init script on the simulated router's stand-ins, a service an entry in
        # its order, the reason percent-encoded.
        entries = report.split(", ")
        self.assertIn("lan=started:2001%3A0db8%3A0001%3A0000%3A0000%3A0000%3A0000%3A0001/64%20on"
                      "%20br0", entries)
        decoded = [(e.split("=", 1)[0], urllib.parse.unquote(e.split("=", 1)[1])) for e in entries]
        expected = [
            ("wan", r"started:the DHCPv6 client on eth1 \(stateful, prefix delegation off, rapid "
                    r"commit off\) \(pid \d+\)"),
            ("lan", r"started:2001:0db8:0001:0000:0000:0000:0000:0001/64 on br0"),
            ("dns", r"started:the ISP's servers: 2001:0db8:0000:0000:0000:0000:0000:0053"),
            ("router-advertisements", r"started:radvd on br0 \(pid \d+\)"),
            ("dhcpv6-server", r"started:dhcp6s on br0 \(pid \d+\)"),
            ("tunnel", r"failed:the 6to4 tunnel was not started: the WAN eth1 has no IPv4 address"),
        ]
        self.assertEqual([name for name, _ in decoded], [name for name, _ in expected], report)
        for (name, value), (_, pattern) in zip(decoded, expected):
            self.assertRegex(value, "^" + pattern + "$", name)
        self.assertEqual(self.exchange("GET", "/api/getIPv6Cfg")[2], None,
                         "a call without the apply sequence has no report")

    def test_a_commit_that_fails_is_taken_back_in_the_working_copy(self):
        server = self.start("--init-script", self.quick_init_script())
        os.remove(self.store + ".lock")
        os.mkdir(self.store + ".lock")
        self.assertEqual(self.exchange("POST", "/api/setTunnel6", "submit=Save&enable_tunnel6=1"),
                         (200, "committing", "0"))
        self.assertEqual(server.json("GET", "/api/getIPv6Cfg")["tunnelEnable"], 1,
                         "held while the committer is on its way")
        self.assertTrue(wait_for(lambda: "the working copy takes back MIB_IPV6_TUNNEL6_CFG\n"
                                 in server.log_text()), server.log_text())
        self.assertIn("is a folder", server.log_text(), "the committer's own reason comes first")
        self.assertEqual(server.json("GET", "/api/getIPv6Cfg")["tunnelEnable"], 0)
        self.assertEqual(self.exchange("GET", "/api/getIPv6Cfg"), (200, "committed", None))
        self.assertEqual(self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"], 0)
        # With the lock usable again the same save lands.
        os.rmdir(self.store + ".lock")
        server.json("POST", "/api/setTunnel6", "submit=Save&enable_tunnel6=1")
        self.assertTrue(wait_for(lambda: self.stored()["MIB_IPV6_TUNNEL6_CFG"]["enabled"] == 1))
        self.assertTrue(wait_for(lambda: self.exchange("GET", "/api/getIPv6Cfg")[1] == "committed"))
        self.assertEqual(server.json("GET", "/api/getIPv6Cfg")["tunnelEnable"], 1)

    def test_a_taken_back_server_setting_takes_its_file_back_and_restarts_the_services(self):
        # An init script that notes the server file each run finds: what the services start on.
        runs = os.path.join(self.folder, "runs.log")
        script = os.path.join(self.folder, "init-notes.sh")
        devhost.write_script(script, "#!/bin/sh\n"
                             "{ echo \"run $*\"; cat \"$IPV6_MODULE_ROOT/var/dhcp6s.conf\"; }"
                             " >> %s 2>&1\nexit 0\n" % runs)
        server = self.start("--init-script", script)

        def save_pool(first, last):
            groups = ["2001", "db8", "1", "0", "0", "0", "0", "1"]
            form = {"lan_ip_%d" % k: g for k, g in enumerate(groups)}
            form.update({"submit": "Save", "prefix_len_lan": "64", "enable_dhcpv6s": "1",
                         "dnsaddr": "2001:db8:1::1", "interfacenameds": "br0",
                         "addrPoolStart": first, "addrPoolEnd": last})
            status, _, _ = server.request("POST", "/api/setDhcpv6sCfg", form)
            self.assertEqual(status, 200)

        save_pool("2001:db8:1::100", "2001:db8:1::1ff")
        self.assertTrue(wait_for(lambda: self.exchange("GET", "/api/getIPv6Cfg")[1] == "committed"))
        kept = self.root_file("/var/dhcp6s.conf")
        os.remove(self.store + ".lock")
        os.mkdir(self.store + ".lock")
        try:
            save_pool("2001:db8:1::800", "2001:db8:1::8ff")
            self.assertIn("range 2001:db8:1::800 to 2001:db8:1::8ff ;",
                          self.root_file("/var/dhcp6s.conf"))
            self.assertTrue(wait_for(lambda: "the init script ran again" in server.log_text()),
                            server.log_text())
        finally:
            os.rmdir(self.store + ".lock")
        log = server.log_text()
        self.assertIn("the working copy takes back MIB_IPV6_DHCP6S_CFG\n", log)
        self.assertIn("ipv6-devhost: /var/dhcp6s.conf goes back with MIB_IPV6_DHCP6S_CFG\n", log)
        self.assertRegex(log, r"the init script ran again after the take-back "
                              r"\(.*init-notes\.sh all\): exit status 0\n")
        self.assertEqual(self.root_file("/var/dhcp6s.conf"), kept, "the file is what the store holds")
        self.assertEqual(self.stored()["MIB_IPV6_DHCP6S_CFG"]["addrPoolStart"], "2001:db8:1::100")
        self.assertEqual(server.json("GET", "/api/getIPv6Cfg")["StartIpv6Address"],
                         "2001:db8:1::100")
        # Three runs: the landed save, the failed one, and the one after the take-back, which
        # found the server file as the store holds it.
        with open(runs) as f:
            seen = f.read().split("run all\n")[1:]
        self.assertEqual(len(seen), 3, seen)
        self.assertEqual(seen[2], kept)
        self.assertIn("2001:db8:1::800", seen[1])

    def test_a_later_save_keeps_its_change_when_an_earlier_commit_fails(self):
        # The router advertisement save comes after the failed commit's snapshot: it is no part
        # of what that commit changed, and stays (uncommitted).
        server = self.start()
        os.remove(self.store + ".lock")
        os.mkdir(self.store + ".lock")
        answer = self.headers("POST", "/api/setTunnel6", "submit=Save&enable_tunnel6=1")
        commit_generation = int(answer["X-Devhost-Commit-Generation"])
        self.assertLess(int(answer["X-Devhost-Stored-Generation"]), commit_generation)
        cfg = server.json("GET", "/api/getIPv6Cfg")
        form = devhost.form_of_readout(HOST_BINARY, "setIPv6RadvdCfg", cfg)
        form.update({name: str(cfg[name])
                     for name in ("enable_radvd", "prefix_type", "enable_dhcpv6pd")})
        form.update({"wan_enable": str(cfg["Enabled"]), "AdvCurHopLimit": "77"})
        status, _, _ = server.request("POST", "/api/setIPv6RadvdCfg", form)
        self.assertEqual(status, 204)
        self.assertTrue(wait_for(lambda: "takes back MIB_IPV6_TUNNEL6_CFG\n" in server.log_text()),
                        server.log_text())
        # The store file never reached the generation the failed commit was to write, and the
        # answer names what no commit covers.
        headers = self.headers("GET", "/api/getIPv6Status")
        self.assertLess(int(headers["X-Devhost-Stored-Generation"]), commit_generation)
        self.assertEqual(headers["X-Devhost-Uncommitted"], "MIB_IPV6_RADVD_CFG")
        after = server.json("GET", "/api/getIPv6Cfg")
        self.assertEqual((after["tunnelEnable"], after["AdvCurHopLimit"]), (0, 77))
        self.assertEqual(self.exchange("GET", "/api/getIPv6Cfg"), (200, "uncommitted", None))
        os.rmdir(self.store + ".lock")

    def test_the_init_status_header_is_the_init_scripts_exit_status(self):
        script = os.path.join(self.folder, "init-exit.sh")
        for code in (0, 1, 3):
            devhost.write_script(script, "#!/bin/sh\nexit %d\n" % code)
            self.start("--init-script", script)
            self.assertEqual(self.exchange("POST", "/api/setTunnel6", "submit=Save&enable_tunnel6=0"),
                             (200, "committing", str(code)))
            self.assertEqual(self.exchange("GET", "/api/getIPv6Status")[2], None,
                             "a readout runs no init script")
            self.server.stop()
            self.server = None

    def test_a_router_advertisement_save_leaves_the_working_copy_uncommitted(self):
        server = self.start()
        self.assertEqual(self.exchange("GET", "/api/getIPv6Cfg"), (200, "committed", None))
        # A request without the variables stores a record of zeros: a change, not committed.
        self.assertEqual(self.exchange("POST", "/api/setIPv6RadvdCfg", "x=1"), (204, "uncommitted", None))
        self.assertEqual(self.exchange("GET", "/api/getIPv6Cfg")[1], "uncommitted")
        self.assertEqual(self.exchange("POST", "/api/setTunnel6", "submit=Save")[1], "committing")
        self.assertTrue(wait_for(lambda: self.exchange("GET", "/api/getIPv6Cfg")[1] == "committed"))
        self.assertEqual(self.stored()["MIB_IPV6_RADVD_CFG"]["MaxRtrAdvInterval"], 0)

    def test_a_busy_port_is_named(self):
        server = self.start()
        other = os.path.join(self.folder, "other")
        os.mkdir(other)
        done = subprocess.run([HOST_BINARY, "serve", "--store", os.path.join(other, "store.json"),
                               "--listen", "127.0.0.1:%d" % server.port],
                              cwd=other, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 1)
        self.assertIn("ipv6-devhost: cannot listen on 127.0.0.1:%d: port %d is in use by another "
                      "program; give another with --listen 127.0.0.1:PORT (port 0 picks a free one)\n"
                      % (server.port, server.port), done.stderr)
        self.assertNotIn("port 0:", done.stderr)


def daemons_of(root):
    """{pid: comm} of the processes whose environment names ROOT as the module's root: the
    init script's stand-in daemons, their supervisors and anything they started."""
    wanted = ("IPV6_MODULE_ROOT=%s" % root).encode()
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/comm" % pid) as f:
                comm = f.read().strip()
            with open("/proc/%s/stat" % pid) as f:
                zombie = f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            continue
        if wanted in env and not zombie:
            found[int(pid)] = comm
    return found


class SimulatedRouterTest(DevhostTest):
    """The simulated router runs the router's own init script on the stand-ins of sim/bin."""

    DAEMONS = {"radvd": "/var/run/radvd.pid", "dhcp6c": "/var/run/dhcp6c.pid",
               "dhcp6s": "/var/run/dhcp6s.pid"}

    def running(self):
        """{name: pid} of the stand-in daemons whose pid files name them, running as NAME."""
        out = {}
        for name, pidfile in self.DAEMONS.items():
            try:
                pid = int(self.root_file(pidfile))
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().strip() == name:
                        out[name] = pid
            except (OSError, ValueError):
                pass
        return out

    def report(self, server, path, body):
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
        try:
            connection.request("POST", path, body=urllib.parse.urlencode(body),
                               headers={"Content-Type": "application/x-www-form-urlencoded"})
            response = connection.getresponse()
            response.read()
            header = response.getheader("X-Devhost-Apply-Report") or ""
            return response.getheader("X-Devhost-Init-Status"), {
                e.split("=", 1)[0]: urllib.parse.unquote(e.split("=", 1)[1])
                for e in header.split(", ") if "=" in e}
        finally:
            connection.close()

    def test_a_save_starts_the_stand_in_daemons_and_they_end_with_the_host(self):
        server = self.start()
        self.assertEqual(self.running(), {}, "nothing runs before the first apply")
        status, report = self.report(server, "/api/setTunnel6", {"submit": "Save"})
        self.assertEqual(status, "0", report)
        running = self.running()
        self.assertEqual(sorted(running), ["dhcp6c", "dhcp6s", "radvd"], report)
        commands = self.root_file("/var/log/commands.log").splitlines()
        for line in ("dhcp6c -f -D -c /var/dhcp6c.conf -p /var/run/dhcp6c.pid eth1",
                     "radvd -n -m stderr -C /var/radvd.conf -p /var/run/radvd.pid",
                     "dhcp6s -f -D -c /var/run/dhcp6s.conf -P /var/run/dhcp6s.pid br0"):
            self.assertIn(line, commands)
        self.assertTrue([c for c in commands if c.startswith("radvd -c -C /var/radvd.conf.")],
                        "radvd checked the file first")
        # The lease's address, put on eth1 by the stand-in client as one learnt by DHCPv6.
        self.assertIn("20010db800aa00000000000000000005 02 40 00 00     eth1",
                      self.root_file("/proc/net/if_inet6").splitlines())
        # A second save keeps them: the script finds them running as asked.
        status, report = self.report(server, "/api/setTunnel6", {"submit": "Save"})
        self.assertEqual((status, report["wan"].split(":")[0],
                          report["router-advertisements"].split(":")[0]), ("0", "kept", "kept"))
        self.assertEqual(self.running(), running)
        self.assertTrue(daemons_of(self.root))
        server.stop()
        self.assertEqual(daemons_of(self.root), {}, "nothing of the router outlives its host")

    def test_the_stand_in_daemons_end_by_themselves_when_the_host_is_killed(self):
        server = self.start()
        self.assertEqual(self.report(server, "/api/setTunnel6", {"submit": "Save"})[0], "0")
        self.assertTrue(self.running())
        server.process.kill()
        server.process.wait()
        self.assertTrue(devhost.wait_until(lambda: daemons_of(self.root) == {}, 5, step=0.1),
                        daemons_of(self.root))

    def test_a_pool_the_stand_in_server_refuses_leaves_the_server_before_running(self):
        server = self.start()
        groups = ["2001", "db8", "1", "0", "0", "0", "0", "1"]
        form = {"lan_ip_%d" % k: g for k, g in enumerate(groups)}
        form.update({"submit": "Save", "prefix_len_lan": "64", "enable_dhcpv6s": "1",
                     "dnsaddr": "2001:db8:1::1", "interfacenameds": "br0",
                     "addrPoolStart": "2001:db8:1::100", "addrPoolEnd": "2001:db8:1::1ff"})
        self.assertEqual(self.report(server, "/api/setDhcpv6sCfg", form)[0], "0")
        before = self.running()["dhcp6s"]
        form.update({"addrPoolStart": "2001:db8:1::2ff"})
        status, report = self.report(server, "/api/setDhcpv6sCfg", form)
        self.assertEqual(status, "2", report)
        self.assertEqual(report["dhcpv6-server"],
                         "refused:dhcp6s refused them: invalid address range 2001:db8:1::2ff to "
                         "2001:db8:1::1ff: the first is above the last; the server before goes "
                         "on (dhcp6s pid %d)" % before)
        self.assertEqual(self.running()["dhcp6s"], before)

    def test_fixed_settings_take_the_learnt_address_off_and_set_the_route(self):
        server = self.start()
        form = {"save": "Save", "wan_enable": "1", "OriginType": "1", "static_mtu": "1500",
                "static_ipv6": "2001:db8:aa::9/64", "static_gw": "fe80::9"}
        status, report = self.report(server, "/api/setIPv6WanCfg", form)
        self.assertEqual(report["wan"], "started:fixed settings: 2001:db8:aa::9/64 on eth1, the "
                         "default route via fe80::9", report)
        table = self.root_file("/proc/net/if_inet6").splitlines()
        # The SLAAC address of sim/ has a lifetime (flags 00): fixed settings own the WAN.
        self.assertNotIn("20010db800aa0000021122fffeaabbcc 02 40 00 00     eth1", table)
        self.assertIn("20010db800aa00000000000000000009 02 40 00 80     eth1", table)
        self.assertEqual(self.root_file("/proc/sys/net/ipv6/conf/eth1/accept_ra"), "0\n")
        # What the readouts then see in the simulated kernel's tables.
        readout = server.json("GET", "/api/getIPv6StaInfo")
        self.assertEqual(readout["gw_addr6"], "fe80:0000:0000:0000:0000:0000:0000:0009", readout)

    def test_a_stand_in_missing_from_the_root_keeps_the_script_from_running(self):
        server = self.start()
        os.unlink(os.path.join(self.root, "bin", "dhcp6s"))
        status, _ = self.report(server, "/api/setTunnel6", {"submit": "Save"})
        self.assertEqual(status, "-1")
        self.assertIn("could not run: %s/bin/dhcp6s is missing: the router's init script would "
                      "start this machine's own dhcp6s" % self.root, server.log_text())
        self.assertEqual(daemons_of(self.root), {})
        server.stop()
        # A copy of sim/ the host made gets the stand-ins it lacks when the host starts.
        self.start()
        self.assertTrue(os.path.isfile(os.path.join(self.root, "bin", "dhcp6s")))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    HOST_BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
