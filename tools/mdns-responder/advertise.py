#!/usr/bin/python3
"""Advertises test services over mDNS with python3-zeroconf, on one IPv4 address.

Usage: advertise.py --address IP --services FILE

FILE is a JSON list of services:
  {"instance": "Alpha", "port": 8443, "host": "alpha.local.", "addresses": ["10.0.0.1"],
   "properties": {"version": "1"}, "properties_hex": {"name": "fffe"}, "withdraw_on_signal": true}
"properties_hex" gives raw bytes for values that are not text. Services marked
"withdraw_on_signal" send their goodbye when the process gets SIGUSR1, and none of their records after it.
Prints "ready" on stdout once every service is announced, "answered" each time it sends records
of a service to be withdrawn (so that a test knows a listener has them), "withdrawn" after the
goodbye; stops on SIGTERM or SIGINT.
"""
import argparse
import asyncio
import json
import signal
import socket
import sys

from zeroconf import IPVersion, ServiceInfo
from zeroconf.asyncio import AsyncZeroconf

SERVICE_TYPE = "_quinlet._tcp.local."


def service_info(entry):
    properties = {key: value for key, value in entry.get("properties", {}).items()}
    for key, hex_value in entry.get("properties_hex", {}).items():
        properties[key] = bytes.fromhex(hex_value)
    return ServiceInfo(
        SERVICE_TYPE,
        entry["instance"] + "." + SERVICE_TYPE,
        port=entry["port"],
        properties=properties,
        server=entry["host"],
        addresses=[socket.inet_aton(a) for a in entry["addresses"]],
    )


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--services", required=True)
    args = parser.parse_args()
    with open(args.services, encoding="utf-8") as f:
        entries = json.load(f)

    zc = AsyncZeroconf(interfaces=[args.address], ip_version=IPVersion.V4Only)
    infos = [(entry, service_info(entry)) for entry in entries]
    # Registering together keeps the probing of all names within one round.
    tasks = await asyncio.gather(*(zc.async_register_service(info) for _, info in infos))
    await asyncio.gather(*tasks)
    print("ready", flush=True)

    to_withdraw = {info.name.lower() for entry, info in infos if entry.get("withdraw_on_signal")}
    send = zc.zeroconf.async_send
    withdrawing = False

    # A live record of a service to be withdrawn.
    def withdrawn_record(record):
        return record.ttl > 0 and str(getattr(record, "alias", record.name)).lower() in to_withdraw

    def async_send(out, *args, **kwargs):
        if withdrawing:
            # An answer the library queued (multicast answers wait up to a second) before the goodbye would
            # bring the service back after it: from the goodbye on, its records are left out.
            out.answers[:] = [(record, at) for record, at in out.answers if not withdrawn_record(record)]
            out.additionals[:] = [record for record in out.additionals if not withdrawn_record(record)]
            if not (out.questions or out.answers or out.authorities or out.additionals):
                return
        answered = any(withdrawn_record(record) for record, _ in out.answers)
        send(out, *args, **kwargs)
        if answered:
            print("answered", flush=True)

    zc.zeroconf.async_send = async_send

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)

    async def withdraw():
        nonlocal withdrawing
        withdrawing = True
        for entry, info in infos:
            if entry.get("withdraw_on_signal"):
                await (await zc.async_unregister_service(info))
        print("withdrawn", flush=True)

    loop.add_signal_handler(signal.SIGUSR1, lambda: asyncio.ensure_future(withdraw()))
    await stop.wait()
    await zc.async_close()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
