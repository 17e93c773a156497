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

File requests ("dlFI", "gFIN", "dLAF") can be served from a store folder
named by the script's "store": containers as Fileset<number>v<version>,
forks as VT<number> (data) and VT<number>R (resource), manifests as
<fork letter><number> (M42, I42, S7). A request takes the store's answer when
the script has no answer for its code, or when its answer is
{"serve": {options}}; the options inject faults:
    result       the reply's result instead (-5 busy, -6 no disk space, ...);
                 no body follows unless it is 0
    crc          the CRC announced for a "dlFI" fork instead of its own
    cut_after    the connection ends after this many body bytes
    corrupt      "dlFI": the body's first byte is flipped; "dLAF": the file
                 number whose bytes are flipped
"""

import zlib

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

    def store(self):
        with self.lock:
            self._refresh()
            return self.content.get("store")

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


def signed(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= (1 << 31) else value


def store_path(store, fork, number, version=0):
    if fork == "F":
        name = "Fileset%dv%d" % (number, version)
    elif fork == "D":
        name = "VT%d" % number
    elif fork == "R":
        name = "VT%dR" % number
    elif fork in ("M", "I", "S"):
        name = "%s%d" % (fork, number)
    else:
        return None
    return os.path.join(store, name)


def file_crc(path):
    crc = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return crc
            crc = zlib.crc32(block, crc)


class Body:
    """Sends body bytes, ending the connection after cut_after of them."""

    def __init__(self, conn, cut_after):
        self.conn = conn
        self.left = cut_after if cut_after is not None and cut_after >= 0 else None
        self.sent = 0

    def send(self, data):
        if self.left is not None:
            data = data[:self.left]
            self.left -= len(data)
        if data:
            self.conn.sendall(data)
            self.sent += len(data)
        return self.left is None or self.left > 0

    def send_file(self, path, offset, count, corrupt=False):
        with open(path, "rb") as f:
            f.seek(offset)
            first = True
            while count > 0:
                block = f.read(min(count, 1 << 20))
                if not block:
                    # The fixture is shorter than announced: the peer waits in vain.
                    return False
                if corrupt and first:
                    block = bytes([block[0] ^ 0xFF]) + block[1:]
                first = False
                count -= len(block)
                if not self.send(block):
                    return False
        return True


def reply_header(code, result=0, param=0, platform="L", extra=None):
    return encode_reply({"code": code, "result": result, "param": param, "platform": platform, "version": 2,
                         "extra": [signed(x) for x in (extra or [])]})


def serve_from_store(conn, request, payload, store, options, recorder, number):
    """Answers a file request from the store; False when the connection is to end."""
    code = request["code"]
    fork = chr(request["fork"]) if request["fork"] else ""
    forced = options.get("result")
    body = Body(conn, options.get("cut_after"))
    time.sleep(options.get("delay_ms", 0) / 1000.0)
    if code == "gFIN":
        path = store_path(store, fork, request["param1"] & 0xFFFFFFFF, request["param2"]) if store else None
        result = forced if forced is not None else (0 if path and os.path.isfile(path) else -1)
        conn.sendall(reply_header(code, result))
        return True
    if code == "dlFI":
        number = (request["param1"] & 0xFFFFFFFF) | ((request["param4"] & 0xFFFFFFFF) << 32)
        path = store_path(store, fork, number, request["param2"]) if store else None
        if forced is None and not (path and os.path.isfile(path)):
            forced = -1
        if forced is not None and forced != 0:
            conn.sendall(reply_header(code, forced))
            return True
        size = os.path.getsize(path)
        crc = options.get("crc", file_crc(path))
        conn.sendall(reply_header(code, 0, signed(size), extra=[size >> 32, 0, crc]))
        complete = body.send_file(path, 0, size, bool(options.get("corrupt")))
        recorder.write({"event": "served", "connection": number, "code": code, "bytes": body.sent})
        return complete
    # dLAF: the work items name the forks and where each starts.
    items = []
    for i in range(request["param1"]):
        item = payload[i * 48:(i + 1) * 48]
        file_num, _, item_fork = struct.unpack(">iiB", item[4:13])
        offset, _, size, _ = struct.unpack(">qiqi", item[24:48])
        items.append((file_num & 0xFFFFFFFF, chr(item_fork), offset, size))
    if forced is None:
        for file_num, item_fork, offset, size in items:
            if size - offset <= 0:
                continue
            path = store_path(store, item_fork, file_num) if store else None
            if not (path and os.path.isfile(path)):
                conn.sendall(reply_header(code, -1, platform=item_fork, extra=[file_num]))
                return True
    if forced is not None and forced != 0:
        conn.sendall(reply_header(code, forced))
        return True
    conn.sendall(reply_header(code, 0))
    complete = True
    for file_num, item_fork, offset, size in items:
        if size - offset <= 0:
            continue
        path = store_path(store, item_fork, file_num)
        if not body.send_file(path, offset, size - offset, options.get("corrupt") == file_num):
            complete = False
            break
    recorder.write({"event": "served", "connection": number, "code": code, "bytes": body.sent})
    return complete


FILE_REQUESTS = ("dlFI", "gFIN", "dLAF")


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
            store = script.store()
            if request["code"] in FILE_REQUESTS and (answer is None or "serve" in answer):
                options = (answer or {}).get("serve", {})
                if not serve_from_store(conn, request, payload, store, options, recorder, number):
                    break
                continue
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
        # As servers do: a small write (a reply after a session ticket)
        # goes out at once instead of waiting for the peer's delayed ACK.
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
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
