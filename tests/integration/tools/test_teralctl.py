"""teralctl against teral-sim on a pty: scan finds exactly the simulated
devices, send prints the validated answer, send --dry-run the wire bytes.

Usage: test_teralctl.py TERAL_SIM TERALCTL"""

import json
import os
import sys
import tempfile
import unittest

from simline import SimLine, run_tool

SIM = TERALCTL = None

# Tools run without a line never find a settings store: nothing of the
# user's is read or written.
NO_STORE = dict(os.environ, TERAL_SETTINGS_STORE="/nonexistent/teral-tools-test-store.ini")

# Ten devices of several types at scattered addresses at both ends of the
# address range; one version above 255 (sent in two bytes).
DEVICES = [
    (1, 4, 159), (2, 4, 160), (7, 16, 104), (11, 14, 102), (116, 1, 100),
    (118, 2, 159), (120, 7, 300), (123, 15, 101), (126, 25, 105), (127, 0, 1),
]
# A scan waits out its whole answer time at every silent address, so the
# devices are scanned at the two ends of the range rather than all of it:
# 1..12 (the first address left to its default) and 116..127 (the last),
# with silent addresses among and after the devices.
SCANS = [(["--to", "12"], 1, 12), (["--from", "116"], 116, 127)]


# The master purges its receive side right after its transmit tail; on a
# busy test machine (sanitizers, parallel tests) it may get there late by
# tens of milliseconds (a busy-waiting process is the first to lose its
# processor), and an answer that came before the purge is lost, as on a
# real line. The simulated devices here wait 50 ms past the tail, and the
# master reads for 100 ms (scan) or 300 ms (send).
ANSWER_DELAY = ["--answer-delay-us", "50000"]
SCAN_WAIT = ["--timeout", "100"]
SEND_WAIT = ["--timeout", "300"]


class TeralctlOnSimulatedLine(unittest.TestCase):
    def start(self, *args):
        sim = SimLine(SIM, ANSWER_DELAY + list(args))
        self.addCleanup(sim.stop)
        return sim

    def test_scan_lists_exactly_the_simulated_devices(self):
        config = {"devices": [{"address": a, "type": t, "version": v} for a, t, v in DEVICES]}
        # The configuration goes in through a file, as a user would write it.
        tmp = tempfile.TemporaryDirectory(prefix="teral-tools-")
        self.addCleanup(tmp.cleanup)
        cfg = os.path.join(tmp.name, "line.json")
        with open(cfg, "w", encoding="utf-8") as f:
            json.dump(config, f)
        sim = self.start("--config", cfg)
        outs, found = "", []
        for args, first, last in SCANS:
            code, out, err = run_tool([TERALCTL, "scan", "--port", sim.link] + args + SCAN_WAIT, sim.env)
            self.assertEqual(code, 0, err)
            lines = out.splitlines()
            self.assertTrue(lines[0].endswith(", адреса %d..%d" % (first, last)), out)
            self.assertEqual(lines[1], "Адрес  Тип  Версия  Устройство")
            rows = lines[2:-1]
            got = []
            for row in rows:
                fields = row.split()
                got.append((int(fields[0]), int(fields[1]), round(float(fields[2]) * 100)))
            expected = [d for d in DEVICES if first <= d[0] <= last]
            self.assertEqual(got, expected, out)
            self.assertEqual(lines[-1], "Найдено устройств: %d" % len(expected))
            outs += out
            found += got
        self.assertEqual(found, DEVICES, outs)
        self.assertIn("    7   16    1.04  ", outs)

    def test_scan_of_a_range(self):
        sim = self.start("--device", "3-6:4:159", "--device", "9:16:104")
        code, out, err = run_tool([TERALCTL, "scan", "--port", sim.link, "--from", "4", "--to", "9"] + SCAN_WAIT,
                                  sim.env)
        self.assertEqual(code, 0, err)
        addresses = [int(r.split()[0]) for r in out.splitlines()[2:-1]]
        self.assertEqual(addresses, [4, 5, 6, 9])

    def test_port_and_speed_come_from_the_settings_store(self):
        sim = self.start("--device", "2-3:4:159")
        # COM5 is mapped to the simulated line as on Windows (value name =
        # device, data = COM name); the line speed and the port's own speed
        # are read from the line keys.
        with open(sim.env["TERAL_SETTINGS_STORE"], "w", encoding="utf-8") as f:
            f.write("[HARDWARE\\DEVICEMAP\\SERIALCOMM]\n")
            f.write(sim.link + "=sz:COM5\n")
            f.write("[SOFTWARE\\PEXAM\\TERAL\\RS]\n")
            f.write("SpeedRSS=dword:19200\n")
        code, out, err = run_tool([TERALCTL, "scan", "--port", "COM5", "--to", "4"] + SCAN_WAIT, sim.env)
        self.assertEqual(code, 0, err)
        self.assertTrue(out.startswith("Линия COM5 (" + sim.link + "), 19200 бод, адреса 1..4\n"), out)
        self.assertEqual([int(r.split()[0]) for r in out.splitlines()[2:-1]], [2, 3])

        with open(sim.env["TERAL_SETTINGS_STORE"], "a", encoding="utf-8") as f:
            f.write("[SOFTWARE\\PEXAM\\TERAL\\RS\\PORT5]\nPortBaud=dword:38400\n")
        code, out, err = run_tool([TERALCTL, "scan", "--port", "COM5", "--to", "2"] + SCAN_WAIT, sim.env)
        self.assertIn("38400 бод", out.splitlines()[0])
        # A flag wins over the store.
        code, out, err = run_tool([TERALCTL, "scan", "--port", "COM5", "--baud", "9600", "--to", "2"] + SCAN_WAIT,
                                  sim.env)
        self.assertIn("9600 бод", out.splitlines()[0])

    def test_send_prints_the_validated_answer(self):
        sim = self.start("--device", "5:4:159")
        code, out, err = run_tool([TERALCTL, "send", "--port", sim.link] + SEND_WAIT + ["5", "6", "0", "13", "0", "0"], sim.env)
        self.assertEqual(code, 0, err)
        self.assertIn("на линии: 05 06 00 0D 00 00 67\n", out)
        self.assertTrue(out.splitlines()[-1].startswith("ответ:    05 05 00 04 9F "), out)

    def test_send_event_is_receipted_unless_asked_not_to(self):
        sim = self.start("--device", "5:4:159")
        self.assertTrue(sim.command("event 5 4 26 1").startswith("ok:"))
        poll = ["5", "6", "0", "1", "0", "1"]
        # Without a receipt the event stays held and comes again.
        for _ in range(2):
            code, out, err = run_tool([TERALCTL, "send", "--port", sim.link, "--no-receipt"] + SEND_WAIT + poll, sim.env)
            self.assertEqual(code, 0, err)
            self.assertTrue(out.splitlines()[-1].startswith("ответ:    05 05 04 1A 01 "), out)
        code, out, err = run_tool([TERALCTL, "send", "--port", sim.link] + SEND_WAIT + poll, sim.env)
        self.assertTrue(out.splitlines()[-1].startswith("ответ:    05 05 04 1A 01 "), out)
        code, out, err = run_tool([TERALCTL, "send", "--port", sim.link] + SEND_WAIT + poll, sim.env)
        self.assertTrue(out.splitlines()[-1].startswith("ответ:    05 05 02 00 00 "), out)

    def test_send_without_answer_fails(self):
        sim = self.start("--device", "5:4:159")
        code, out, err = run_tool([TERALCTL, "send", "--port", sim.link, "--timeout", "50",
                                   "9", "6", "0", "13", "0", "0"], sim.env)
        self.assertEqual(code, 1)
        self.assertEqual(out.splitlines()[-1], "ответ:    нет")

    def test_send_to_a_missing_port_fails_with_its_name(self):
        code, out, err = run_tool([TERALCTL, "send", "--port", "/nonexistent/teral-line", "1", "6", "0", "1", "0", "1"],
                                  NO_STORE)
        self.assertEqual(code, 1)
        self.assertIn("/nonexistent/teral-line", err)


class DryRun(unittest.TestCase):
    def run_dry(self, *args):
        code, out, err = run_tool([TERALCTL, "send", "--dry-run"] + list(args), NO_STORE)
        self.assertEqual(code, 0, err)
        return out

    def test_poll_to_address_1(self):
        out = self.run_dry("1", "6", "0", "1", "0", "1")
        self.assertEqual(out, "запрос:  01 06 00 01 00 01\n"
                              "на линии: 01 06 00 01 00 01 5E\n"
                              "ответ от: 1, маска: 00\n")

    def test_protected_poll(self):
        out = self.run_dry("--code-session", "--key", "5=0x5A", "--nonce", "7", "5", "6", "0", "1", "0", "1")
        # Positions 4..6 masked with 0x5A xor 7 = 0x5D, bit 7 on the address.
        self.assertIn("на линии: 85 06 07 5C 5D 5C ", out)
        self.assertIn("ответ от: 5, маска: 5D", out)

    def test_request_15_accepts_any_address(self):
        self.assertIn("ответ от: любого адреса", self.run_dry("0x0F", "6", "0", "15", "0", "0"))

    def test_bad_byte_is_refused(self):
        code, out, err = run_tool([TERALCTL, "send", "--dry-run", "1", "6", "300"], NO_STORE)
        self.assertEqual(code, 2)
        self.assertIn("неверный байт", err)


if __name__ == "__main__":
    SIM, TERALCTL = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
