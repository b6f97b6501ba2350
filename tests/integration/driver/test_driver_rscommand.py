"""RSCommand against the real teral-driver on a Teral line whose devices are
teral-sim's on a pseudo-terminal: the command goes through the line's
session and its answer comes back by call-back to this test's own XML-RPC
server, an empty answer (error 333) when no device has the address; a port
without an enabled line answers -1 and sends nothing.

Usage: test_driver_rscommand.py TERAL_DRIVER TERAL_SIM"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from driver_proc import DEADLINE, Driver, b64, login  # noqa: E402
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

DISABLED_LINE = """<?xml version="1.0" encoding="UTF-8"?>
<line type="1" enabled="0">
  <device addr="4" name="Модуль шлейфов" type="5" ver="2" freq="1000"/>
</line>
"""


class RSCommandOnSimulatedLine(unittest.TestCase):
    def setUp(self):
        self.sim = SimLine(SIM, ["--device", "3:5:2"])
        self.addCleanup(self.sim.stop)
        self.calls = CallBacks()
        self.addCleanup(self.calls.stop)
        self.d = Driver(EXE, ini_extra="[Lines]\nLine7=ComPort7.xml\nLine8=ComPort8.xml\n"
                                     "[Templates]\nTemplate1=input_module.xml\n")
        self.addCleanup(self.d.close)
        self.d.map_ports({7: self.sim.link})
        with open(TEMPLATE, "rb") as src:
            self.d.write_file(os.path.join("Template", "input_module.xml"), src.read())
        for name, text in (("ComPort7.xml", TERAL_LINE), ("ComPort8.xml", DISABLED_LINE)):
            self.d.write_file(os.path.join("Port", name), text)
        self.d.start()
        self.p = self.d.proxy()
        self.token, _ = login(self.p, "admin", "admin")

    def tearDown(self):
        self.assertEqual(self.d.terminate(), 0, self.d.log())

    def device_status(self, addr=3):
        r = self.p.GetDevice(b64("c"), {"Token": self.token, "Port": 7, "Addr": addr})
        return r["DeviceArr"][0]["Status"]

    def wait_device_found(self):
        """Until the driver's own reads have an answer from device 3: from
        then on its session knows the device and takes commands for it."""
        end = time.monotonic() + DEADLINE
        while self.device_status() != 1:
            self.assertLess(time.monotonic(), end, "device 3 never answered:\n" + self.d.log())
            time.sleep(0.05)

    def request(self, guid, cmd, com_port=7):
        return {"GUID": guid, "Port": self.calls.port, "AnswerMethod": "RSAnswerHere", "ComPort": com_port,
                "Cmd": cmd}

    def test_command_answer_comes_by_call_back(self):
        self.wait_device_found()
        # Type and version request (code 13) to address 3.
        self.assertEqual(self.p.RSCommand(self.request("{RS-1}", [3, 6, 0, 13, 0, 0])), "{RS-1}", self.d.log())
        got = self.calls.wait(1)
        self.assertEqual(len(got), 1, self.d.log())
        self.assertEqual((got[0]["GUID"], got[0]["ErrCode"]), ("{RS-1}", 0), self.d.log())
        self.assertGreaterEqual(len(got[0]["RSAnswer"]), 2)
        self.assertEqual(got[0]["RSAnswer"][0], 3, "the answer comes from the device asked")
        self.assertEqual(self.device_status(), 1)

    def test_commands_nobody_answers(self):
        self.wait_device_found()
        # No device has address 9: the session gives the command up and the
        # call-back carries an empty answer with error 333.
        self.assertEqual(self.p.RSCommand(self.request("{RS-9}", [9, 6, 0, 13, 0, 0])), "{RS-9}", self.d.log())
        got = self.calls.wait(1)
        self.assertEqual(len(got), 1, self.d.log())
        self.assertEqual((got[0]["GUID"], got[0]["ErrCode"], got[0]["RSAnswer"]), ("{RS-9}", 333, []))

        # No line on port 6, and a disabled line on port 8: -1, no call-back.
        for port in (6, 8):
            with self.subTest(port=port):
                self.assertEqual(self.p.RSCommand(self.request("{X}", [4, 6, 0, 13, 0, 0], port)), -1)
        # Nothing was stored for them: the next call-back is the next command's.
        self.assertEqual(self.p.RSCommand(self.request("{RS-3}", [3, 6, 0, 13, 0, 0])), "{RS-3}")
        got = self.calls.wait(2)
        self.assertEqual([g["GUID"] for g in got], ["{RS-9}", "{RS-3}"], self.d.log())


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
