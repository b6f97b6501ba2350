"""Line configuration against the real teral-driver: SetLines with a device
tree and with a whole file (LineData), Reload, GetLines with ForConf giving
the files back byte for byte; a bad element changes no file."""

import os
import sys
import unittest
import xmlrpc.client

from driver_proc import Driver, b64, fault_of, login

EXE = None
OFFSET = 2147483647.0

TRANSPARENT = ('<?xml version="1.0" encoding="windows-1251"?>\r\n'
               '<line type="2" enabled="0"><!-- прозрачная линия -->\r\n'
               '  <dcb baudrate="9600" bytesize="8" parity="0" stopbits="0"/>\r\n'
               '  <timeouts rit="10" rttm="0" rttc="50" wttm="0" wttc="50"/>\r\n'
               '</line>\r\n').encode("cp1251")


def device_tree():
    tag = {"Enabled": True, "Direction": "input", "Type": "analog", "Index": 1, "ID": 7,
           "Name": b64("Температура"), "Min": OFFSET - 40.0, "Max": OFFSET + 125.0,
           "Radius": OFFSET + 0.5, "GUID": "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}"}
    broken_tag = dict(tag)
    del broken_tag["ID"]
    return [{"Addr": 5, "Name": "Прибор", "Type": 4, "Ver": 10, "Freq": 1500,
             "tags": [tag, broken_tag], "slaves": []},
            {"Addr": 6, "Name": "Без типа", "Ver": 1, "tags": [], "slaves": []}]


def snapshot(base):
    """Every file of the base folder but the logs, with its bytes."""
    out = {}
    for root, _, files in os.walk(base):
        if os.path.relpath(root, base).startswith("Log"):
            continue
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, base)] = f.read()
    return out


class Lines(unittest.TestCase):
    def setUp(self):
        self.d = Driver(EXE).start()
        self.p = self.d.proxy()
        self.token, _ = login(self.p, "admin", "admin")

    def tearDown(self):
        try:
            self.assertEqual(self.d.terminate(), 0)
        finally:
            self.d.close()

    def call(self, method, **members):
        members["Token"] = self.token
        return getattr(self.p, method)(b64("c"), members)

    def test_set_lines_reload_and_get_lines_for_conf(self):
        lines = [{"Line": 3, "LineType": 1, "Ethernet": False, "devices": device_tree()},
                 {"Line": 4, "LineType": 2, "LineData": xmlrpc.client.Binary(TRANSPARENT)}]
        self.assertIn(self.call("SetLines", Lines=lines), ((), "", None))
        port = os.path.join(self.d.base, "Port")
        with open(os.path.join(port, "ComPort4.xml"), "rb") as f:
            self.assertEqual(f.read(), TRANSPARENT, "LineData is stored as sent")
        with open(os.path.join(port, "ComPort3.xml"), "rb") as f:
            generated = f.read()
        self.assertIn(b'addr="5"', generated)
        self.assertIn(b"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}", generated)
        self.assertNotIn(b'addr="6"', generated, "a device without Type is left out")
        with open(os.path.join(self.d.base, "Driver.ini"), encoding="utf-8") as f:
            ini = f.read()
        self.assertIn("Line3=ComPort3.xml", ini)
        self.assertIn("Line4=ComPort4.xml", ini)

        # The new files take effect at the next reload.
        self.assertEqual(self.call("GetLines", ForConf=True)["Lines"], [])
        self.assertEqual(self.call("Reload")["Token"].data, self.token.data)
        self.d.wait_log("Успешный перезапуск.  (IP:127.0.0.1)")

        got = self.call("GetLines", ForConf=True)
        self.assertEqual(got["Token"].data, self.token.data)
        by_port = {l["Line"]: l for l in got["Lines"]}
        self.assertIn(4, by_port)
        self.assertEqual(by_port[4]["LineType"], 2)
        for port_no, line in by_port.items():
            with open(os.path.join(port, "ComPort%d.xml" % port_no), "rb") as f:
                self.assertEqual(line["LineData"].data, f.read(), port_no)
        model = self.call("GetLines")["Lines"]
        self.assertEqual([l["Line"] for l in model], sorted(by_port))
        self.assertEqual([l["OpcName"] for l in model], ["COM%d" % n for n in sorted(by_port)])

    def test_a_bad_element_changes_no_file(self):
        good = {"Line": 4, "LineType": 2, "LineData": xmlrpc.client.Binary(TRANSPARENT)}
        self.call("SetLines", Lines=[good])
        before = snapshot(self.d.base)
        self.assertIn(os.path.join("Port", "ComPort4.xml"), before)
        other = {"Line": 5, "LineType": 2,
                 "LineData": xmlrpc.client.Binary(TRANSPARENT.replace(b"9600", b"19200"))}
        for bad in [5, {"Line": 6, "LineType": 1}, {"LineType": 1, "devices": []},
                    {"Line": "7", "LineType": 2, "LineData": xmlrpc.client.Binary(TRANSPARENT)},
                    {"Line": 8, "LineType": 2, "LineData": xmlrpc.client.Binary(b"<line type=")}]:
            self.assertEqual(fault_of(lambda: self.call("SetLines", Lines=[other, bad])),
                             (1, "SetLines error"), bad)
            self.assertEqual(snapshot(self.d.base), before, bad)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
