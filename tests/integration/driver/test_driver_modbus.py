"""A Modbus line of the real teral-driver against a Modbus RTU slave built on
the system's Modbus library (teral-test-modbus-slave), on a pseudo-terminal
the slave opens itself. The slave prints every request it received and every
register a request changed, so the frames the driver sends are checked by an
implementation nobody here wrote. Values are read back with Python's stdlib
XML-RPC client.

Usage: test_driver_modbus.py TERAL_DRIVER TERAL_TEST_MODBUS_SLAVE"""

import os
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

from driver_proc import DEADLINE, Driver, b64, fault_of, login

EXE = SLAVE = None
OFFSET = 2147483647.0
ADDR = 7

# Device 7, the slave, registers 16...27:
#   16-17  a big-endian float, written by function 16
#   18     a 16-bit setting written by function 6
#   19     a signed 16-bit value written by function 16
#   20     a float whose byte order has a digit missing (never written)
#   21     a coil, read by function 1 and written by function 5
#   22-25  a big-endian double, written by function 16
#   26-27  a float with swapped register words, written by function 6
#   32     outside the slave's map: an exception reply to every read
# Device 8 does not exist: the line stays silent for it.
MODBUS_LINE = """<?xml version="1.0" encoding="UTF-8"?>
<line type="3" enabled="1" mode="0">
  <dcb baudrate="9600" bytesize="8" parity="0" stopbits="0"/>
  <timeouts rit="50" rttm="0" rttc="300" wttm="0" wttc="500"/>
  <device addr="7" ver="1" name="Счётчик" freq="200">
    <tag enabled="1" id="1" reg="16" name="Мощность" regtype="3" valtype="0" order="4321" segsize="2" datasize="4" datatype="4" read="3" write="16" guid="{11111111-0000-0000-0000-000000000001}"/>
    <tag enabled="1" id="2" reg="18" name="Уставка" regtype="3" valtype="2" order="21" segsize="1" datasize="2" datatype="4" read="3" write="6" guid="{11111111-0000-0000-0000-000000000002}"/>
    <tag enabled="1" id="3" reg="19" name="Смещение" regtype="3" valtype="4" order="21" segsize="1" datasize="2" datatype="4" read="3" write="16" guid="{11111111-0000-0000-0000-000000000003}"/>
    <tag enabled="1" id="4" reg="20" name="Кривой" regtype="3" valtype="0" order="432" segsize="2" datasize="4" datatype="4" write="16" guid="{11111111-0000-0000-0000-000000000004}"/>
    <tag enabled="1" id="5" reg="32" name="Нет такого" regtype="3" valtype="2" order="21" segsize="1" datasize="2" datatype="4" read="3" guid="{11111111-0000-0000-0000-000000000005}"/>
    <tag enabled="1" id="6" reg="21" name="Реле" regtype="0" valtype="2" order="21" segsize="1" datasize="1" datatype="17" read="1" write="5" guid="{11111111-0000-0000-0000-000000000006}"/>
    <tag enabled="1" id="7" reg="22" name="Счёт" regtype="3" valtype="1" order="87654321" segsize="4" datasize="8" datatype="4" read="3" write="16" guid="{11111111-0000-0000-0000-000000000007}"/>
    <tag enabled="1" id="8" reg="26" name="Ток" regtype="3" valtype="0" order="2143" segsize="2" datasize="4" datatype="4" read="3" write="6" guid="{11111111-0000-0000-0000-000000000008}"/>
  </device>
  <device addr="8" ver="1" name="Нет ответа" freq="200">
    <tag enabled="1" id="9" reg="16" name="Мощность" regtype="3" valtype="2" order="21" segsize="1" datasize="2" datatype="4" read="3" guid="{11111111-0000-0000-0000-000000000009}"/>
  </device>
</line>
"""

# A transparent line next to it: never listed among the device lines.
TRANSPARENT_LINE = """<?xml version="1.0" encoding="UTF-8"?>
<line type="2" enabled="1">
  <dcb baudrate="9600" bytesize="8" parity="0" stopbits="0"/>
  <timeouts rit="50" rttm="0" rttc="200" wttm="0" wttc="500"/>
</line>
"""


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def frame(*body):
    """A request line as the slave prints it."""
    data = bytes(body)
    return "request " + (data + crc16(data)).hex(" ")


def float_words(value):
    hi, lo = struct.unpack(">HH", struct.pack(">f", value))
    return hi, lo


class ModbusSlave:
    """teral-test-modbus-slave as a child process; its stdout lines are
    collected by a thread."""

    def __init__(self, exe, args):
        self.proc = subprocess.Popen([exe] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        first = self.wait_for(lambda line: True)
        if first is None:
            self.stop()
            raise RuntimeError("the slave did not report its line")
        self.path = self.lines[first]

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_for(self, match, start=0, deadline=DEADLINE):
        """Index of the first line from `start` on that `match` accepts, or
        None after the deadline."""
        end = time.monotonic() + deadline
        with self.cond:
            while True:
                for i in range(start, len(self.lines)):
                    if match(self.lines[i]):
                        return i
                left = end - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    return None
                self.cond.wait(min(left, 0.2))

    def output(self):
        with self.cond:
            return list(self.lines)

    def set(self, reg, *values):
        """Changes holding registers from `reg` on; returns once applied."""
        start = len(self.output())
        self.proc.stdin.write("set %d %s\n" % (reg, " ".join("0x%04x" % v for v in values)))
        self.proc.stdin.flush()
        last = "set %d %04x" % (reg + len(values) - 1, values[-1])
        if self.wait_for(lambda line: line == last, start) is None:
            raise AssertionError("the slave did not take %r:\n%s" % (values, "\n".join(self.output())))

    def stop(self):
        """SIGTERM; the exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=DEADLINE)
        self.reader.join(timeout=DEADLINE)
        self.proc.stdin.close()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode


class ModbusLine(unittest.TestCase):
    def setUp(self):
        hi, lo = float_words(10.0)
        self.slave = ModbusSlave(SLAVE, ["--address", str(ADDR), "--registers", "16:12",
                                         "--set", "16=%d" % hi, "--set", "17=%d" % lo, "--set", "18=300"])
        self.addCleanup(self.slave.stop)
        # The transparent line's far end: open, silent.
        master, other = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, other)
        self.d = Driver(EXE, ini_extra="[Lines]\nLine5=ComPort5.xml\nLine6=ComPort6.xml\n")
        self.addCleanup(self.d.close)
        self.d.map_ports({5: self.slave.path, 6: os.ttyname(other)})
        for name, text in (("ComPort5.xml", MODBUS_LINE), ("ComPort6.xml", TRANSPARENT_LINE)):
            self.d.write_file(os.path.join("Port", name), text)
        self.d.start()
        self.p = self.d.proxy()
        self.token, _ = login(self.p, "admin", "admin")

    def tearDown(self):
        self.assertEqual(self.d.terminate(), 0, self.d.log())
        self.assertEqual(self.slave.stop(), 0, "the slave ends cleanly on SIGTERM")

    def context(self):
        return "\nslave:\n%s\ndriver:\n%s" % ("\n".join(self.slave.output()), self.d.log())

    def tags(self):
        """The tags of both devices by ID, from the device list."""
        listed = self.p.OpcGetDevList(b64("c"), {"Token": self.token})
        self.assertEqual([l["Line"] for l in listed["Lines"]], [5], "the transparent line is not listed")
        devices = listed["Lines"][0]["items"]
        self.assertEqual([d["DevAddr"] for d in devices], [ADDR, 8])
        return {t["ID"]: t for d in devices for t in d["items"]}

    def wait_tags(self, want):
        """Polls the device list until every ID in `want` has its (quality,
        value); the last tags seen."""
        end = time.monotonic() + DEADLINE
        while True:
            tags = self.tags()
            seen = {i: (tags[i]["Quality"], round(tags[i]["Value"] - OFFSET, 4)) for i in want}
            if seen == want or time.monotonic() >= end:
                self.assertEqual(seen, want, self.context())
                return tags
            time.sleep(0.05)

    def write(self, tag_id, value):
        return self.p.OpcTagsChanged(b64("c"), {"Token": self.token, "Value": value,
                                                "GUID": b64("{11111111-0000-0000-0000-%012d}" % tag_id)})

    def test_values_follow_the_slave_and_what_is_not_there_stays_bad(self):
        # An exception reply does not fit the tag (16); a device that never
        # answers leaves the free port's error (0).
        tags = self.wait_tags({1: (192, 10.0), 2: (192, 300.0), 3: (192, 0.0), 5: (16, 0.0), 6: (192, 0.0),
                               7: (192, 0.0), 9: (0, 0.0)})
        self.assertEqual(tags[4]["Quality"], 32, "a tag without a read function is never read")
        out = self.slave.output()
        # The standard read requests, one per readable tag; nothing for the
        # tag without a read function.
        for request in (frame(ADDR, 3, 0, 16, 0, 2), frame(ADDR, 3, 0, 18, 0, 1), frame(ADDR, 3, 0, 19, 0, 1),
                        frame(ADDR, 3, 0, 32, 0, 1), frame(ADDR, 1, 0, 21, 0, 1), frame(ADDR, 3, 0, 22, 0, 4)):
            self.assertIn(request, out, self.context())
        self.assertFalse([l for l in out if l.startswith("request 07 03 00 14")], self.context())
        self.assertIn("ignored", out, "device 8 was asked")

        # The slave's registers change; the next polls bring the new values
        # (so polling goes on past the exception and the silent device).
        self.slave.set(16, *float_words(21.5))
        self.slave.set(18, 4242, 0xFFFE)
        self.slave.set(22, *struct.unpack(">HHHH", struct.pack(">d", -123456.789)))
        self.slave.set(26, *reversed(float_words(-0.75)))
        self.wait_tags({1: (192, 21.5), 2: (192, 4242.0), 3: (192, -2.0), 5: (16, 0.0), 7: (192, -123456.789),
                        8: (192, -0.75), 9: (0, 0.0)})
        device = self.p.GetDevice(b64("c"), {"Token": self.token, "Port": 5, "Addr": ADDR})["DeviceArr"][0]
        self.assertEqual(device["Status"], 1, "good answers mark the device good")

    def test_writes_reach_the_slave_registers(self):
        self.wait_tags({1: (192, 10.0)})
        cases = [
            # tag, value, the request the slave must get, the registers it
            # must change
            (1, 12.34, frame(ADDR, 16, 0, 16, 0, 2, 4, 0x41, 0x45, 0x70, 0xA4),
             ["register 16 4145", "register 17 70a4"]),
            (2, 1234.0, frame(ADDR, 6, 0, 18, 0x04, 0xD2), ["register 18 04d2"]),
            (3, -2.0, frame(ADDR, 16, 0, 19, 0, 1, 2, 0xFF, 0xFE), ["register 19 fffe"]),
            (6, 1.0, frame(ADDR, 5, 0, 21, 0xFF, 0), ["coil 21 1"]),
            (7, 12.34, frame(ADDR, 16, 0, 22, 0, 4, 8, 0x40, 0x28, 0xAE, 0x14, 0x7A, 0xE1, 0x47, 0xAE),
             ["register 22 4028", "register 23 ae14", "register 24 7ae1", "register 25 47ae"]),
            # Function 6 holds one register: a float goes by function 16.
            (8, 12.34, frame(ADDR, 16, 0, 26, 0, 2, 4, 0x70, 0xA4, 0x41, 0x45),
             ["register 26 70a4", "register 27 4145"]),
        ]
        for tag_id, value, request, registers in cases:
            with self.subTest(tag=tag_id):
                start = len(self.slave.output())
                self.assertIn("Token", self.write(tag_id, value))
                # The first request of that function to that register.
                head = request[:len("request 07 10 00 10")]
                at = self.slave.wait_for(lambda line: line.startswith(head), start)
                self.assertIsNotNone(at, "no write request reached the slave" + self.context())
                # The changes follow the request once the slave has answered.
                self.slave.wait_for(lambda line: not line.startswith(("register", "coil")), at + 1)
                out = self.slave.output()
                self.assertEqual(out[at], request, "the slave got another frame" + self.context())
                self.assertEqual(out[at + 1:at + 1 + len(registers)], registers, self.context())
        # The driver reads back what it wrote.
        self.wait_tags({1: (192, 12.34), 2: (192, 1234.0), 3: (192, -2.0), 6: (192, 1.0), 7: (192, 12.34),
                        8: (192, 12.34)})

        # A float whose order names three bytes sends nothing and fails.
        self.assertEqual(fault_of(self.write, 4, 1.0), (1, "SetTag error"))
        self.assertEqual(fault_of(self.write, 5, 1.0), (1, "SetTag error"), "a tag without a write function")
        start = len(self.slave.output())
        self.write(2, 7.0)  # a marker: the queue is sent in order
        at = self.slave.wait_for(lambda line: line == frame(ADDR, 6, 0, 18, 0, 7), start)
        self.assertIsNotNone(at, self.context())
        self.assertFalse([l for l in self.slave.output()[:at] if l.startswith("request 07 10 00 14")],
                         "the bad float tag sent a frame")

    def test_port_methods_on_a_modbus_line(self):
        self.assertEqual(fault_of(self.p.GetLineSetup, {"ComPort": 5}), (2, "Bad line type. Freedom type need"))
        base = {"GUID": "{L}", "Port": 1, "ComPort": 5, "AnswerMethod": "x"}
        for cmd in ("DCB", "CommTimeouts"):
            with self.subTest(cmd=cmd):
                self.assertEqual(self.p.LineSetup(dict(base, Cmd=cmd, Params={}))["ErrCode"], 1000,
                                 "the port settings of a Modbus line are not the API's")
        ports = self.p.GetComPorts({"GUID": "{P}", "Port": 1, "AnswerMethod": "x"})
        self.assertEqual(sorted((l["Line"], l["LineType"]) for l in ports["Lines"]), [(5, 3), (6, 2)])
        self.assertEqual(fault_of(self.p.GetDevice, b64("c"), {"Token": self.token, "Port": 5, "Addr": 9}),
                         (1, "Device not found"))


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    SLAVE = sys.argv.pop(1)
    unittest.main(verbosity=2)
