#!/usr/bin/python3
"""Loopback HTTP test peer for the HTTP client tests.

Prints its port on the first line of standard output, then serves until killed.
  --tls CERT KEY   serve HTTPS with that certificate
  --proxy          act as a forward proxy that records request lines (GET /proxy-log lists them)
"""
import argparse
import json
import select
import socket
import ssl
import struct
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

closed_streams = {}
closed_lock = threading.Condition()
proxy_log = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_plain(self, status, body, extra=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def request_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        if self.server.proxy:
            return self.proxy()
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        path = url.path
        if path.startswith("/status/"):
            code = int(path.split("/")[2])
            return self.send_plain(code, "" if code in (204, 304) else "status %d" % code)
        if path == "/echo":
            body = self.request_body()
            headers = [[k, v] for k, v in self.headers.items()]
            answer = {"method": self.command, "headers": headers, "body": body.decode("latin-1")}
            return self.send_plain(200, json.dumps(answer), [("Content-Type", "application/json")])
        if path == "/delay-head":
            time.sleep(int(query.get("ms", "500")) / 1000)
            return self.send_plain(200, "late")
        if path == "/redirect":
            return self.send_plain(302, "moved", [("Location", "/status/200")])
        if path == "/chunked":
            return self.chunked(query)
        if path == "/reset":
            return self.reset()
        if path == "/bytes":
            n = int(query.get("n", "0"))
            return self.send_plain(200, b"x" * n)
        if path == "/endless":
            return self.endless(query.get("id", ""))
        if path == "/closed":
            return self.wait_closed(query.get("id", ""), float(query.get("wait", "5")))
        return self.send_plain(404, "no route")

    def chunked(self, query):
        pieces = query.get("pieces", "a,b,c").split(",")
        pause = int(query.get("pause_ms", "50")) / 1000
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for piece in pieces:
            data = piece.encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
            time.sleep(pause)
        self.wfile.write(b"0\r\n\r\n")

    def reset(self):
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()
        self.wfile.write(b"partial")
        self.wfile.flush()
        time.sleep(0.05)
        # Linger 0 makes close() send a reset instead of a clean end.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def endless(self, stream_id):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        sock = self.connection
        while True:
            try:
                self.wfile.write(b"5\r\ntick\n\r\n")
                self.wfile.flush()
            except OSError:
                break
            readable, _, _ = select.select([sock], [], [], 0.02)
            if readable:
                try:
                    if sock.recv(1, socket.MSG_PEEK) == b"":
                        break
                except OSError:
                    break
        with closed_lock:
            closed_streams[stream_id] = time.monotonic()
            closed_lock.notify_all()
        self.close_connection = True

    def wait_closed(self, stream_id, wait):
        deadline = time.monotonic() + wait
        with closed_lock:
            while stream_id not in closed_streams and time.monotonic() < deadline:
                closed_lock.wait(deadline - time.monotonic())
            seen = stream_id in closed_streams
        self.send_plain(200, "closed" if seen else "open")

    def proxy(self):
        if self.path == "/proxy-log":
            return self.send_plain(200, "\n".join(proxy_log))
        proxy_log.append("%s %s" % (self.command, self.path))
        self.send_plain(200, "via proxy")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # resets and refused handshakes are what the tests ask for


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2)
    parser.add_argument("--proxy", action="store_true")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.proxy = args.proxy
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
