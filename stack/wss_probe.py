#!/usr/bin/env python3
"""Answers whether the broker's secure WebSocket accepts an MQTT upgrade: exit 0 on 101.

Used by stack/start to know that nginx, TLS and mosquitto's WebSocket listener all answer.
Usage: wss_probe.py HOST PORT CA_FILE
"""
import base64
import os
import socket
import ssl
import sys


def main() -> int:
    host, port, ca_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    context = ssl.create_default_context(cafile=ca_file)
    key = base64.b64encode(os.urandom(16)).decode()
    request = (
        f"GET /ws HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: mqtt\r\n\r\n"
    )
    try:
        with socket.create_connection((host, port), timeout=3) as raw:
            with context.wrap_socket(raw, server_hostname=host) as tls:
                tls.sendall(request.encode())
                status = tls.recv(64).split(b"\r\n", 1)[0]
    except (OSError, ssl.SSLError) as error:
        print(f"wss probe: {error}", file=sys.stderr)
        return 1
    if status.split(b" ")[1:2] == [b"101"]:
        return 0
    print(f"wss probe: {status.decode(errors='replace')}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
