"""CPU per delivered frame with 0, 1 and 4 readers beside the device's slot:
the readers left alone (what delivering to them costs the device), and each
read by a Python thread of its own iterating over reader.frames()."""

import threading
import time

import uvc_ext
import uvc_sim

from common import add_camera, median, open_camera, settle_buffers, table

CAMERA = "bench:readers"
WIDTH, HEIGHT = 160, 120


def _cpu_per_frame(device, feeder, pool, readers, frames, consumers):
    taken = [0] * len(readers)

    def consume(i):
        for _ in readers[i].frames():
            taken[i] += 1

    threads = [threading.Thread(target=consume, args=(i,)) for i in range(len(readers))
               if consumers]
    for thread in threads:
        thread.start()
    cpu = time.process_time()
    feeder.feed(CAMERA, frames, pool=pool, width=WIDTH, height=HEIGHT)
    cpu = time.process_time() - cpu
    device.stop()  # ends the iterations
    for thread in threads:
        thread.join()
    return cpu / frames * 1e6, sum(taken)


def run(feeder, quick):
    frames = 2_000 if quick else 20_000
    rounds = 3 if quick else 5
    add_camera(CAMERA, [(WIDTH, HEIGHT, "420f", 30)])
    uvc_sim.set_pump_enabled(False)
    device = open_camera(CAMERA)
    rows = []
    with feeder.pool("420f", WIDTH, HEIGHT, count=16) as pool:
        for consumers in (False, True):
            baseline = None
            for count in (0, 1, 4):
                readers = [device.reader() for _ in range(count)]
                figures, taken = [], 0
                for _ in range(rounds):
                    device.start(WIDTH, HEIGHT, 30, uvc_ext.Format.NV12)
                    us, got = _cpu_per_frame(device, feeder, pool, readers, frames, consumers)
                    figures.append(us)
                    taken += got
                for reader in readers:
                    reader.close()
                us = median(figures)
                baseline = us if baseline is None else baseline
                extra = f"{(us - baseline) / count:.2f} µs" if count else "-"
                rows.append(["each read by a thread" if consumers else "left alone", count,
                             f"{us:.2f} µs", extra,
                             f"{taken / (rounds * frames * count):.0%}" if count else "-"])
    del device
    left = settle_buffers()
    table("7. Readers: process CPU per delivered frame (goal: each reader <= 2 µs)",
          ["readers", "count", "CPU per frame", "per reader", "frames read"], rows,
          [f"median of {rounds} rounds of {frames:,} {WIDTH}x{HEIGHT} NV12 frames fed without a "
           "frame clock; nobody takes from the device's own slot",
           "per reader = (CPU with the readers - CPU with none) / readers; frames read = share "
           "of the frames delivered that the reader threads took (a reader keeps the newest)",
           f"buffers alive after: {left}"])
