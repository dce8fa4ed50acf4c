#!/usr/bin/env python3
"""A remote-debugger client for tests: finds the game by its ping, logs in and
drives it over the wire format the game serves. Exits 0 when every check held;
otherwise prints what failed and exits 1.

    client.py PORT
"""
import socket
import struct
import sys
import time

MAGIC = 0xBE11C0DE
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, flush=True)


def request(command, word3=0, word4=0, payload=b""):
    """A request: a fixed one is the 44-byte header; a payload one carries its
    total length in word 3 and its payload from byte 16 on."""
    if payload:
        body = payload + b"\0" * max(0, 28 - len(payload))
        return struct.pack("<IIII", MAGIC, 44, command, 16 + len(body)) + body
    return struct.pack("<IIIII", MAGIC, 44, command, word3, word4) + b"\0" * 24


def receive(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed")
        data += chunk
    return data


def reply(sock):
    head = receive(sock, 12)
    magic, length, command = struct.unpack("<III", head)
    check(magic == MAGIC, "reply magic %x" % magic)
    return command, receive(sock, length - 12)


def nothing_pending(sock, wait=0.4):
    sock.settimeout(wait)
    try:
        data = sock.recv(1)
        return len(data) == 0
    except socket.timeout:
        return True
    finally:
        sock.settimeout(10)


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def u32(self):
        value = struct.unpack_from("<I", self.data, self.at)[0]
        self.at += 4
        return value

    def u64(self):
        value = struct.unpack_from("<Q", self.data, self.at)[0]
        self.at += 8
        return value

    def string(self):
        n = self.u32()
        text = self.data[self.at:self.at + n]
        self.at += n
        check(n >= 1 and text.endswith(b"\0") and b"\0" not in text[:-1], "string of %d bytes" % n)
        return text[:-1].decode("latin-1")

    def blob(self):
        n = self.u32()
        self.at += (n + 3) // 4 * 4
        return n

    def peek(self):
        return struct.unpack_from("<I", self.data, self.at)[0]


def game_structure(body):
    """Walks the whole structure reply; the counts of what it found."""
    r = Reader(body)
    check(body[:16] == bytes.fromhex("5F5245560400000000000000" + "45444F43"), "structure head %s" % body[:16].hex())
    r.at = 16
    r.u32()  # number of code indices
    code = 0
    while r.peek() != 0x4F424A5F:
        r.u32(), r.string(), r.blob()
        code += 1
    r.u32()
    objects = r.u32()
    for _ in range(objects):
        r.at += 24
        r.string()
        for _ in range(11):
            for _ in range(r.u32()):
                r.u32(), r.u32(), r.u64(), r.string()
    check(r.u32() == 0x53435254, "SCRT")
    for _ in range(r.u32()):
        r.u32(), r.u64(), r.string()
    check(r.u32() == 0x46554E43, "FUNC")
    functions = r.u32()
    for _ in range(functions):
        r.string()
    for _ in range(r.u32()):
        r.string()
    for _ in range(r.u32()):
        r.u32(), r.string()
    r.u64()
    for _ in range(r.u32()):
        r.string()
    check(r.u32() == 0x43434F44, "CCOD")
    rooms = r.u32()
    for _ in range(rooms):
        r.string()
        if r.u32() != 0xFFFFFFFF:
            r.u64()
        for _ in range(r.u32()):
            r.u32(), r.u64(), r.string(), r.u32()
    check(r.u32() == 0x544D4C4E, "TMLN")
    for _ in range(r.u32()):
        r.string()
        for _ in range(r.u32()):
            r.u32(), r.u32(), r.u64()
    check(r.at == len(body), "structure ends at its length (%d of %d)" % (r.at, len(body)))
    return code, objects, functions, rooms


def main():
    port = int(sys.argv[1])
    # The ping: a network header and "VNT:Ping" at the next port, every half second or more.
    ping = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ping.bind(("127.0.0.1", port + 1))
    ping.settimeout(20)
    first = ping.recv(64)
    check(first == bytes.fromhex("DEC0ADDE0C00000008000000") + b"VNT:Ping", "ping bytes %s" % first.hex())
    t0 = time.monotonic()
    ping.recv(64)
    check(time.monotonic() - t0 >= 0.45, "pings at least half a second apart")

    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    check(receive(sock, 18) == b"VN:Glarby-Connect\0", "greeting")
    sock.sendall(struct.pack("<IIII", 0xCAFEBABE, 0xDEADB00B, 16, 0))
    check(receive(sock, 12) == bytes.fromhex("ADBEAFDEEBBE0DF00C000000"), "acceptance")

    # 14: nothing picked yet.
    sock.sendall(request(14))
    raw = receive(sock, 16)
    check(raw == bytes.fromhex("DEC011BE100000000E000000FFFFFFFF"), "command 14 reply %s" % raw.hex())

    # 5 and 18 are taken as 44 bytes and answered by nothing; two 14s in one send both answered.
    sock.sendall(request(5) + request(18) + request(14) + request(14))
    for _ in range(2):
        command, body = reply(sock)
        check(command == 14 and body == b"\xff\xff\xff\xff", "back-to-back 14")
    check(nothing_pending(sock), "nothing else answered")

    # 10 while running: paused 0, the heap figure, 8 zero bytes and nothing more.
    sock.sendall(request(10, 0))
    command, body = reply(sock)
    check(command == 10 and len(body) == 16, "update while running is 16 bytes, not %d" % len(body))
    paused, heap = struct.unpack("<II", body[:8])
    check(paused == 0 and heap > 0 and body[8:] == b"\0" * 8, "update while running")

    # 1 with flags 0: paused, echo, rate, heap, zeros, output text, an empty profile block.
    sock.sendall(request(1, 1234, 0))
    command, body = reply(sock)
    paused, echo, rate = struct.unpack("<IIi", body[:12])
    check(command == 1 and echo == 1234 and paused == 0, "profile update echo")
    check(0 <= rate <= 1000, "frame rate %d" % rate)
    n = struct.unpack("<I", body[24:28])[0]
    check(len(body) == 28 + n + 4, "profile update length")

    # 2: the whole structure walks to its end.
    sock.sendall(request(2))
    command, body = reply(sock)
    code, objects, functions, rooms = game_structure(body)
    check(command == 2 and objects > 0 and functions > 100 and rooms > 0,
          "structure of %d objects, %d functions, %d rooms" % (objects, functions, rooms))

    # 12 on a list that does not exist: kind, id, start and the marker.
    sock.sendall(request(12, payload=struct.pack("<IIIi", 1, 0, 4000, -1)))
    command, body = reply(sock)
    check(body == struct.pack("<IIIII", 1, 0, 4000, 0, 0xFFFFFFFF), "missing list %s" % body.hex())

    # A request sent in two pieces waits for its rest.
    whole = request(15, payload=struct.pack("<iiI", 1, 9999, 0))
    sock.sendall(whole[:20])
    time.sleep(0.3)
    sock.sendall(whole[20:])
    command, body = reply(sock)
    check(command == 15 and body == struct.pack("<III", 1, 9999, 0xFFFFFFFF), "buffer marker %s" % body.hex())

    # A counted list longer than its bytes is cut to what is there.
    sock.sendall(request(7, payload=struct.pack("<I", 0xFFFFFFFF)))
    command, body = reply(sock)
    check(command == 7 and struct.unpack("<I", body[:4])[0] <= 6, "instances count fits its bytes")

    # 3 freezes the game: updates say paused and carry the state.
    sock.sendall(request(3))
    time.sleep(0.2)
    sock.sendall(request(10, 0))
    command, body = reply(sock)
    check(struct.unpack("<I", body[:4])[0] == 1 and len(body) > 16, "paused update with state")
    sock.sendall(request(4))
    time.sleep(0.2)
    sock.sendall(request(10, 0))
    command, body = reply(sock)
    check(struct.unpack("<I", body[:4])[0] == 0, "run resumes")

    # Leave while paused: the game must go on by itself.
    sock.sendall(request(3))
    time.sleep(0.2)
    sock.close()
    print("client done", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
