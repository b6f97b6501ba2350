"""The teral-sim program itself: the line path first, control commands on
standard input, SIGUSR1 closes and reopens the line behind the link,
configuration errors named, garbage survived.

Usage: test_teral_sim_cli.py TERAL_SIM"""

import os
import select
import signal
import sys
import time
import tty
import unittest

from simline import DEADLINE, SimLine, run_tool

SIM = None

CRC_TABLE = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ 0x8C if c & 1 else c >> 1
    CRC_TABLE.append(c)
CRC_TABLE[0xF9] = 0xFC  # the device firmware's table


def crc8(data):
    c = 0
    for b in data:
        c = CRC_TABLE[c ^ b]
    return c


def frame(*data):
    return bytes(data) + bytes([crc8(data)])


class Master:
    """The master's side of the pty, raw."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def close(self):
        os.close(self.fd)

    def read(self, n):
        out = b""
        end = time.monotonic() + DEADLINE
        while len(out) < n and time.monotonic() < end:
            ready, _, _ = select.select([self.fd], [], [], end - time.monotonic())
            if not ready:
                break
            out += os.read(self.fd, n - len(out))
        return out

    def ask(self, request):
        os.write(self.fd, request)
        return self.read(6)


POLL_3 = frame(3, 6, 0, 1, 0, 1)
NO_EVENT_3 = frame(3, 5, 2, 0, 0)


class TeralSimProgram(unittest.TestCase):
    def start(self, *args):
        sim = SimLine(SIM, list(args))
        self.addCleanup(sim.stop)
        return sim

    def master(self, path):
        m = Master(path)
        self.addCleanup(m.close)
        return m

    def test_reports_the_link_and_answers_a_poll(self):
        sim = self.start("--device", "3:4:159")
        self.assertEqual(sim.path, sim.link)
        self.assertTrue(os.readlink(sim.link).startswith("/dev/pts/"))
        self.assertEqual(self.master(sim.link).ask(POLL_3), NO_EVENT_3)

    def test_control_commands(self):
        sim = self.start("--device", "3:4:159")
        m = self.master(sim.link)
        self.assertEqual(sim.command("event 3 4 26 2"), "ok: событие поставлено в очередь")
        self.assertEqual(m.ask(POLL_3), frame(3, 5, 4, 26, 2))
        self.assertTrue(sim.command("fault wrongCode count=1").startswith("ok:"))
        self.assertEqual(m.ask(POLL_3), frame(3, 5, 0x63, 26, 2))
        self.assertTrue(sim.command("event 99 4 1 1").startswith("ошибка: нет устройства"))
        self.assertTrue(sim.command("bogus").startswith("ошибка: неизвестная команда"))
        status = sim.command("status")
        self.assertTrue(status.startswith("ok: запросов 2, ответов 2"), status)

    def test_sigusr1_reopens_the_line_behind_the_link(self):
        sim = self.start("--device", "3:4:159", "--reopen-ms", "100")
        m = self.master(sim.link)
        self.assertEqual(m.ask(POLL_3), NO_EVENT_3)
        sim.proc.send_signal(signal.SIGUSR1)
        # The old descriptor hangs up.
        with self.assertRaises(OSError):
            end = time.monotonic() + DEADLINE
            while time.monotonic() < end:
                os.write(m.fd, POLL_3)
                time.sleep(0.01)
        # A new line appears behind the same link.
        end = time.monotonic() + DEADLINE
        m2 = None
        while m2 is None and time.monotonic() < end:
            try:
                m2 = self.master(sim.link)
            except OSError:
                time.sleep(0.02)
        self.assertIsNotNone(m2)
        self.assertEqual(m2.ask(POLL_3), NO_EVENT_3)

    def test_survives_garbage(self):
        sim = self.start("--device", "3:4:159")
        m = self.master(sim.link)
        os.write(m.fd, bytes(range(256)) * 4)
        self.assertEqual(m.ask(POLL_3), NO_EVENT_3)

    def test_bad_configuration_is_named(self):
        code, out, err = run_tool([SIM, "--device", "200:4:159"], dict(os.environ))
        self.assertEqual(code, 2)
        self.assertIn("200:4:159", err)
        code, out, err = run_tool([SIM, "--device", "3:4:159", "--device", "3:4:100"], dict(os.environ))
        self.assertEqual(code, 2)
        self.assertIn("уже занят", err)


if __name__ == "__main__":
    SIM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
