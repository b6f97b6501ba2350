"""Python's stdlib XML-RPC client against our server: introspection,
method names in any case, faults 1000/1001/1002, Cyrillic text in
Windows-1251 both ways, the GET page, the traffic log."""

import base64
import hashlib
import http.client
import socket
import tempfile
import unittest
import xmlrpc.client
from pathlib import Path

import server_process
from server_process import ServerProcess

CALL_CP1251 = ('<?xml version="1.0" encoding="windows-1251"?>\r\n'
               '<methodCall><methodName>Echo</methodName><params>'
               '<param><value><string>{}</string></value></param>'
               '</params></methodCall>\r\n')


def post(port, body, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("POST", "/RPC2", body, {"Content-Type": "text/xml", **(headers or {})})
        resp = conn.getresponse()
        return resp, resp.read()
    finally:
        conn.close()


def md5_of(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode()


class ServerWithPython(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.logdir = tempfile.TemporaryDirectory()
        cls.server = ServerProcess("--log-dir", cls.logdir.name, "--traffic-log")
        cls.url = "http://127.0.0.1:%d/RPC2" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.logdir.cleanup()

    def proxy(self):
        p = xmlrpc.client.ServerProxy(self.url, encoding="windows-1251")
        self.addCleanup(p("close"))
        return p

    def test_introspection(self):
        p = self.proxy()
        self.assertEqual(p.system.listMethods(),
                         ["system.listMethods", "system.methodHelp", "system.methodSignature",
                          "Echo", "PingDriver", "Compare", "Hello", "Fail", "Caller"])
        cases = [
            ("system.listMethods", "Returns a list  of all methods registered with the server",
             "array (no params)"),
            ("system.methodHelp", "Returns any help text supplied for this method",
             "string (string method_name)"),
            ("system.methodSignature", "Returns a array of know signatures for this method",
             "array of arrays (string method_name)"),
            ("Compare", "True when the text arrived as sent", "(Text: string):boolean"),
        ]
        for name, help_text, signature in cases:
            with self.subTest(name=name):
                self.assertEqual(p.system.methodHelp(name), help_text)
                self.assertEqual(p.system.methodSignature(name), [[signature]])
        self.assertEqual(p.system.methodHelp("NoSuchMethod"), "NoSuchMethod")

    def test_method_names_in_any_case_reach_the_handler(self):
        p = self.proxy()
        for name in ("PingDriver", "pingdriver", "PINGDRIVER"):
            with self.subTest(name=name):
                self.assertEqual(getattr(p, name)(), "pong " + name)

    def test_values_and_caller(self):
        p = self.proxy()
        value = {"a": [1, 2.5, True, "x & <y>"], "b": {"c": ""}}
        # every value the handler adds is a param of its own
        self.assertEqual(p.Echo(value, 7), (value, 7))
        caller = p.Caller()
        self.assertEqual(caller["IP"], "127.0.0.1")
        self.assertTrue(0 < caller["Port"] < 65536)

    def test_faults(self):
        p = self.proxy()
        with self.assertRaises(xmlrpc.client.Fault) as e:
            p.NoSuch()
        self.assertEqual(e.exception.faultCode, 1000)
        self.assertEqual(e.exception.faultString,
                         "Requested method was not registered on the server: NoSuch")
        with self.assertRaises(xmlrpc.client.Fault) as e:
            p.Fail()
        self.assertEqual(e.exception.faultCode, 1001)
        self.assertEqual(e.exception.faultString, "Ошибка в обработчике")

        body = xmlrpc.client.dumps(("x",), "Echo").encode()
        resp, data = post(self.server.port, body, {"Content-MD5": md5_of(b"other")})
        self.assertEqual(resp.status, 200)
        with self.assertRaises(xmlrpc.client.Fault) as e:
            xmlrpc.client.loads(data)
        self.assertEqual(e.exception.faultCode, 1002)
        # (its CR LF travel as they are: the CR as a reference, which no
        # parser takes for a line end)
        self.assertEqual(e.exception.faultString,
                         "Checksum MD5 error of client request \r\nShould be: "
                         + md5_of(b"other").upper() + " contains: " + md5_of(body) + "\r\n")
        # the right digest, in any case, is accepted
        resp, data = post(self.server.port, body, {"Content-MD5": md5_of(body).lower()})
        self.assertEqual(xmlrpc.client.loads(data)[0], ("x",))

    def test_cyrillic_both_ways_in_cp1251(self):
        p = self.proxy()
        self.assertIs(p.Compare("Привет, мир! Ёлка"), True)
        self.assertEqual(p.Hello(), "Здравствуйте, Ёж")
        self.assertEqual(p.Echo("Съешь же ещё этих мягких булок"), "Съешь же ещё этих мягких булок")

        # on the wire: Windows-1251 bytes both ways, the answer digest over them
        body = CALL_CP1251.format("Привет").encode("cp1251")
        resp, data = post(self.server.port, body, {"Content-MD5": md5_of(body)})
        self.assertIn("Привет".encode("cp1251"), data)
        self.assertTrue(data.startswith(b'<?xml version="1.0" encoding="Windows-1251" ?>\r\n'))
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertEqual(resp.getheader("Content-MD5"), md5_of(data))
        self.assertEqual(resp.getheader("Content-Length"), str(len(data)))
        self.assertEqual(resp.getheader("Server"), "PexamXMLRPC/1.10 (Windows NT) TERAL-PEXAM v1.10")
        self.assertEqual(xmlrpc.client.loads(data)[0], ("Привет",))

    def test_get_page_then_close(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(b"GET /wsdl HTTP/1.1\r\nHost: somewhere\r\n\r\n")
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break  # the server closed the connection
                data += chunk
        head, _, page = data.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertIn(b"Content-Type: text/plain", head)
        self.assertEqual(page.decode(),
                         "Pexam XML RPC Server received the following request without a XML RPC command:\r\n\r\n"
                         "GET /wsdl HTTP/1.1\r\nHost: somewhere\r\n\r\n"
                         "Current URL is: /wsdl\r\n\r\n"
                         "For information about web-service use XML RPC calls system.listMethods\r\n"
                         "  system.methodSignature and system.methodHelp\r\n"
                         "In web browser use /wsdl in URL")

    def test_traffic_log_redacts_passwords(self):
        p = self.proxy()
        for call in (lambda: p.Login("admin", "pw-secret-1"), lambda: p.SetUsers([{"Password": "pw-secret-2"}])):
            with self.assertRaises(xmlrpc.client.Fault):
                call()
        p.Echo("logged-in-clear")
        # A token is a login for as long as it lives: its value is hidden
        # wherever a struct carries it, whatever the case of the name.
        p.Echo({"Token": xmlrpc.client.Binary(b"tok-secret-1"), "Other": "kept-clear"})
        p.Echo([{"token": "tok-secret-2"}])
        log = (Path(self.logdir.name) / "xmlrpcdata.txt").read_bytes()
        self.assertNotIn(b"pw-secret", log)
        self.assertNotIn(b"tok-secret", log)
        self.assertNotIn(base64.b64encode(b"tok-secret-1"), log)
        self.assertIn(b"kept-clear", log)
        self.assertIn(b"<value>***</value>", log)
        self.assertIn(b"<methodName>Login</methodName>", log)
        self.assertIn(b"logged-in-clear", log)


if __name__ == "__main__":
    server_process.main()
