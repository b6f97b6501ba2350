"""Broken configurations through the real teral-driver with teral-sim on a
pseudo-terminal: each mistake is logged with its file, line (where there is
one) and reason, and costs nothing else: the good line of the same
configuration loads and reads its values to quality 192, and Driver.ini
keeps what the user wrote (an unusable [Connect] Port is not replaced at
exit).

Usage: test_driver_config.py TERAL_DRIVER TERAL_SIM"""

import errno
import os
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

import test_driver_teral_values as values  # noqa: E402
from driver_proc import b64  # noqa: E402
from test_driver_teral_values import TeralLines, all_good, line_file, requests  # noqa: E402

GOOD_PORT = 7
ADDRESS = 3
READ_TAGS = [1, 2, 4, 5, 6, 7, 8, 9]  # those the simulator answers for with a good value


def driver_ini(port, address, lines):
    """Driver.ini as the driver itself writes it: sections apart by a blank
    line, so that a rewrite of the same values gives the same bytes."""
    out = "[Connect]\nPort=%s\nAddress=%s\n\n[Lines]\n" % (port, address)
    out += "".join("Line%d=ComPort%d.xml\n" % (n, n) for n in lines)
    out += "\n[Templates]\nTemplate1=test_module.xml\n"
    return out


def line_of(text, needle):
    """The 1-based line of `text` where `needle` first appears."""
    at = text.index(needle)
    return text.count("\n", 0, at) + 1


def with_devices(text, elements):
    """A line document with more device elements before its end."""
    return text.replace("</line>", "".join("  %s\n" % e for e in elements) + "</line>")


class Config:
    """A driver with the good Teral line on COM7 (teral-sim behind it) and
    the given Driver.ini and extra line files."""

    def __init__(self, test, address, port=None, extra_lines=None, good_devices=()):
        """`port`: [Connect] Port as written; None for the free port of
        loopback the fixture chose."""
        self.lines = TeralLines(test, [GOOD_PORT], address=ADDRESS, freq=400)
        self.d = self.lines.d
        if port is None:
            port = self.d.port
        self.good = with_devices(line_file(GOOD_PORT, ADDRESS, 400), good_devices)
        self.d.write_file(os.path.join("Port", "ComPort%d.xml" % GOOD_PORT), self.good)
        extra_lines = extra_lines or {}
        for n, content in extra_lines.items():
            self.d.write_file(os.path.join("Port", "ComPort%d.xml" % n), content)
        self.ini = driver_ini(port, address, sorted(list(extra_lines) + [GOOD_PORT]))
        self.d.write_file("Driver.ini", self.ini)

    def path(self, n):
        return os.path.join(self.d.base, "Port", "ComPort%d.xml" % n)

    def ini_now(self):
        with open(os.path.join(self.d.base, "Driver.ini"), encoding="utf-8") as f:
            return f.read()

    def wait_reads(self, test):
        """The good line's device answers the driver's group reads."""
        end = time.monotonic() + values.DEADLINE
        while time.monotonic() < end:
            if len(requests(self.lines.logs[GOOD_PORT], 87)) >= 2:
                return
            time.sleep(0.1)
        test.fail("no group reads on COM%d\n%s" % (GOOD_PORT, self.d.log()))


def log_lines(log, needle):
    return [l for l in log.splitlines() if needle in l]


class BrokenConfigurations(unittest.TestCase):
    def assertLogged(self, log, said):
        self.assertEqual(len(log_lines(log, said)), 1, "%r once in:\n%s" % (said, log))

    def test_broken_lines_and_devices_cost_only_themselves(self):
        # Broken elements of the good line's own file, after its good device.
        refused_devices = [
            '<device addr="0" name="Ноль" type="5" ver="2"/>',
            '<device addr="200" name="Двести" type="5" ver="2"/>',
            '<device addr="%d" name="Дубль" type="5" ver="2"/>' % ADDRESS,
        ]
        bad_xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<line type="1" enabled="1">\n'
                   '  <device addr="1" name="M" type="5" ver="2">\n'
                   '    <input enabled="1" type="analog" indx="1" id="1" name="t1"></inpt>\n'
                   '  </device>\n</line>\n')
        unknown_type = '<?xml version="1.0" encoding="UTF-8"?>\n<line type="4" enabled="1"/>\n'
        modbus = ('<?xml version="1.0" encoding="UTF-8"?>\n<line type="3" mode="0" enabled="1">\n'
                  '  <device addr="248" ver="1" name="Счётчик"/>\n</line>\n')
        cfg = Config(self, "127.0.0.1", extra_lines={1: bad_xml, 2: unknown_type, 4: modbus},
                     good_devices=refused_devices)
        cfg.lines.start()
        # Values read to good on the good line.
        tags = cfg.lines.wait_tags(GOOD_PORT, lambda t: all_good(t, READ_TAGS), "good line reads")
        self.assertEqual(len(tags), 10)
        log = cfg.d.log()

        cases = [
            ("Ошибка загрузки линии COM1: файл %s, строка 4: " % cfg.path(1), "bad XML"),
            ('Ошибка загрузки линии COM2: файл %s, строка 2: элемент line type="4": неизвестный тип линии'
             % cfg.path(2), "unknown line type"),
        ]
        for text, (element, reason) in zip(refused_devices, [
                ('addr="0"', "адрес вне диапазона 1..127 протокола Teral"),
                ('addr="200"', "адрес вне диапазона 1..127 протокола Teral"),
                ('addr="%d"' % ADDRESS, "адрес уже занят устройством в строке %d"
                 % line_of(cfg.good, '<device addr="%d"' % ADDRESS))]):
            cases.append(("Устройство на COM%d не загружено: файл %s, строка %d: элемент device %s: %s"
                          % (GOOD_PORT, cfg.path(GOOD_PORT), line_of(cfg.good, text), element, reason), text))
        cases.append(('Устройство на COM4 не загружено: файл %s, строка 3: элемент device addr="248": '
                      "адрес вне диапазона 1..247 протокола Modbus" % cfg.path(4), "Modbus 248"))
        for said, what in cases:
            with self.subTest(what):
                self.assertLogged(log, said)
        self.assertIn("Успешная загрузка линии COM%d" % GOOD_PORT, log)

        # What the API shows: the good line with its one device, the Modbus
        # line without devices; nothing of the refused lines.
        r = cfg.lines.p.OpcGetDevList(b64("c"), {"Token": cfg.lines.token})
        lines = {l["Line"]: l for l in r["Lines"]}
        self.assertNotIn(1, lines)
        self.assertNotIn(2, lines)
        self.assertEqual(len(lines[GOOD_PORT]["items"]), 1, lines[GOOD_PORT])

        self.assertEqual(cfg.d.terminate(), 0, cfg.d.log())
        self.assertEqual(cfg.ini_now(), cfg.ini)

    def test_unusable_server_port_falls_back_and_stays_in_the_file(self):
        # The default port must be free on loopback for the API to be seen.
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", 30800))
            except OSError as e:
                self.skipTest("127.0.0.1:30800 is taken on this machine: %s" % e)
        cfg = Config(self, "127.0.0.1", port="abc")
        cfg.d.port = 30800  # where the driver's default is
        cfg.lines.start()
        log = cfg.d.log()
        self.assertLogged(log, 'Недопустимое значение [Connect] Port="abc" в файле %s, строка %d (нужно число '
                               "1..65535): используется порт 30800, файл не изменяется"
                               % (os.path.join(cfg.d.base, "Driver.ini"), line_of(cfg.ini, "Port=")))
        cfg.lines.wait_tags(GOOD_PORT, lambda t: all_good(t, READ_TAGS), "good line reads")
        self.assertEqual(cfg.d.terminate(), 0, cfg.d.log())
        self.assertEqual(cfg.ini_now(), cfg.ini)

    def test_address_this_machine_lacks_is_said_once(self):
        # 192.0.2.1 is a documentation address: the bind fails, nothing is sent.
        cfg = Config(self, "192.0.2.1")
        port = cfg.d.port
        started = time.monotonic()
        cfg.d.start(wait=False)
        said = ("Не удалось открыть порт сервера %d на адресе 192.0.2.1 ([Connect] Address в файле %s, строка %d): "
                "%s. Повтор каждые 5 с" % (port, os.path.join(cfg.d.base, "Driver.ini"), line_of(cfg.ini, "Address="),
                                             os.strerror(errno.EADDRNOTAVAIL)))
        cfg.d.wait_log(said)
        cfg.d.wait_log("Успешная загрузка линии COM%d" % GOOD_PORT)
        cfg.wait_reads(self)
        # Past a retry or two: they stay quiet.
        time.sleep(max(0.0, 11.0 - (time.monotonic() - started)))
        log = cfg.d.log()
        self.assertEqual(len(log_lines(log, "Не удалось открыть порт сервера")), 1, log)
        self.assertNotIn("Успешный запуск", log)
        self.assertEqual(cfg.d.terminate(), 0, cfg.d.log())
        self.assertEqual(cfg.ini_now(), cfg.ini)


if __name__ == "__main__":
    values.EXE = sys.argv.pop(1)
    values.SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
