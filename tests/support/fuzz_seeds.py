#!/usr/bin/python3
"""Writes the seed inputs of one fuzz target from our fixtures into a folder, and optionally runs
a replay build of the target on them.

usage: fuzz_seeds.py NAME OUTDIR [--run BINARY]
"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GOLDEN = os.path.join(ROOT, "tests", "model", "golden")
LARGEST_SEED = 1 << 20


def golden_files():
    return [os.path.join(GOLDEN, n) for n in sorted(os.listdir(GOLDEN)) if n.endswith(".json")]


def json_records():
    for path in golden_files():
        with open(path, "rb") as f:
            yield f.read()


def base64_seeds():
    yield b""
    for data in json_records():
        yield base64.b64encode(data)
        yield base64.b64encode(data[:-1])
        yield base64.b64encode(data[:-2])


def strings_in(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for item in value:
            yield from strings_in(item)
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings_in(item)


def url_seeds():
    with open(os.path.join(ROOT, "tests", "platform", "url", "url_cases.json"), encoding="utf-8") as f:
        cases = json.load(f)
    seen = set()
    for case in cases:
        if not isinstance(case, list) or not case or not isinstance(case[0], str):
            continue
        texts = [case[0]] if len(case) == 1 or not isinstance(case[1], str) else [case[1] + "\n" + case[0], case[0]]
        for text in texts:
            if text not in seen:
                seen.add(text)
                yield text.encode("utf-8")


def dns_name(text):
    out = b""
    for label in text.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\x00"


def dns_record(name, rtype, rdata, ttl=120, flush=False):
    rclass = 1 | (0x8000 if flush else 0)
    return dns_name(name) + struct.pack(">HHIH", rtype, rclass, ttl, len(rdata)) + rdata


def dns_packet(answers, additionals=()):
    header = struct.pack(">HHHHHH", 0, 0x8400, 0, len(answers), 0, len(additionals))
    return header + b"".join(answers) + b"".join(additionals)


def framed(*packets):
    return b"".join(struct.pack(">H", len(p)) + p for p in packets)


def dns_seeds():
    service = "_quinlet._tcp.local."
    instance = "Studio Runtime." + service
    txt = b"".join(bytes([len(s)]) + s for s in
                   [b"version=1", b"scheme=https", b"instanceId=3d5e7f90-1a2b-4c3d-8e9f-a0b1c2d3e4f5", b"name=Studio"])
    ptr = dns_record(service, 12, dns_name(instance))
    srv = dns_record(instance, 33, struct.pack(">HHH", 0, 0, 8443) + dns_name("studio.local."), flush=True)
    txt_record = dns_record(instance, 16, txt, flush=True)
    a = dns_record("studio.local.", 1, bytes([192, 168, 1, 20]), flush=True)
    yield framed(dns_packet([ptr], [srv, txt_record, a]))
    yield framed(dns_packet([ptr]), dns_packet([srv, txt_record]), dns_packet([a]))
    yield framed(dns_packet([ptr], [srv, txt_record, a]), dns_packet([dns_record(service, 12, dns_name(instance), ttl=0)]))
    # The instance name compressed: its label, then a pointer back to the service type at offset 12.
    rdata = bytes([len("Studio Runtime")]) + b"Studio Runtime" + b"\xc0\x0c"
    compressed = dns_name(service) + struct.pack(">HHIH", 12, 1, 120, len(rdata)) + rdata
    yield framed(dns_packet([compressed], [srv, txt_record, a]))


def small_decoded(path):
    with subprocess.Popen(["zstd", "-dc", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as z:
        data = z.stdout.read(LARGEST_SEED + 1)
        z.kill()
    return data if len(data) <= LARGEST_SEED else None


def manual_archive_seeds():
    folder = tempfile.mkdtemp(prefix="quinlet-fuzz-seeds-")
    try:
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "manual-fixtures", "make_manual_fixtures.py"),
                        folder], check=True, stdout=subprocess.DEVNULL)
        for kind in ("good", "edge", "bad"):
            place = os.path.join(folder, kind)
            if not os.path.isdir(place):
                continue
            for name in sorted(os.listdir(place)):
                path = os.path.join(place, name)
                if not name.endswith(".zst") or os.path.getsize(path) > LARGEST_SEED:
                    continue
                tar = small_decoded(path)
                if tar is None:
                    continue
                with open(path, "rb") as f:
                    yield b"\x00" + f.read()
                yield b"\x01" + tar
    finally:
        shutil.rmtree(folder, ignore_errors=True)


SEEDS = {
    "json_records": json_records,
    "base64": base64_seeds,
    "url": url_seeds,
    "dns_packets": dns_seeds,
    "manual_archive": manual_archive_seeds,
}


def main():
    if len(sys.argv) not in (3, 5) or sys.argv[1] not in SEEDS or (len(sys.argv) == 5 and sys.argv[3] != "--run"):
        sys.exit(__doc__)
    name, out = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    count = 0
    for count, seed in enumerate(SEEDS[name](), start=1):
        with open(os.path.join(out, "seed-%04d" % count), "wb") as f:
            f.write(seed)
    print(f"{count} seeds for {name}", flush=True)
    if count == 0:
        sys.exit(f"no seeds for {name}")
    if len(sys.argv) == 5:
        sys.exit(subprocess.run([sys.argv[4], out]).returncode)


if __name__ == "__main__":
    main()
