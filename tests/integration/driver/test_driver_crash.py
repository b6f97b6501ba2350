"""Nothing left behind by a crash: the real teral-driver is killed (SIGKILL)
while "SetUsers" and "SetLines" rewrite Driver.ini and the line files; its
next start removes the temporary files of the interrupted saves (each a
full copy of the user list or of a line) from the base folder and Port/,
and nothing else: not a file of another name, not a folder the driver does
not write.

Usage: test_driver_crash.py TERAL_DRIVER"""

import os
import random
import re
import sys
import threading
import time
import unittest
import xmlrpc.client

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from driver_proc import Driver, b64, login  # noqa: E402

EXE = None
KILLS = 6
# The driver's temporary names: "." + the file's name + ".tmp." + pid,
# counter and clock.
LEFTOVER = re.compile(r"^\..+\.tmp\.\d+\.\d+\.[0-9a-f]+$")
DEAD_PID = "9999999"  # above the kernel's highest pid

LINE = """<?xml version="1.0" encoding="UTF-8"?>
<line type="1" enabled="0">
%s</line>
"""


def users(n):
    out = [{"Login": b64("admin"), "Access": b64("FFFFFFFF"), "Pass": b64("admin")}]
    for i in range(n):
        out.append({"Login": b64("оператор%d" % i), "Access": b64("10000"), "Pass": b64("пароль%d" % i),
                    "Title": b64("Оператор смены %d" % i)})
    return out


def line_data(n):
    devices = "".join('  <device addr="%d" name="Модуль %d" type="5" ver="2" freq="1000"/>\n' % (a, n)
                      for a in range(1, 120))
    return xmlrpc.client.Binary((LINE % devices).encode("utf-8"))


def leftovers(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if LEFTOVER.match(n))


class KilledWhileSaving(unittest.TestCase):
    def setUp(self):
        self.d = Driver(EXE, ini_extra="[Lines]\n")
        self.addCleanup(self.d.close)
        self.port_dir = os.path.join(self.d.base, "Port")

    def hammer(self, stop):
        """SetUsers and SetLines one after the other until the driver dies."""
        p = self.d.proxy()
        try:
            token, _ = login(p, "admin", "admin")
            n = 0
            while not stop.is_set():
                n += 1
                p.SetUsers(b64("c"), {"Token": token, "Users": users(150 + n % 7)})
                p.SetLines(b64("c"), {"Token": token, "Lines": [
                    {"Line": port, "LineType": 1, "LineData": line_data(n)} for port in (7, 8)]})
        except Exception:  # noqa: BLE001 - the kill ends the calls
            pass

    def test_restart_after_kill_leaves_no_temporary_file(self):
        rng = random.Random(17)
        caught = 0
        for round_ in range(KILLS):
            self.d.start()
            stop = threading.Event()
            t = threading.Thread(target=self.hammer, args=(stop,), daemon=True)
            t.start()
            time.sleep(rng.uniform(0.3, 1.0))
            self.d.proc.kill()
            self.d.proc.wait()
            stop.set()
            t.join(timeout=30)
            self.d.close_proxies()
            self.d.log_file.close()
            found = leftovers(self.d.base) + leftovers(self.port_dir)
            caught += len(found)
            # The start that follows (the next round's, or the last one
            # below) must find none of them left.
            if round_ > 0:
                self.assertFalse(self.previous_left & set(found), "left over from before the restart")
            self.previous_left = {n for n in found}
        print("\n%d kills during SetUsers/SetLines left %d temporary file(s) behind" % (KILLS, caught))

        # Leftovers of a writer that is surely dead, in every folder; and
        # names that only look alike.
        planted = {
            self.d.base: [".Driver.ini.tmp.%s.0.1f2e" % DEAD_PID],
            self.port_dir: [".ComPort7.xml.tmp.%s.3.a0" % DEAD_PID],
        }
        kept = {
            self.d.base: [".Driver.ini.tmp.notes", "Driver.ini.tmp.%s.0.1" % DEAD_PID],
            self.port_dir: [".ComPort7.xml.bak"],
            # The driver writes nothing under Template/: not its business.
            os.path.join(self.d.base, "Template"): [".t.xml.tmp.%s.0.1" % DEAD_PID],
        }
        for group in (planted, kept):
            for folder, names in group.items():
                os.makedirs(folder, exist_ok=True)
                for name in names:
                    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                        f.write("[Users]\n")

        self.d.start()
        self.assertEqual(leftovers(self.d.base), [], self.d.log())
        self.assertEqual(leftovers(self.port_dir), [], self.d.log())
        for folder, names in kept.items():
            for name in names:
                self.assertTrue(os.path.exists(os.path.join(folder, name)), name)
        self.assertIn("Удалены временные файлы, оставшиеся от прерванной записи", self.d.log())
        # Driver.ini is whole: the administrator still logs in.
        p = self.d.proxy()
        login(p, "admin", "admin")
        self.assertEqual(self.d.terminate(), 0, self.d.log())


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
