"""Runs the Python benchmarks of uvc_ext on the simulated platform and prints
their tables. Figures, not pass/fail. Use tools/run-bench, which builds what
they need first."""

import argparse
import platform
import subprocess
import sys
import time

import uvc_ext  # noqa: F401  (first: the feeder binds to the core library it loads)
import uvc_sim

import frame_cost
import jpeg_decode
import latency
import memory
import reader_cost
import slot_throughput
from common import DEFAULT_FEEDER, Feeder

DELIVERY_BENCH = DEFAULT_FEEDER.with_name("uvc_bench_delivery")


def delivery(feeder, quick, path=None):
    """The C++ benchmark of the delivery callback (Google Benchmark)."""
    print("\n## 2. Backend cost per delivered frame: CaptureDelegate::capture_output, sample "
          "buffer to slot (C++, goal < 1 µs)\n", flush=True)
    subprocess.run([str(path or DELIVERY_BENCH),
                    f"--benchmark_min_time={0.05 if quick else 0.5}"], check=True)
    print("  Replace: nobody takes frames, each delivery destroys the waiting one; TakeEach: a "
          "consumer takes and drops every frame (included); PolledConcurrently: a second "
          "thread polls the slot (taken_share = share of frames it got); pixel buffers are "
          "made before timing and recycled\n", flush=True)


SECTIONS = {
    "frames": frame_cost.run,
    "delivery": delivery,
    "slot": slot_throughput.run,
    "latency": latency.run,
    "memory": memory.run,
    "jpeg": jpeg_decode.run,
    "readers": reader_cost.run,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true",
                        help="short runs and 10x fewer frames, for development")
    parser.add_argument("--only", choices=SECTIONS, action="append",
                        help="run only this section (repeatable)")
    parser.add_argument("--feeder", help="path of libuvc_bench_feeder.so")
    parser.add_argument("--delivery-bench", help="path of the uvc_bench_delivery program")
    parser.add_argument("--memory-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    feeder = Feeder(args.feeder)
    if args.memory_child:
        uvc_sim.reset(True)
        memory.child(feeder, args.quick)
        return

    print(f"Python {sys.version.split()[0]} ({platform.python_implementation()}), "
          f"GIL {'enabled' if getattr(sys, '_is_gil_enabled', lambda: True)() else 'disabled'}"
          f"; {'quick' if args.quick else 'full'} run")
    for name in args.only or SECTIONS:
        uvc_sim.reset(True)
        began = time.monotonic()
        if name == "delivery":
            delivery(feeder, args.quick, args.delivery_bench)
        else:
            SECTIONS[name](feeder, args.quick)
        print(f"  ({name}: {time.monotonic() - began:.1f} s)")
    uvc_sim.reset(True)


if __name__ == "__main__":
    main()
