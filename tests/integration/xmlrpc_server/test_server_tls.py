"""Our server behind TLS with a certificate made here by `openssl req`,
called by Python's ssl-verifying XML-RPC client; the key file is protected
by a password the server is given."""

import socket
import ssl
import subprocess
import tempfile
import unittest
import xmlrpc.client
from pathlib import Path

import server_process
from server_process import ServerProcess

PASSWORD = "Пароль-ключа"


class TlsServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = Path(cls.dir.name)
        cls.cert, cls.key = d / "cert.pem", d / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(cls.key), "-out", str(cls.cert),
                        "-passout", "pass:" + PASSWORD],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        cls.server = ServerProcess("--tls-cert", str(cls.cert), "--tls-key", str(cls.key),
                                   "--tls-key-password", PASSWORD)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.dir.cleanup()

    def test_calls_over_verified_tls(self):
        context = ssl.create_default_context(cafile=str(self.cert))
        p = xmlrpc.client.ServerProxy("https://127.0.0.1:%d/RPC2" % self.server.port,
                                      context=context, encoding="windows-1251")
        self.addCleanup(p("close"))
        self.assertEqual(p.Echo("через TLS"), "через TLS")
        self.assertIn("Echo", p.system.listMethods())
        self.assertEqual(p.pingdriver(), "pong pingdriver")

    def test_plain_peer_gets_no_answer(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(b"POST /RPC2 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")
            data = b""
            try:
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except ConnectionResetError:
                pass
        self.assertNotIn(b"HTTP/1.1 200 OK", data)

    def test_wrong_password_is_refused_at_start(self):
        with self.assertRaises(RuntimeError) as e:
            ServerProcess("--tls-cert", str(self.cert), "--tls-key", str(self.key),
                          "--tls-key-password", "wrong")
        self.assertIn("cannot load its TLS files", str(e.exception))


if __name__ == "__main__":
    server_process.main()
