#!/usr/bin/env python3
"""The router in an emulator: boots the booted MIPS system in qemu-system-mipsel and drives it
over its serial console.

  guest.py serve GUEST [--port PORT]
      the pages served from the guest on http://127.0.0.1:PORT/ until Ctrl-C powers it off

GUEST is the folder emulator/build-guest.sh made (vmlinuz, initramfs.gz). The guest's /init
(emulator/init) runs one command per console line and answers each with "@@ done NAME rc=N
seconds=S"; its last line is "@@ result pass" or "@@ result FAIL ...". Each guest's console goes
to GUEST/console-NAME.log. The test stage that boots it (tests/guest/system_test.py) imports
Guest from here.
"""

import argparse
import ctypes
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time


class TimeLimit(Exception):
    pass


class Guest:
    """One qemu-system-mipsel process and its console."""

    def __init__(self, folder, name, port, deadline):
        """Boots guest |name|, its console in GUEST/console-NAME.log, with this machine's
        127.0.0.1:|port| forwarded to the guest's 8080."""
        self.name = name
        self.deadline = deadline
        self.started = time.monotonic()
        self.lines = []  # the "@@ " lines, in order
        self.blocks = {}  # NAME: lines of the last "@@ begin NAME" ... "@@ end NAME"
        self.seen = 0  # lines[:seen] were consumed by wait_for
        self.cond = threading.Condition()
        self.closed = False
        log_path = os.path.join(folder, "console-%s.log" % name)
        self.log = open(log_path, "w", encoding="utf-8", errors="replace")
        self.qemu_log = log_path + ".qemu"
        command = [
            "qemu-system-mipsel", "-M", "malta", "-m", "256", "-vga", "none", "-display", "none",
            "-monitor", "none", "-serial", "stdio", "-no-reboot",
            "-pidfile", os.path.join(folder, "qemu-%s.pid" % name),
            "-kernel", os.path.join(folder, "vmlinuz"),
            "-initrd", os.path.join(folder, "initramfs.gz"),
            "-append", "console=ttyS0 panic=-1 quiet",
            # Without these two, qemu stops on ROM files that come with packages that are only
            # recommended. One CPU: two gave a 20 s RCU stall at start.
            "-global", "pcnet.romfile=",
            # restrict=on keeps the guest off every network; the forwarded port still reaches
            # its server.
            "-nic", "user,model=pcnet,restrict=on,hostfwd=tcp:127.0.0.1:%d-:8080" % port,
        ]
        with open(self.qemu_log, "wb") as err:
            # Its own session, so that Ctrl-C reaches this driver (which powers the guest off)
            # and not qemu; and killed with this driver, whatever ends it.
            self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=err, start_new_session=True,
                                            preexec_fn=die_with_parent)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        current = None
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.log.write("%7.2f %s\n" % (time.monotonic() - self.started, line))
            self.log.flush()
            with self.cond:
                if line.startswith("@@ begin "):
                    current = []
                elif line.startswith("@@ end ") and current is not None:
                    self.blocks[line[len("@@ end "):]] = current
                    current = None
                elif current is not None:
                    current.append(line)
                elif line.startswith("@@ "):
                    self.lines.append(line[3:])
                elif line.startswith(("ok: ", "FAIL: ", "pending ", "timing: ", "== ",
                                      "isp-end: ")):
                    # The guest's own checks, beside the driver's.
                    print("guest %s %s" % (self.name, line), flush=True)
                self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def left(self, timeout):
        remaining = self.deadline - time.monotonic()
        if remaining <= 0:
            raise TimeLimit()
        return min(timeout, remaining)

    def wait_for(self, prefix, timeout):
        """The first unconsumed "@@ " line that starts with |prefix|; raises when none comes."""
        end = time.monotonic() + self.left(timeout)
        with self.cond:
            while True:
                for i in range(self.seen, len(self.lines)):
                    if self.lines[i].startswith(prefix):
                        self.seen = i + 1
                        return self.lines[i]
                if self.closed:
                    raise RuntimeError("the guest stopped before %r (see %s)"
                                       % (prefix, self.log.name))
                now = time.monotonic()
                if now >= end:
                    if now >= self.deadline:
                        raise TimeLimit()
                    raise RuntimeError("no %r from the guest within %.0f s" % (prefix, timeout))
                self.cond.wait(end - now)

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def command(self, name, *args, timeout=60):
        """Runs one command of the guest's /init; returns (status, guest seconds)."""
        self.send(" ".join((name,) + args))
        return self.done(name, timeout)

    def done(self, name, timeout):
        """The status and guest seconds of a command sent before; commands sent while another
        runs wait in the console's input, in order."""
        line = self.wait_for("done %s " % name, timeout)
        match = re.search(r"rc=(\d+) seconds=([0-9.]+)", line)
        return int(match.group(1)), float(match.group(2))

    def poweroff(self, timeout=30):
        """The guest's result line."""
        self.send("poweroff")
        result = self.wait_for("result ", timeout)
        try:
            self.process.wait(self.left(timeout))
        except subprocess.TimeoutExpired:
            pass
        return result

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(5)
        self.log.close()

    def qemu_messages(self):
        with open(self.qemu_log, errors="replace") as f:
            return f.read().strip()


def die_with_parent():
    # PR_SET_PDEATHSIG: qemu gets SIGKILL when the driver ends, even by SIGKILL.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_serve(args):
    folder = os.path.abspath(args.guest)
    guest = Guest(folder, "serve", args.port, time.monotonic() + 10 ** 9)
    try:
        guest.wait_for("ready", 180)
        # An ISP end in the guest answers PPPoE on the WAN (emulator/isp-end.sh prints how).
        for name in ("network", "isp-end", "serve"):
            rc, _ = guest.command(name, timeout=60)
            if rc != 0:
                print("the guest could not %s; its console: %s" % (name, guest.log.name))
                return 1
        print("The router in an emulator: http://127.0.0.1:%d/ (Ctrl-C powers it off)" % args.port,
              flush=True)
        while guest.process.poll() is None:
            time.sleep(0.5)
        print("the guest stopped; its console: %s\n%s" % (guest.log.name, guest.qemu_messages()))
        return 1
    except KeyboardInterrupt:
        print("\npowering the guest off")
        try:
            guest.deadline = time.monotonic() + 30
            guest.poweroff()
        except (RuntimeError, TimeLimit, OSError):
            pass
        return 0
    except (RuntimeError, TimeLimit) as e:
        print("%s\n%s" % (e, guest.qemu_messages()))
        return 1
    finally:
        guest.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    serve = sub.add_parser("serve")
    serve.add_argument("guest")
    serve.add_argument("--port", type=int, default=8080)
    args = parser.parse_args()
    # Ctrl-C even where the shell started this with SIGINT ignored (a background job); a TERM
    # or HUP ends the run through the same paths that stop qemu.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(143))
    return run_serve(args)


if __name__ == "__main__":
    sys.exit(main())
