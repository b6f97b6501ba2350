#!/usr/bin/env python3
"""Python's standard XML-RPC server as a peer of our client.

Listens on 127.0.0.1 at a free port, prints "PORT <n>" and serves until it
is killed or its standard input closes. Methods: echo(value) returns value;
posts() returns how many POST requests arrived before this one.

Misbehaviour on request:
  --md5 right|wrong     answer with a Content-MD5 header, correct or wrong
  --reset-from N        reset the connection (RST) instead of answering the
  --reset-count K       POSTs number N .. N+K-1 (1-based), body read first
  --tls CERT KEY        serve over TLS with this certificate and key
  --http10              answer as HTTP/1.0: one request per connection
"""

import argparse
import base64
import hashlib
import socket
import socketserver
import ssl
import struct
import sys
import threading
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer


class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ()  # any path: our client posts to /xml-rpc
    protocol_version = "HTTP/1.1"  # keep-alive

    def do_POST(self):
        server = self.server
        with server.lock:
            server.post_count += 1
            number = server.post_count
        if server.reset_from <= number < server.reset_from + server.reset_count:
            self.rfile.read(int(self.headers.get("content-length", "0")))
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
            return
        if server.md5 is None:
            super().do_POST()
            return
        data = self.rfile.read(int(self.headers.get("content-length", "0")))
        response = server._marshaled_dispatch(data, None, self.path)
        digest_of = response if server.md5 == "right" else b"not the body" + response
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(response)))
        self.send_header("Content-MD5", base64.b64encode(hashlib.md5(digest_of).digest()).decode())
        self.end_headers()
        self.wfile.write(response)

    def log_message(self, format, *args):
        pass


class Server(socketserver.ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # resets and refused handshakes are the point of some tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--md5", choices=["right", "wrong"])
    parser.add_argument("--reset-from", type=int, default=0)
    parser.add_argument("--reset-count", type=int, default=0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--http10", action="store_true")
    args = parser.parse_args()

    handler = Handler
    if args.http10:
        handler = type("Http10Handler", (Handler,), {"protocol_version": "HTTP/1.0"})
    server = Server(("127.0.0.1", 0), requestHandler=handler, logRequests=False,
                    allow_none=True)
    server.lock = threading.Lock()
    server.post_count = 0
    server.md5 = args.md5
    server.reset_from = args.reset_from if args.reset_from > 0 else sys.maxsize
    server.reset_count = args.reset_count
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)

    def posts():
        with server.lock:
            return server.post_count - 1

    server.register_function(lambda value: value, "echo")
    server.register_function(posts, "posts")
    server.register_introspection_functions()

    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT", server.server_address[1], flush=True)
    sys.stdin.read()  # the test closes our input (or kills us) to stop
    server.shutdown()


if __name__ == "__main__":
    main()
