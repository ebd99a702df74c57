#!/usr/bin/env python3
"""Loopback HTTP server for the URL client tests.

Prints "PORT BLACKHOLE_PORT" on its first line, then serves on 127.0.0.1:
  /slow?ms=N  answers "ok" after N milliseconds
  /big?mb=N   N MiB of zeros (&ms=M: M milliseconds before each MiB)
  /files/P    the file P of the folder named as the first argument
              (?after=F: once the file F of that folder exists, at most 60 s)
  /stats      JSON: most requests in progress at once, user agents seen
  anything else: 404
BLACKHOLE_PORT listens but never accepts and its queue is full, so connections
to it hang in the handshake. The server ends by itself after 120 s or when its
standard input closes.
"""
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

FILES = os.path.realpath(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1] else ""
lock = threading.Lock()
state = {"active": 0, "max_active": 0, "agents": []}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, code, body):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urlparse(self.path)
        if url.path == "/stats":
            with lock:
                self.reply(200, json.dumps(state).encode())
            return
        if url.path.startswith("/files/") and FILES:
            after = parse_qs(url.query).get("after", [""])[0]
            if after:
                release = os.path.join(FILES, os.path.basename(after))
                end = time.time() + 60
                while not os.path.exists(release) and time.time() < end:
                    time.sleep(0.02)
            path = os.path.realpath(os.path.join(FILES, url.path[len("/files/"):]))
            if path.startswith(FILES + os.sep) and os.path.isfile(path):
                with open(path, "rb") as f:
                    self.reply(200, f.read())
            else:
                self.reply(404, b"no such file")
            return
        if url.path == "/big":
            query = parse_qs(url.query)
            size = int(query.get("mb", ["1"])[0]) << 20
            pause = int(query.get("ms", ["0"])[0]) / 1000.0
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"\0" * (1 << 20)
            try:
                for _ in range(size >> 20):
                    time.sleep(pause)
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if url.path != "/slow":
            self.reply(404, b"not here")
            return
        with lock:
            state["active"] += 1
            state["max_active"] = max(state["max_active"], state["active"])
            state["agents"].append(self.headers.get("User-Agent", ""))
        try:
            time.sleep(int(parse_qs(url.query).get("ms", ["0"])[0]) / 1000.0)
            self.reply(200, b"ok")
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            with lock:
                state["active"] -= 1


class Server(ThreadingHTTPServer):
    request_queue_size = 128  # all the client's connections at once, none held back
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    hole = socket.socket()
    hole.bind(("127.0.0.1", 0))
    hole.listen(0)
    fillers = []
    for _ in range(4):  # fill the accept queue; later handshakes are dropped
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(hole.getsockname())
        except BlockingIOError:
            pass
        fillers.append(s)
    print(server.server_address[1], hole.getsockname()[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    end = time.time() + 120
    reader = threading.Thread(target=sys.stdin.read, daemon=True)
    reader.start()
    while time.time() < end and reader.is_alive():
        time.sleep(0.1)
    server.shutdown()


if __name__ == "__main__":
    main()
