#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A slow download on the loopback interface, for the end-to-end tests.

Usage: download_server.py FILE PORT-FILE DONE-FILE [CHUNK-BYTES] [DELAY-SECONDS] [cut|cutN]

Every GET is answered with the whole FILE as an attachment named movie.zip,
CHUNK-BYTES at a time with DELAY-SECONDS between chunks, as a web server
sends a large file over a slow line. The port the system chose is written to
PORT-FILE once the server listens; one line per body sent in full is appended
to DONE-FILE. A request with "Range: bytes=N-" gets the rest from byte N
(206). With "cut", the first request is dropped halfway through its body, as a
line that breaks; "cut after N bytes" is appended to DONE-FILE. With "cutN"
(as "cut5"), each of the first N requests is dropped halfway through what it
asked for. Every answer names the file's modification time (Last-Modified),
as web servers do.
"""
import email.utils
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
        start = 0
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes=") and ranged.endswith("-") and ranged[6:-1].isdigit():
            start = min(int(ranged[6:-1]), size)
        cut = None
        if body and self.server.cuts > 0:
            self.server.cuts -= 1
            cut = (size - start) // 2
        if start:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size - start))
        self.send_header("Content-Disposition", 'attachment; filename="movie.zip"')
        self.send_header("Cache-Control", "no-store")
        self.send_header("Last-Modified", email.utils.formatdate(os.path.getmtime(self.server.file), usegmt=True))
        self.end_headers()
        if not body:
            return
        sent = 0
        with open(self.server.file, "rb") as data:
            data.seek(start)
            while True:
                if cut is not None and sent >= cut:
                    with open(self.server.done, "a") as out:
                        out.write("cut after %d bytes\n" % sent)
                    self.close_connection = True
                    self.connection.shutdown(2)
                    return
                chunk = data.read(self.server.chunk if cut is None else min(self.server.chunk, cut - sent))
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
    cut = sys.argv[6] if len(sys.argv) > 6 else ""
    server.cuts = 1 if cut == "cut" else int(cut[3:]) if cut.startswith("cut") and cut[3:].isdigit() else 0
    with open(sys.argv[2] + ".new", "w") as out:
        out.write("%d\n" % server.server_address[1])
    os.rename(sys.argv[2] + ".new", sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
