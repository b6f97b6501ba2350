"""teralctl api watch against the real teral-driver, whose Teral line is
teral-sim's on a pseudo-terminal: login, the lines, devices and tags as a
table with the values the simulator reports (a toggling input is seen to
change), a stop by SIGINT or SIGTERM with a logout, and the failures a user
meets first (wrong password, no driver, bad arguments).

Usage: test_teralctl_api.py TERAL_SIM TERALCTL TERAL_DRIVER"""

import json
import os
import re
import select
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "driver"))

from driver_proc import Driver, free_port  # noqa: E402
from simline import SimLine, run_tool  # noqa: E402

SIM = CTL = DRIVER = None
DEADLINE = 30.0
TEMPLATE = os.path.join(HERE, "..", "..", "..", "data", "templates", "input_module.xml")

# The template gives the device four discrete inputs and one analog input; the
# line publishes three of them. Every input the group reads ask for is held
# by the simulated device, or the read would fail as a whole.
LINE = """<?xml version="1.0" encoding="UTF-8"?>
<line type="1" enabled="1">
  <device addr="5" name="Модуль шлейфов" type="5" ver="2" freq="200">
    <input enabled="1" type="discret" indx="1" id="1" name="Дверь" guid="{33333333-0000-0000-0000-000000000001}"/>
    <input enabled="1" type="discret" indx="2" id="2" name="Окно" guid="{33333333-0000-0000-0000-000000000002}"/>
    <input enabled="1" type="analog" indx="1" id="5" name="Питание" guid="{33333333-0000-0000-0000-000000000005}"/>
  </device>
</line>
"""

SIM_LINE = {
    "line": {"answerDelayUs": 20000},
    "devices": [{
        "address": 5, "type": 5, "version": 2,
        "values": {
            "analogInputs": [{"index": 1, "kind": 3, "value": 24.5}],
            "discreteInputs": [{"index": 1, "value": 0, "toggleMs": 700},
                               {"index": 2, "value": 1},
                               {"index": 3, "value": 0},
                               {"index": 4, "value": 0}]}}]}


def cells(row):
    """The columns of a table row (separated by two or more blanks)."""
    return re.split(r"\s{2,}", row.strip())


def blocks(text):
    """The refresh blocks of plain output: (status line, rows, changes)."""
    out = []
    # The piece after the last blank line is a block still being written.
    for chunk in text.split("\n\n")[:-1]:
        lines = [l for l in chunk.split("\n") if l]
        if not lines or not lines[0].startswith("== "):
            continue
        table = [l for l in lines[1:] if not l.startswith("изменение: ")]
        changes = [l[len("изменение: "):] for l in lines[1:] if l.startswith("изменение: ")]
        out.append((lines[0], [cells(r) for r in table[1:]], changes))
    return out


def tag_row(block, tag):
    rows = [r for r in block[1] if len(r) >= 7 and r[4] == tag]
    return rows[0] if rows else None


class WatchProcess:
    """A running `teralctl api watch` whose standard output is read with a
    deadline."""

    def __init__(self, args, env):
        self.proc = subprocess.Popen([CTL, "api", "watch"] + args, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.out = b""

    def text(self):
        return self.out.decode("utf-8", "replace")

    def read_until(self, done, deadline=DEADLINE):
        end = time.monotonic() + deadline
        fd = self.proc.stdout.fileno()
        while not done(blocks(self.text())):
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    return done(blocks(self.text()))
                self.out += chunk
        return True

    def stop(self, sig):
        self.proc.send_signal(sig)
        try:
            rest, err = self.proc.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate(timeout=DEADLINE)
            raise AssertionError("teralctl api watch did not end on %s" % sig)
        self.out += rest
        return self.proc.returncode, err.decode("utf-8", "replace")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate(timeout=DEADLINE)


class ApiWatchOnSimulatedLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = Driver(DRIVER, ini_extra="[Lines]\nLine7=ComPort7.xml\n[Templates]\nTemplate1=input_module.xml\n")
        try:
            config = os.path.join(cls.driver.tmp.name, "line.json")
            with open(config, "w", encoding="utf-8") as f:
                json.dump(SIM_LINE, f)
            cls.sim = SimLine(SIM, ["--config", config])
            with open(cls.driver.store, "w", encoding="utf-8") as f:
                f.write("[HARDWARE\\DEVICEMAP\\SERIALCOMM]\n%s=sz:COM7\n" % cls.sim.link)
            os.makedirs(os.path.join(cls.driver.base, "Template"))
            with open(TEMPLATE, "rb") as src, \
                    open(os.path.join(cls.driver.base, "Template", "input_module.xml"), "wb") as dst:
                dst.write(src.read())
            os.makedirs(os.path.join(cls.driver.base, "Port"))
            with open(os.path.join(cls.driver.base, "Port", "ComPort7.xml"), "w", encoding="utf-8") as f:
                f.write(LINE)
            cls.driver.start()
        except BaseException:
            if getattr(cls, "sim", None):
                cls.sim.stop()
            cls.driver.close()
            raise
        cls.url = "http://127.0.0.1:%d/RPC2" % cls.driver.port

    @classmethod
    def tearDownClass(cls):
        try:
            code = cls.driver.terminate()
            assert code == 0, cls.driver.log()
        finally:
            cls.sim.stop()
            cls.driver.close()

    def logouts(self):
        return self.driver.log().count("Клиент отключился: admin")

    def once_until(self, wanted, why):
        """`--once` tables until `wanted(table)`; the last output and the
        number of runs."""
        end = time.monotonic() + DEADLINE
        runs = 0
        while True:
            code, out, err = run_tool([CTL, "api", "watch", "--url", self.url, "--once"], self.driver.env())
            runs += 1
            self.assertEqual(code, 0, err)
            got = blocks(out)
            self.assertEqual(len(got), 1, out)
            if wanted(got[0]):
                return out, got, runs
            self.assertLess(time.monotonic(), end, why + ":\n" + out + self.driver.log())
            time.sleep(0.2)

    def test_once_prints_the_lines_devices_and_tags_read_from_the_line(self):
        logouts = self.logouts()
        # The first tables may come before the first reads, and the analog
        # and discrete inputs are read by requests of their own: ask until
        # every tag is good.
        def all_good(table):
            rows = [tag_row(table, name) for name in ("Дверь", "Окно", "Питание")]
            return all(row is not None and row[6] == "192 норма" for row in rows)
        out, got, runs = self.once_until(all_good, "the inputs never all became good")
        power = tag_row(got[0], "Питание")

        head = out.split("\n")
        self.assertIn("вход: admin (права FFFFFFFF)", head[0])
        self.assertEqual(head[1], "Линии: COM7 Teral, устройств 1")
        self.assertIn("линий 1, устройств 1, тегов 3", got[0][0])
        # Only the published tags, in the line file's order, with the names
        # the driver sends as 8-bit text.
        self.assertEqual([r[4] for r in got[0][1]], ["Дверь", "Окно", "Питание"])
        for row in got[0][1]:
            self.assertEqual(row[:4], ["COM7", "5", "Модуль шлейфов", "исправно"])
        self.assertEqual(power[5], "24.5", "the offset is taken off the value")
        self.assertEqual(tag_row(got[0], "Окно")[5:7], ["1", "192 норма"])

        # A value set in the simulator reaches the table.
        self.assertTrue(self.sim.command("value 5 ai 1 30.25").startswith("ok"))
        _, _, more = self.once_until(lambda t: tag_row(t, "Питание")[5:7] == ["30.25", "192 норма"],
                                     "the value set in the simulator never showed")

        # Every run logged in and out again.
        self.driver.wait_log("Клиент отключился: admin")
        end = time.monotonic() + DEADLINE
        while self.logouts() < logouts + runs + more and time.monotonic() < end:
            time.sleep(0.05)
        self.assertEqual(self.logouts(), logouts + runs + more, self.driver.log())

    def test_watch_shows_a_toggling_input_change_and_ends_on_a_signal(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                logouts = self.logouts()
                w = WatchProcess(["--url", self.url, "--interval", "200ms"], self.driver.env())
                try:
                    def door_moved(bs):
                        seen = [tag_row(b, "Дверь") for b in bs]
                        values = {r[5] for r in seen if r and r[6] == "192 норма"}
                        marked = any(r and len(r) == 8 and r[7] == "*" and r[6] == "192 норма"
                                     and i > 0 and seen[i - 1] and seen[i - 1][6] == "192 норма"
                                     for i, r in enumerate(seen))
                        return values == {"0", "1"} and marked
                    self.assertTrue(w.read_until(door_moved), "no change of the toggling input:\n" + w.text())
                    code, err = w.stop(sig)
                finally:
                    w.kill()
                self.assertEqual(code, 0, err)
                got = blocks(w.text())
                changes = [c for b in got for c in b[2]]
                self.assertTrue(any(c in ("COM7/5 Дверь: 0 → 1", "COM7/5 Дверь: 1 → 0") for c in changes), changes)
                # A row that did not move is never marked.
                for i in range(1, len(got)):
                    before, after = tag_row(got[i - 1], "Окно"), tag_row(got[i], "Окно")
                    if before and after and before[5:7] == after[5:7]:
                        self.assertEqual(len(after), 7, after)
                self.driver.wait_log("Клиент отключился: admin")
                end = time.monotonic() + DEADLINE
                while self.logouts() == logouts and time.monotonic() < end:
                    time.sleep(0.05)
                self.assertEqual(self.logouts(), logouts + 1, "logged out on the way out:\n" + self.driver.log())


class ApiWatchFailures(unittest.TestCase):
    def test_a_refused_login_prints_the_fault_and_fails(self):
        with Driver(DRIVER) as d:
            d.start()
            for user, password in (("admin", "wrong"), ("nobody", "admin")):
                with self.subTest(user=user):
                    code, out, err = run_tool([CTL, "api", "watch", "--host", "127.0.0.1", "--port", str(d.port),
                                               "--user", user, "--password", password, "--once"], d.env())
                    self.assertEqual(code, 1)
                    self.assertEqual(out, "")
                    self.assertIn("вход не выполнен: ошибка 3: Bad Login/Password", err)
                    d.wait_log("Ошибка авторизации: " + user)
            self.assertEqual(d.terminate(), 0, d.log())

    def test_no_driver_at_the_address(self):
        port = free_port()
        code, out, err = run_tool([CTL, "api", "watch", "--url", "http://127.0.0.1:%d/" % port, "--once"],
                                  dict(os.environ))
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        self.assertIn("127.0.0.1:%d/ не отвечает: нет связи" % port, err)

    def test_bad_arguments(self):
        cases = [
            (["--url", "ftp://127.0.0.1:30800/"], "http://"),
            (["--url", "http://:30800/"], "нет имени компьютера"),
            (["--url", "http://127.0.0.1:0/"], "неверный порт"),
            (["--url", "http://127.0.0.1:70000/"], "неверный порт"),
            (["--url", "http://127.0.0.1:x/"], "неверный порт"),
            (["--interval", "10x"], "--interval"),
            (["--interval", "50ms"], "--interval"),
            (["--interval", "-1s"], "--interval"),
        ]
        for args, needle in cases:
            with self.subTest(args=args):
                code, out, err = run_tool([CTL, "api", "watch", "--once"] + args, dict(os.environ))
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                self.assertIn(needle, err)


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    CTL = sys.argv.pop(1)
    DRIVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
