#!/usr/bin/env python3
"""Speaks to a guard on 127.0.0.1 as its Linux clients do and records every reply byte for byte:
request lines on port 47913, then HTTP requests on port 47914.
Usage: same_bytes_client.py OUT TAG (TAG makes the program names unique on this machine; the
running-programs answer is left out, as it differs from machine to machine)."""
import re
import socket
import sys
import time

ORIGIN = "chrome-extension://dorvsamebytes"
LINES = [
    '{"type":"status","since":0}',
    '',
    'nonsense',
    '{"type":"status","since":0} x',
    '{"type":"status"}',
    '{"type":"status","since":-1}',
    '{"type":"add","list":"sealed","app":{"name":"Game","exes":["sb-game-TAG.exe"]}}',
    '{"type":"add","list":"sealed","app":{"name":"Game","exes":["sb-game-TAG.exe"]}}',
    '{"type":"add","list":"work","app":{"name":"Edit\u00f6r \u65e5\u672c","exes":["sb-editor-TAG.exe"]}}',
    '{"type":"setLevel","level":"gentle"}',
    '{"type":"status","since":0}',
]


def connect(port, budget=60.0):
    deadline = time.monotonic() + budget
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=30)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def read_line(conn, buffered):
    while b"\n" not in buffered[0]:
        chunk = conn.recv(65536)
        if not chunk:
            break
        buffered[0] += chunk
    line, _, rest = buffered[0].partition(b"\n")
    buffered[0] = rest
    return line + b"\n"


def http(body, origin=ORIGIN, method="POST", target="/link"):
    conn = connect(47914)
    head = (f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1:47914\r\nOrigin: {origin}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body.encode())}\r\n\r\n")
    conn.sendall(head.encode() + body.encode())
    reply = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            break
        reply += chunk
    conn.close()
    return reply


class Masked:
    """The replies as written, but for the key that names the guard's run (when it started),
    which differs from start to start."""

    RUN = re.compile(rb'"startedAfterBootMs":[0-9]+')

    def __init__(self, path):
        self.file = open(path, "wb")

    def write(self, data):
        self.file.write(self.RUN.sub(b'"startedAfterBootMs":0', data))

    def close(self):
        self.file.close()


def main():
    out = Masked(sys.argv[1])
    conn = connect(47913)
    buffered = [b""]
    # The watch loop's first pass seals the browsers; compare from there on.
    deadline = time.monotonic() + 60
    while True:
        conn.sendall(b'{"type":"status","since":0}\n')
        if b"firefox.exe" in read_line(conn, buffered) or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    for line in LINES:
        conn.sendall(line.replace("TAG", sys.argv[2]).encode() + b"\n")
        out.write(read_line(conn, buffered))
    conn.close()
    out.write(http('{"type":"addSite","list":"sealed","site":"https://www.Example.com:8080/x"}'))
    out.write(b"\n")
    out.write(http('{"type":"status","since":0}'))
    out.write(b"\n")
    out.write(http('{"type":"addSite"', origin="https://evil.example"))
    out.write(b"\n")
    out.close()


main()
