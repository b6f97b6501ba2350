"""Runs xmlrpc_echo_server for a test: started with the given options, its
port read from its first line, stopped (and killed if need be) at the end.
Every wait has a deadline."""

import os
import selectors
import signal
import subprocess
import sys
import time

SERVER = None  # the program's path, set by main() from the command line


class ServerProcess:
    def __init__(self, *options):
        self.proc = subprocess.Popen([SERVER, *options], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.port = self._read_port(deadline=time.monotonic() + 30)

    def _read_port(self, deadline):
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                self.stop()
                raise RuntimeError("server did not report its port in time")
            chunk = os.read(self.proc.stdout.fileno(), 1)
            if not chunk:
                err = self.proc.stderr.read().decode(errors="replace")
                self.stop()
                raise RuntimeError("server ended before listening: " + err)
            line += chunk
        sel.close()
        words = line.split()
        assert words[0] == b"PORT", line
        return int(words[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main():
    global SERVER
    import unittest
    SERVER = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
