#!/usr/bin/env python3
"""Loopback OAuth2 token introspection endpoint for the test Dovecot.

Usage: token_endpoint.py PORT TOKEN=USER...
Answers every POST with the introspection JSON: active with the user for a listed token,
inactive (HTTP 401) for any other. Dovecot posts the token as the form field "token".
"""
import json
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
TOKENS = dict(arg.split("=", 1) for arg in sys.argv[2:])


class Introspection(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        form = urllib.parse.parse_qs(self.rfile.read(length).decode("utf-8", "replace"))
        user = TOKENS.get((form.get("token") or [""])[0])
        body = {"active": True, "username": user} if user else {"active": False}
        data = json.dumps(body).encode()
        self.send_response(200 if user else 401)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


ThreadingHTTPServer(("127.0.0.1", PORT), Introspection).serve_forever()
