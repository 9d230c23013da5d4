#!/usr/bin/env python3
"""Debian's python3-zeroconf as the other side of the mDNS interoperability
tests: registers one service, browses and prints what it resolves, or sends
one query and prints the records it hears back.

  zeroconf_peer.py register NAME PORT ADDRESS SECONDS
  zeroconf_peer.py browse SECONDS COUNT
  zeroconf_peer.py ask NAME TYPE SECONDS [KNOWN_PTR_TARGET]

ask prints "record TYPE NAME" per record heard (an NSEC adds the types it
lists), then "done" after SECONDS; with KNOWN_PTR_TARGET the query lists that
PTR as a known answer.

Runs on the loopback interface of the test's private network namespace and
ends by itself after SECONDS at the latest.
"""
import queue
import signal
import socket
import sys
import time

from zeroconf import (
    DNSNsec,
    DNSOutgoing,
    DNSPointer,
    DNSQuestion,
    IPVersion,
    RecordUpdateListener,
    ServiceBrowser,
    ServiceInfo,
    ServiceStateChange,
    Zeroconf,
    const,
)

SERVICE_TYPE = "_zu-command-api._tcp.local."
TYPES = {"A": const._TYPE_A, "AAAA": const._TYPE_AAAA, "PTR": const._TYPE_PTR, "SRV": const._TYPE_SRV,
         "TXT": const._TYPE_TXT, "NSEC": const._TYPE_NSEC}
TYPE_NAMES = {number: name for name, number in TYPES.items()}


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


class Heard(RecordUpdateListener):
    def __init__(self):
        self.records = queue.Queue()

    def async_update_records(self, zc, now, records):
        for update in records:
            self.records.put(update.new)


def ask(name, type_name, seconds, known_ptr_target=None):
    zc = open_zeroconf()
    heard = Heard()
    zc.add_listener(heard, None)
    out = DNSOutgoing(const._FLAGS_QR_QUERY)
    out.add_question(DNSQuestion(name, TYPES[type_name], const._CLASS_IN))
    if known_ptr_target:
        out.add_answer_at_time(DNSPointer(name, const._TYPE_PTR, const._CLASS_IN, 120, known_ptr_target), 0)
    zc.send(out)
    deadline = time.monotonic() + seconds
    while (left := deadline - time.monotonic()) > 0:
        try:
            record = heard.records.get(timeout=left)
        except queue.Empty:
            break
        line = f"record {TYPE_NAMES.get(record.type, record.type)} {record.name}"
        if isinstance(record, DNSNsec):
            line += " " + ",".join(TYPE_NAMES.get(t, str(t)) for t in record.rdtypes)
        print(line, flush=True)
    print("done", flush=True)
    zc.close()


if __name__ == "__main__":
    if sys.argv[1] == "register":
        register(sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5]))
    elif sys.argv[1] == "browse":
        browse(float(sys.argv[2]), int(sys.argv[3]))
    elif sys.argv[1] == "ask":
        ask(sys.argv[2], sys.argv[3], float(sys.argv[4]), *sys.argv[5:6])
    else:
        sys.exit(f"unknown mode {sys.argv[1]}")
