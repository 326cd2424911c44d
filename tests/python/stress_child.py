"""The thread stress: several devices on several cameras, each worked by
threads that wait, poll, view, read counts, change controls and start and
stop at once, beside threads that post connection notifications and that
open, drop and collect devices held in cycles through their own callbacks.
At the end it checks that nothing is left behind and prints what it did as
JSON on its last line.

Readers of the devices are made, read, closed and dropped meanwhile, and
async consumers on an event loop of their own iterate over readers and the
devices' slots.

Usage: stress_child.py SECONDS"""

import asyncio
import collections
import gc
import json
import random
import sys
import threading
import time

import numpy  # noqa: F401  (imported before the threads start, as the first view would)
import uvc_ext
import uvc_sim

SECONDS = float(sys.argv[1])
CAMERAS = ["sim:builtin:0", "usb-1", "usb-2"]
MODES = [(640, 480, 30, uvc_ext.Format.NV12), (640, 480, 30, uvc_ext.Format.YUY2),
         (640, 480, 30, uvc_ext.Format.RGBA), (1280, 720, 30, uvc_ext.Format.NV12)]
VIEWS = {uvc_ext.Format.NV12: "to_nv12", uvc_ext.Format.YUY2: "to_yuy2",
         uvc_ext.Format.RGBA: "to_rgba"}

calls = collections.Counter()
calls_lock = threading.Lock()
faults = []
sys.unraisablehook = faults.append
threading.excepthook = faults.append
done = threading.Event()


def count(kind):
    with calls_lock:
        calls[kind] += 1


def look_at(frame):
    planes = getattr(frame, VIEWS[frame.format])()
    # Touch the first and the last byte of every plane.
    for plane in planes if isinstance(planes, tuple) else (planes,):
        int(plane.flat[0]) + int(plane.flat[-1])
    frame.native_buffer()
    (frame.width, frame.height, frame.timestamp, frame.sequence, frame.color_range,
     frame.color_matrix)
    count("views")


def waiter(device):
    while not done.is_set():
        frame = device.wait_frame(0.05)
        count("wait_frame")
        if frame is not None:
            look_at(frame)
        else:
            time.sleep(0.001)  # a stopped or unplugged device answers at once


def poller(device):
    while not done.is_set():
        frame = device.get_frame()
        count("get_frame")
        if frame is not None:
            look_at(frame)
        device.is_running
        time.sleep(0.001)


def inspector(device, seed):
    rng = random.Random(seed)
    while not done.is_set():
        device.stats()
        device.controls()
        device.set_control("brightness", rng.randint(0, 255))
        device.get_control("brightness")
        device.info.unique_id
        device.get_supported_formats()
        count("stats, controls and formats")
        time.sleep(0.001)


def starter(device, seed):
    rng = random.Random(seed)
    while not done.is_set():
        device.start(*rng.choice(MODES))
        time.sleep(rng.uniform(0.03, 0.15))
        if rng.random() < 0.3:
            device.__exit__(None, None, None)
        else:
            device.stop()
        count("start and stop")


def reader_worker(device, seed):
    rng = random.Random(seed)
    while not done.is_set():
        reader = device.reader(depth=rng.randint(1, 3))
        for _ in range(rng.randint(1, 20)):
            frame = reader.wait_frame(0.02) if rng.random() < 0.5 else reader.get_frame()
            if frame is not None:
                look_at(frame)
            reader.stats()
            count("reader frames")
        try:
            for frame in reader.frames(timeout=0.02):
                look_at(frame)
                break
        except TimeoutError:
            pass
        if rng.random() < 0.5:
            reader.close()
        del reader, frame
        count("readers made")


async def consume_async(source, timeout):
    try:
        async for frame in source.frames(timeout=timeout):
            look_at(frame)
            count("async frames")
            if done.is_set():
                return
    except TimeoutError:
        pass
    await asyncio.sleep(0.001)  # a stopped device ends an iteration at once


def async_consumers(devices, seed):
    rng = random.Random(seed)

    async def forever(source):
        while not done.is_set():
            await consume_async(source, rng.uniform(0.01, 0.1))

    async def canceller(tasks_of):
        while not done.is_set():
            task = asyncio.create_task(consume_async(rng.choice(tasks_of), None))
            await asyncio.sleep(rng.uniform(0, 0.02))
            task.cancel()
            await asyncio.gather(task, return_exceptions=True)
            count("async waits cancelled")

    async def main():
        sources = [source for device in devices for source in (device, device.reader(2))]
        await asyncio.gather(*(forever(source) for source in sources), canceller(sources))

    asyncio.run(main())


def notifier(seed):
    rng = random.Random(seed)
    while not done.is_set():
        uvc_sim.post_notification(rng.choice(CAMERAS), rng.choice(["connected", "disconnected"]))
        count("notifications posted")


def on_connection(box):
    box["device"].is_running
    count("callbacks")


def open_in_a_cycle(index):
    box = {}
    box["device"] = uvc_ext.open(index, lambda: on_connection(box), lambda: on_connection(box))
    box["device"].start(640, 480, 30, uvc_ext.Format.NV12)
    box["device"].wait_frame(0.05)


def churner(index):
    # Devices that only their own callbacks keep alive, torn down by the
    # collector while notifications for their camera keep coming.
    while not done.is_set():
        open_in_a_cycle(index)
        gc.collect()
        count("devices opened and collected")
        # A free-threaded collection stops every thread: leave them time to run.
        time.sleep(0.05)


for unique_id in CAMERAS[1:]:
    uvc_sim.add_camera("USB", unique_id, formats=[
        (640, 480, "420v", [(1, 30)]), (640, 480, "2vuy", [(1, 30)]),
        (640, 480, "BGRA", [(1, 30)]), (1280, 720, "420v", [(1, 30)])])
devices = [uvc_ext.open(i, lambda: count("callbacks"), lambda: count("callbacks"))
           for i in range(len(CAMERAS) - 1)]
# The first device captures throughout; the second starts and stops.
devices[0].start(*MODES[0])
threads = [threading.Thread(target=starter, args=(devices[1], 1))]
for n, device in enumerate(devices):
    threads += [threading.Thread(target=waiter, args=(device,)),
                threading.Thread(target=waiter, args=(device,)),
                threading.Thread(target=poller, args=(device,)),
                threading.Thread(target=inspector, args=(device, n)),
                threading.Thread(target=reader_worker, args=(device, 10 + n))]
threads += [threading.Thread(target=notifier, args=(7,)),
            threading.Thread(target=async_consumers, args=(devices, 8)),
            threading.Thread(target=churner, args=(len(CAMERAS) - 1,))]

started = time.monotonic()
for thread in threads:
    thread.start()
time.sleep(SECONDS)
done.set()
for thread in threads:
    thread.join()
elapsed = time.monotonic() - started

for device in devices:
    device.stop()
del devices, device
gc.collect()
deadline = time.monotonic() + 5
while uvc_sim.live_pixel_buffers() and time.monotonic() < deadline:
    time.sleep(0.01)
assert not faults, [(f.exc_type, f.exc_value) for f in faults]
assert uvc_sim.live_sessions() == 0, "capture sessions left running"
assert uvc_sim.live_pixel_buffers() == 0, "pixel buffers left alive"
assert uvc_sim.pixel_buffer_faults() == 0, "unbalanced pixel buffer lock or retain"
print(json.dumps({"threads": len(threads) + 1, "devices": len(CAMERAS), "seconds": round(elapsed, 1),
                  "gil": getattr(sys, "_is_gil_enabled", lambda: True)(), "calls": calls}))
