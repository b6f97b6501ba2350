"""A teral-sim child process for the tool tests: started on a new pty,
stopped by its PID, every wait bounded by a deadline."""

import os
import select
import signal
import subprocess
import tempfile
import time

DEADLINE = 20.0  # seconds; generous, the tests wait for outcomes


class SimLine:
    def __init__(self, sim_binary, args, link=None):
        self.tmp = tempfile.TemporaryDirectory(prefix="teral-tools-")
        self.link = link or os.path.join(self.tmp.name, "line")
        self.env = dict(os.environ)
        self.env["TERAL_SETTINGS_STORE"] = os.path.join(self.tmp.name, "store.ini")
        self.proc = subprocess.Popen(
            [sim_binary, "--link", self.link] + list(args),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=self.env)
        self._out = b""
        first = self.read_line()
        if first is None:
            self.stop()
            raise RuntimeError("teral-sim did not report its line")
        self.path = first

    def read_line(self, deadline=DEADLINE):
        """One line of the simulator's standard output, or None."""
        end = time.monotonic() + deadline
        fd = self.proc.stdout.fileno()
        while b"\n" not in self._out:
            left = end - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                return None
            chunk = os.read(fd, 4096)
            if not chunk:
                return None
            self._out += chunk
        line, self._out = self._out.split(b"\n", 1)
        return line.decode("utf-8")

    def command(self, text):
        self.proc.stdin.write((text + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        return self.read_line()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=DEADLINE)
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if f:
                f.close()
        self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def run_tool(args, env, timeout=DEADLINE * 3):
    """Runs a tool to its end; returns (exit code, stdout, stderr)."""
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")
