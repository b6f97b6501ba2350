"""The AES layer of our server against a peer whose cipher is the openssl
command-line tool (AES-128-ECB without padding; the final block with the
byte count is laid out here by hand): the handshake, per-connection work
keys, encrypted calls, and disconnection of a wrong handshake."""

import base64
import hashlib
import os
import socket
import subprocess
import unittest
import xmlrpc.client

import server_process
from server_process import ServerProcess

MASTER = bytes.fromhex("00112233445566778899AABBCCDDEEFF")
OTHER = bytes(range(16))


def ecb(key, data, decrypt=False):
    cmd = ["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", key.hex()]
    if decrypt:
        cmd.append("-d")
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True, timeout=30).stdout


def seal(key, data):
    whole = len(data) // 16 * 16
    rest = data[whole:]
    return ecb(key, data[:whole] + rest + bytes(15 - len(rest)) + bytes([len(rest)]))


def unseal(key, data):
    plain = ecb(key, data, decrypt=True)
    count = plain[-1]
    assert count < 16, count
    return plain[:-16] + plain[-16:][:count]


def read_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def closed_by_server(s):
    try:
        while True:
            if not s.recv(4096):
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def read_answer(s):
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        c = s.recv(1)
        if not c:
            raise AssertionError("closed in the middle of an answer")
        head += c
    length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
    return head, read_exactly(s, length)


def md5_of(data):
    return base64.b64encode(hashlib.md5(data).digest())


class AesServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess("--aes", "--master-key", MASTER.hex())

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
        self.addCleanup(s.close)
        return s

    def handshake(self, s):
        s.sendall(seal(MASTER, MASTER))
        answer = read_exactly(s, 32)
        self.assertEqual(len(answer), 32)
        key = unseal(MASTER, answer)
        self.assertEqual(len(key), 16)
        return key

    def test_wrong_handshake_is_disconnected(self):
        for name, hello in [("another master key", seal(OTHER, OTHER)),
                            ("the key without encryption", MASTER + bytes(16)),
                            ("our key sealed with another", seal(OTHER, MASTER)),
                            ("random bytes", os.urandom(32))]:
            with self.subTest(name=name):
                s = self.connect()
                s.sendall(hello)
                self.assertTrue(closed_by_server(s))

    def test_silent_peer_is_disconnected(self):
        self.assertTrue(closed_by_server(self.connect()))

    def test_two_connections_get_different_work_keys(self):
        keys = [self.handshake(self.connect()) for _ in range(2)]
        self.assertNotEqual(keys[0], keys[1])
        self.assertNotIn(MASTER, keys)

    def test_encrypted_calls(self):
        s = self.connect()
        key = self.handshake(s)
        for text in ("plain", "Привет, мир! Ёлка", "x" * 16, ""):
            with self.subTest(text=text):
                doc = xmlrpc.client.dumps((text,), "Echo", encoding="windows-1251")
                doc = doc.replace("\n", "\r\n").rstrip("\r\n").encode("cp1251")
                body = base64.b64encode(seal(key, doc)) + b"\r\n"
                s.sendall(b"POST /RPC2 HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: "
                          + str(len(body)).encode() + b"\r\nContent-MD5: " + md5_of(body)
                          + b"\r\n\r\n" + body)
                head, answer = read_answer(s)
                self.assertIn(b"Content-MD5: " + md5_of(answer) + b"\r\n", head)
                self.assertTrue(answer.endswith(b"\r\n"))
                plain = unseal(key, base64.b64decode(answer[:-2], validate=True))
                self.assertTrue(plain.startswith(b'<?xml version="1.0" encoding="Windows-1251" ?>'))
                self.assertEqual(xmlrpc.client.loads(plain)[0], (text,))


if __name__ == "__main__":
    server_process.main()
