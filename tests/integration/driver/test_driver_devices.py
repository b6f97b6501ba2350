"""The device side of the real teral-driver: a Modbus line polled over a
pseudo-terminal whose other end is a small Modbus RTU slave written here (a
good register and one answered with an exception), a transparent line whose
raw answers come back by call-back to this test's own XML-RPC server, and
the device list with the values read.

Usage: test_driver_devices.py TERAL_DRIVER"""

import os
import select
import sys
import threading
import time
import unittest
import xmlrpc.client
import xmlrpc.server

from driver_proc import DEADLINE, Driver, b64, fault_of, free_port, login

EXE = None
OFFSET = 2147483647.0

MODBUS_LINE = """<?xml version="1.0" encoding="UTF-8"?>
<line type="3" enabled="1" mode="0">
  <dcb baudrate="9600" bytesize="8" parity="0" stopbits="0"/>
  <timeouts rit="50" rttm="0" rttc="500" wttm="0" wttc="500"/>
  <device addr="7" ver="1" name="Счётчик" freq="200">
    <tag enabled="1" id="1" reg="16" name="Мощность" regtype="3" valtype="0" order="4321" segsize="2" datasize="4" datatype="4" read="3" guid="{11111111-0000-0000-0000-000000000001}"/>
    <tag enabled="1" id="2" reg="32" name="Энергия" regtype="3" valtype="2" order="21" segsize="1" datasize="2" datatype="4" read="3" guid="{11111111-0000-0000-0000-000000000002}"/>
  </device>
</line>
"""

TRANSPARENT_LINE = """<?xml version="1.0" encoding="UTF-8"?>
<line type="2" enabled="1">
  <dcb baudrate="9600" bytesize="8" parity="0" stopbits="0"/>
  <timeouts rit="50" rttm="0" rttc="500" wttm="0" wttc="500"/>
</line>
"""


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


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


def modbus_slave(request):
    """Address 7: register 16 holds 10.0 (a float, big-endian); register 32
    answers exception 2 (illegal address)."""
    if len(request) != 8 or crc16(request[:6]) != request[6:]:
        return b""
    addr, func, reg = request[0], request[1], (request[2] << 8) | request[3]
    if addr != 7:
        return b""
    if func == 3 and reg == 16:
        body = bytes([7, 3, 4, 0x41, 0x20, 0x00, 0x00])
    else:
        body = bytes([7, func | 0x80, 2])
    return body + crc16(body)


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
        self.modbus = PtyPeer(modbus_slave)
        self.addCleanup(self.modbus.stop)
        self.echo = PtyPeer(lambda req: bytes(reversed(req)))
        self.addCleanup(self.echo.stop)
        self.calls = CallBacks()
        self.addCleanup(self.calls.stop)
        self.d = Driver(EXE, ini_extra="[Lines]\nLine5=ComPort5.xml\nLine6=ComPort6.xml\n")
        self.addCleanup(self.d.close)
        with open(self.d.store, "w", encoding="utf-8") as f:
            f.write("[HARDWARE\\DEVICEMAP\\SERIALCOMM]\n")
            f.write(self.modbus.path + "=sz:COM5\n")
            f.write(self.echo.path + "=sz:COM6\n")
        port_dir = os.path.join(self.d.base, "Port")
        os.makedirs(port_dir, exist_ok=True)
        for name, text in (("ComPort5.xml", MODBUS_LINE), ("ComPort6.xml", TRANSPARENT_LINE)):
            with open(os.path.join(port_dir, name), "w", encoding="utf-8") as f:
                f.write(text)
        self.d.start()
        self.p = self.d.proxy()
        self.token, _ = login(self.p, "admin", "admin")

    def tearDown(self):
        self.assertEqual(self.d.terminate(), 0, self.d.log())

    def device(self):
        r = self.p.GetDevice(b64("c"), {"Token": self.token, "Port": 5, "Addr": 7})
        self.assertEqual(len(r["DeviceArr"]), 1)
        return {t["ID"]: t for t in r["DeviceArr"][0]["items"]}

    def test_modbus_polling_stores_good_answers_and_rejects_exceptions(self):
        end = time.monotonic() + DEADLINE
        tags = self.device()
        while time.monotonic() < end and (tags[1]["Quality"] != 192 or tags[2]["Quality"] != 16):
            time.sleep(0.1)
            tags = self.device()
        self.assertEqual(tags[1]["Quality"], 192, self.d.log())
        self.assertAlmostEqual(tags[1]["Value"] - OFFSET, 10.0)
        self.assertEqual(tags[2]["Quality"], 16, "an exception reply is no value")
        # Polling goes on: the device is unlocked after its last tag.
        seen = len(self.modbus.requests)
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end and len(self.modbus.requests) < seen + 4:
            time.sleep(0.05)
        self.assertGreaterEqual(len(self.modbus.requests), seen + 4)

        listed = self.p.OpcGetDevList(b64("c"), {"Token": self.token, "Changes": True})
        self.assertTrue(listed["UpdateMode"])
        self.assertEqual([l["Line"] for l in listed["Lines"]], [5], "the transparent line is not listed")

        self.assertEqual(fault_of(self.p.GetDevice, b64("c"), {"Token": self.token, "Port": 5, "Addr": 8}),
                         (1, "Device not found"))

    def test_free_cmd_answers_by_call_back(self):
        req = {"GUID": "{FREE-1}", "Port": self.calls.port, "AnswerMethod": "FreeAnswerHere", "ComPort": 6,
               "Cmd": [1, 2, 3, 250]}
        self.assertEqual(self.p.FreeCmd(req), "{FREE-1}")
        got = self.calls.wait()
        self.assertEqual(len(got), 1, "%r\n%s" % (self.echo.requests, self.d.log()))
        self.assertEqual(got[0]["GUID"], "{FREE-1}")
        self.assertEqual(got[0]["ErrCode"], 0)
        self.assertEqual(got[0]["FreeAnswer"], [250, 3, 2, 1])

        # No transparent line there, or a byte that is none: nothing is sent.
        self.assertEqual(self.p.FreeCmd(dict(req, ComPort=9)), -1)
        self.assertIn(self.p.FreeCmd(dict(req, Cmd=[1, 256])), ((), "", None))
        self.assertIn(self.p.RSCommand(dict(req, ComPort=9)), (-1,))

    def test_port_methods_of_the_transparent_line(self):
        setup = self.p.GetLineSetup({"ComPort": 6})
        self.assertEqual(setup["DCB"]["BaudRate"], 9600)
        self.assertEqual(setup["CommTimeouts"]["ReadIntervalTimeout"], 50)
        self.assertEqual(set(self.p.GetLineSetup({"ComPort": 6, "Param": 2})), {"CommTimeouts"})
        self.assertEqual(fault_of(self.p.GetLineSetup, {"ComPort": 5}), (2, "Bad line type. Freedom type need"))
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
        self.assertEqual(self.p.LineSetup(dict(base, Cmd="DCB", ComPort=5, Params={}))["ErrCode"], 1000)
        self.assertEqual(self.p.LineSetup(dict(base, Cmd="Nonsense"))["ErrCode"], 1000)
        self.assertEqual(fault_of(self.p.LineSetup, dict(base, Cmd="Refresh", ComPort=9)), (1, "BadComPort"))

        ports = self.p.GetComPorts({"GUID": "{P}", "Port": 1, "AnswerMethod": "x"})
        self.assertEqual(sorted((l["Line"], l["LineType"]) for l in ports["Lines"]), [(5, 3), (6, 2)])


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
