#!/usr/bin/env python3
"""Faults, end to end against the real `ipv6-devhost`:

  kill     SIGKILL for the host and/or its committer at random moments of 120 commits (8
           stores side by side): after every kill the store file loads and holds either the
           value before the save or the saved one, and the next host starts from it.
  corrupt  a corrupt or truncated store file at start: serve and call both stop with a message
           naming the file, and leave it as it was, byte for byte.
  fullfs   a commit on a full file system (a small tmpfs in a private mount namespace): the
           old file stays whole, the host's log names the failure and `call` exits with 125. Needs root; without it
           the case is skipped (exit 77), except under CI (CI set), where it fails.

Usage: faults_test.py PATH_TO_IPV6_DEVHOST CASE
"""
import hashlib
import http.client
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import devhost  # noqa: E402

SKIP = 77
HOST_FAILURE = 125


def tunnel_enabled(store):
    """The saved tunnel switch, read as any program would: the file must be whole JSON."""
    with open(store) as f:
        return json.load(f)["items"]["MIB_IPV6_TUNNEL6_CFG"]["enabled"]


def call(binary, store, *args, timeout=30):
    return subprocess.run([binary, "call", "--store", store, *args], capture_output=True,
                          text=True, timeout=timeout)


def temp_files(store):
    folder, name = os.path.split(store)
    return [n for n in os.listdir(folder) if n.startswith("." + name + ".tmp.")]


# ---- kill ----------------------------------------------------------------------------------

STORES = 8
ROUNDS_PER_STORE = 15
OUTCOME_LOCK = threading.Lock()


def kill_rounds(binary, folder, seed, errors, outcomes):
    rng = random.Random(seed)
    store = os.path.join(folder, "store.json")
    first = call(binary, store, "getIPv6Cfg")
    if first.returncode != 0:
        errors.append("%s: the first call failed: %s" % (store, first.stderr))
        return
    old = tunnel_enabled(store)
    for round_no in range(ROUNDS_PER_STORE):
        new = (old + 1 + rng.randrange(250)) % 256
        # A session of its own: the committer, a fork of the host, stays in its group.
        # Not a pipe for standard error: the committer inherits it, and the check right after
        # the kill must not wait for the committer to end.
        with open(os.path.join(folder, "calls.log"), "ab") as log:
            host = subprocess.Popen(
                [binary, "call", "--store", store, "setTunnel6", "submit=Save",
                 "enable_tunnel6=%d" % new],
                stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
        # The committer writes about a second after the save; most kills aim at that moment.
        moment = rng.choice([rng.uniform(0, 0.3), rng.uniform(0.9, 1.2), rng.uniform(0.95, 1.05)])
        target = rng.choice(["host", "committer", "both", "both in the write"])
        if target == "both in the write":
            # As soon as the committer's temporary file shows, before or after its rename.
            begun = time.monotonic()
            while not temp_files(store) and time.monotonic() - begun < 1.5:
                time.sleep(0.0002)
            moment = time.monotonic() - begun
        else:
            time.sleep(moment)
        if target == "host":
            os.kill(host.pid, signal.SIGKILL)
        elif target == "committer":
            for pid in devhost.group_members(host.pid):
                if pid != host.pid:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            # A host whose committer was killed would wait for it: it goes too, but later.
            time.sleep(rng.uniform(0, 0.1))
            os.kill(host.pid, signal.SIGKILL)
        else:
            os.killpg(host.pid, signal.SIGKILL)
        host.wait()
        where = "%s round %d (%s killed at %.3f s)" % (store, round_no, target, moment)
        for when in ("after the kill", "after the committers ended"):
            if when == "after the committers ended":
                if not devhost.wait_until(lambda: not devhost.group_members(host.pid), 10):
                    errors.append("%s: committers still running" % where)
                    return
            try:
                value = tunnel_enabled(store)
            except (OSError, ValueError, KeyError) as e:
                errors.append("%s: the store file does not load %s: %s" % (where, when, e))
                return
            if value not in (old, new):
                errors.append("%s: %s the file holds %d, neither %d nor %d"
                              % (where, when, value, old, new))
                return
        with OUTCOME_LOCK:
            key = "new value landed" if value == new and value != old else "old value kept"
            outcomes[key] = outcomes.get(key, 0) + 1
            if temp_files(store):
                outcomes["temporary file left"] = outcomes.get("temporary file left", 0) + 1
        old = value
    # The host itself must take the file every kill left, and clear what a committer left.
    final = call(binary, store, "getIPv6Cfg")
    if final.returncode != 0 or json.loads(final.stdout) is None:
        errors.append("%s: the host refuses the file after the kills: %s" % (store, final.stderr))
    elif temp_files(store):
        errors.append("%s: temporary files left: %s" % (store, temp_files(store)))


def case_kill(binary):
    top = tempfile.mkdtemp(prefix="ipv6-devhost-kill-")
    try:
        errors = []
        outcomes = {}
        started = time.monotonic()
        workers = []
        for i in range(STORES):
            folder = os.path.join(top, "s%d" % i)
            os.mkdir(folder)
            workers.append(threading.Thread(target=kill_rounds,
                                            args=(binary, folder, 1000 + i, errors, outcomes)))
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        print("kill: %d commits killed at random moments on %d stores in %.1f s: %s"
              % (STORES * ROUNDS_PER_STORE, STORES, time.monotonic() - started,
                 ", ".join("%s %d" % kv for kv in sorted(outcomes.items()))))
        for e in errors:
            print("kill: FAILED: " + e)
        return 1 if errors else 0
    finally:
        shutil.rmtree(top, ignore_errors=True)


# ---- corrupt -------------------------------------------------------------------------------

def corruptions(text):
    """(name, bytes): files a host must refuse."""
    lines = text.split(b"\n")
    over_long = json.loads(text)
    over_long["items"]["MIB_IPV6_STATIC_GW"] = "2001:db8::1" * 6
    return [
        ("truncated", text[:len(text) // 2]),
        ("cut at a line", b"\n".join(lines[:len(lines) // 3]) + b"\n"),
        ("empty", b""),
        ("garbage bytes", text[:200] + bytes(range(256)) + text[200:]),
        ("over-long text", json.dumps(over_long, indent=1).encode()),
    ]


def case_corrupt(binary):
    top = tempfile.mkdtemp(prefix="ipv6-devhost-corrupt-")
    errors = []
    try:
        store = os.path.join(top, "store.json")
        made = call(binary, store, "getIPv6Cfg")
        assert made.returncode == 0, made.stderr
        with open(store, "rb") as f:
            good = f.read()
        for name, data in corruptions(good):
            for command in ("call", "serve"):
                with open(store, "wb") as f:
                    f.write(data)
                os.utime(store, (1000000000, 1000000000))
                if command == "call":
                    done = call(binary, store, "getIPv6Cfg")
                    status, stderr = done.returncode, done.stderr
                else:
                    done = subprocess.run(
                        [binary, "serve", "--store", store, "--listen", "127.0.0.1:0"],
                        capture_output=True, text=True, timeout=30)
                    status, stderr = done.returncode, done.stderr
                    if "serving" in done.stdout:
                        errors.append("%s, serve: served from a refused file" % name)
                with open(store, "rb") as f:
                    after = f.read()
                where = "%s, %s" % (name, command)
                if status != HOST_FAILURE:
                    errors.append("%s: exit status %d, not %d" % (where, status, HOST_FAILURE))
                if store not in stderr or "the store file is left as it is" not in stderr:
                    errors.append("%s: no clear message: %r" % (where, stderr))
                if after != data or os.stat(store).st_mtime != 1000000000:
                    errors.append("%s: the file was changed (%s -> %s)" % (
                        where, hashlib.sha256(data).hexdigest()[:12],
                        hashlib.sha256(after).hexdigest()[:12]))
                if temp_files(store):
                    errors.append("%s: temporary files written: %s" % (where, temp_files(store)))
        print("corrupt: %d refused store files, serve and call" % len(corruptions(good)))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for e in errors:
        print("corrupt: FAILED: " + e)
    return 1 if errors else 0


# ---- fullfs --------------------------------------------------------------------------------

TMPFS_SIZE = "1m"


def skip_or_fail(reason):
    if os.environ.get("CI"):
        print("fullfs: FAILED: %s (CI is set, so the case may not be skipped)" % reason)
        return 1
    print("fullfs: skipped: %s" % reason)
    return SKIP


def case_fullfs(binary):
    if os.geteuid() != 0:
        return skip_or_fail("needs root to mount a tmpfs")
    if shutil.which("unshare") is None:
        return skip_or_fail("unshare (util-linux) is missing")
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return skip_or_fail("no private mount namespace here: " + probe.stderr.strip())
    # The rest runs in a mount namespace of its own, so the tmpfs is never seen outside.
    return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), binary, "fullfs-inside"]).returncode


def fill(folder):
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError:
        pass
    finally:
        os.close(fd)


def case_fullfs_inside(binary):
    top = tempfile.mkdtemp(prefix="ipv6-devhost-fullfs-")
    mount = os.path.join(top, "small")
    os.mkdir(mount)
    # A tmpfs is made 1777 unless told otherwise, and the host keeps no store in a folder
    # others may write.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % TMPFS_SIZE, "tmpfs",
                    mount], check=True)
    server = None
    errors = []
    try:
        store = os.path.join(mount, "store.json")
        # The router root stays on the ordinary disk: only the store is starved.
        root = os.path.join(top, "root")
        made = call(binary, store, "getIPv6Cfg")
        assert made.returncode == 0, made.stderr
        shutil.copytree(os.path.join(os.path.dirname(store), "root"), root)
        with open(store, "rb") as f:
            before = f.read()
        fill(mount)
        server = devhost.Serve(binary, store, os.path.join(top, "serve.log"), ("--root", root))
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        connection.request("POST", "/api/setTunnel6", body="submit=Save&enable_tunnel6=1",
                           headers={"Content-Type": "application/x-www-form-urlencoded"})
        response = connection.getresponse()
        reply = response.read().decode()
        connection.close()
        if response.status != 200:
            errors.append("the save was answered %d %s" % (response.status, reply))
        logged = devhost.wait_until(lambda: "failed" in server.log_text(), 10)
        # The working copy takes the save back, so a page reading the settings back sees that
        # it was not kept.
        taken = devhost.wait_until(
            lambda: "the working copy takes back MIB_IPV6_TUNNEL6_CFG" in server.log_text(), 10)
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        connection.request("GET", "/api/getIPv6Cfg")
        readout = json.loads(connection.getresponse().read().decode())
        connection.close()
        if not taken or readout.get("tunnelEnable") != 0:
            errors.append("the working copy kept the save that was never committed (tunnelEnable %r)"
                          % readout.get("tunnelEnable"))
        log = server.log_text()
        server.stop()
        server = None
        failure = [line for line in log.splitlines()
                   if "commit of generation" in line and " to %s failed: " % store in line]
        if not logged or not failure or "No space left on device" not in failure[-1]:
            errors.append("the host's log does not name the failed commit:\n" + log[-2000:])
        with open(store, "rb") as f:
            after = f.read()
        if after != before:
            errors.append("the store file changed on the full file system")
        if tunnel_enabled(store) != 0:
            errors.append("the old value is gone")
        if temp_files(store):
            errors.append("temporary files left: %s" % temp_files(store))
        # `call` waits for its commit, and must say in its status that it never landed.
        saved = call(binary, store, "--root", root, "setTunnel6", "submit=Save",
                     "enable_tunnel6=1")
        if saved.returncode != HOST_FAILURE or "  commit   failed" not in saved.stderr:
            errors.append("call exits %d after its commit failed:\n%s"
                          % (saved.returncode, saved.stderr[-2000:]))
        with open(store, "rb") as f:
            if f.read() != before:
                errors.append("the store file changed on the full file system (call)")
        again = call(binary, store, "--root", root, "getIPv6Cfg")
        if again.returncode != 0:
            errors.append("the host refuses the old file afterwards: " + again.stderr)
        print("fullfs: a save on a full %s tmpfs kept the old store file; logged: %s"
              % (TMPFS_SIZE, failure[-1] if failure else "nothing"))
    finally:
        if server:
            server.stop()
        subprocess.run(["umount", mount])
        shutil.rmtree(top, ignore_errors=True)
    for e in errors:
        print("fullfs: FAILED: " + e)
    return 1 if errors else 0


CASES = {"kill": case_kill, "corrupt": case_corrupt, "fullfs": case_fullfs,
         "fullfs-inside": case_fullfs_inside}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        sys.exit(__doc__)
    sys.exit(CASES[sys.argv[2]](sys.argv[1]))
