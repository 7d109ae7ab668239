#!/usr/bin/python3
"""A demo VovorarUraz for trying the Player and for its tests. Loopback only.

It answers "api/system/runtime-host" with a fixed identity, serves a root page, "/pages/<name>"
pages and "/api/deployment". Flags make it misbehave: another status or body for the identity,
a delay, TLS with a given certificate, pages that never finish loading.
Prints "PORT <n>" on its first line once it listens.
"""
import argparse
import html
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_INSTANCE_ID = "5b0d9a8e-3f1c-4e2a-9d7b-1c2e3f4a5b6c"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--instance-id", default=DEFAULT_INSTANCE_ID)
    p.add_argument("--name", default="Demo VovorarUraz")
    p.add_argument("--deployment-key", default="demo-deployment-1")
    p.add_argument("--host-status", type=int, default=200, help="status of the identity answer")
    p.add_argument("--host-body", default=None, help="body of the identity answer, as it stands")
    p.add_argument("--host-location", default=None, help="Location header of the identity answer")
    p.add_argument("--host-delay-ms", type=int, default=0, help="wait before the identity answer")
    p.add_argument("--hang-pages", action="store_true", help="pages send a head and part of the body, then stall")
    p.add_argument("--page-status", type=int, default=200, help="status of the root and /pages/ pages")
    p.add_argument("--tls-cert", default=None)
    p.add_argument("--tls-key", default=None)
    return p.parse_args()


PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title></head>
<body><h1>{title}</h1><p>Served by the demo VovorarUraz.</p>
<ul><li><a href="/pages/overview">Overview</a></li><li><a href="/">Home</a></li></ul>
</body></html>
"""


def make_handler(opts, stop):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):  # quiet: tests read stdout
            pass

        def send(self, status, body, content_type, extra=None):
            data = body.encode("utf-8") if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            for name, value in (extra or {}).items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            path = self.path.split("?", 1)[0].split("#", 1)[0]
            if path == "/api/system/runtime-host":
                return self.runtime_host()
            if path == "/api/deployment":
                # Pages read `deployment.currentKey`; a flat answer would read as no key at all.
                return self.send(200, json.dumps({"deployment": {"currentKey": opts.deployment_key}}),
                                 "application/json")
            if path == "/" or (path.startswith("/pages/") and len(path) > len("/pages/")):
                name = "Home" if path == "/" else path[len("/pages/"):]
                title = f"{opts.name} - {name}"
                if opts.hang_pages:
                    return self.hang(PAGE.format(title=html.escape(title)))
                return self.send(opts.page_status, PAGE.format(title=html.escape(title)), "text/html; charset=utf-8")
            return self.send(404, "not found\n", "text/plain")

        def runtime_host(self):
            if opts.host_delay_ms:
                if stop.wait(opts.host_delay_ms / 1000.0):
                    return
            if opts.host_body is not None:
                body = opts.host_body
            else:
                body = json.dumps({"instanceId": opts.instance_id, "name": opts.name})
            extra = {"Location": opts.host_location} if opts.host_location else None
            self.send(opts.host_status, body, "application/json", extra)

        def hang(self, page):
            # A head and half a page, then nothing until the server stops: the load never ends.
            data = page.encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(data) * 2))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            stop.wait()

    return Handler


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gave up (the Player abandons a cancelled request) is not an error here.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


def main():
    opts = parse_args()
    stop = threading.Event()
    server = QuietServer(("127.0.0.1", opts.port), make_handler(opts, stop))
    if opts.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(opts.tls_cert, opts.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        stop.set()
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
