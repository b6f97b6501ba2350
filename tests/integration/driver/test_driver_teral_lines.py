"""Two Teral lines of the real teral-driver, each with its own teral-sim on a
pseudo-terminal: both are read, and taking one away with LineSetup "Remove"
does not stop the periodic reads of the other (the driver starts no read
while any read is outstanding, so a read left behind by the removed line
would hold every line still).

Usage: test_driver_teral_lines.py TERAL_DRIVER TERAL_SIM"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import test_driver_teral_values as values  # noqa: E402
from test_driver_teral_values import TeralLines, all_good, requests, value  # noqa: E402

# The wave (analog input 1) and the toggling input (discrete input 1).
MOVING = [1, 4]


class TwoTeralLines(unittest.TestCase):
    def setUp(self):
        # Reads as often as the lines allow: when COM5 goes, a read of it is
        # almost surely outstanding.
        self.lines = TeralLines(self, [5, 6], freq=100)
        self.lines.start()

    def tearDown(self):
        self.assertEqual(self.lines.d.terminate(), 0, self.lines.d.log())

    def moves(self, port, what):
        """Waits until both moving values of `port` change from what one list shows."""
        start = self.lines.wait_tags(port, lambda t: all_good(t, MOVING), "%s: read" % what)
        for i in MOVING:
            self.lines.wait_tags(port, lambda t, i=i: value(t[i]) != value(start[i]), "%s: tag %d moves" % (what, i))

    def test_removing_one_line_keeps_the_other_read(self):
        lines = self.lines
        self.moves(5, "COM5")
        self.moves(6, "COM6")

        r = lines.p.LineSetup({"GUID": "{LS-1}", "Port": 0, "ComPort": 5, "AnswerMethod": "x", "Cmd": "Remove"})
        self.assertEqual((r["MethodName"], r["GUID"], r["ErrCode"]), ("LineSetup", "{LS-1}", 0))

        # COM6 goes on: its values keep following its simulator, more than
        # once, and its simulator keeps hearing group reads.
        heard = len(requests(lines.logs[6], 87))
        for round_ in range(3):
            self.moves(6, "COM6 after removing COM5, round %d" % round_)
        self.assertGreater(len(requests(lines.logs[6], 87)), heard)

        # COM5 is no longer published (or at least no longer read: its
        # simulator hears no new group read once the removal has settled).
        tags = lines.tags()
        if 5 in tags:
            settled = len(requests(lines.logs[5], 87))
            self.moves(6, "COM6 while COM5 is quiet")
            self.assertEqual(len(requests(lines.logs[5], 87)), settled, "a removed line is not read")


if __name__ == "__main__":
    values.EXE = sys.argv.pop(1)
    values.SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
