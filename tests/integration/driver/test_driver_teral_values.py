"""Tag values of Teral devices through the real teral-driver: its own
periodic group and single reads go to teral-sim's devices on a pseudo-
terminal, and OpcGetDevList shows what the simulator holds (quality 32 until
the first read, then 192, values with the offset, a wave that moves); writes
by OpcTagsChanged reach the simulator as the frames its log shows, and the
next read reports them.

Usage: test_driver_teral_values.py TERAL_DRIVER TERAL_SIM"""

import json
import os
import re
import struct
import sys
import time
import unittest
import xmlrpc.client

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from driver_proc import Driver, b64, login  # noqa: E402
from simline import SimLine  # noqa: E402

EXE = SIM = None
DEADLINE = 30.0
OFFSET = 2147483647.0

# A device with every kind of value the driver reads: analog inputs (a
# wave, a fixed-point value, one too big for the tag), discrete inputs (one
# toggling), outputs, a parameter read by command and the special command.
TEMPLATE = """<?xml version="1.0" encoding="UTF-8"?>
<template proto="1" type="5" name="Модуль испытаний" ver="*">
  <input type="analog" id="1" name="Температура" indx="1" datasize="4" datatype="4"/>
  <input type="analog" id="2" name="Напряжение" indx="2" datasize="4" datatype="4"/>
  <input type="analog" id="3" name="Перегрузка" indx="3" datasize="4" datatype="4"/>
  <input type="discret" id="4" name="Шлейф 1" indx="1" datasize="1" datatype="17"/>
  <input type="discret" id="5" name="Шлейф 2" indx="2" datasize="1" datatype="17"/>
  <output type="analog" id="6" name="Уставка" indx="1" datasize="4" datatype="4" canwrite="true"/>
  <output type="discret" id="7" name="Реле 1" indx="1" datasize="1" datatype="17" canwrite="true"/>
  <output type="discret" id="8" name="Реле 2" indx="2" datasize="1" datatype="17" canwrite="true"/>
  <tag type="cmd" id="9" name="Параметр 12" indx="12" datasize="2" datatype="18" mem="1" canwrite="true"/>
  <tag type="spec" id="10" name="Сброс тревог" indx="5000" datasize="1" datatype="17" canwrite="true"/>
</template>
"""

TAG_IDS = range(1, 11)


def guid(line, tag_id):
    return "{33333333-0000-0000-%04d-%012d}" % (line, tag_id)


def line_file(port, address, freq):
    tags = {1: ("input", "analog", 1), 2: ("input", "analog", 2), 3: ("input", "analog", 3),
            4: ("input", "discret", 1), 5: ("input", "discret", 2), 6: ("output", "analog", 1),
            7: ("output", "discret", 1), 8: ("output", "discret", 2), 9: ("tag", "cmd", 12),
            10: ("tag", "spec", 5000)}
    out = ['<?xml version="1.0" encoding="UTF-8"?>', '<line type="1" enabled="1">',
           '  <device addr="%d" name="Модуль испытаний" type="5" ver="2" freq="%d">' % (address, freq)]
    for tag_id, (direction, kind, index) in tags.items():
        extra = ' min="-100" max="100"' if tag_id == 6 else ""
        out.append('    <%s enabled="1" type="%s" indx="%d" id="%d" name="t%d"%s guid="%s"/>'
                   % (direction, kind, index, tag_id, tag_id, extra, guid(port, tag_id)))
    out += ["  </device>", "</line>", ""]
    return "\n".join(out)


def sim_config(address, wave_period_ms=4000):
    return {
        "line": {"answerDelayUs": 1000},
        "devices": [{
            "address": address, "type": 5, "version": 2,
            "values": {
                "analogInputs": [
                    {"index": 1, "kind": 3, "value": 21.5, "wave": {"amplitude": 2.5, "periodMs": wave_period_ms}},
                    {"index": 2, "kind": 7, "value": 12.25},
                    {"index": 3, "kind": 3, "value": 3.0e9}],
                "analogOutputs": [{"index": 1, "value": 0.5}],
                "discreteInputs": [{"index": 1, "value": 0, "toggleMs": 1500}, {"index": 2, "value": 1}],
                "discreteOutputs": [{"index": 1, "value": 0}, {"index": 2, "value": 1}],
                "params": [{"cmdIndex": 12, "memMode": 1, "data": [0x34, 0x12]}]}}]}


def read_frames(path):
    """The simulator's frame log: (kind, bytes, note) per record."""
    out = []
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            head, _, note = line.rstrip("\n").partition(" | ")
            parts = head.split()
            if len(parts) < 2:
                continue
            data = [] if len(parts) < 3 or parts[2] == "-" else [int(x, 16) for x in parts[2:] if x != "**"]
            out.append((parts[1], data, note))
    return out


def plain_request(record):
    """A request as the device read it: the log shows a protected one in
    clear after "открыто:"; a plain one is its wire bytes without the check
    byte."""
    kind, data, note = record
    if "открыто: " in note:
        return [int(x, 16) for x in note.split("открыто: ", 1)[1].split(";")[0].split(",")[0].split()]
    return data[:-1]


def request_code(note):
    m = re.search(r"запрос (\d+)", note)
    return int(m.group(1)) if m else None


def requests(path, code):
    return [plain_request(r) for r in read_frames(path) if r[0] == "RX" and request_code(r[2]) == code]


class TeralLines:
    """A driver with Teral lines on the given COM ports, each served by its
    own simulator on a pty (mapped in the settings store)."""

    def __init__(self, test, ports, address=3, freq=400):
        self.test = test
        self.ports = ports
        self.address = address
        self.sims = {}
        self.logs = {}
        lines_ini = "".join("Line%d=ComPort%d.xml\n" % (p, p) for p in ports)
        self.d = Driver(EXE, ini_extra="[Lines]\n%s[Templates]\nTemplate1=test_module.xml\n" % lines_ini)
        test.addCleanup(self.d.close)
        for p in ports:
            cfg = os.path.join(self.d.tmp.name, "sim%d.json" % p)
            with open(cfg, "w", encoding="utf-8") as f:
                json.dump(sim_config(address), f)
            self.logs[p] = os.path.join(self.d.tmp.name, "frames%d.log" % p)
            sim = SimLine(SIM, ["--config", cfg, "--log", self.logs[p]])
            test.addCleanup(sim.stop)
            self.sims[p] = sim
        self.d.map_ports({p: self.sims[p].link for p in ports})
        self.d.write_file(os.path.join("Template", "test_module.xml"), TEMPLATE)
        for p in ports:
            self.d.write_file(os.path.join("Port", "ComPort%d.xml" % p), line_file(p, address, freq))

    def start(self):
        self.d.start()
        self.p = self.d.proxy()
        self.token, _ = login(self.p, "admin", "admin")

    def tags(self):
        """{port: {tag id: tag struct}} from one OpcGetDevList."""
        r = self.p.OpcGetDevList(b64("c"), {"Token": self.token})
        out = {}
        for line in r["Lines"]:
            for dev in line["items"]:
                out[line["Line"]] = {t["ID"]: t for t in dev["items"]}
        return out

    def wait_tags(self, port, pred, what, deadline=DEADLINE):
        """The first tag list of `port` for which pred holds."""
        end = time.monotonic() + deadline
        last = None
        while time.monotonic() < end:
            last = self.tags().get(port)
            if last is not None and pred(last):
                return last
            time.sleep(0.1)
        self.test.fail("%s: not within %ss; last tags %r\n%s" % (what, deadline, last, self.d.log()))

    def write(self, port, tag_id, value=None, data=None):
        args = {"Token": self.token, "GUID": b64(guid(port, tag_id))}
        if value is not None:
            args["Value"] = float(value)
        if data is not None:
            args["Data"] = data
        return self.p.OpcTagsChanged(b64("w"), args)

    def wait_request(self, port, code, after, what):
        """Request `code` number `after` (0-based) in the simulator's log:
        the first one after the `after` already seen."""
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            seen = requests(self.logs[port], code)
            if len(seen) > after:
                return seen[after]
            time.sleep(0.05)
        self.test.fail("%s: no request %d in the frame log\n%s" % (what, code, self.d.log()))


def value(tag):
    return tag["Value"] - OFFSET


def all_good(tags, ids):
    return all(tags[i]["Quality"] == 192 for i in ids)


class TeralValuesThroughTheDriver(unittest.TestCase):
    def setUp(self):
        # A slow first read: the list taken at once sees the tags waiting.
        self.lines = TeralLines(self, [7], freq=1500)
        self.lines.start()

    def tearDown(self):
        self.assertEqual(self.lines.d.terminate(), 0, self.lines.d.log())

    def test_values_follow_the_simulator(self):
        lines = self.lines
        first = lines.tags()[7]
        self.assertEqual(sorted(first), list(TAG_IDS))
        # The special command's tag is good at once.
        self.assertEqual(first[10]["Quality"], 192)
        # Waiting for initial data, unless a read has already been asked for
        # (a slow start): the simulator logs every request it hears.
        if not requests(lines.logs[7], 87) and not requests(lines.logs[7], 67):
            for i in range(1, 10):
                self.assertEqual(first[i]["Quality"], 32, (i, first[i]))

        # Every tag the device answers for becomes good; the one whose value
        # is too big for it is clamped to the empty number and sent as bad.
        good = [1, 2, 4, 5, 6, 7, 8, 9]
        tags = lines.wait_tags(7, lambda t: all_good(t, good) and t[3]["Quality"] == 0, "all reads good")
        self.assertEqual(tags[3]["Value"], 2 * OFFSET)
        self.assertAlmostEqual(value(tags[2]), 12.251, places=6)  # fixed point 12 + 64/255, 4 decimals
        self.assertTrue(19.0 <= value(tags[1]) <= 24.0, value(tags[1]))
        self.assertIn(value(tags[4]), (0.0, 1.0))
        self.assertEqual(value(tags[5]), 1.0)
        self.assertEqual(value(tags[6]), 0.5)
        self.assertEqual(value(tags[7]), 0.0)
        self.assertEqual(value(tags[8]), 1.0)
        self.assertEqual(value(tags[9]), 0x1234)
        self.assertEqual(tags[9]["Data"], [0x34, 0x12])
        for i in good:
            self.assertEqual(tags[i]["Quality"], 192, tags[i])

        # The driver's reads as the device heard them: group 4 with kind 3
        # and indexes 1..3, the parameter 12 in memory 1, size 2.
        ai = [r for r in requests(lines.logs[7], 87) if r[4] == 4][0]
        self.assertEqual((ai[1], ai[3], ai[5], ai[6], ai[7:]), (10, 87, 3, 0, [1, 2, 3]))
        single = requests(lines.logs[7], 67)[0]
        self.assertEqual((single[3], single[4], single[5], single[6], single[7]), (67, 12, 0, 1, 2))

        # The wave and the toggling input move between lists.
        wave0, toggle0 = value(tags[1]), value(tags[4])
        lines.wait_tags(7, lambda t: value(t[1]) != wave0, "the wave moves")
        lines.wait_tags(7, lambda t: value(t[4]) != toggle0, "the toggling input flips")

    def test_writes_reach_the_device_and_the_next_read(self):
        lines = self.lines
        lines.wait_tags(7, lambda t: all_good(t, [6, 7, 9]), "outputs read")

        # A discrete output of data type 17: any non-zero byte switches on.
        for written, sent in ((7, 1), (0, 0), (-3, 1)):
            before = len(requests(lines.logs[7], 21))
            lines.write(7, 7, written)
            frame = lines.wait_request(7, 21, before, "write of %s" % written)
            self.assertEqual((frame[1], frame[3], frame[4], frame[5]), (6, 21, 1, sent), written)
            lines.wait_tags(7, lambda t, s=sent: value(t[7]) == s, "relay reads %s after %s" % (sent, written))

        # An analog output: 128 and the float, clamped to the tag's limits.
        for written, sent in ((12.75, 12.75), (500, 100.0)):
            before = len(requests(lines.logs[7], 21))
            lines.write(7, 6, written)
            frame = lines.wait_request(7, 21, before, "set point %s" % written)
            self.assertEqual((frame[1], frame[3], frame[4], frame[5]), (10, 21, 1, 128), written)
            self.assertEqual(bytes(frame[6:10]), struct.pack("<f", sent), written)
            lines.wait_tags(7, lambda t, s=sent: value(t[6]) == s, "set point reads %s" % sent)

        # A parameter written by command reads back by the single read.
        lines.write(7, 9, 0x0506)
        frame = lines.wait_request(7, 65, 0, "parameter write")
        self.assertEqual((frame[1], frame[3], frame[4], frame[5], frame[6], frame[7:]), (9, 65, 12, 0, 1, [6, 5]))
        lines.wait_tags(7, lambda t: value(t[9]) == 0x0506, "parameter reads back")

        # The special command: value 1 sends 23 with two zero bytes.
        lines.write(7, 10, 1, [0])
        frame = lines.wait_request(7, 23, 0, "special command")
        self.assertEqual((frame[1], frame[3:6]), (6, [23, 0, 0]))

        # An input takes no write.
        with self.assertRaises(xmlrpc.client.Fault) as fault:
            lines.write(7, 4, 1)
        self.assertEqual((fault.exception.faultCode, fault.exception.faultString), (1, "SetTag error"))


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
