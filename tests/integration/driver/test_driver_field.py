"""The driver in the field, with the demo's line: the real teral-driver and
teral-sim on a pseudo-terminal reached through a symlink that outlives the
simulator.

- Reload by the API, by SIGHUP, and a line taken away with LineSetup
  "Remove" and loaded again: every time, the device is read again (the
  simulator hears new group reads) and the values move and are good again.
- The simulator dies: the tags leave good within seconds, the devices turn
  bad, the log says so once per device and once for the port; the
  simulator back on the same link: devices found, values good, one line
  for the port's return.
- A port that never opens (a COM number nobody mapped, a mapped path that
  is not there): the log names the path and the error, and nothing says a
  device was found.

The times from the simulator's death to the first tag leaving good and to
every tag failed are printed; only generous deadlines are asserted.

Usage: test_driver_field.py TERAL_DRIVER TERAL_SIM"""

import os
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

from driver_proc import Driver, b64, login  # noqa: E402
from simline import SimLine  # noqa: E402
from test_driver_teral_values import requests  # noqa: E402

EXE = SIM = None
DEADLINE = 30.0
DEMO = os.path.join(HERE, "..", "..", "..", "data", "demo")
ADDRESSES = (3, 4, 9)
GOOD, BAD = 1, 2
QUALITY_GOOD, QUALITY_DEVICE_FAILURE = 192, 12

LOST = "Потеря устройства"
FOUND = "Найдено устройство"


class DemoLine:
    """The demo's base folder (Driver.ini, line file of COM7, templates) in
    a driver of its own; the simulator of data/demo/line.json on a link in
    the driver's temporary folder, so a new simulator can take its place."""

    def __init__(self, test, port=7):
        self.test = test
        self.port = port
        with open(os.path.join(DEMO, "base", "Driver.ini"), encoding="utf-8") as f:
            base_ini = f.read()
        self.d = Driver(EXE, ini_extra=base_ini)
        test.addCleanup(self.d.close)
        for sub in ("Port", "Template"):
            src = os.path.join(DEMO, "base", sub)
            for name in os.listdir(src):
                with open(os.path.join(src, name), "rb") as f:
                    self.d.write_file(os.path.join(sub, name), f.read())
        self.link = os.path.join(self.d.tmp.name, "line%d" % port)
        self.frames = os.path.join(self.d.tmp.name, "frames%d.log" % port)
        self.sim = None
        self.start_sim()
        self.d.map_ports({port: self.link})

    def start_sim(self):
        self.sim = SimLine(SIM, ["--config", os.path.join(DEMO, "line.json"), "--log", self.frames],
                           link=self.link)
        self.test.addCleanup(self.sim.stop)

    def kill_sim(self):
        """The simulator ends under the driver: its pty and its link go, as a
        USB adapter's device goes when it is pulled. (SIGKILL would leave
        the link pointing at a pts number that the next pty anybody makes
        reuses: the driver would open another test's line.)"""
        self.sim.proc.send_signal(signal.SIGTERM)
        self.sim.proc.wait(timeout=DEADLINE)

    def start(self):
        self.d.start()
        self.p = self.d.proxy()
        self.token, _ = login(self.p, "admin", "admin")

    def devices(self):
        """{address: device struct} of the line, from one OpcGetDevList."""
        r = self.p.OpcGetDevList(b64("c"), {"Token": self.token})
        for line in r["Lines"]:
            if line["Line"] == self.port:
                return {d["DevAddr"]: d for d in line["items"]}
        return {}

    def wait(self, pred, what, deadline=DEADLINE):
        end = time.monotonic() + deadline
        last = None
        while time.monotonic() < end:
            last = self.devices()
            if last and pred(last):
                return last
            time.sleep(0.05)
        self.test.fail("%s: not within %ss; last %r\n%s" % (what, deadline, last, self.d.log()))

    def group_reads(self):
        return len(requests(self.frames, 87))


def qualities(devices):
    return {(a, t["ID"]): t["Quality"] for a, d in devices.items() for t in d["items"]}


def every_tag(devices, quality):
    q = qualities(devices)
    return bool(q) and all(v == quality for v in q.values())


def any_tag_left(devices, quality):
    return any(v != quality for v in qualities(devices).values())


def all_read(devices):
    return every_tag(devices, QUALITY_GOOD) and all(d["Status"] == GOOD for d in devices.values())


def values(devices):
    return {(a, t["ID"]): t["Value"] for a, d in devices.items() for t in d["items"]}


class Reload(unittest.TestCase):
    def setUp(self):
        self.line = DemoLine(self)
        self.line.start()

    def tearDown(self):
        self.assertEqual(self.line.d.terminate(), 0, self.line.d.log())

    def read_again(self, what):
        """After a reload: new group reads reach the simulator, every tag is
        good again and at least one value moves."""
        line = self.line
        heard = line.group_reads()
        first = line.wait(all_read, "%s: every tag good again" % what)
        end = time.monotonic() + DEADLINE
        while line.group_reads() <= heard and time.monotonic() < end:
            time.sleep(0.05)
        self.assertGreater(line.group_reads(), heard, "%s: no group read after it\n%s" % (what, line.d.log()))
        line.wait(lambda d: all_read(d) and values(d) != values(first), "%s: values move" % what)

    def test_every_reload_reads_again(self):
        line = self.line
        self.read_again("start")

        r = line.p.Reload(b64("r"), {"Token": line.token})
        self.assertEqual(r["Token"].data, line.token.data)
        self.read_again("Reload")

        line.d.proc.send_signal(signal.SIGHUP)
        line.d.wait_log("Успешный перезапуск")
        self.read_again("SIGHUP")

        r = line.p.LineSetup({"GUID": "{LS-1}", "Port": 0, "ComPort": line.port, "AnswerMethod": "x",
                              "Cmd": "Remove"})
        self.assertEqual(r["ErrCode"], 0)
        self.assertEqual(line.devices(), {})
        line.p.Reload(b64("r"), {"Token": line.token})
        self.read_again("Remove and Reload")


class DeadLine(unittest.TestCase):
    def setUp(self):
        self.line = DemoLine(self)
        self.line.start()

    def tearDown(self):
        self.assertEqual(self.line.d.terminate(), 0, self.line.d.log())

    def test_a_dead_simulator_fails_the_tags_and_its_return_restores_them(self):
        line = self.line
        line.wait(all_read, "every tag good")
        log_before = len(line.d.log())

        died = time.monotonic()
        line.kill_sim()
        line.wait(lambda d: any_tag_left(d, QUALITY_GOOD), "a tag leaves good")
        first_left = time.monotonic() - died
        failed = line.wait(lambda d: every_tag(d, QUALITY_DEVICE_FAILURE) and
                           all(x["Status"] == BAD for x in d.values()), "every tag failed, every device bad")
        all_failed = time.monotonic() - died
        print("simulator killed: first tag left 192 after %.3f s, every tag 12 and every device bad after %.3f s"
              % (first_left, all_failed))
        self.assertEqual(sorted(failed), list(ADDRESSES))

        # Held for a while: nothing turns good while nothing answers.
        time.sleep(1.5)
        self.assertTrue(every_tag(line.devices(), QUALITY_DEVICE_FAILURE))

        outage = line.d.log()[log_before:]
        for a in ADDRESSES:
            self.assertEqual(outage.count("%s: COM%d, адрес %d" % (LOST, line.port, a)), 1, outage)
        self.assertEqual(outage.count("Ошибка порта COM%d (%s): " % (line.port, line.link)), 1, outage)
        self.assertNotIn(FOUND, outage)

        # The simulator back on the same link.
        back_log = len(line.d.log())
        line.start_sim()
        line.wait(all_read, "every tag good after the simulator's return")
        back = line.d.log()[back_log:]
        for a in ADDRESSES:
            self.assertEqual(back.count("%s: COM%d, адрес %d" % (FOUND, line.port, a)), 1, back)
        self.assertEqual(back.count("Порт COM%d (%s) снова открыт" % (line.port, line.link)), 1, back)
        self.assertNotIn(LOST, back)


class PortsThatNeverOpen(unittest.TestCase):
    def test_the_log_names_the_path_and_the_error(self):
        # COM8 is mapped to a path that is not there; COM9 is mapped to
        # nothing, so it is the system's /dev/ttyS8 (absent on the machines
        # that run this, or not a port the test can open: either way the
        # driver must say which path and why).
        with open(os.path.join(DEMO, "base", "Driver.ini"), encoding="utf-8") as f:
            base_ini = f.read()
        d = Driver(EXE, ini_extra=base_ini.replace("Line7=ComPort7.xml", "Line8=ComPort8.xml\nLine9=ComPort9.xml"))
        self.addCleanup(d.close)
        for name in os.listdir(os.path.join(DEMO, "base", "Template")):
            with open(os.path.join(DEMO, "base", "Template", name), "rb") as f:
                d.write_file(os.path.join("Template", name), f.read())
        with open(os.path.join(DEMO, "base", "Port", "ComPort7.xml"), encoding="utf-8") as f:
            demo_line = f.read()
        for port in (8, 9):
            d.write_file(os.path.join("Port", "ComPort%d.xml" % port), demo_line.replace("D3E40000", "D3E4000%d" % port))
        missing = os.path.join(d.tmp.name, "dev", "ttyUSB0")
        d.map_ports({8: missing})
        d.start()
        for port, path in ((8, missing), (9, "/dev/ttyS8")):
            if port == 9 and os.path.exists(path):
                continue  # a real port there may open; nothing to learn from it
            d.wait_log("Не удалось открыть порт COM%d (%s)" % (port, path))
        time.sleep(1.5)
        log = d.log()
        self.assertIn("No such file or directory", log)
        self.assertEqual(log.count("Не удалось открыть порт COM8 (%s)" % missing), 1, log)
        self.assertNotIn(FOUND, log)

        # The path appears (a simulator on it): the port opens, once logged,
        # and the devices are read.
        os.makedirs(os.path.dirname(missing), exist_ok=True)
        sim = SimLine(SIM, ["--config", os.path.join(DEMO, "line.json")], link=missing)
        self.addCleanup(sim.stop)
        d.wait_log("Порт COM8 (%s) открыт" % missing)
        p = d.proxy()
        token, _ = login(p, "admin", "admin")
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            lines = {x["Line"]: x for x in p.OpcGetDevList(b64("c"), {"Token": token})["Lines"]}
            devices = {x["DevAddr"]: x for x in lines[8]["items"]}
            if all_read(devices):
                break
            time.sleep(0.1)
        else:
            self.fail("COM8 not read after its port appeared:\n%s" % d.log())
        self.assertEqual(d.terminate(), 0, d.log())


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
