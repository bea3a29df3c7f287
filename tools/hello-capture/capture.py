#!/usr/bin/env python3
"""Records the ClientHello a browser sends, for the fingerprint fixtures.

Listens on 127.0.0.1 (a port the kernel picks, printed first), takes one
connection, reads the TLS records that carry the ClientHello, writes the
handshake message (type, length and body, without record headers) to the
output file and closes the connection. Bounded: gives up after 30 seconds.

  capture.py OUT.bin &      # prints the port
  chromium --headless ... https://localhost:PORT/
"""
import socket
import struct
import sys


def read_exact(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise EOFError("connection ended inside a record")
        data += chunk
    return data


def main():
    out_path = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", int(sys.argv[2]) if len(sys.argv) > 2 else 0))
    listener.listen(4)
    listener.settimeout(30)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(10)
    message = b""
    for _ in range(8):
        content_type, _version, length = struct.unpack("!BHH", read_exact(conn, 5))
        if content_type != 22:
            raise ValueError("not a handshake record")
        message += read_exact(conn, length)
        if len(message) >= 4 and len(message) >= 4 + int.from_bytes(message[1:4], "big"):
            break
    with open(out_path, "wb") as out:
        out.write(message[: 4 + int.from_bytes(message[1:4], "big")])
    conn.close()


if __name__ == "__main__":
    main()
