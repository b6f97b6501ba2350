"""teralctl watch against teral-sim on a pty: the JSON lines come as things
happen on the line - discovery, an event, a loss and the return - a queued
command is answered, and a signal ends the watch cleanly.

Usage: test_teralctl_watch.py TERAL_SIM TERALCTL"""

import json
import os
import select
import signal
import subprocess
import sys
import time
import unittest

from simline import DEADLINE, SimLine, run_tool

SIM = TERALCTL = None

# Room for a loaded machine (sanitizers, parallel tests): the devices answer
# 50 ms after the master's tail, the master reads for 300 ms. A silenced
# device is lost after 1 s and 3 unanswered polls.
ANSWER_DELAY = ["--answer-delay-us", "50000"]
LINE_SETTINGS = {
    "TimeoutConstant": 300, "CmdTimeoutConstant": 300, "IntervalTimeout": 100, "CmdIntervalTimeout": 100,
    "PauseFromSession": 0, "DeviceTimeout": 1, "ContractNoAnswer": 3,
}


def write_store(path, extra_sections=""):
    with open(path, "w", encoding="utf-8") as f:
        f.write("[SOFTWARE\\PEXAM\\TERAL\\RS]\n")
        for name, value in LINE_SETTINGS.items():
            f.write("%s=dword:%d\n" % (name, value))
        f.write(extra_sections)


class Watch:
    """A running `teralctl watch`, read line by line with deadlines."""

    def __init__(self, args, env):
        self.proc = subprocess.Popen([TERALCTL, "watch"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env)
        self.lines = []
        self._buf = b""

    def _read_one(self, end):
        fd = self.proc.stdout.fileno()
        while b"\n" not in self._buf:
            left = end - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                return None
            chunk = os.read(fd, 4096)
            if not chunk:
                return None
            self._buf += chunk
        line, self._buf = self._buf.split(b"\n", 1)
        obj = json.loads(line.decode("utf-8"))
        self.lines.append(obj)
        return obj

    def wait_for(self, kind, address=None, deadline=DEADLINE):
        """The next line of `kind` (for `address`), read as it comes."""
        end = time.monotonic() + deadline
        while True:
            obj = self._read_one(end)
            if obj is None:
                raise AssertionError("no %s line for %s within %.0f s; got %s; stderr: %s" % (
                    kind, address, deadline, self.lines, self._stderr()))
            if obj["kind"] == kind and (address is None or obj.get("address") == address):
                return obj

    def finish(self, deadline=DEADLINE):
        """Reads to the end; the exit code."""
        end = time.monotonic() + deadline
        while self._read_one(end) is not None:
            pass
        return self.proc.wait(timeout=max(1.0, end - time.monotonic()))

    def _stderr(self):
        if self.proc.poll() is None:
            return "(running)"
        return self.proc.stderr.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=DEADLINE)
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()


class WatchOnSimulatedLine(unittest.TestCase):
    def start_line(self, *args):
        sim = SimLine(SIM, ANSWER_DELAY + list(args))
        self.addCleanup(sim.stop)
        write_store(sim.env["TERAL_SETTINGS_STORE"])
        return sim

    def start_watch(self, sim, *args):
        w = Watch([sim.link] + list(args), sim.env)
        self.addCleanup(w.stop)
        return w

    def test_discovery_event_loss_and_return_as_they_happen(self):
        sim = self.start_line("--device", "2:4:159", "--device", "5:16:104")
        # The search goes on over the silent addresses of the range, a whole
        # answer wait each, in every pass: two of them are enough.
        w = self.start_watch(sim, "--from", "2", "--to", "5")
        start = w.wait_for("start")
        self.assertEqual((start["from"], start["to"], start["path"]), (2, 5, sim.link))
        found = {}
        for _ in range(2):
            f = w.wait_for("found")
            found[f["address"]] = (f["type"], f["version"])
        self.assertEqual(found, {2: (4, 159), 5: (16, 104)})

        # An event queued now is printed now, with the device's own bytes:
        # address, length, answer code 4, event 26, zone 1, checksum.
        self.assertTrue(sim.command("event 5 4 26 1").startswith("ok:"))
        e = w.wait_for("event", 5)
        self.assertEqual(e["bytes"].split()[:5], ["05", "05", "04", "1A", "01"])

        # Silenced: lost by the rule; answering again: returned, not found.
        self.assertTrue(sim.command("present 2 0").startswith("ok:"))
        w.wait_for("lost", 2)
        self.assertTrue(sim.command("present 2 1").startswith("ok:"))
        r = w.wait_for("returned", 2)
        self.assertEqual((r["type"], r["version"]), (4, 159))

        w.proc.send_signal(signal.SIGINT)
        self.assertEqual(w.finish(), 0)
        self.assertEqual(w.lines[-1]["kind"], "stop")
        self.assertEqual(w.lines[-1]["reason"], "signal")
        kinds = [(o["kind"], o.get("address")) for o in w.lines]
        # Each happening once: no device found twice, the event not repeated.
        self.assertEqual(kinds.count(("found", 2)), 1, kinds)
        self.assertEqual(kinds.count(("event", 5)), 1, kinds)
        self.assertEqual(kinds.count(("lost", 5)), 0, kinds)
        for o in w.lines:
            self.assertRegex(o["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")

    def test_command_is_queued_once_the_device_is_found_and_answered(self):
        sim = self.start_line("--device", "3:4:159")
        w = self.start_watch(sim, "--from", "1", "--to", "4", "--command", "03 06 00 0D 00 00")
        self.assertEqual(w.finish(), 0)
        kinds = [o["kind"] for o in w.lines]
        self.assertEqual(kinds, ["start", "found", "command", "answer", "stop"], w.lines)
        command, answer = w.lines[2], w.lines[3]
        self.assertEqual(command["request"], "03 06 00 0D 00 00")
        self.assertEqual(answer["number"], command["number"])
        self.assertEqual(answer["address"], 3)
        # Type and version: answer code 0, type 4, version 159.
        self.assertEqual(answer["answer"].split()[:5], ["03", "05", "00", "04", "9F"])

    def test_unanswered_command_prints_an_empty_answer_and_fails(self):
        sim = self.start_line("--device", "3:4:159")
        # Every answer to this request code is lost on the line.
        self.assertTrue(sim.command("fault drop address=3 requestCode=43").startswith("ok:"))
        w = self.start_watch(sim, "--from", "3", "--to", "3", "--command", "03 06 00 2B 01 02")
        self.assertEqual(w.finish(deadline=DEADLINE * 2), 1)
        answer = [o for o in w.lines if o["kind"] == "answer"]
        self.assertEqual(len(answer), 1, w.lines)
        self.assertEqual(answer[0]["answer"], "")

    def test_sigterm_ends_a_watch_of_a_silent_line(self):
        sim = self.start_line("--device", "9:4:159")
        w = self.start_watch(sim, "--from", "1", "--to", "3")
        w.wait_for("start")
        w.proc.send_signal(signal.SIGTERM)
        self.assertEqual(w.finish(), 0)
        self.assertEqual([o["kind"] for o in w.lines], ["start", "stop"])

    def test_a_com_name_mapped_in_the_store_is_used_and_the_store_left_as_it_was(self):
        sim = self.start_line("--device", "2:4:159")
        store = sim.env["TERAL_SETTINGS_STORE"]
        write_store(store, "[HARDWARE\\DEVICEMAP\\SERIALCOMM]\n%s=sz:COM7\n" % sim.link)
        w = Watch(["COM7", "--from", "2", "--to", "2", "--seconds", "1"], sim.env)
        self.addCleanup(w.stop)
        self.assertEqual(w.finish(), 0)
        self.assertEqual(w.lines[0]["port"], "COM7")
        self.assertEqual(w.lines[0]["path"], sim.link)
        self.assertEqual(w.lines[-1]["reason"], "time")

        # A path not mapped is mapped for the run only.
        write_store(store)
        w = Watch([sim.link, "--from", "2", "--to", "2", "--command", "2 6 0 13 0 0"], sim.env)
        self.addCleanup(w.stop)
        self.assertEqual(w.finish(), 0)
        self.assertEqual(w.lines[0]["port"], "\\\\.\\COM127")
        with open(store, encoding="utf-8") as f:
            after = f.read()
        self.assertNotIn("SERIALCOMM", after)
        self.assertNotIn(sim.link, after)

    def test_missing_port_and_bad_command_are_refused(self):
        env = dict(os.environ, TERAL_SETTINGS_STORE="/nonexistent/teral-tools-test-store.ini")
        code, out, err = run_tool([TERALCTL, "watch", "/nonexistent/teral-line"], env)
        self.assertEqual(code, 1)
        self.assertIn("/nonexistent/teral-line", err)
        self.assertEqual(out, "")
        code, out, err = run_tool([TERALCTL, "watch", "/dev/null", "--command", "05 06 00 0D 00 00",
                                   "--address", "4"], env)
        self.assertEqual(code, 2)
        self.assertIn("--address", err)


if __name__ == "__main__":
    SIM, TERALCTL = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
