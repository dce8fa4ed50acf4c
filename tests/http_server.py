"""The HTTP tests' own server on 127.0.0.1: fixed answers, echoes of what
arrived, slow, gated and stalled bodies, and requests held until the test
lets them go. Usage: http_server.py HOST PORT [CERT KEY] (with a certificate it speaks
TLS).
It stops by itself after two minutes."""
import http.server
import ssl
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
held = {}          # name -> Event, for /block
arrivals = []      # names of /block requests in the order they arrived
running = [0, 0]   # /block requests now, and at most


def event(name):
    with lock:
        return held.setdefault(name, threading.Event())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, body, status=200, headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def echo(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        lines = [self.command, self.path]
        for name in ("User-Agent", "Content-Type", "Accept", "X-B", "X-C"):
            lines.append("%s=%s" % (name, self.headers.get(name, "-")))
        lines.append("length=%d" % len(body))
        return ("\n".join(lines) + "\n").encode() + body

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == "/hi":
            self.send(b"hi")
        elif path == "/echo":
            self.send(self.echo())
        elif path == "/empty":
            self.send(b"")
        elif path == "/nul":
            self.send(b"a\0b")
        elif path == "/big":
            self.send(bytes(ord("a") + i % 26 for i in range(int(query.get("n", 300000)))))
        elif path == "/dupes":
            self.send(b"d", headers=(("X-A", "1"), ("X-A", "2")))
        elif path == "/redirect":
            self.send(b"", 302, headers=(("Location", "/hi"),))
        elif path == "/drip":
            parts = int(query.get("n", 4))
            self.send_response(200)
            self.send_header("Content-Length", str(parts))
            self.send_header("Connection", "close")
            self.end_headers()
            # With a gate, byte i after the first waits for /release?n=GATEi, so a
            # test sees each byte arrive on its own however busy the machine is.
            gate = query.get("gate")
            for i in range(parts):
                if gate and i > 0:
                    event(gate + str(i)).wait(30)
                self.wfile.write(b"x")
                self.wfile.flush()
                if not gate:
                    time.sleep(float(query.get("gap", 0.15)))
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"ab")
            self.wfile.flush()
            time.sleep(float(query.get("for", 20)))
        elif path == "/liar":
            # States far more than it sends, then closes.
            self.send_response(200)
            self.send_header("Content-Length", query.get("length", "99999999999"))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"short")
        elif path == "/block":
            name = query.get("n", "")
            body = self.echo()
            with lock:
                arrivals.append(name)
                running[0] += 1
                running[1] = max(running)
            event(name).wait(30)
            with lock:
                running[0] -= 1
            self.send(body)
        elif path == "/release":
            event(query.get("n", "")).set()
            self.send(b"ok")
        elif path == "/stats":
            with lock:
                text = "%d %d %s" % (running[0], running[1], ",".join(arrivals))
            self.send(text.encode())
        else:
            self.send(b"no", 404)

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    server = http.server.ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Timer(120, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
