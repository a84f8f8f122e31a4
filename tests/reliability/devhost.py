"""What the reliability tests share: one `ipv6-devhost serve` process and views of /proc."""
import os
import re
import select
import subprocess
import time


class Serve:
    """`ipv6-devhost serve` on 127.0.0.1, a free port, its standard error in LOG."""

    def __init__(self, binary, store, log, extra=(), new_session=False):
        self.log_path = log
        self.log = open(log, "ab")
        self.process = subprocess.Popen(
            [binary, "serve", "--store", store, "--listen", "127.0.0.1:0", *extra],
            stdout=subprocess.PIPE, stderr=self.log, start_new_session=new_session)
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        line = self.process.stdout.readline().decode() if ready else ""
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.stop()
            raise AssertionError("the server did not start: %r\n%s" % (line, self.log_text()))
        self.port = int(match.group(1))
        self.pid = self.process.pid

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.log.close()

    def log_text(self):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return f.read()


def processes():
    """(pid, state, ppid, pgrp) of every process that can be read now."""
    rows = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold blanks and parentheses: the fields follow the last ')'.
        fields = stat[stat.rindex(")") + 2:].split()
        rows.append((int(name), fields[0], int(fields[1]), int(fields[2])))
    return rows


def children(pid):
    """(pid, state) of the children of PID; state "Z" is a zombie."""
    return [(p, state) for p, state, ppid, _ in processes() if ppid == pid]


def group_members(pgrp):
    return [p for p, state, _, group in processes() if group == pgrp and state != "Z"]


def open_descriptors(pid):
    """What PID's descriptors refer to, sorted. The numbers are left out: a descriptor closed
    and opened again (the host renews its file watch) may come back under another one."""
    targets = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            targets.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            pass
    return sorted(targets)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def wait_until(predicate, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)
