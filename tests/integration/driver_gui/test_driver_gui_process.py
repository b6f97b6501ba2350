"""teral-driver-gui as a process on the offscreen platform, with a temporary
base folder and settings store: one instance per base folder, shared with
the headless teral-driver (a second window program raises the first and
ends; teral-driver refuses to start beside it; a window program beside
teral-driver or beside a holder that does not answer says so in its box),
SIGTERM ends it in order writing [Connect] Port, --help and --version.

The program's screen log goes to its day file (Log/Log_<date>.txt in the
base folder), which the tests read. A program left showing a box is killed
by its PID.

Usage: test_driver_gui_process.py TERAL_DRIVER_GUI TERAL_DRIVER"""

import fcntl
import glob
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "driver"))

from driver_proc import DEADLINE, Driver, b64, login  # noqa: E402

GUI = DRIVER = None
LOCK_NAME = "teral-driver.lock"


class GuiDriver(Driver):
    """Driver's helpers for the window program: its log is the day file."""

    def log(self):
        out = []
        for path in sorted(glob.glob(os.path.join(self.base, "Log", "Log_*.txt"))):
            with open(path, "rb") as f:
                out.append(f.read().decode("utf-8", "replace"))
        with open(self.log_path, "rb") as f:
            out.append(f.read().decode("utf-8", "replace"))
        return "\n".join(out)


class Box:
    """A program that is expected to stop at a box: its stderr is read
    until `needle` shows, then it is killed."""

    def __init__(self, args, env):
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)

    def wait_text(self, needle):
        os.set_blocking(self.proc.stderr.fileno(), False)
        got = b""
        end = time.monotonic() + DEADLINE
        try:
            while time.monotonic() < end:
                chunk = self.proc.stderr.read()
                if chunk:
                    got += chunk
                text = got.decode("utf-8", "replace")
                if needle in text:
                    return text
                if self.proc.poll() is not None and not chunk:
                    raise AssertionError("ended (%s) without %r:\n%s" % (self.proc.returncode, needle, text))
                time.sleep(0.05)
            raise AssertionError("no %r within %ss:\n%s" % (needle, DEADLINE, got.decode("utf-8", "replace")))
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait(timeout=DEADLINE)
            self.proc.stderr.close()


class GuiProcess(unittest.TestCase):
    def test_second_start_raises_the_first_and_the_headless_driver_is_refused(self):
        with GuiDriver(GUI) as d:
            d.start()
            second = subprocess.run([GUI, "--base", d.base], capture_output=True, env=d.env(), timeout=DEADLINE)
            self.assertEqual(second.returncode, 3, second.stderr.decode("utf-8", "replace"))
            d.wait_log("Повторный запуск драйвера: окно показано")
            # The headless driver on the same base folder does not start,
            # and its SHOW raises the window too.
            headless = subprocess.run([DRIVER, "--base", d.base], capture_output=True, env=d.env(),
                                      timeout=DEADLINE)
            self.assertNotEqual(headless.returncode, 0)
            self.assertIn("уже запущен", headless.stderr.decode("utf-8", "replace"))
            end = time.monotonic() + DEADLINE
            while d.log().count("Повторный запуск драйвера: окно показано") < 2:
                self.assertLess(time.monotonic(), end, d.log())
                time.sleep(0.05)
            # The first one still serves.
            self.assertEqual(d.proxy().PingDriver("x"), "x")
            self.assertEqual(d.terminate(), 0)

    def test_sigterm_ends_in_order_writing_the_port(self):
        with GuiDriver(GUI) as d:
            d.start()
            token, _ = login(d.proxy(), "admin", "admin")
            self.assertTrue(d.proxy().Pulse(b64("c"), {"Token": token}))
            ini = os.path.join(d.base, "Driver.ini")
            with open(ini, "w", encoding="utf-8") as f:
                f.write("[Other]\nKey=1\n")
            self.assertEqual(d.terminate(signal.SIGTERM), 0)
            with open(ini, encoding="utf-8") as f:
                self.assertIn("Port=%d" % d.port, f.read())
            self.assertIn("Драйвер остановлен", d.log())

    def test_sigint_ends_in_order_and_sighup_reloads(self):
        with GuiDriver(GUI) as d:
            d.start()
            d.proc.send_signal(signal.SIGHUP)
            d.wait_log("Перезагрузка драйвера по сигналу")
            self.assertEqual(d.proxy().PingDriver("y"), "y")
            self.assertEqual(d.terminate(signal.SIGINT), 0)
            self.assertIn("Драйвер остановлен", d.log())

    def test_beside_the_headless_driver_the_box_says_it_has_no_window(self):
        with Driver(DRIVER) as d:
            d.start()
            text = Box([GUI, "--base", d.base], d.env()).wait_text("уже работает драйвер без окна")
            self.assertIn(d.base, text)
            d.wait_log("Повторный запуск драйвера: программа уже работает")
            self.assertEqual(d.terminate(), 0)

    def test_a_holder_that_does_not_answer_asks_for_a_restart(self):
        with GuiDriver(GUI) as d:
            # The lock is held, and nobody listens for SHOW.
            with open(os.path.join(d.base, LOCK_NAME), "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                Box([GUI, "--base", d.base], d.env()).wait_text("Необходимо перезагрузить компьютер")

    def test_help_version_and_no_display(self):
        r = subprocess.run([GUI, "--help"], capture_output=True, timeout=DEADLINE)
        self.assertEqual(r.returncode, 0)
        out = r.stdout.decode("utf-8")
        for option in ("--base", "--version", "--screenshots"):
            self.assertIn(option, out)
        r = subprocess.run([GUI, "--version"], capture_output=True, timeout=DEADLINE)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.decode("utf-8").startswith("teral-driver-gui "))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        r = subprocess.run([GUI], capture_output=True, env=env, timeout=DEADLINE)
        self.assertEqual(r.returncode, 2)
        self.assertIn("нет дисплея", r.stderr.decode("utf-8"))
        r = subprocess.run([GUI, "--no-such-option"], capture_output=True, timeout=DEADLINE)
        self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    GUI = sys.argv.pop(1)
    DRIVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
