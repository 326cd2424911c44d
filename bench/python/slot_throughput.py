"""Frames per second moved from the delivery queue to Python consumer threads
through the single-frame slot, with the feeder delivering faster than the
consumers take."""

import ctypes
import threading
import time

import uvc_ext
import uvc_sim

from common import add_camera, open_camera, settle_buffers, table

CAMERA = "bench:slot"
WIDTH, HEIGHT = 160, 120


def _round(device, feeder, consumers, seconds):
    stop = ctypes.c_int(0)
    start = threading.Barrier(consumers + 2)
    fed = []
    taken = [[] for _ in range(consumers)]
    empty = [0] * consumers

    def feed():
        start.wait()
        fed.append(feeder.feed(CAMERA, 0, width=WIDTH, height=HEIGHT, stop=stop))

    def consume(i):
        stamps = taken[i]
        start.wait()
        deadline = time.monotonic() + seconds
        polls = loops = 0
        while True:
            frame = device.get_frame()
            if frame is None:
                polls += 1
            else:
                stamps.append(frame.timestamp)
            loops += 1
            if loops % 64 == 0 and time.monotonic() >= deadline:
                break
        empty[i] = polls

    threads = [threading.Thread(target=feed)]
    threads += [threading.Thread(target=consume, args=(i,)) for i in range(consumers)]
    for t in threads:
        t.start()
    start.wait()
    began = time.monotonic()
    for t in threads[1:]:
        t.join()
    elapsed = time.monotonic() - began
    stop.value = 1
    threads[0].join()

    device.stop()  # drops the waiting frame
    left = settle_buffers()
    all_stamps = [s for stamps in taken for s in stamps]
    ordered = all(all(a < b for a, b in zip(s, s[1:])) for s in taken)
    return {
        "delivered": fed[0],
        "taken": len(all_stamps),
        "unique": len(set(all_stamps)),
        "ordered": ordered,
        "empty": sum(empty),
        "elapsed": elapsed,
        "left": left,
    }


def run(feeder, quick):
    seconds = 1.0 if quick else 4.0
    add_camera(CAMERA, [(WIDTH, HEIGHT, "420f", 30)])
    uvc_sim.set_pump_enabled(False)
    device = open_camera(CAMERA)
    faults = uvc_sim.pixel_buffer_faults()
    rows = []
    for consumers in (1, 2, 4):
        device.start(WIDTH, HEIGHT, 30, uvc_ext.Format.NV12)
        r = _round(device, feeder, consumers, seconds)
        rows.append([consumers, f"{r['taken'] / r['elapsed']:,.0f}",
                     f"{r['delivered'] / r['elapsed']:,.0f}", f"{r['taken']:,}",
                     f"{r['unique']:,}", "yes" if r["ordered"] else "NO",
                     f"{r['delivered'] - r['taken']:,}", f"{r['empty']:,}", r["left"]])
    del device
    faults = uvc_sim.pixel_buffer_faults() - faults
    table("3. Frame slot throughput: delivery queue to Python consumer threads",
          ["consumers", "taken/s", "delivered/s", "taken", "unique stamps", "in order",
           "dropped", "empty polls", "buffers alive after"], rows,
          [f"{seconds:.0f} s per row; {WIDTH}x{HEIGHT} NV12 frames, fresh pixel buffer each, "
           "fed without a frame clock; consumers only call get_frame() and read timestamp",
           "unique stamps == taken: no frame was handed out twice; in order: each thread "
           "saw increasing timestamps",
           "dropped = delivered - taken, replaced in the slot or cleared by stop(); buffers "
           "alive after stop() and collection = 0 means none of them leaked",
           f"unbalanced pixel buffer operations during the runs: {faults}",
           f"interpreter: GIL {'enabled' if _gil_enabled() else 'disabled'}"])


def _gil_enabled():
    import sys
    check = getattr(sys, "_is_gil_enabled", None)
    return True if check is None else check()
