#!/usr/bin/env python3
"""Loopback peers for the network tests: clients of the engine's servers and
servers for its client sockets, speaking the engine's wire protocol with
struct (words little-endian). Every role ends with exit code 0 when the engine
behaved, and with a message on stderr otherwise. Nothing leaves 127.0.0.1."""
import random
import socket
import struct
import sys
import threading
import time
import zlib

GREETING = b'VN:Glarby-Connect\0'
LOGIN = struct.pack('<IIII', 0xCAFEBABE, 0xDEADB00B, 16, 0)
ACCEPTANCE = struct.pack('<III', 0xDEAFBEAD, 0xF00DBEEB, 12)


def packet(payload):
    return struct.pack('<III', 0xDEADC0DE, 12, len(payload)) + payload


def exact(s, n):
    got = b''
    while len(got) < n:
        chunk = s.recv(n - len(got))
        if not chunk:
            raise SystemExit('closed after %r' % got)
        got += chunk
    return got


def nothing_more(s, wait=0.3):
    s.settimeout(wait)
    try:
        extra = s.recv(100)
        raise SystemExit('unexpected bytes %r' % extra)
    except socket.timeout:
        pass
    finally:
        s.settimeout(10)


def login(port):
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    if exact(s, 18) != GREETING:
        raise SystemExit('bad greeting')
    nothing_more(s)
    s.sendall(LOGIN)
    if exact(s, 12) != ACCEPTANCE:
        raise SystemExit('bad acceptance')
    return s


def client(port):
    """Logs in, then packets whole, two in one send, and bytes without a header."""
    s = login(port)
    nothing_more(s)
    s.sendall(packet(b'hello'))
    time.sleep(0.3)
    s.sendall(packet(b'one') + packet(b'two'))
    time.sleep(0.3)
    s.sendall(b'no header')
    time.sleep(0.3)
    s.close()


def split(port):
    """Logs in with the answer in three pieces and data behind it; then a packet
    cut inside its header and inside its payload, an empty packet and a length
    beyond the bound."""
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    exact(s, 18)
    s.sendall(LOGIN[:5])
    time.sleep(0.2)
    s.sendall(LOGIN[5:11])
    time.sleep(0.2)
    s.sendall(LOGIN[11:] + packet(b'behind'))
    if exact(s, 12) != ACCEPTANCE:
        raise SystemExit('bad acceptance')
    whole = packet(b'0123456789' * 3)
    for cut in (5, 20):
        s.sendall(whole[:cut])
        time.sleep(0.2)
        s.sendall(whole[cut:])
        time.sleep(0.2)
    s.sendall(packet(b''))
    time.sleep(0.2)
    s.sendall(struct.pack('<III', 0xDEADC0DE, 12, 0x7FFFFFFF) + b'rest')
    time.sleep(0.3)
    s.close()


def refused(port, limit):
    """Fills the server, sees the next one refused, then admitted after one leaves."""
    kept = [login(port) for _ in range(limit)]
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    got = b''
    while True:
        chunk = s.recv(100)
        if not chunk:
            break
        got += chunk
    if got != b'VN:BYE':
        raise SystemExit('refusal was %r' % got)
    kept.pop().close()
    time.sleep(0.5)
    kept.append(login(port))
    print('admitted', flush=True)
    sys.stdin.readline()


def server(mode):
    """A server for the engine's client socket: prints its port, then plays mode."""
    l = socket.socket()
    l.bind(('127.0.0.1', 0))
    l.listen(1)
    print(l.getsockname()[1], flush=True)
    c, _ = l.accept()
    c.settimeout(10)
    if mode == 'ok':
        c.sendall(GREETING)
        if exact(c, 16) != LOGIN:
            raise SystemExit('bad login answer')
        c.sendall(ACCEPTANCE + packet(b'welcome'))
        if exact(c, 17) != packet(b'hello'):
            raise SystemExit('bad packet')
        c.sendall(packet(b'reply'))
        if c.recv(100) != b'':
            raise SystemExit('expected the close')
        return
    if mode == 'split':
        c.sendall(GREETING[:17])
        time.sleep(0.5)
        c.sendall(GREETING[17:])
    elif mode == 'bye':
        c.sendall(b'VN:BYE')
    elif mode == 'extra':
        c.sendall(GREETING + b'x')
    elif mode == 'gone':
        c.sendall(GREETING)
        exact(c, 16)
        c.sendall(ACCEPTANCE)
        c.close()
        time.sleep(1)
        return
    try:
        c.recv(100)
    except (socket.timeout, ConnectionResetError):
        pass


def udp_sender(port):
    """One datagram with a header from a bound port; prints that port."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(('127.0.0.1', 0))
    print(s.getsockname()[1], flush=True)
    s.sendto(packet(b'datagram'), ('127.0.0.1', port))


def udp_receiver(count):
    """Prints its port, then the hex of count datagrams as they arrive."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(('0.0.0.0', 0))
    s.settimeout(10)
    print(s.getsockname()[1], flush=True)
    for _ in range(count):
        data, _ = s.recvfrom(70000)
        print(data.hex(), flush=True)


def load(port, clients, packets, most):
    """Clients log in over time (a refused one tries again later), each sends
    packets of 1 byte to 64 KB cut at random points across sends. Prints, per
    client, its packets as size:crc32, one client a line."""
    rng = random.Random(5)
    plans = []
    for k in range(clients):
        sizes = [1, 65536] + [int(2 ** rng.uniform(0, 16)) for _ in range(packets - 2)]
        rng.shuffle(sizes)
        payloads = [bytes(rng.getrandbits(8) for _ in range(min(n, 64))) * (n // 64 + 1) for n in sizes]
        payloads = [p[:n] for p, n in zip(payloads, sizes)]
        plans.append(payloads)
    active = [0]
    peak = [0]
    lock = threading.Lock()
    errors = []

    def run(k):
        r = random.Random(k)
        stream = b''.join(packet(p) for p in plans[k])
        try:
            while True:
                s = socket.create_connection(('127.0.0.1', port), timeout=30)
                first = b''
                while len(first) < 18:
                    chunk = s.recv(18 - len(first))
                    if not chunk:
                        break
                    first += chunk
                if first == b'VN:BYE':
                    s.close()
                    time.sleep(r.uniform(0.05, 0.2))
                    continue
                if first != GREETING:
                    raise RuntimeError('greeting %r' % first)
                s.sendall(LOGIN)
                if exact(s, 12) != ACCEPTANCE:
                    raise RuntimeError('acceptance')
                break
            with lock:
                active[0] += 1
                peak[0] = max(peak[0], active[0])
            at = 0
            while at < len(stream):
                n = r.randint(1, 20000)
                s.sendall(stream[at:at + n])
                at += n
                if r.random() < 0.2:
                    time.sleep(0.005)
            time.sleep(0.2)
            with lock:
                active[0] -= 1
            s.close()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append('%d: %r' % (k, e))

    threads = []
    for k in range(clients):
        t = threading.Thread(target=run, args=(k,))
        t.start()
        threads.append(t)
        time.sleep(0.01)
    for t in threads:
        t.join()
    if errors:
        raise SystemExit('\n'.join(errors))
    if peak[0] > most:
        raise SystemExit('%d at once' % peak[0])
    for payloads in plans:
        print(','.join('%d:%08x' % (len(p), zlib.crc32(p)) for p in payloads), flush=True)


if __name__ == '__main__':
    role = sys.argv[1]
    args = [int(a) if a.isdigit() else a for a in sys.argv[2:]]
    globals()[role](*args)
