#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What a user would otherwise write: answer each CTS rise with a position record, polling CTS
every millisecond through pyserial's rfc2217:// client.

usage: cts_responder.py rfc2217://HOST:PORT   (runs until it is terminated)
"""

import sys
import time

import serial


def main():
    port = serial.serial_for_url(sys.argv[1], baudrate=9600, timeout=0)
    print("ready", flush=True)
    last = port.cts
    while True:
        cts = port.cts
        if cts and not last:
            port.write(b"67 4320 101 12 \r")
        last = cts
        time.sleep(0.001)


if __name__ == "__main__":
    main()
