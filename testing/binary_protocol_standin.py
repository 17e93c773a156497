#!/usr/bin/env python3
"""Stand-in for the management server and the Tornel servers over the binary
request protocol, written from the byte layouts alone.

    binary_protocol_standin.py encode < records.json
        prints, one line per record, the hex of its bytes.
    binary_protocol_standin.py serve --cert C --key K --script S --record R
        serves TLS on 127.0.0.1 at a free port, prints "PORT <n>", answers
        from the script file (read again whenever it changes) and appends one
        JSON line per event to the record file.

Every integer is big-endian. Record kinds:
    request (32 bytes): magic, code, userId, platform, fork, 2 zero bytes,
        param1..param4
    reply (20 bytes, version 2 adds six words): magic, code, replyFlag,
        param, result (int16), platform (byte), one zero byte [, extra x 6]
    server_reply (56 bytes): fourteen words, magic and code first
    work_item (48 bytes): 4 bytes, fileNum, fileVersion, fork (byte),
        11 bytes, fileOffset (int64), requestType, fileSize (int64), fileCRC
    message: a 4-byte length (or "length" when given) and the bytes
"""

import argparse
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

REQUEST_SIZE = 32


def letters(value, default="VaTr"):
    """A code given as four letters or as an integer, as 4 bytes."""
    if value is None:
        value = default
    if isinstance(value, int):
        return struct.pack(">I", value & 0xFFFFFFFF)
    data = value.encode("latin-1")
    if len(data) != 4:
        raise ValueError("a code has four letters: %r" % value)
    return data


def byte(value):
    if value is None:
        return 0
    if isinstance(value, str):
        return ord(value) if value else 0
    return value & 0xFF


def encode_request(r):
    return (letters(r.get("magic")) + letters(r["code"])
            + struct.pack(">iBBxx", r.get("userId", 0), byte(r.get("platform")), byte(r.get("fork")))
            + struct.pack(">iiii", r.get("param1", 0), r.get("param2", 0), r.get("param3", 0), r.get("param4", 0)))


def encode_reply(r):
    data = (letters(r.get("magic")) + letters(r["code"])
            + struct.pack(">iihBx", r.get("replyFlag", 1), r.get("param", 0), r.get("result", 0),
                          byte(r.get("platform", "L"))))
    if r.get("version", 1) == 2:
        extra = list(r.get("extra", [])) + [0] * 6
        data += struct.pack(">6i", *extra[:6])
    return data


def encode_server_reply(r):
    words = list(r.get("words", [])) + [0] * 12
    return letters(r.get("magic")) + letters(r["code"]) + struct.pack(">12i", *words[:12])


def encode_work_item(r):
    return (bytes.fromhex(r.get("reserved0", "00000000"))
            + struct.pack(">iiB", r.get("fileNum", 0), r.get("fileVersion", 0), byte(r.get("fork")))
            + bytes.fromhex(r.get("reserved13", "00" * 11))
            + struct.pack(">qiqi", r.get("fileOffset", 0), r.get("requestType", 0), r.get("fileSize", 0),
                          r.get("fileCRC", 0)))


def encode_message(r):
    body = bytes.fromhex(r.get("hex", ""))
    return struct.pack(">I", r.get("length", len(body)) & 0xFFFFFFFF) + body


def pattern(offset, size):
    return bytes((i % 251) for i in range(offset, offset + size))


ENCODERS = {
    "request": encode_request,
    "reply": encode_reply,
    "server_reply": encode_server_reply,
    "work_item": encode_work_item,
    "message": encode_message,
    "raw": lambda r: bytes.fromhex(r.get("hex", "")),
    "pattern": lambda r: pattern(r.get("offset", 0), r["size"]),
}


def encode(record):
    return ENCODERS[record["kind"]](record)


def decode_request(data):
    magic, code, user_id, platform, fork, p1, p2, p3, p4 = struct.unpack(">4s4siBBxxiiii", data)
    return {"magic": magic.decode("latin-1"), "code": code.decode("latin-1"), "userId": user_id,
            "platform": platform, "fork": fork, "param1": p1, "param2": p2, "param3": p3, "param4": p4}


def payload_length(request):
    """The bytes that follow a request header, by its code."""
    code = request["code"]
    if code in ("F2BL", "VTIL", "VTtk", "VTgr", "FSsi"):
        return request["param3"]
    if code in ("ssV2", "fsV2", "FSpt"):
        return request["param1"]
    if code == "dLAF":
        return request["param1"] * 48
    return 0


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        line = json.dumps(entry, sort_keys=True) + "\n"
        with self.lock:
            with open(self.path, "a") as f:
                f.write(line)
                f.flush()


class Script:
    """The scripted answers: {"replies": {"<code>" or "*": [answer, ...]},
    "drop_connections": n}. Each request takes the next answer of its code;
    the last one repeats."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.stamp = None
        self.content = {}
        self.used = {}
        self.dropped = 0

    def _refresh(self):
        try:
            stat = os.stat(self.path)
            stamp = (stat.st_mtime_ns, stat.st_size, stat.st_ino)
        except OSError:
            return
        if stamp == self.stamp:
            return
        try:
            with open(self.path) as f:
                content = json.load(f)
        except (OSError, ValueError):
            return
        self.stamp = stamp
        self.content = content
        self.used = {}
        self.dropped = 0

    def drop_connection(self):
        with self.lock:
            self._refresh()
            if self.dropped < self.content.get("drop_connections", 0):
                self.dropped += 1
                return True
            return False

    def answer(self, code):
        with self.lock:
            self._refresh()
            replies = self.content.get("replies", {})
            answers = replies.get(code) or replies.get("*")
            if not answers:
                return None
            index = self.used.get(code, 0)
            self.used[code] = index + 1
            return answers[min(index, len(answers) - 1)]


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def send_answer(conn, answer):
    """Sends one scripted answer; False when the connection is to end."""
    if answer.get("close_without_reply"):
        return False
    time.sleep(answer.get("delay_ms", 0) / 1000.0)
    data = b"".join(encode(part) for part in answer.get("parts", []))
    close_after = answer.get("close_after", -1)
    if close_after >= 0:
        data = data[:close_after]
    interval = answer.get("byte_interval_ms", 0) / 1000.0
    if interval > 0:
        for i in range(len(data)):
            conn.sendall(data[i:i + 1])
            time.sleep(interval)
    else:
        conn.sendall(data)
    return close_after < 0 and not answer.get("close", False)


def serve_connection(raw, context, script, recorder, number):
    recorder.write({"event": "connection", "connection": number})
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as error:
        recorder.write({"event": "handshake_failed", "connection": number, "error": str(error)})
        raw.close()
        recorder.write({"event": "closed", "connection": number})
        return
    recorder.write({"event": "handshake", "connection": number})
    try:
        while True:
            header = read_exactly(conn, REQUEST_SIZE)
            if header is None:
                break
            request = decode_request(header)
            payload = read_exactly(conn, payload_length(request)) if payload_length(request) > 0 else b""
            entry = dict(request, event="request", connection=number, header=header.hex(),
                         payload=(payload or b"").hex(), complete=payload is not None)
            recorder.write(entry)
            if payload is None:
                break
            answer = script.answer(request["code"])
            if answer is None or not send_answer(conn, answer):
                break
    except (ssl.SSLError, OSError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass
        recorder.write({"event": "closed", "connection": number})


def serve(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    script = Script(args.script)
    recorder = Recorder(args.record)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    # Ends with the test: when the parent closes our standard input.
    def watch_parent():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    number = 0
    while True:
        raw, _ = listener.accept()
        number += 1
        if script.drop_connection():
            recorder.write({"event": "dropped", "connection": number})
            raw.close()
            continue
        threading.Thread(target=serve_connection, args=(raw, context, script, recorder, number),
                         daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["encode", "serve"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--script")
    parser.add_argument("--record")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    if args.mode == "encode":
        for record in json.load(sys.stdin):
            print(encode(record).hex())
        return
    serve(args)


if __name__ == "__main__":
    main()
