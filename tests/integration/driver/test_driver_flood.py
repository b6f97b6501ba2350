"""Hostile clients against the real teral-driver.

A flood of RSCommand calls from one client on a Teral line whose device is
teral-sim's on a pseudo-terminal: beyond the commands that may wait on the
line ([Limits] ClientCommandsPerLine, 32 by default) a call answers -1 and
the log says how many were refused, while the driver's own reads go on and a
genuine command sent after the flood is answered.

Strings that XML 1.0 cannot carry (C0 control characters other than TAB, LF
and CR, written or as references) are refused with fault 1001 instead of
being echoed into an answer no parser accepts; TAB, LF and CR travel; a
reference to NUL is removed from the text.

Usage: test_driver_flood.py TERAL_DRIVER TERAL_SIM"""

import http.client
import os
import sys
import time
import unittest
import xmlrpc.client

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

import test_driver_teral_values as teral_values  # noqa: E402
from driver_proc import DEADLINE, Driver  # noqa: E402
from test_driver_devices import CallBacks  # noqa: E402
from test_driver_teral_values import TeralLines, all_good, requests, value  # noqa: E402

EXE = SIM = None
FLOOD = 2000
BOUND = 32  # the default of [Limits] ClientCommandsPerLine
GOOD_TAGS = [1, 2, 4, 5, 6, 7, 8, 9]


class CommandFlood(unittest.TestCase):
    def setUp(self):
        self.calls = CallBacks()
        self.addCleanup(self.calls.stop)
        self.lines = TeralLines(self, [7])
        self.lines.start()
        self.frames = self.lines.logs[7]

    def tearDown(self):
        self.assertEqual(self.lines.d.terminate(), 0, self.lines.d.log())

    def command(self, p, guid, cmd):
        return p.RSCommand({"GUID": guid, "Port": self.calls.port, "AnswerMethod": "RSAnswerHere",
                            "ComPort": 7, "Cmd": cmd})

    def answered(self):
        return {c["GUID"]: c for c in list(self.calls.got)}

    def genuine_command(self, guid):
        """(its call-back, seconds from the first attempt to the answer,
        attempts)."""
        p = self.lines.d.proxy()
        sent_at = time.monotonic()
        attempts = 1
        while self.command(p, guid, [3, 6, 0, 13, 0, 0]) == -1:
            self.assertLess(time.monotonic() - sent_at, DEADLINE, "the genuine command was never taken")
            attempts += 1
            time.sleep(0.01)
        end = time.monotonic() + DEADLINE
        while guid not in self.answered():
            self.assertLess(time.monotonic(), end, "the genuine command was never answered\n" + self.lines.d.log())
            time.sleep(0.005)
        return self.answered()[guid], time.monotonic() - sent_at, attempts

    def test_flood_of_one_client_is_bounded_and_the_line_goes_on(self):
        lines, d = self.lines, self.lines.d
        lines.wait_tags(7, lambda t: all_good(t, GOOD_TAGS), "first values")
        _, quiet, _ = self.genuine_command("{BEFORE}")
        print("\na command on the quiet line: answered in %.3f s" % quiet)
        flooder = d.proxy()

        reads_before = len(requests(self.frames, 87))
        accepted = []
        refused = 0
        wrong_refusals = []
        answered_before = len(self.calls.got)
        started = time.monotonic()
        for i in range(FLOOD):
            guid = "{FLOOD-%d}" % i
            # At most this many can be waiting when the call arrives: every
            # call-back already here was taken off the line before it was
            # sent. Below the bound nothing may be refused.
            waiting_at_most = len(accepted) - (len(self.calls.got) - answered_before)
            # Type and version request (code 13) to the simulator's device.
            r = self.command(flooder, guid, [3, 6, i % 255, 13, 0, 0])
            if r == guid:
                accepted.append(guid)
                continue
            self.assertEqual(r, -1, "call %d" % i)
            refused += 1
            if waiting_at_most < BOUND:
                wrong_refusals.append((i, waiting_at_most))
        flood_seconds = time.monotonic() - started
        reads_during = len(requests(self.frames, 87)) - reads_before
        print("%d RSCommand calls in %.2f s: %d accepted, %d refused; group reads (87) during the flood: %d"
              % (FLOOD, flood_seconds, len(accepted), refused, reads_during))

        self.assertGreater(refused, 0, "the flood never filled the line")
        self.assertEqual(accepted[:BOUND], ["{FLOOD-%d}" % i for i in range(BOUND)],
                         "nothing is refused before the bound is reached")
        self.assertEqual(wrong_refusals, [], "refused while fewer than %d waited" % BOUND)
        d.wait_log("Отклонено команд клиентов: ")
        self.assertIn("[Limits] ClientCommandsPerLine", d.log())

        # A genuine command from another client right after the flood: while
        # the line has its fill it is refused and sent again, as a client
        # would; then it waits behind at most the bound, not the flood.
        answer, waited, attempts = self.genuine_command("{GENUINE}")
        print("the genuine command after the flood: answered in %.3f s (%d attempt(s))" % (waited, attempts))
        self.assertEqual(answer["ErrCode"], 0, answer)
        self.assertEqual(answer["RSAnswer"][0], 3, answer)

        # The driver's own reads wait behind at most the bound of client
        # commands, not behind the flood: fresh values come within the
        # deadline (2,000 commands queued would hold them for minutes).
        reads_after_flood = len(requests(self.frames, 87))
        after = lines.wait_tags(7, lambda t: all_good(t, GOOD_TAGS), "values after the flood")
        lines.wait_tags(7, lambda t: all_good(t, GOOD_TAGS) and value(t[1]) != value(after[1]),
                        "fresh values after the flood (the wave moves)")
        end = time.monotonic() + DEADLINE
        while len(requests(self.frames, 87)) <= reads_after_flood:
            self.assertLess(time.monotonic(), end, "no group read after the flood\n" + d.log())
            time.sleep(0.05)

        # Every accepted command was answered in the end; no refused one was.
        end = time.monotonic() + DEADLINE
        while len(self.calls.got) < len(accepted) + 2:
            self.assertLess(time.monotonic(), end, "%d of %d accepted commands answered"
                            % (len(self.calls.got) - 2, len(accepted)))
            time.sleep(0.05)
        self.assertEqual(set(self.answered()), set(accepted) | {"{BEFORE}", "{GENUINE}"})


class ControlCharacters(unittest.TestCase):
    """PingDriver answers a single string with that string: an echo."""

    def setUp(self):
        self.d = Driver(EXE)
        self.addCleanup(self.d.close)
        self.d.start()
        self.p = self.d.proxy()

    def tearDown(self):
        self.assertEqual(self.d.terminate(), 0, self.d.log())

    def post(self, text):
        body = ('<?xml version="1.0"?><methodCall><methodName>PingDriver</methodName><params>'
                '<param><value><string>%s</string></value></param></params></methodCall>' % text)
        conn = http.client.HTTPConnection("127.0.0.1", self.d.port, timeout=DEADLINE)
        try:
            conn.request("POST", "/RPC2", body.encode("utf-8"), {"Content-Type": "text/xml"})
            resp = conn.getresponse()
            return resp.read()
        finally:
            conn.close()

    def fault_of_post(self, text):
        try:
            xmlrpc.client.loads(self.post(text))
        except xmlrpc.client.Fault as f:
            return f.faultCode
        return None

    def test_forbidden_control_characters_are_refused(self):
        for ch in ("\x01", "\x08", "\x0b", "\x1f"):
            with self.subTest(ch=repr(ch)):
                # Python's client writes the character as it stands.
                with self.assertRaises(xmlrpc.client.Fault) as e:
                    self.p.PingDriver("a" + ch + "b")
                self.assertEqual(e.exception.faultCode, 1001)
                self.assertEqual(self.fault_of_post("a&#%d;b" % ord(ch)), 1001)
                self.assertEqual(self.fault_of_post("a&#x%x;b" % ord(ch)), 1001)
        # The driver goes on answering.
        self.assertEqual(self.p.PingDriver("x"), "x")

    def test_tab_lf_cr_travel_and_nul_is_removed(self):
        # A CR goes back as a reference (standing in a document, a parser
        # would read it as LF), so all three come back as they were sent.
        self.assertEqual(self.p.PingDriver("a\tb\nc\rd"), "a\tb\nc\rd")
        raw = self.post("a&#9;b&#10;c&#13;d")
        self.assertIn(b">a\tb\nc&#13;d<", raw)
        self.assertEqual(xmlrpc.client.loads(raw)[0], ("a\tb\nc\rd",))
        self.assertEqual(xmlrpc.client.loads(self.post("a&#0;b"))[0], ("ab",))
        self.assertEqual(xmlrpc.client.loads(self.post("&#x0;a&#0;&#0;b&#00;"))[0], ("ab",))


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    SIM = sys.argv.pop(1)
    teral_values.EXE, teral_values.SIM = EXE, SIM
    unittest.main(verbosity=2)
