"""teral-driver --check: the configuration read as a start reads it, with
nothing started and no file written. Each broken configuration of the
table is reported with its file, line and reason (the texts the start logs)
and exits 1; a good base folder exits 0 with a one-line summary. The check
also runs beside a driver that holds the base folder.

Usage: test_driver_check.py TERAL_DRIVER"""

import errno
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

from driver_proc import Driver, free_port  # noqa: E402
from test_driver_teral_values import TEMPLATE, line_file  # noqa: E402

EXE = None
DEADLINE = 60.0
GOOD_PORT = 7
UNMAPPED_PORT = 99  # /dev/ttyS98: no machine has it
ADDRESS = 3
SERIALCOMM = "HARDWARE\\DEVICEMAP\\SERIALCOMM"


def line_of(text, needle):
    """The 1-based line of `text` where `needle` first appears."""
    return text.count("\n", 0, text.index(needle)) + 1


class CheckBase:
    """A base folder with the good Teral line on COM7 (mapped to /dev/null,
    a character device that is always there) and whatever a case adds."""

    def __init__(self, test, ini_connect=None, ini_extra="", lines=None, mapping=None, good_devices=(),
                 templates=None):
        self.d = Driver(EXE)
        test.addCleanup(self.d.close)
        self.port = self.d.port
        connect = ini_connect if ini_connect is not None else "Port=%d\nAddress=127.0.0.1\n" % self.port
        lines = dict(lines or {})
        self.good = line_file(GOOD_PORT, ADDRESS, 1000)
        if good_devices:
            self.good = self.good.replace("</line>", "".join("  %s\n" % e for e in good_devices) + "</line>")
        lines.setdefault(GOOD_PORT, self.good)
        for n, content in lines.items():
            if content is None:
                continue  # listed in Driver.ini, no file
            self.d.write_file(os.path.join("Port", "ComPort%d.xml" % n), content)
        templates = templates if templates is not None else {"test_module.xml": TEMPLATE}
        for name, content in templates.items():
            self.d.write_file(os.path.join("Template", name), content)
        self.ini = ("[Connect]\n%s\n[Lines]\n" % connect +
                    "".join("Line%d=ComPort%d.xml\n" % (n, n) for n in sorted(lines)) +
                    ("\n[Templates]\n" if templates else "") +
                    "".join("Template%d=%s\n" % (i + 1, name) for i, name in enumerate(sorted(templates))) +
                    ini_extra)
        self.d.write_file("Driver.ini", self.ini)
        self.d.map_ports(mapping if mapping is not None else {GOOD_PORT: "/dev/null"})

    def path(self, n):
        return os.path.join(self.d.base, "Port", "ComPort%d.xml" % n)

    def ini_path(self):
        return os.path.join(self.d.base, "Driver.ini")

    def ini_at(self, needle):
        """"в файле <Driver.ini>, строка <n>" for the line of Driver.ini where `needle` first appears."""
        with open(self.ini_path(), encoding="utf-8") as f:
            return "в файле %s, строка %d" % (self.ini_path(), line_of(f.read(), needle))

    def store_at(self, device):
        """Where the settings store maps `device`: "файл <store>, строка <n>, ключ <mapping key>"."""
        with open(self.d.store, encoding="utf-8") as f:
            return "файл %s, строка %d, ключ %s" % (self.d.store, line_of(f.read(), "\n%s=" % device) + 1, SERIALCOMM)

    def snapshot(self):
        """Every file under the base folder with its bytes."""
        out = {}
        for root, _, files in os.walk(self.d.base):
            for name in files:
                p = os.path.join(root, name)
                with open(p, "rb") as f:
                    out[os.path.relpath(p, self.d.base)] = f.read()
        return out

    def check(self):
        r = subprocess.run([EXE, "--check", "--base", self.d.base], capture_output=True, env=self.d.env(),
                           timeout=DEADLINE)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


class Check(unittest.TestCase):
    def test_a_good_base_folder_passes_with_a_summary_and_changes_nothing(self):
        base = CheckBase(self)
        before = base.snapshot()
        code, out, err = base.check()
        self.assertEqual(code, 0, out + err)
        lines = out.strip().splitlines()
        self.assertTrue(lines[-1].startswith("Ошибок нет: шаблонов 1, линий 1 (устройств 1), API на 127.0.0.1:%d, "
                                             "файлы данных " % base.port), out)
        self.assertNotIn("Ошибка:", out)
        # The line file has GUIDs already; nothing is written, no log made.
        self.assertEqual(base.snapshot(), before)
        self.assertFalse(os.path.exists(os.path.join(base.d.base, "Log")))

    def test_tag_guids_a_start_would_write_are_only_announced(self):
        no_guids = line_file(GOOD_PORT, ADDRESS, 1000).replace(' guid="', ' old="')
        base = CheckBase(self, lines={GOOD_PORT: no_guids})
        before = base.snapshot()
        code, out, err = base.check()
        self.assertEqual(code, 0, out + err)
        self.assertIn("Замечание: Для конфигурации COM%d, были сгенерированы атрибуты GUID" % GOOD_PORT, out)
        self.assertEqual(base.snapshot(), before)

    def test_each_broken_configuration_is_reported_with_file_line_and_reason(self):
        bad_xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<line type="1" enabled="1">\n'
                   '  <device addr="1" name="M" type="5" ver="2">\n'
                   '    <input enabled="1" type="analog" indx="1" id="1" name="t1"></inpt>\n'
                   '  </device>\n</line>\n')
        unknown_type = '<?xml version="1.0" encoding="UTF-8"?>\n<line type="4" enabled="1"/>\n'
        modbus = ('<?xml version="1.0" encoding="UTF-8"?>\n<line type="3" mode="0" enabled="1">\n'
                  '  <device addr="248" ver="1" name="Счётчик"/>\n</line>\n')
        refused = ['<device addr="0" name="Ноль" type="5" ver="2"/>',
                   '<device addr="200" name="Двести" type="5" ver="2"/>',
                   '<device addr="%d" name="Дубль" type="5" ver="2"/>' % ADDRESS,
                   '<device addr="9" name="Без шаблона" type="77" ver="1"/>']

        def device_said(base, text, element, reason):
            return ("Устройство на COM%d не загружено: файл %s, строка %d: элемент device %s: %s"
                    % (GOOD_PORT, base.path(GOOD_PORT), line_of(base.good, text), element, reason))

        cases = [
            ("line file that is not XML", dict(lines={1: bad_xml}),
             lambda b: ["Ошибка загрузки линии COM1: файл %s, строка 4: " % b.path(1)]),
            ("unknown line type", dict(lines={2: unknown_type}),
             lambda b: ['Ошибка загрузки линии COM2: файл %s, строка 2: элемент line type="4": неизвестный тип линии'
                        % b.path(2)]),
            ("Modbus address out of range", dict(lines={4: modbus}, mapping={GOOD_PORT: "/dev/null", 4: "/dev/null"}),
             lambda b: ['Устройство на COM4 не загружено: файл %s, строка 3: элемент device addr="248": '
                        "адрес вне диапазона 1..247 протокола Modbus" % b.path(4)]),
            ("refused Teral devices", dict(good_devices=refused),
             lambda b: [device_said(b, refused[0], 'addr="0"', "адрес вне диапазона 1..127 протокола Teral"),
                        device_said(b, refused[1], 'addr="200"', "адрес вне диапазона 1..127 протокола Teral"),
                        device_said(b, refused[2], 'addr="%d"' % ADDRESS, "адрес уже занят устройством в строке %d"
                                    % line_of(b.good, '<device addr="%d"' % ADDRESS))]),
            ("[Connect] Port not a number", dict(ini_connect="Port=abc\nAddress=127.0.0.1\n"),
             lambda b: ['Недопустимое значение [Connect] Port="abc" %s (нужно число 1..65535): '
                        "используется порт 30800, файл не изменяется" % b.ini_at("Port=abc")]),
            ("[Connect] Address this machine lacks", dict(ini_connect="Port=30800\nAddress=192.0.2.1\n"),
             lambda b: ["Не удалось открыть порт сервера 30800 на адресе 192.0.2.1 ([Connect] Address %s): "
                        "%s" % (b.ini_at("Address="), os.strerror(errno.EADDRNOTAVAIL))]),
            ("[Server] limit not a number", dict(ini_extra="\n[Server]\nRequestMemoryMiB=много\n"),
             lambda b: ['Недопустимое значение [Server] RequestMemoryMiB="много" %s (нужно целое число '
                        "больше 0): используется 128" % b.ini_at("RequestMemoryMiB=")]),
            ("[Limits] ClientCommandsPerLine zero", dict(ini_extra="\n[Limits]\nClientCommandsPerLine=0\n"),
             lambda b: ['Недопустимое значение [Limits] ClientCommandsPerLine="0" %s (нужно целое число больше 0): '
                        "используется 32" % b.ini_at("ClientCommandsPerLine=")]),
            ("[Security] OpenMethods unknown", dict(ini_extra="\n[Security]\nOpenMethods=sometimes\n"),
             lambda b: ['Недопустимое значение [Security] OpenMethods="sometimes" %s (нужно loggedin, loopback или '
                        "any): используется loggedin" % b.ini_at("OpenMethods=")]),
            ("template file missing", dict(templates={"test_module.xml": TEMPLATE, "gone.xml": None}),
             lambda b: [("Ошибка загрузки шаблона: gone.xml: файл %s: " % os.path.join(b.d.base, "Template", "gone.xml"),
                         " ([Templates] Template9 %s)" % b.ini_at("Template9="))]),
            ("no [Templates] section", dict(templates={}),
             lambda b: ["В файле Driver.ini отсутствуют шаблоны устройств (файл %s, раздела [Templates] нет)"
                        % b.ini_path(),
                        "Устройство на COM%d не загружено: файл %s, строка 3: элемент device addr=\"%d\" type=\"5\" "
                        "ver=\"2\": нет шаблона устройства этого типа и версии" % (GOOD_PORT, b.path(GOOD_PORT), ADDRESS)]),
            ("line file missing", dict(lines={5: None}),
             lambda b: [("Ошибка загрузки линии COM5: файл %s: " % b.path(5),
                         " ([Lines] Line5 %s)" % b.ini_at("Line5="))]),
            ("COM port mapped to a device that is not there",
             dict(mapping={GOOD_PORT: "/dev/serial/by-id/usb-gone-if00-port0"}),
             lambda b: ["Не удалось открыть порт COM%d (/dev/serial/by-id/usb-gone-if00-port0): %s (линия из файла %s; "
                        "порт сопоставлен устройству в хранилище настроек: %s)"
                        % (GOOD_PORT, os.strerror(errno.ENOENT), b.path(GOOD_PORT),
                           b.store_at("/dev/serial/by-id/usb-gone-if00-port0"))]),
            ("COM port mapped to a file", dict(mapping={GOOD_PORT: EXE}),
             lambda b: ["Не удалось открыть порт COM%d (%s): not a serial device (линия из файла %s; порт сопоставлен "
                        "устройству в хранилище настроек: %s)" % (GOOD_PORT, EXE, b.path(GOOD_PORT), b.store_at(EXE))]),
            ("COM port not mapped, the default device not there",
             dict(lines={UNMAPPED_PORT: line_file(UNMAPPED_PORT, ADDRESS, 1000)}),
             lambda b: ["Не удалось открыть порт COM%d (/dev/ttyS%d): %s (линия из файла %s; в хранилище настроек нет "
                        "сопоставления COM%d устройству, взят /dev/ttyS<номер-1>: файл %s, ключ %s)"
                        % (UNMAPPED_PORT, UNMAPPED_PORT - 1, os.strerror(errno.ENOENT), b.path(UNMAPPED_PORT),
                           UNMAPPED_PORT, b.d.store, SERIALCOMM)]),
            ("a mapping whose data is not a COM name", dict(mapping={GOOD_PORT: "/dev/null", "/dev/zero": "Порт"}),
             lambda b: ['Хранилище настроек: %s: значение /dev/zero="Порт" не является именем порта (нужно COM<номер>), '
                        "не используется" % b.store_at("/dev/zero")]),
        ]
        for what, kwargs, expected in cases:
            with self.subTest(what):
                templates = kwargs.pop("templates", None)
                mapping = kwargs.pop("mapping", None)
                if mapping is not None and "/dev/zero" in mapping:
                    base = CheckBase(self, **kwargs)
                    with open(base.d.store, "a", encoding="utf-8") as f:
                        f.write("/dev/zero=sz:Порт\n")
                else:
                    present = None if templates is None else {k: v for k, v in templates.items() if v is not None}
                    base = CheckBase(self, mapping=mapping, templates=present, **kwargs)
                    if templates is not None and any(v is None for v in templates.values()):
                        # A listed template whose file is not there.
                        with open(base.ini_path(), "a", encoding="utf-8") as f:
                            f.write("Template9=gone.xml\n")
                before = base.snapshot()
                code, out, err = base.check()
                self.assertEqual(code, 1, out + err)
                # Each problem on one line of its own: a tuple's parts all on that line.
                for said in expected(base):
                    parts = said if isinstance(said, tuple) else (said,)
                    found = [l for l in out.splitlines() if l.startswith("Ошибка: ") and all(p in l for p in parts)]
                    self.assertEqual(len(found), 1, "%r once in:\n%s" % (said, out))
                self.assertRegex(out.strip().splitlines()[-1], r"^Найдено ошибок: \d+$")
                self.assertEqual(base.snapshot(), before, what)

    def test_defaults_in_force_point_at_the_section_header_or_say_it_is_missing(self):
        # A key that is missing (its default applies) is placed at its
        # section's header; a missing section is said to be missing.
        cases = [
            ("no Address key", dict(ini_connect="Port=30800\n"),
             lambda b: ["API открыт на всех адресах компьютера, %s (раздел [Connect], ключа Address в нём нет); "
                        "только этот компьютер: Address=127.0.0.1" % b.ini_at("[Connect]"),
                        "Учётная запись admin открыта паролем по умолчанию: задайте ей свой пароль (teralctl users "
                        "passwd admin); в файле %s (нет раздела [Users])" % b.ini_path()]),
            ("an empty Address, users without admin", dict(ini_connect="Port=30800\nAddress=\n",
                                                          ini_extra="\n[Users]\noper=0123\n"),
             lambda b: ["API открыт на всех адресах компьютера: [Connect] Address пуст %s; "
                        "только этот компьютер: Address=127.0.0.1" % b.ini_at("Address="),
                        "Учётная запись admin открыта паролем по умолчанию: задайте ей свой пароль (teralctl users "
                        "passwd admin); %s (раздел [Users], ключа admin в нём нет)" % b.ini_at("[Users]")]),
            ("no [Connect] section", dict(ini_connect=None),
             lambda b: ["API открыт на всех адресах компьютера, в файле %s (нет раздела [Connect]); "
                        "только этот компьютер: Address=127.0.0.1" % b.ini_path()]),
        ]
        for what, kwargs, expected in cases:
            with self.subTest(what):
                connect = kwargs.pop("ini_connect")
                base = CheckBase(self, ini_connect=connect or "Port=30800\n", **kwargs)
                if connect is None:
                    base.ini = base.ini.replace("[Connect]\nPort=30800\n\n", "")
                    base.d.write_file("Driver.ini", base.ini)
                code, out, err = base.check()
                self.assertEqual(code, 0, out + err)
                for said in expected(base):
                    found = [l for l in out.splitlines() if l.startswith("Замечание: ") and said in l]
                    self.assertEqual(len(found), 1, "%r once in:\n%s" % (said, out))

    def test_beside_a_running_driver(self):
        base = CheckBase(self)
        base.d.start()
        code, out, err = base.check()
        self.assertEqual(code, 0, out + err)
        self.assertEqual(base.d.terminate(), 0, base.d.log())

    def test_bad_command_line_is_code_2(self):
        r = subprocess.run([EXE, "--check", "--no-such-option"], capture_output=True, timeout=DEADLINE,
                           env=dict(os.environ, TERAL_SETTINGS_STORE="/nonexistent/store.ini"))
        self.assertEqual(r.returncode, 2, r.stderr)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
