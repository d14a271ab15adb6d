#!/usr/bin/env python3
"""Serves the built web player on 127.0.0.1 with the MIME types its files
need (WebAssembly streaming compilation and module scripts are strict)."""
import argparse
import functools
import http.server
import sys

MIME_TYPES = {
    ".wasm": "application/wasm",
    ".mjs": "text/javascript",
    ".js": "text/javascript",
    ".json": "application/json",
    ".css": "text/css",
    ".html": "text/html",
    ".dat": "application/octet-stream",
    ".org": "application/octet-stream",
}


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **MIME_TYPES}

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
