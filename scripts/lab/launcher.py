"""The one launcher of the development host: `ipv6-devhost serve` started, its address read from
what it prints. The lab's runtime starts the router's host with it, and the Python suites (through
tests/devhost.py) theirs."""
import re
import select
import subprocess


class Serve:
    """`ipv6-devhost serve`, its standard error in LOG. It listens on a free port of 127.0.0.1
    unless EXTRA names a --listen; the address is read from the host's first line, which must
    show HOST (any host when None) within START_TIMEOUT seconds."""

    def __init__(self, binary, store, log, extra=(), host="127.0.0.1", cwd=None, preexec=None,
                 new_session=False, start_timeout=20, truncate_log=False):
        self.log_path = log
        self.log = open(log, "wb" if truncate_log else "ab")
        listen = [] if "--listen" in extra else ["--listen", "127.0.0.1:0"]
        self.process = subprocess.Popen(
            [binary, "serve", "--store", store, *listen, *extra], cwd=cwd,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.log,
            preexec_fn=preexec, start_new_session=new_session)
        ready, _, _ = select.select([self.process.stdout], [], [], start_timeout)
        line = self.process.stdout.readline().decode() if ready else ""
        match = re.search(r"http://(%s):(\d+)/" % (r"\S+" if host is None else re.escape(host)),
                          line)
        if not match:
            self.stop()
            raise AssertionError("the server did not start: %r\n%s" % (line, self.log_text()))
        self.host = match.group(1)
        self.port = int(match.group(2))
        self.url = "http://%s:%d" % (self.host, self.port)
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
