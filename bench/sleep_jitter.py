#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""How late a thread wakes from a 1 ms sleep on this machine, at the priority it is started with.

usage: sleep_jitter.py [SECONDS]   (default 20)

Latency figures cannot be better than this; on a shared virtual machine its tail (other guests
or the host taking the CPU) is what the tail of the latency figures mostly shows.
"""

import sys
import time


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    late = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        time.sleep(0.001)
        late.append(time.monotonic() - start - 0.001)
    late.sort()
    n = len(late)
    print("1 ms sleep, {} wake-ups in {:.0f} s: late by p50 {:.3f} / p99 {:.3f} / p99.9 {:.3f} / "
          "max {:.3f} ms, {} more than 10 ms".format(
              n, seconds, late[n // 2] * 1e3, late[int(n * 0.99)] * 1e3, late[int(n * 0.999)] * 1e3,
              late[-1] * 1e3, sum(1 for x in late if x > 0.010)))


if __name__ == "__main__":
    main()
