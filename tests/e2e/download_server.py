#!/usr/bin/env python3
"""A slow download on the loopback interface, for the end-to-end tests.

Usage: download_server.py FILE PORT-FILE DONE-FILE [CHUNK-BYTES] [DELAY-SECONDS]

Every GET is answered with the whole FILE as an attachment named movie.zip,
CHUNK-BYTES at a time with DELAY-SECONDS between chunks, as a web server
sends a large file over a slow line. The port the system chose is written to
PORT-FILE once the server listens; one line per body sent in full is appended
to DONE-FILE.
"""
import http.server
import os
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_HEAD(self):
        self.answer(body=False)

    def do_GET(self):
        self.answer(body=True)

    def answer(self, body):
        if self.path.startswith("/favicon"):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(self.server.file)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Disposition", 'attachment; filename="movie.zip"')
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if not body:
            return
        sent = 0
        with open(self.server.file, "rb") as data:
            while True:
                chunk = data.read(self.server.chunk)
                if not chunk:
                    break
                try:
                    self.wfile.write(chunk)
                    self.wfile.flush()
                except OSError:
                    return
                sent += len(chunk)
                time.sleep(self.server.delay)
        with open(self.server.done, "a") as out:
            out.write("%s sent %d bytes\n" % (self.client_address[0], sent))

    def log_message(self, format, *args):
        sys.stderr.write("%.3f %s\n" % (time.time(), format % args))
        sys.stderr.flush()


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.file = sys.argv[1]
    server.done = sys.argv[3]
    server.chunk = int(sys.argv[4]) if len(sys.argv) > 4 else 65536
    server.delay = float(sys.argv[5]) if len(sys.argv) > 5 else 0.1
    with open(sys.argv[2] + ".new", "w") as out:
        out.write("%d\n" % server.server_address[1])
    os.rename(sys.argv[2] + ".new", sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
