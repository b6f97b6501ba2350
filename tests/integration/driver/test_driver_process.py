"""The teral-driver process: one instance per base folder, SIGTERM writes
[Connect] Port and ends in order, SIGHUP reloads, a busy port is an error
line (no success line) and is tried again until it is free, --help and
--version."""

import os
import signal
import socket
import subprocess
import sys
import unittest

from driver_proc import DEADLINE, Driver, b64, login

EXE = None


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class Process(unittest.TestCase):
    def test_second_start_on_the_same_base_exits_non_zero(self):
        with Driver(EXE) as d:
            d.start()
            code, err = d.run_second()
            self.assertNotEqual(code, 0)
            self.assertIn("уже запущен", err)
            # The first one heard the request and still serves.
            d.wait_log("Повторный запуск драйвера")
            self.assertEqual(d.proxy().PingDriver("x"), "x")
            # Another base folder is another driver.
            with Driver(EXE) as other:
                other.start()
                self.assertEqual(other.terminate(), 0)
            self.assertEqual(d.terminate(), 0)

    def test_sigterm_writes_the_port_and_sighup_reloads(self):
        with Driver(EXE) as d:
            d.start()
            ini = os.path.join(d.base, "Driver.ini")
            p = d.proxy()
            token, _ = login(p, "admin", "admin")
            # Someone removes the port from the file while the driver runs:
            # the orderly exit writes it back.
            with open(ini, "w", encoding="utf-8") as f:
                f.write("[Other]\nKey=1\n")
            d.proc.send_signal(signal.SIGHUP)
            d.wait_log("Перезагрузка драйвера по сигналу")
            # Clients survive a reload.
            self.assertTrue(p.Pulse(b64("c"), {"Token": token}))
            self.assertEqual(d.terminate(signal.SIGTERM), 0)
            self.assertIn("Port=%d" % d.port, read(ini))
            self.assertIn("Драйвер остановлен", d.log())
            # The day files; the exchange logs have a folder of their own.
            log = os.path.join(d.base, "Log")
            day_logs = [n for n in os.listdir(log) if os.path.isfile(os.path.join(log, n))]
            self.assertEqual(len(day_logs), 1)
            self.assertRegex(day_logs[0], r"^Log_\d{4}\.\d{2}\.\d{2}\.txt$")
            with open(os.path.join(d.base, "Log", day_logs[0]), "rb") as f:
                self.assertIn("Успешный запуск. Порт: %d" % d.port, f.read().decode("utf-8"))

    def test_sigint_ends_in_order_too(self):
        with Driver(EXE) as d:
            d.start()
            self.assertEqual(d.terminate(signal.SIGINT), 0)
            self.assertIn("Драйвер остановлен", d.log())

    def test_busy_port_is_an_error_until_it_is_free(self):
        blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        blocker.bind(("127.0.0.1", 0))
        blocker.listen(1)
        port = blocker.getsockname()[1]
        with Driver(EXE, port=port) as d:
            try:
                d.start(wait=False)
                d.wait_log("Не удалось открыть порт сервера %d" % port)
                # The lines are loaded all the same.
                d.wait_log("Необходимо произвести конфигурацию")
                self.assertNotIn("Успешный запуск", d.log())
            finally:
                blocker.close()
            d.wait_log("Успешный запуск. Порт: %d" % port, deadline=DEADLINE)
            self.assertEqual(d.proxy().PingDriver("x"), "x")
            self.assertEqual(d.log().count("Успешный запуск"), 1)
            self.assertEqual(d.terminate(), 0)

    def test_help_and_version(self):
        r = subprocess.run([EXE, "--help"], capture_output=True, timeout=DEADLINE)
        self.assertEqual(r.returncode, 0)
        self.assertIn("--base", r.stdout.decode("utf-8"))
        r = subprocess.run([EXE, "--version"], capture_output=True, timeout=DEADLINE)
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout.decode(), r"^teral-driver \d+\.\d+\.\d+")
        r = subprocess.run([EXE, "--no-such-flag"], capture_output=True, timeout=DEADLINE)
        self.assertNotEqual(r.returncode, 0)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
