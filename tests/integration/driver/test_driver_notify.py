"""teral-driver under a service manager: a datagram socket held by the test
stands for systemd's NOTIFY_SOCKET. The driver says READY=1 (with a STATUS
line counting its lines) only once its server listens, after the log's
"Успешный запуск" line; while the port is taken it says nothing of the
kind. It pets the watchdog (WATCHDOG=1) from its main loop while it runs,
says READY=1 again after a reload, and STOPPING=1 on SIGTERM.

Usage: test_driver_notify.py TERAL_DRIVER"""

import os
import signal
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from driver_proc import Driver  # noqa: E402

EXE = None
DEADLINE = 30.0
# A transparent line on a port nobody mapped: it counts as a line and
# starts nothing that needs a device.
TRANSPARENT = ('<?xml version="1.0" encoding="UTF-8"?>\n<line type="2" enabled="1">\n'
               '  <dcb baudrate="9600" bytesize="8"/>\n</line>\n')


class NotifiedDriver(Driver):
    """A driver whose environment names the test's notification socket and
    asks for a watchdog of `watchdog_usec`."""

    def __init__(self, exe, watchdog_usec):
        super().__init__(exe, ini_extra="\n[Lines]\nLine5=ComPort5.xml\n")
        self.write_file(os.path.join("Port", "ComPort5.xml"), TRANSPARENT)
        self.sock_path = os.path.join(self.tmp.name, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.sock_path)
        self.sock.settimeout(0.2)
        self.watchdog_usec = watchdog_usec
        self.messages = []  # (arrival order, message, log length at arrival)

    def env(self):
        e = super().env()
        e["NOTIFY_SOCKET"] = self.sock_path
        e["WATCHDOG_USEC"] = str(self.watchdog_usec)
        e.pop("WATCHDOG_PID", None)
        return e

    def receive(self):
        """The datagrams that came within a short wait, each with the log as
        it was when it was read."""
        self.sock.settimeout(0.2)
        while True:
            try:
                data = self.sock.recv(4096)
            except (socket.timeout, BlockingIOError):
                return
            self.messages.append((data.decode("utf-8", "replace"), self.log()))
            self.sock.settimeout(0)

    def wait_message(self, pred, what, deadline=DEADLINE):
        end = time.monotonic() + deadline
        seen = 0
        while time.monotonic() < end:
            self.receive()
            for i in range(seen, len(self.messages)):
                if pred(self.messages[i][0]):
                    return self.messages[i]
            seen = len(self.messages)
        raise AssertionError("%s: not within %ss; got %r\n%s" % (what, deadline,
                                                                  [m for m, _ in self.messages], self.log()))

    def close(self):
        self.sock.close()
        super().close()


def fields(message):
    return dict(line.split("=", 1) for line in message.splitlines() if "=" in line)


class Notify(unittest.TestCase):
    def start(self, watchdog_usec=300000):
        d = NotifiedDriver(EXE, watchdog_usec)
        self.addCleanup(d.close)
        return d

    def test_ready_after_listening_then_watchdog_pets_reload_and_stop(self):
        d = self.start()
        d.start(wait=False)
        message, log = d.wait_message(lambda m: "READY=1" in m, "READY=1")
        self.assertIn("Успешный запуск. Порт: %d" % d.port, log)
        self.assertEqual(fields(message).get("STATUS"), "Линий: 1 (работают 1), порт %d" % d.port)

        # Pets keep coming while the main loop turns.
        pets_before = sum(1 for m, _ in d.messages if m == "WATCHDOG=1")
        for _ in range(3):
            d.wait_message(lambda m: m == "WATCHDOG=1", "a watchdog pet")
        self.assertGreaterEqual(sum(1 for m, _ in d.messages if m == "WATCHDOG=1"), pets_before + 3)

        d.messages.clear()
        d.proc.send_signal(signal.SIGHUP)
        message, _ = d.wait_message(lambda m: "READY=1" in m, "READY=1 after a reload")
        self.assertIn("STATUS=Линий: 1", message)

        d.messages.clear()
        self.assertEqual(d.terminate(), 0, d.log())
        d.receive()
        self.assertIn("STOPPING=1", [m for m, _ in d.messages])

    def test_no_ready_while_the_port_is_taken(self):
        d = self.start()
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", d.port))
        holder.listen(1)
        d.start(wait=False)
        d.wait_log("Не удалось открыть порт сервера %d" % d.port)
        d.wait_message(lambda m: m == "WATCHDOG=1", "a pet while the port is taken")
        self.assertFalse([m for m, _ in d.messages if "READY=1" in m], d.log())

        holder.close()
        message, log = d.wait_message(lambda m: "READY=1" in m, "READY=1 once the port is free")
        self.assertIn("Успешный запуск. Порт: %d" % d.port, log)
        self.assertEqual(d.terminate(), 0, d.log())

    def test_without_a_socket_nothing_is_sent_and_the_driver_runs(self):
        d = Driver(EXE)
        self.addCleanup(d.close)
        d.start()
        self.assertEqual(d.terminate(), 0, d.log())


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
