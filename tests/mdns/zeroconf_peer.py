#!/usr/bin/env python3
"""Debian's python3-zeroconf as the other side of the mDNS interoperability
tests: registers one service, or browses and prints what it resolves.

  zeroconf_peer.py register NAME PORT ADDRESS SECONDS
  zeroconf_peer.py browse SECONDS COUNT

Runs on the loopback interface of the test's private network namespace and
ends by itself after SECONDS at the latest.
"""
import queue
import signal
import socket
import sys
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf

SERVICE_TYPE = "_zu-command-api._tcp.local."


def open_zeroconf():
    return Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)


def register(name, port, address, seconds):
    zc = open_zeroconf()
    info = ServiceInfo(
        SERVICE_TYPE,
        f"{name}.{SERVICE_TYPE}",
        addresses=[socket.inet_aton(address)],
        port=port,
        server="zeroconf-peer.local.",
        properties={"peer": "zeroconf"},
    )
    zc.register_service(info)
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(SystemExit(0)))
    try:
        time.sleep(seconds)
    finally:
        zc.unregister_service(info)
        zc.close()


def browse(seconds, count):
    zc = open_zeroconf()
    added = queue.Queue()

    def on_change(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Added:
            added.put(name)

    browser = ServiceBrowser(zc, SERVICE_TYPE, handlers=[on_change])
    deadline = time.monotonic() + seconds
    pending, resolved = [], set()
    while time.monotonic() < deadline and len(resolved) < count:
        try:
            pending.append(added.get(timeout=0.1))
        except queue.Empty:
            pass
        for name in list(pending):
            info = zc.get_service_info(SERVICE_TYPE, name, timeout=1000)
            if info and info.port and info.parsed_addresses():
                print(f"resolved {name}|{info.port}|{','.join(info.parsed_addresses())}", flush=True)
                resolved.add(name)
                pending.remove(name)
    browser.cancel()
    zc.close()


if __name__ == "__main__":
    if sys.argv[1] == "register":
        register(sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5]))
    elif sys.argv[1] == "browse":
        browse(float(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit(f"unknown mode {sys.argv[1]}")
