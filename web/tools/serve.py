#!/usr/bin/env python3
"""Serves the built web player on 127.0.0.1 with the MIME types its files
need (WebAssembly streaming compilation and module scripts are strict), text
files gzip-compressed for a browser that accepts it (when that makes them
smaller). Every file may be kept by the browser but is checked with the
server before each use, so a file the browser holds is not sent again and
a new build is seen at once."""
import argparse
import email.utils
import functools
import gzip
import http.server
import io
import os
import sys

MIME_TYPES = {
    ".wasm": "application/wasm",
    ".mjs": "text/javascript",
    ".js": "text/javascript",
    ".json": "application/json",
    ".css": "text/css",
    ".html": "text/html",
    ".dat": "application/x-kestrune-wave",
    ".org": "application/octet-stream",
    ".svg": "image/svg+xml",
    ".webmanifest": "application/manifest+json",
}
# The types sent compressed: text, WebAssembly and the waveforms, which
# mostly compress well too (by about a fifth); songs are sent as they are.
COMPRESSED_TYPES = {"text/javascript", "application/json", "text/css", "text/html",
                    "image/svg+xml", "application/wasm", "application/manifest+json",
                    "application/x-kestrune-wave"}


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **MIME_TYPES}

    def send_head(self):
        if not self._wants_gzip():
            return super().send_head()
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            if not self.path.split("?")[0].endswith("/"):
                return super().send_head()  # the redirect to the folder's address
            path = os.path.join(path, "index.html")
        kind = self.guess_type(path)
        if kind not in COMPRESSED_TYPES or not os.path.isfile(path):
            return super().send_head()
        try:
            with open(path, "rb") as f:
                plain = f.read()
                modified = os.fstat(f.fileno()).st_mtime
        except OSError:
            self.send_error(404, "File not found")
            return None
        body = gzip.compress(plain, compresslevel=6, mtime=0)
        if len(body) >= len(plain):
            return super().send_head()  # short waveforms gain nothing
        if self._unchanged_since(modified):
            self.send_response(304)
            self.send_header("Vary", "Accept-Encoding")
            self.end_headers()
            return None
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", self.date_time_string(int(modified)))
        self.send_header("Vary", "Accept-Encoding")
        self.end_headers()
        return io.BytesIO(body)

    def end_headers(self):
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def _unchanged_since(self, modified):
        """True when the browser's copy, of the time it names, is still the file's."""
        since = self.headers.get("If-Modified-Since")
        if not since or "If-None-Match" in self.headers:
            return False
        try:
            when = email.utils.parsedate_to_datetime(since)
        except (TypeError, ValueError, IndexError, OverflowError):
            return False
        return when.tzinfo is not None and int(modified) <= when.timestamp()

    def _wants_gzip(self):
        accepted = self.headers.get("Accept-Encoding", "")
        return any(part.split(";")[0].strip() == "gzip" for part in accepted.split(","))

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)


def make_server(directory, port=0, handler=Handler, verbose=False):
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", port), functools.partial(handler, directory=directory))
    server.verbose = verbose
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("directory", help="the built site, e.g. build-web/site")
    parser.add_argument("--port", type=int, default=0, help="port (default: a free one)")
    args = parser.parse_args()
    try:
        server = make_server(args.directory, args.port, verbose=True)
    except OSError as e:
        sys.exit(f"serve: cannot listen on 127.0.0.1:{args.port}: {e.strerror}")
    print(f"serving {args.directory} at http://127.0.0.1:{server.server_address[1]}/ (Ctrl-C stops)",
          flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
