#!/usr/bin/python3
"""A demo VovorarUraz for trying the Player and for its tests. Loopback only.

It answers "api/system/runtime-host" with a fixed identity, serves a root page, "/pages/<name>"
pages and "/api/deployment". The root and the pages are a small equipment-control app (demo_app.py,
app/) whose state tests read from "/__state" ("/__manual-requests": the status of each manual archive
request answered; "/__identity-requests": how many identity requests came). Flags make it misbehave:
another status or body for the identity, a delay, TLS with a given certificate, pages that never finish loading.
Prints "PORT <n>" on its first line once it listens (and nothing after: readers may close the pipe).
A second loopback port, another origin, serves the app's cross-origin iframe; /pages/monitor names it.
"""
import argparse
import html
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import demo_app
import demo_manual

DEFAULT_INSTANCE_ID = "5b0d9a8e-3f1c-4e2a-9d7b-1c2e3f4a5b6c"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--instance-id", default=DEFAULT_INSTANCE_ID)
    p.add_argument("--name", default="Demo VovorarUraz")
    p.add_argument("--deployment-key", default="8d3f6c2a-1b4e-4f7a-9c5d-2e6f8a1b3c4d", help="a UUID: the Player keys the manual cache by it")
    p.add_argument("--host-status", type=int, default=200, help="status of the identity answer")
    p.add_argument("--host-body", default=None, help="body of the identity answer, as it stands")
    p.add_argument("--host-location", default=None, help="Location header of the identity answer")
    p.add_argument("--host-delay-ms", type=int, default=0, help="wait before the identity answer")
    p.add_argument("--hang-pages", action="store_true", help="pages send a head and part of the body, then stall")
    p.add_argument("--page-status", type=int, default=200, help="status of the root and /pages/ pages")
    p.add_argument("--tls-cert", default=None)
    p.add_argument("--tls-key", default=None)
    demo_manual.add_arguments(p)
    return p.parse_args()


PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title></head>
<body><h1>{title}</h1><p>Served by the demo VovorarUraz.</p>
<ul><li><a href="/pages/overview">Overview</a></li><li><a href="/">Home</a></li></ul>
</body></html>
"""


def make_handler(opts, stop, embed_origin=""):
    app = demo_app.App(opts.name, embed_origin)
    manual = demo_manual.DemoManual(opts)
    identity_requests, identity_lock = [0], threading.Lock()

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
            if path == demo_manual.MANUAL_PATH:
                return manual.serve(self)
            if path == "/__manual-requests":
                return self.send(200, json.dumps(manual.requests), "application/json")
            if path == "/__identity-requests":
                return self.send(200, json.dumps(identity_requests[0]), "application/json")
            if path == "/api/deployment":
                # Pages read `deployment.currentKey`; a flat answer would read as no key at all.
                return self.send(200, json.dumps({"deployment": {"currentKey": opts.deployment_key}}),
                                 "application/json")
            if path == "/" or (path.startswith("/pages/") and len(path) > len("/pages/")):
                name = "Home" if path == "/" else path[len("/pages/"):]
                page = app.page("home" if path == "/" else name)
                page = page or PAGE.format(title=html.escape(f"{opts.name} - {name}"))
                if opts.hang_pages:
                    return self.hang(page)
                return self.send(opts.page_status, page, "text/html; charset=utf-8")
            answer = app.get(path)
            if answer:
                return self.send(*answer)
            return self.send(404, "not found\n", "text/plain")

        def do_POST(self):
            path = self.path.split("?", 1)[0]
            length = self.headers.get("Content-Length") or "0"
            if not length.isdigit() or int(length) > demo_app.MAX_BODY:
                self.close_connection = True
                return self.send(413 if length.isdigit() else 400, "bad body length\n", "text/plain")
            length = int(length)
            answer = app.post(path, self.rfile.read(length))
            return self.send(*(answer or (404, "not found\n", "text/plain")))

        def runtime_host(self):
            with identity_lock:
                identity_requests[0] += 1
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
    # A second loopback port is another origin: it serves the demo app's cross-origin iframe.
    embed = QuietServer(("127.0.0.1", 0), demo_app.make_embed_handler())
    embed_origin = f"{'https' if opts.tls_cert else 'http'}://127.0.0.1:{embed.server_address[1]}"
    server = QuietServer(("127.0.0.1", opts.port), make_handler(opts, stop, embed_origin))
    if opts.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(opts.tls_cert, opts.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        embed.socket = context.wrap_socket(embed.socket, server_side=True)
    threading.Thread(target=embed.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        stop.set()
        server.server_close()
        embed.server_close()


if __name__ == "__main__":
    sys.exit(main())
