#!/usr/bin/env python3
"""Lists the devices on the local networks with their interfaces, and, when
asked, updates one device's firmware from an image file with a progress line.

    list_and_update.py [--scan-ms 1000] [--update SERIAL IMAGE]
"""

from __future__ import annotations

import argparse
import sys

import ov_api


def show(device: ov_api.Device) -> None:
    print(f"{device.serial_number_text}  {device.ean_text}  {device.name}  firmware {device.firmware_version}")
    for interface, status in zip(device.interfaces, device.status):
        link = "up" if status.link_up else "down"
        print(f"  interface {interface.index}: {status.interface_type.name} {link} {status.speed.name} {status.role.name}")


def progress(event: ov_api.ProgressEvent) -> None:
    match event:
        case ov_api.UpdateStarted(total_bytes=total):
            print(f"sending {total} bytes", flush=True)
        case ov_api.UpdateProgress(bytes_sent=sent):
            print(f"  {sent} bytes sent", flush=True)
        case ov_api.StartFinalizing():
            print("installing", flush=True)
        case ov_api.UpdateFinished(result=result):
            print(f"device says: {getattr(result, 'name', result)}", flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scan-ms", type=int, default=1000, help="how long to listen for devices")
    parser.add_argument("--update", nargs=2, metavar=("SERIAL", "IMAGE"), help="update this device")
    arguments = parser.parse_args()

    with ov_api.Client() as client:
        devices = client.scan(timeout_ms=arguments.scan_ms)
        print(f"{len(devices)} device(s)")
        for device in devices:
            show(device)
        if arguments.update:
            serial, image = arguments.update
            target = devices.find(int(serial))
            if target is None:
                print(f"no single device with serial number {serial}", file=sys.stderr)
                return 1
            try:
                target.update_firmware(image, progress=progress)
            except ov_api.OvApiError as error:
                print(f"update failed: {error}", file=sys.stderr)
                return 1
            print(f"updated {target.serial_number_text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
