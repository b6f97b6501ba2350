"""The device side of the real teral-driver on transparent lines: raw
requests over pseudo-terminals whose answers (or the silence of the line)
come back by call-back to this test's own XML-RPC server, and the port
methods of a transparent line. Modbus lines are test_driver_modbus.py's.

Usage: test_driver_devices.py TERAL_DRIVER"""

import os
import select
import sys
import threading
import time
import unittest
import xmlrpc.server

from driver_proc import DEADLINE, Driver, fault_of, login

EXE = None

TRANSPARENT_LINE = """<?xml version="1.0" encoding="UTF-8"?>
<line type="2" enabled="1">
  <dcb baudrate="9600" bytesize="8" parity="0" stopbits="0"/>
  <timeouts rit="50" rttm="0" rttc="500" wttm="0" wttc="500"/>
</line>
"""


class PtyPeer:
    """The far end of a pseudo-terminal: answers each request `answer`
    gives bytes for, until stopped."""

    def __init__(self, answer):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.answer = answer
        self.requests = []
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        buf = b""
        while not self.stopping:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                if buf:
                    self.requests.append(buf)
                    reply = self.answer(buf)
                    buf = b""
                    if reply:
                        os.write(self.master, reply)
                continue
            try:
                buf += os.read(self.master, 512)
            except OSError:
                return

    def stop(self):
        self.stopping = True
        self.thread.join(timeout=DEADLINE)
        os.close(self.master)
        os.close(self.slave)


class AnyPath(xmlrpc.server.SimpleXMLRPCRequestHandler):
    rpc_paths = ()  # the driver's client names no path of its own


class CallBacks:
    """This test's own XML-RPC server: the driver's answers land here."""

    def __init__(self):
        self.server = xmlrpc.server.SimpleXMLRPCServer(("127.0.0.1", 0), requestHandler=AnyPath,
                                                       logRequests=False, allow_none=True)
        self.port = self.server.server_address[1]
        self.got = []
        self.server.register_function(self.answer, "FreeAnswerHere")
        self.server.register_function(self.answer, "RSAnswerHere")
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05},
                                       daemon=True)
        self.thread.start()

    def answer(self, arg):
        self.got.append(arg)
        return True

    def wait(self, count=1):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end and len(self.got) < count:
            time.sleep(0.05)
        return self.got

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=DEADLINE)


class Devices(unittest.TestCase):
    def setUp(self):
        self.silent = PtyPeer(lambda req: b"")
        self.addCleanup(self.silent.stop)
        self.echo = PtyPeer(lambda req: bytes(reversed(req)))
        self.addCleanup(self.echo.stop)
        self.calls = CallBacks()
        self.addCleanup(self.calls.stop)
        self.d = Driver(EXE, ini_extra="[Lines]\nLine5=ComPort5.xml\nLine6=ComPort6.xml\n")
        self.addCleanup(self.d.close)
        self.d.map_ports({5: self.silent.path, 6: self.echo.path})
        for name in ("ComPort5.xml", "ComPort6.xml"):
            self.d.write_file(os.path.join("Port", name), TRANSPARENT_LINE)
        self.d.start()
        self.p = self.d.proxy()
        self.token, _ = login(self.p, "admin", "admin")

    def tearDown(self):
        self.assertEqual(self.d.terminate(), 0, self.d.log())

    def test_free_cmd_answers_by_call_back(self):
        req = {"GUID": "{FREE-1}", "Port": self.calls.port, "AnswerMethod": "FreeAnswerHere", "ComPort": 6,
               "Cmd": [1, 2, 3, 250]}
        self.assertEqual(self.p.FreeCmd(req), "{FREE-1}")
        got = self.calls.wait()
        self.assertEqual(len(got), 1, "%r\n%s" % (self.echo.requests, self.d.log()))
        self.assertEqual(got[0]["GUID"], "{FREE-1}")
        self.assertEqual(got[0]["ErrCode"], 0)
        self.assertEqual(got[0]["FreeAnswer"], [250, 3, 2, 1])

        # A line where nothing answers: error 512, no bytes; the request
        # did go out.
        self.assertEqual(self.p.FreeCmd(dict(req, GUID="{FREE-2}", ComPort=5, Cmd=[9, 8])), "{FREE-2}")
        got = self.calls.wait(2)
        self.assertEqual(len(got), 2, self.d.log())
        self.assertEqual((got[1]["GUID"], got[1]["ErrCode"], got[1]["FreeAnswer"]), ("{FREE-2}", 512, []))
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end and not self.silent.requests:
            time.sleep(0.05)
        self.assertEqual(self.silent.requests, [bytes([9, 8])])

        # No transparent line there, or a byte that is none: nothing is sent.
        self.assertEqual(self.p.FreeCmd(dict(req, ComPort=9)), -1)
        self.assertIn(self.p.FreeCmd(dict(req, Cmd=[1, 256])), ((), "", None))
        self.assertIn(self.p.RSCommand(dict(req, ComPort=9)), (-1,))

    def test_port_methods_of_the_transparent_line(self):
        setup = self.p.GetLineSetup({"ComPort": 6})
        self.assertEqual(setup["DCB"]["BaudRate"], 9600)
        self.assertEqual(setup["CommTimeouts"]["ReadIntervalTimeout"], 50)
        self.assertEqual(set(self.p.GetLineSetup({"ComPort": 6, "Param": 2})), {"CommTimeouts"})
        self.assertEqual(fault_of(self.p.GetLineSetup, {"ComPort": 9}), (1, "Line not found"))
        self.assertEqual(fault_of(self.p.GetLineSetup, 6), (1001, "Required one struct"))

        base = {"GUID": "{L}", "Port": 1, "ComPort": 6, "AnswerMethod": "x"}
        r = self.p.LineSetup(dict(base, Cmd="DCB", Params={"BaudRate": 19200}))
        self.assertEqual(r, {"MethodName": "LineSetup", "GUID": "{L}", "ErrCode": 0})
        self.assertEqual(self.p.GetLineSetup({"ComPort": 6, "Param": 1})["DCB"]["BaudRate"], 19200)
        r = self.p.LineSetup(dict(base, Cmd="DCB", Params={"BaudRate": "fast"}))
        self.assertEqual(r["ErrCode"], 10)
        self.assertEqual(self.p.LineSetup(dict(base, Cmd="CommTimeouts", Params={"ReadTotalTimeoutConstant": 300}))
                         ["ErrCode"], 0)
        self.assertEqual(self.p.LineSetup(dict(base, Cmd="Nonsense"))["ErrCode"], 1000)
        self.assertEqual(fault_of(self.p.LineSetup, dict(base, Cmd="Refresh", ComPort=9)), (1, "BadComPort"))

        ports = self.p.GetComPorts({"GUID": "{P}", "Port": 1, "AnswerMethod": "x"})
        self.assertEqual(sorted((l["Line"], l["LineType"]) for l in ports["Lines"]), [(5, 2), (6, 2)])


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
