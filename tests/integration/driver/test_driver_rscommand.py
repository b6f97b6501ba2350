"""RSCommand against the real teral-driver on a Teral line whose devices are
teral-sim's on a pseudo-terminal: the command goes through the line's
session and its answer comes back by call-back to this test's own XML-RPC
server; a port without a line answers -1.

Usage: test_driver_rscommand.py TERAL_DRIVER TERAL_SIM"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from driver_proc import Driver, b64, login  # noqa: E402
DEADLINE = 30.0
from simline import SimLine  # noqa: E402
from test_driver_devices import CallBacks  # noqa: E402

EXE = SIM = None
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "templates",
                        "input_module.xml")

TERAL_LINE = """<?xml version="1.0" encoding="UTF-8"?>
<line type="1" enabled="1">
  <device addr="3" name="Модуль шлейфов" type="5" ver="2" freq="1000">
    <input enabled="1" type="discret" indx="1" id="1" name="Вход 1" guid="{22222222-0000-0000-0000-000000000001}"/>
  </device>
</line>
"""


class RSCommandOnSimulatedLine(unittest.TestCase):
    def setUp(self):
        self.sim = SimLine(SIM, ["--device", "3:5:2"])
        self.addCleanup(self.sim.stop)
        self.calls = CallBacks()
        self.addCleanup(self.calls.stop)
        self.d = Driver(EXE, ini_extra="[Lines]\nLine7=ComPort7.xml\n"
                                     "[Templates]\nTemplate1=input_module.xml\n")
        self.addCleanup(self.d.close)
        with open(self.d.store, "w", encoding="utf-8") as f:
            f.write("[HARDWARE\\DEVICEMAP\\SERIALCOMM]\n")
            f.write(self.sim.link + "=sz:COM7\n")
        os.makedirs(os.path.join(self.d.base, "Template"), exist_ok=True)
        with open(TEMPLATE, "rb") as src, open(os.path.join(self.d.base, "Template", "input_module.xml"), "wb") as dst:
            dst.write(src.read())
        port_dir = os.path.join(self.d.base, "Port")
        os.makedirs(port_dir, exist_ok=True)
        with open(os.path.join(port_dir, "ComPort7.xml"), "w", encoding="utf-8") as f:
            f.write(TERAL_LINE)
        self.d.start()
        self.p = self.d.proxy()
        self.token, _ = login(self.p, "admin", "admin")

    def tearDown(self):
        self.assertEqual(self.d.terminate(), 0, self.d.log())

    def test_command_answer_comes_by_call_back(self):
        # Type and version request (code 13) to address 3. Until the session
        # has found the device and agreed its key, a command may be given up
        # (an empty answer, error 333): ask again, each time by a new GUID.
        req = {"Port": self.calls.port, "AnswerMethod": "RSAnswerHere", "ComPort": 7, "Cmd": [3, 6, 0, 13, 0, 0]}
        end = time.monotonic() + DEADLINE
        answer = None
        n = 0
        while answer is None and time.monotonic() < end:
            n += 1
            guid = "{RS-%d}" % n
            self.assertEqual(self.p.RSCommand(dict(req, GUID=guid)), guid, self.d.log())
            got = self.calls.wait(n)
            self.assertEqual(len(got), n, self.d.log())
            self.assertEqual(got[-1]["GUID"], guid)
            if got[-1]["ErrCode"] == 0:
                answer = got[-1]
            else:
                self.assertEqual((got[-1]["ErrCode"], got[-1]["RSAnswer"]), (333, []))
                time.sleep(0.2)
        self.assertIsNotNone(answer, "no answered command:\n" + self.d.log())
        self.assertGreaterEqual(len(answer["RSAnswer"]), 2)
        self.assertEqual(answer["RSAnswer"][0], 3)

        self.assertEqual(self.p.RSCommand(dict(req, GUID="{X}", ComPort=8)), -1)

        end = time.monotonic() + DEADLINE
        status = None
        while time.monotonic() < end and status != 1:
            r = self.p.GetDevice(b64("c"), {"Token": self.token, "Port": 7, "Addr": 3})
            status = r["DeviceArr"][0]["Status"]
            time.sleep(0.05)
        self.assertEqual(status, 1, "an answered command marks its device good")


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
