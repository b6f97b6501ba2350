"""Running the real teral-driver for tests: a temporary base folder and
settings store, a free port on 127.0.0.1, Python's stdlib XML-RPC client
(windows-1251, Binary for Base64). Every wait has a deadline; the process is
stopped by its PID (SIGTERM, then SIGKILL) in teardown."""

import http.client
import os
import signal
import socket
import subprocess
import tempfile
import time
import xmlrpc.client

DEADLINE = 30.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def b64(text):
    """A Base64 member of text, as clients send it (Windows-1251)."""
    return xmlrpc.client.Binary(text.encode("cp1251") if isinstance(text, str) else text)


def text(binary):
    return binary.data.decode("cp1251")


class SourceTransport(xmlrpc.client.Transport):
    """Calls from a chosen local address (127.0.0.2 is a second peer)."""

    def __init__(self, source):
        super().__init__()
        self.source = source

    def make_connection(self, host):
        if self._connection and host == self._connection[0]:
            return self._connection[1]
        chost, self._extra_headers, _ = self.get_host_info(host)
        conn = http.client.HTTPConnection(chost, timeout=DEADLINE, source_address=(self.source, 0))
        self._connection = host, conn
        return conn


class Driver:
    def __init__(self, exe, base=None, port=None, ini_extra=""):
        self.exe = exe
        self.tmp = tempfile.TemporaryDirectory(prefix="teral-driver-test-")
        self.base = base or os.path.join(self.tmp.name, "FieldGate")
        os.makedirs(self.base, exist_ok=True)
        self.port = port or free_port()
        self.store = os.path.join(self.tmp.name, "store.ini")
        self.log_path = os.path.join(self.tmp.name, "stderr.txt")
        self.proc = None
        self.proxies = []
        ini = os.path.join(self.base, "Driver.ini")
        if not os.path.exists(ini):
            with open(ini, "w", encoding="utf-8") as f:
                f.write("[Connect]\nPort=%d\nAddress=127.0.0.1\n%s" % (self.port, ini_extra))

    def map_ports(self, ports):
        """The settings store maps each COM number to a device path:
        {number: path}."""
        with open(self.store, "w", encoding="utf-8") as f:
            f.write("[HARDWARE\\DEVICEMAP\\SERIALCOMM]\n")
            for number, path in ports.items():
                f.write("%s=sz:COM%d\n" % (path, number))

    def write_file(self, relative, content):
        """A file under the base folder (Port/..., Template/...), folders
        made as needed; bytes are written as they are, text as UTF-8."""
        path = os.path.join(self.base, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = content if isinstance(content, bytes) else content.encode("utf-8")
        with open(path, "wb") as f:
            f.write(data)

    def env(self):
        e = dict(os.environ)
        e["TERAL_SETTINGS_STORE"] = self.store
        e["XDG_DATA_HOME"] = os.path.join(self.tmp.name, "xdg")  # never the user's
        return e

    def start(self, wait=True):
        self.log_file = open(self.log_path, "wb")
        self.proc = subprocess.Popen([self.exe, "--base", self.base], stdout=subprocess.DEVNULL,
                                     stderr=self.log_file, env=self.env())
        if wait:
            self.wait_log("Успешный запуск. Порт: %d" % self.port)
        return self

    def run_second(self):
        """A second start on the same base folder: (exit code, stderr)."""
        r = subprocess.run([self.exe, "--base", self.base], capture_output=True, env=self.env(),
                           timeout=DEADLINE)
        return r.returncode, r.stderr.decode("utf-8", "replace")

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_log(self, needle, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            if needle in self.log():
                return
            if self.proc.poll() is not None:
                raise AssertionError("driver ended (%s) before %r:\n%s" % (self.proc.returncode, needle, self.log()))
            time.sleep(0.05)
        raise AssertionError("no %r within %ss:\n%s" % (needle, deadline, self.log()))

    def proxy(self, source="127.0.0.1"):
        p = xmlrpc.client.ServerProxy("http://127.0.0.1:%d/" % self.port, encoding="windows-1251",
                                      transport=SourceTransport(source))
        self.proxies.append(p)
        return p

    def close_proxies(self):
        for p in self.proxies:
            p("close")()
        self.proxies = []

    def terminate(self, sig=signal.SIGTERM):
        """Ends the driver with `sig`; its exit code."""
        self.close_proxies()
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=DEADLINE)
                raise AssertionError("driver did not end on %s:\n%s" % (sig, self.log()))
        self.log_file.close()
        return self.proc.returncode

    def close(self):
        self.close_proxies()
        try:
            if self.proc is not None and self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait(timeout=DEADLINE)
        finally:
            self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def login(proxy, name, password):
    r = proxy.Login(b64("call"), {"Login": b64(name), "Password": b64(password), "Port": 0})
    return r["Token"], text(r["Access"])


def fault_of(fn, *args):
    try:
        fn(*args)
    except xmlrpc.client.Fault as f:
        return f.faultCode, f.faultString
    return None
