#!/usr/bin/python3
"""A minimal mDNS responder that answers each question alone, with no additional
records, so that a querier must ask for SRV, TXT and A itself. Before its first
answer it also sends packets a querier must ignore: malformed ones, and a complete
answer for another service from a port other than 5353.

Usage: sparse_responder.py --address IP
Prints "ready" once listening; stops on SIGTERM.
"""
import argparse
import signal
import socket
import struct
import sys

MDNS_GROUP = "224.0.0.251"
MDNS_PORT = 5353
SERVICE = ["_quinlet", "_tcp", "local"]
A, PTR, TXT, SRV = 1, 12, 16, 33


def name(labels):
    return b"".join(bytes([len(l)]) + l.encode() for l in labels) + b"\0"


def record(owner, rtype, ttl, rdata, flush=False):
    rclass = 0x8001 if flush else 1
    return name(owner) + struct.pack("!HHIH", rtype, rclass, ttl, len(rdata)) + rdata


def response(records, flags=0x8400):
    return struct.pack("!HHHHHH", 0, flags, 0, len(records), 0, 0) + b"".join(records)


def txt(pairs):
    return b"".join(bytes([len(s)]) + s for s in (f"{k}={v}".encode() for k, v in pairs))


class Service:
    def __init__(self, instance, host, address, port, properties):
        self.instance = [instance] + SERVICE
        self.host = [host, "local"]
        self.address = address
        self.port = port
        self.properties = properties

    def ptr(self):
        return record(SERVICE, PTR, 4500, name(self.instance))

    def srv(self):
        return record(self.instance, SRV, 120, struct.pack("!HHH", 0, 0, self.port) + name(self.host), flush=True)

    def txt(self):
        return record(self.instance, TXT, 4500, txt(self.properties), flush=True)

    def a(self):
        return record(self.host, A, 120, socket.inet_aton(self.address), flush=True)


def questions(packet):
    """(labels, type) of each question of a query; malformed input gives none."""
    out = []
    try:
        _, flags, qdcount = struct.unpack("!HHH", packet[:6])
        if flags & 0x8000:
            return out
        pos = 12
        for _ in range(qdcount):
            labels = []
            while packet[pos] != 0:
                length = packet[pos]
                if length & 0xC0:
                    return out
                labels.append(packet[pos + 1 : pos + 1 + length].decode(errors="replace").lower())
                pos += 1 + length
            qtype = struct.unpack("!H", packet[pos + 1 : pos + 3])[0]
            pos += 5
            out.append((labels, qtype))
    except (IndexError, struct.error):
        pass
    return out


def hostile_packets():
    loop = struct.pack("!HHHHHH", 0, 0x8400, 0, 1, 0, 0) + b"\xc0\x0c" + struct.pack("!HHIH", A, 1, 120, 4) + b"\x0a\0\0\x01"
    too_long = response([record(SERVICE, PTR, 4500, name(["Broken"] + SERVICE))])[:-6]
    counts = struct.pack("!HHHHHH", 0, 0x8400, 0, 65535, 65535, 65535)
    return [loop, too_long, counts]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    args = parser.parse_args()

    sparse = Service("Sparse", "sparse-host", args.address, 7443,
                     [("version", "1"), ("scheme", "https"),
                      ("instanceId", "88888888-8888-4888-8888-888888888888"), ("name", "Sparse Runtime")])
    spoofed = Service("Spoofed", "spoofed-host", args.address, 7443,
                      [("version", "1"), ("scheme", "https"),
                       ("instanceId", "99999999-9999-4999-8999-999999999999"), ("name", "Spoofed")])

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("0.0.0.0", MDNS_PORT))
    membership = socket.inet_aton(MDNS_GROUP) + socket.inet_aton(args.address)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.address))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)

    other_port = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other_port.bind((args.address, 0))
    other_port.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.address))
    other_port.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)
    group = (MDNS_GROUP, MDNS_PORT)
    warned = False
    while True:
        packet, _ = sock.recvfrom(9000)
        for labels, qtype in questions(packet):
            if labels == SERVICE and qtype == PTR:
                if not warned:
                    warned = True
                    for bad in hostile_packets():
                        sock.sendto(bad, group)
                    other_port.sendto(response([spoofed.ptr(), spoofed.srv(), spoofed.txt(), spoofed.a()]), group)
                sock.sendto(response([sparse.ptr()]), group)
            elif labels == [l.lower() for l in sparse.instance] and qtype == SRV:
                sock.sendto(response([sparse.srv()]), group)
            elif labels == [l.lower() for l in sparse.instance] and qtype == TXT:
                sock.sendto(response([sparse.txt()]), group)
            elif labels == sparse.host and qtype == A:
                sock.sendto(response([sparse.a()]), group)


if __name__ == "__main__":
    main()
