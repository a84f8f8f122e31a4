"""What the Python suites of the host share: one `ipv6-devhost serve` process, views of /proc,
waiting for a condition, writing the scripts the host runs, and the module's tables as the
host exports them."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "scripts", "lab"))
from launcher import Serve  # noqa: E402,F401  (the one launcher of the host, the lab's tool)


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


def write_script(path, text):
    """Writes TEXT to PATH as a program (mode 0755), as the host's init script or a command
    stand-in."""
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def writer_rows(binary, writer):
    """The rows of WRITER as `ipv6-devhost schema` exports them: each with its request
    variable, conversion, width, item or record field and readout key."""
    done = subprocess.run([binary, "schema"], capture_output=True, text=True, check=True,
                          timeout=30)
    return json.loads(done.stdout)["writers"][writer]


def form_of_readout(binary, writer, cfg):
    """WRITER's request variables with the values the readout CFG gives for them: the form a
    page sends back unchanged. A variable two rows share (the prefix field) takes the first."""
    form = {}
    for row in writer_rows(binary, writer):
        if row.get("key") is not None:
            form.setdefault(row["variable"], str(cfg[row["key"]]))
    return form
