"""The driver's logs through the real teral-driver with teral-sim on a pty:
the exchange log of a line (LogCommand in the settings store) and the
XML-RPC traffic log (CreateWriteFile under the core's key) are written under
the base folder's Log/, without a password or a whole card code in them;
with the switches off neither is written. Standard error carries the syslog
priority of each line when it is the journal (JOURNAL_STREAM names it), the
day file never does, and day files older than [Log] KeepDays go at start.

Usage: test_driver_logs.py TERAL_DRIVER TERAL_SIM"""

import base64
import datetime
import os
import re
import sys
import time
import unittest
import xmlrpc.client

sys.dont_write_bytecode = True  # imports from the source tree leave nothing there
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

import test_driver_teral_values as values  # noqa: E402
from driver_proc import Driver, login  # noqa: E402

EXE = SIM = None
DEADLINE = 30.0
PORT = 7
ADDRESS = 3

# Distinctive bytes: two of them side by side appear nowhere else.
CARD = [0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x97, 0x98]
PASSWORD = "Pw-Secret-7391"


def read(path):
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def contains(frame, part):
    return any(frame[i:i + len(part)] == part for i in range(len(frame) - len(part) + 1))


def wait_for(what, probe, log):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if probe():
            return
        time.sleep(0.1)
    raise AssertionError("%s: not within %ss\n%s" % (what, DEADLINE, log()))


class ExchangeAndTrafficLogs(unittest.TestCase):
    def start_line(self, log_command, traffic):
        lines = values.TeralLines(self, [PORT], address=ADDRESS)
        with open(lines.d.store, "a", encoding="utf-8") as f:
            if log_command:
                f.write("[SOFTWARE\\PEXAM\\TERAL\\RS\\PORT%d]\nLogCommand=dword:1\n" % PORT)
            if traffic:
                f.write("[SOFTWARE\\PEXAM\\TERAL_PRO\\TERCORE]\nCreateWriteFile=dword:1\n")
        lines.start()
        self.addCleanup(lambda: self.assertEqual(lines.d.terminate(), 0, lines.d.log()))
        self.folder = os.path.join(lines.d.base, "Log", os.path.splitext(os.path.basename(EXE))[0])
        return lines

    def exchange(self):
        return read(os.path.join(self.folder, "comport%d.txt" % PORT))

    def traffic(self):
        return read(os.path.join(self.folder, "xmlrpcdata.txt"))

    def drive(self, lines):
        """Values read, a refused and an accepted login, and an access event
        with a whole card code polled from the device."""
        lines.wait_tags(PORT, lambda t: values.all_good(t, [1, 2]), "values read")
        with self.assertRaises(xmlrpc.client.Fault):
            login(lines.p, "admin", PASSWORD)
        login(lines.p, "admin", "admin")
        # An access event: answer code 4, event 32, zone 1, a byte, the code.
        reply = lines.sims[PORT].command("event %d 4 32 1 0 %s" % (ADDRESS, " ".join(str(b) for b in CARD)))
        self.assertTrue(reply.startswith("ok"), reply)
        wait_for("the event polled", lambda: any(
            r[0] == "TX" and contains(values.plain_request(r), CARD)
            for r in values.read_frames(lines.logs[PORT])), lines.d.log)

    def test_both_logs_write_under_log_and_hide_secrets(self):
        lines = self.start_line(log_command=True, traffic=True)
        self.drive(lines)
        wait_for("the event in the exchange log", lambda: ":событие " in self.exchange(), lines.d.log)
        wait_for("Login in the traffic log", lambda: "Login" in self.traffic(), lines.d.log)

        exchange, traffic = self.exchange(), self.traffic()
        event = [line for line in exchange.splitlines() if ":событие " in line]
        self.assertTrue(any("-**-**-**-**-**-**-97-98-" in line for line in event), event)
        for clear in ("A1-B2", "B2-C3", "E5-F6", "A1 B2", "B2 C3", "E5 F6"):
            self.assertNotIn(clear, exchange.upper())
        # The requests themselves are logged (the tag list), Login only by
        # its name: neither the password nor its Base64 form.
        self.assertIn("<methodName>OpcGetDevList</methodName>", traffic)
        self.assertIn("<methodName>Login</methodName> (parameters not logged)", traffic)
        secret_b64 = base64.b64encode(PASSWORD.encode("cp1251")).decode("ascii")
        # The session token of every later call is hidden as well.
        token_b64 = base64.b64encode(lines.token.data).decode("ascii")
        for secret in (PASSWORD, secret_b64, base64.b64encode(b"admin").decode("ascii"), token_b64):
            self.assertNotIn(secret, traffic)
            self.assertNotIn(secret, exchange)
        self.assertIn("<value>***</value>", traffic)
        self.assertIn("Журнал запросов XML-RPC: " + os.path.join(self.folder, "xmlrpcdata.txt"), lines.d.log())

    def test_switches_off_write_neither(self):
        lines = self.start_line(log_command=False, traffic=False)
        self.drive(lines)
        self.assertNotIn(":событие ", self.exchange())
        self.assertFalse(os.path.exists(os.path.join(self.folder, "xmlrpcdata.txt")))


def day_name(days_ago):
    return (datetime.date.today() - datetime.timedelta(days=days_ago)).strftime("Log_%Y.%m.%d.txt")


class JournalAndDayFiles(unittest.TestCase):
    def test_priorities_for_the_journal_and_old_day_files_removed(self):
        d = Driver(EXE, ini_extra="[Log]\nKeepDays=30\n")
        self.addCleanup(d.close)
        log = os.path.join(d.base, "Log")
        keep = [day_name(25), day_name(35) + ".bak", "notes.txt"]
        for name in keep + [day_name(35), day_name(400), os.path.join("old", day_name(400))]:
            d.write_file(os.path.join("Log", name), "1: old\r\n")

        # Standard error is the journal: the variable names the very file.
        env = d.env
        d.env = lambda: dict(env(), JOURNAL_STREAM="%d:%d" % (st.st_dev, st.st_ino))
        open(d.log_path, "wb").close()
        st = os.stat(d.log_path)
        d.start()
        self.assertEqual(d.terminate(), 0, d.log())

        stderr_lines = d.log().splitlines()
        self.assertTrue(stderr_lines)
        for line in stderr_lines:
            self.assertRegex(line, r"^<[356]>", line)
        self.assertTrue(any(re.match(r"^<6>\d\d:\d\d:\d\d: Успешный запуск\. Порт: %d$" % d.port, x)
                            for x in stderr_lines), stderr_lines)
        self.assertTrue(any(re.match(r"^<5>\d\d:\d\d:\d\d: Хранилище настроек: ", x) for x in stderr_lines),
                        stderr_lines)
        # No templates in Driver.ini: an error line.
        self.assertTrue(any(x.startswith("<3>") for x in stderr_lines), stderr_lines)

        # The day file keeps its own form.
        today = read(os.path.join(log, day_name(0)))
        self.assertRegex(today, r"\r\n\d+: \d\d:\d\d:\d\d: Успешный запуск\. Порт: %d\r\n" % d.port)
        self.assertNotRegex(today, r"\d+: <\d>")

        # Only day files older than KeepDays went; the rest stayed.
        names = set(os.listdir(log))
        for name in keep + ["old", day_name(0)]:
            self.assertIn(name, names)
        self.assertNotIn(day_name(35), names)
        self.assertNotIn(day_name(400), names)
        self.assertTrue(os.path.exists(os.path.join(log, "old", day_name(400))))
        self.assertIn("Удалены файлы журнала старше 30 дн.: 2", d.log())

    def test_plain_lines_when_standard_error_is_not_the_journal(self):
        d = Driver(EXE)
        self.addCleanup(d.close)
        env = d.env
        # The variable a service's child inherits names another stream.
        d.env = lambda: dict(env(), JOURNAL_STREAM="%d:%d" % (os.stat(d.base).st_dev, os.stat(d.base).st_ino))
        d.start()
        self.assertEqual(d.terminate(), 0, d.log())
        for line in d.log().splitlines():
            self.assertRegex(line, r"^\d\d:\d\d:\d\d: ", line)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    SIM = sys.argv.pop(1)
    values.EXE, values.SIM = EXE, SIM
    unittest.main(verbosity=2)
