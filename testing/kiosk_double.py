# Stands in for the desktop kiosk application in a process of its own (for
# runs under another account): connects to the kiosk port given as the first
# argument, prints the first frame it receives as one JSON line, sends every
# further argument as one frame (4-byte big-endian length, then the JSON
# text), and prints every later frame until the daemon closes the connection.
import json
import socket
import struct
import sys

connection = socket.create_connection(("127.0.0.1", int(sys.argv[1])))


def read_exactly(count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(min(65536, count - len(data)))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame():
    prefix = read_exactly(4)
    if prefix is None:
        return None
    payload = read_exactly(struct.unpack(">I", prefix)[0])
    return None if payload is None else json.loads(payload)


print(json.dumps(read_frame()), flush=True)
for text in sys.argv[2:]:
    payload = text.encode("utf-8")
    connection.sendall(struct.pack(">I", len(payload)) + payload)
while True:
    message = read_frame()
    if message is None:
        break
    print(json.dumps(message), flush=True)
