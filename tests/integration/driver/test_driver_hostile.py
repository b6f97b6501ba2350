"""The driver's API under clients that hold what they can: idle connections
by the thousand from one address, connections that never say anything, and
large bodies sent together. Every other client must still be served, the
driver's memory must stay bounded. Waits have generous deadlines; the
figures (calls served, seconds to close, peak memory) are printed, not
asserted."""

import resource
import selectors
import socket
import sys
import threading
import time
import unittest
import xmlrpc.client

from driver_proc import DEADLINE, Driver

EXE = None

PEER_LIMIT_NOTICE = "Адрес 127.0.0.2 достиг предела подключений (64)"


def raise_descriptor_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        raise unittest.SkipTest("cannot open %d descriptors (hard limit %d)" % (wanted, hard))


def connect(port, source="127.0.0.1"):
    return socket.create_connection(("127.0.0.1", port), timeout=DEADLINE, source_address=(source, 0))


def post_head(length):
    return ("POST /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
            "Content-Length: %d\r\n\r\n" % length).encode("ascii")


def ping_call(*params):
    return xmlrpc.client.dumps(params, "PingDriver", encoding="windows-1251").encode("cp1251")


def big_ping_call(size):
    """A PingDriver call of exactly `size` bytes: a short first parameter and
    a long string second one (the driver answers it without echoing it)."""
    head = (b'<?xml version="1.0" encoding="windows-1251"?><methodCall><methodName>PingDriver'
            b'</methodName><params><param><value><string>x</string></value></param>'
            b'<param><value><string>')
    tail = b"</string></value></param></params></methodCall>"
    return head + b"A" * (size - len(head) - len(tail)) + tail


def read_answer(sock):
    """(status line, body) of one HTTP answer; None when the connection
    closed before a whole answer."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        body += chunk
    return lines[0], body[:length]


def closed_by_peer(sock, deadline):
    """True when the other side closes `sock` within `deadline` seconds
    (anything it sends first is read and dropped)."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            if not sock.recv(65536):
                return True
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True
    return False


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class Pinger:
    """Calls PingDriver from 127.0.0.1 until stopped: on one kept-alive
    connection, and every tenth call on a new connection of its own."""

    def __init__(self, port):
        self.port = port
        self.calls = 0
        self.failures = []
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def proxy(self):
        return xmlrpc.client.ServerProxy("http://127.0.0.1:%d/" % self.port, encoding="windows-1251")

    def run(self):
        kept = self.proxy()
        n = 0
        while not self.stop_event.is_set():
            n += 1
            try:
                if n % 10 == 0:
                    with self.proxy() as fresh:
                        answer = fresh.PingDriver("new %d" % n)
                else:
                    answer = kept.PingDriver("kept %d" % n)
                if not answer.endswith(" %d" % n):
                    self.failures.append("wrong answer %r" % answer)
                self.calls += 1
            except Exception as e:  # every failure is reported, none ends the loop
                self.failures.append(repr(e))
                kept = self.proxy()
        kept("close")()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop_event.set()
        self.thread.join(DEADLINE)


class Hostile(unittest.TestCase):
    def test_idle_connections_from_one_address_lock_nobody_else_out(self):
        flood_size = 1000
        raise_descriptor_limit(flood_size + 200)
        with Driver(EXE) as d:
            d.start()
            flood = []
            try:
                with Pinger(d.port) as pinger:
                    for _ in range(flood_size):
                        flood.append(connect(d.port, "127.0.0.2"))
                    # Each connection beyond the address's limit closes its
                    # oldest idle one: the newest stay.
                    sel = selectors.DefaultSelector()
                    for s in flood:
                        s.setblocking(False)
                        sel.register(s, selectors.EVENT_READ)
                    closed = set()
                    end = time.monotonic() + 60
                    while len(closed) < flood_size - 64 and time.monotonic() < end:
                        for key, _ in sel.select(1.0):
                            try:
                                if key.fileobj.recv(4096):
                                    continue
                            except ConnectionResetError:
                                pass
                            closed.add(key.fileobj)
                            sel.unregister(key.fileobj)
                    sel.close()
                    still_open = [i for i, s in enumerate(flood) if s not in closed]
                    self.assertEqual(still_open, list(range(flood_size - 64, flood_size)))
                    # The address itself is not locked out either: its new
                    # connection is served.
                    source = d.proxy("127.0.0.2")
                    self.assertEqual(source.PingDriver("from .2"), "from .2")
                    d.wait_log(PEER_LIMIT_NOTICE)
                    calls_during_flood = pinger.calls
            finally:
                for s in flood:
                    s.close()
            print("\n  PingDriver calls from 127.0.0.1 during the flood: %d, failed: %d"
                  % (calls_during_flood, len(pinger.failures)))
            self.assertEqual(pinger.failures, [])
            self.assertGreater(pinger.calls, 0)
            # Some 936 connections closed, one line said so.
            self.assertEqual(d.log().count(PEER_LIMIT_NOTICE), 1)
            self.assertEqual(d.terminate(), 0)

    def test_a_connection_without_a_whole_request_is_closed_at_the_short_deadline(self):
        cases = [
            ("silent", b""),
            ("half a header line", b"POST /RPC2 HTTP/1.1\r\nContent-Le"),
            ("a header whose body never comes", post_head(100) + b"<?xml"),
        ]
        with Driver(EXE, ini_extra="[Server]\nFirstRequestTimeoutSec=2\n") as d:
            d.start()
            # One that has been answered is kept for the idle time, well
            # beyond the short deadline.
            served = connect(d.port)
            call = ping_call("first")
            served.sendall(post_head(len(call)) + call)
            status, body = read_answer(served)
            self.assertIn(b"first", body)
            for name, sent in cases:
                with self.subTest(name), connect(d.port) as s:
                    start = time.monotonic()
                    if sent:
                        s.sendall(sent)
                    self.assertTrue(closed_by_peer(s, 60))
                    print("\n  %s: closed after %.1f s" % (name, time.monotonic() - start))
            call = ping_call("second")
            served.sendall(post_head(len(call)) + call)
            answer = read_answer(served)
            self.assertIsNotNone(answer)
            self.assertIn(b"second", answer[1])
            served.close()
            self.assertEqual(d.terminate(), 0)

    def test_large_bodies_beyond_the_memory_budget_are_refused_unread(self):
        size = 60 * 1000 * 1000
        with Driver(EXE) as d:
            d.start()
            with Pinger(d.port) as pinger:
                big = [connect(d.port) for _ in range(8)]
                for s in big:
                    s.sendall(post_head(size))
                # Two 60 MB bodies fit in the 128 MiB budget; the other six
                # are refused as their header arrives.
                refused = []
                sel = selectors.DefaultSelector()
                for s in big:
                    sel.register(s, selectors.EVENT_READ)
                end = time.monotonic() + 60
                while len(refused) < 6 and time.monotonic() < end:
                    for key, _ in sel.select(1.0):
                        answer = read_answer(key.fileobj)
                        self.assertIsNotNone(answer)
                        self.assertTrue(answer[0].startswith("HTTP/1.1 503"), answer[0])
                        self.assertTrue(closed_by_peer(key.fileobj, DEADLINE))
                        refused.append(key.fileobj)
                        sel.unregister(key.fileobj)
                sel.close()
                self.assertEqual(len(refused), 6)
                taken = [s for s in big if s not in refused]
                body = big_ping_call(size)
                answers = [None] * len(taken)

                def upload(i, s):
                    # Two 60 MB bodies parsed side by side on a loaded
                    # machine may take longer than one ordinary deadline:
                    # the answer is waited for as long as the join below.
                    s.settimeout(170)
                    s.sendall(body)
                    answers[i] = read_answer(s)

                threads = [threading.Thread(target=upload, args=(i, s)) for i, s in enumerate(taken)]
                start = time.monotonic()
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(180)
                seconds = time.monotonic() - start
                for answer in answers:
                    self.assertIsNotNone(answer)
                    self.assertTrue(answer[0].startswith("HTTP/1.1 200"), answer[0])
                    self.assertIn(b"<methodResponse>", answer[1])
                # Their bytes went back to the budget: 20 MB more would not
                # fit beside two bodies still counted.
                with connect(d.port) as s:
                    more = big_ping_call(20 * 1000 * 1000)
                    s.sendall(post_head(len(more)) + more)
                    answer = read_answer(s)
                    self.assertIsNotNone(answer)
                    self.assertTrue(answer[0].startswith("HTTP/1.1 200"), answer[0])
                for s in big:
                    s.close()
                calls = pinger.calls
            peak = peak_rss_mib(d.proc.pid)
            print("\n  two 60 MB bodies answered in %.1f s; PingDriver calls meanwhile: %d, failed: %d;"
                  " driver peak RSS %.0f MiB" % (seconds, calls, len(pinger.failures), peak))
            self.assertEqual(pinger.failures, [])
            # Eight bodies read at once took well over a gigabyte; two, even
            # with a sanitizer's overhead, stay far below it.
            self.assertLess(peak, 1024)
            self.assertEqual(d.terminate(), 0)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
