"""Cost per frame of handing a frame to Python as arrays, against copying the
same planes with NumPy and converting them with OpenCV."""

import contextlib
import os
import time

import numpy as np
import uvc_sim

from common import FORMATS, add_camera, fmt_ns, median, open_camera, settle_buffers, table

try:
    import cv2
except ImportError:  # the table says so
    cv2 = None

SIZES = [(640, 480), (1920, 1080), (3840, 2160)]


def _per_call_ns(fn, number, repeat):
    """Best mean over `repeat` runs of `number` calls."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter_ns()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter_ns() - start) / number)
    return best


def _each_ns(fn, repeat):
    samples = []
    for _ in range(repeat):
        start = time.perf_counter_ns()
        fn()
        samples.append(time.perf_counter_ns() - start)
    return median(samples)


def _opencv(name, arrays):
    if cv2 is None:
        return None
    if name == "NV12":
        y, uv = arrays
        pairs = uv.reshape(uv.shape[0], uv.shape[1] // 2, 2)  # Cb,Cr pairs, no copy
        return lambda: cv2.cvtColorTwoPlane(y, pairs, cv2.COLOR_YUV2BGR_NV12)
    if name == "YUY2":
        return lambda: cv2.cvtColor(arrays, cv2.COLOR_YUV2BGR_YUY2)
    return lambda: cv2.cvtColor(arrays, cv2.COLOR_BGRA2BGR)


def _numpy_copy(arrays):
    if isinstance(arrays, tuple):
        return lambda: tuple(np.array(a, copy=True) for a in arrays)
    return lambda: np.array(arrays, copy=True)


# The frame is made on the delivery thread and taken on the consumer's: with
# two CPUs or more they are kept on different ones, so that every size pays
# the same hand-over between caches instead of whatever the scheduler picks.
_all_cpus = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
_delivery_cpu = {_all_cpus[-1]} if len(_all_cpus) > 1 else None
_consumer_cpu = {_all_cpus[0]} if len(_all_cpus) > 1 else None


@contextlib.contextmanager
def _cpus(cpus):
    """Runs the calling thread, and threads it starts meanwhile, on `cpus`."""
    if not cpus:
        yield
        return
    previous = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cpus)
    try:
        yield
    finally:
        os.sched_setaffinity(0, previous)


def _camera(width):
    return f"bench:frames:{width}"


def _get_and_view(feeder, devices, pools, capture_format, view, deliveries, delivery_cpu):
    """Median cost of get_frame() and the view on a frame just delivered, one
    delivery each, the sizes taking turns."""
    with _cpus(delivery_cpu):  # the delivery queues' threads start here
        for width, height in SIZES:
            devices[width].start(width, height, 30, capture_format)
    samples = {width: [] for width, _ in SIZES}
    releases = {width: [] for width, _ in SIZES}
    with _cpus(_consumer_cpu):
        for _ in range(deliveries):
            for width, _ in SIZES:
                device = devices[width]
                feeder.feed(_camera(width), 1, pool=pools[width], batch=1)
                start = time.perf_counter_ns()
                frame = device.get_frame()
                arrays = getattr(frame, view)()
                taken = time.perf_counter_ns()
                del frame, arrays  # the frame goes, and gives its pixel buffer back
                released = time.perf_counter_ns()
                samples[width].append(taken - start)
                releases[width].append(released - taken)
    for device in devices.values():
        device.stop()
    return ({width: median(values) for width, values in samples.items()},
            {width: median(values) for width, values in releases.items()})


def run(feeder, quick):
    deliveries = 300 if quick else 2000
    copies = 5 if quick else 25
    # One camera, and one device, per size, so that the sizes can take turns:
    # whatever else the machine does then weighs on every size alike.
    for width, height in SIZES:
        add_camera(_camera(width), [(width, height, code, 30) for code, _, _ in FORMATS.values()])
    uvc_sim.set_pump_enabled(False)  # only the feeder delivers
    devices = {width: open_camera(_camera(width)) for width, _ in SIZES}
    rows, get_view = [], {}
    for name, (code, capture_format, view) in FORMATS.items():
        pools = {width: feeder.pool(code, width, height) for width, height in SIZES}
        (cross, release), (same, _) = (
            _get_and_view(feeder, devices, pools, capture_format, view, deliveries, delivery_cpu)
            for delivery_cpu in (_delivery_cpu, _consumer_cpu))
        for width, height in SIZES:
            devices[width].start(width, height, 30, capture_format)
            got = get_view[(name, width)] = cross[width]
            feeder.feed(_camera(width), 1, pool=pools[width], batch=1)
            frame = devices[width].get_frame()
            method = getattr(frame, view)
            held = _per_call_ns(method, 2000, 5)
            arrays = method()
            copy = _each_ns(_numpy_copy(arrays), copies)
            convert = _opencv(name, arrays)
            cv = _each_ns(convert, copies) if convert else float("nan")
            del frame, method, arrays, convert
            devices[width].stop()
            pools[width].close()
            rows.append([name, f"{width}x{height}", fmt_ns(held), fmt_ns(got),
                         fmt_ns(same[width]), fmt_ns(release[width]), fmt_ns(copy),
                         fmt_ns(cv), f"{copy / got:,.0f}x",
                         f"{cv / got:,.0f}x" if cv == cv else "n/a"])
    del devices
    leaked = settle_buffers()
    notes = []
    for name in FORMATS:
        flat = get_view[(name, 3840)] / get_view[(name, 640)]
        notes.append(f"{name}: get_frame+view at 3840x2160 / 640x480 = {flat:.2f} (goal <= 1.5)")
    if cv2 is None:
        notes.append("OpenCV not installed: no cvtColor column")
    else:
        notes.append(f"OpenCV {cv2.__version__}, {cv2.getNumThreads()} threads; NV12 via "
                     "cvtColorTwoPlane(COLOR_YUV2BGR_NV12), YUY2 via COLOR_YUV2BGR_YUY2, "
                     "RGBA (BGRA bytes) via COLOR_BGRA2BGR")
    if _delivery_cpu:
        notes.append(f"get_frame+view: consumer on CPU {min(_consumer_cpu)}, delivery thread on "
                     f"CPU {min(_delivery_cpu)}; 'same CPU': both on CPU {min(_consumer_cpu)}")
    notes.append("release: dropping the frame and its arrays afterwards, which unlocks and "
                 "releases the pixel buffer")
    notes.append(f"medians; get_frame+view over {deliveries} deliveries each; copy and "
                 f"cvtColor over {copies} runs; view on a held frame: best mean of 5x2000 calls")
    notes.append(f"pixel buffers alive afterwards: {leaked}")
    table("1. Frame to arrays: cost per frame (goal: flat across sizes, >= 300x cheaper "
          "than a copy at 4K)",
          ["format", "size", "view (held frame)", "get_frame+view", "same CPU", "release",
           "NumPy copy",
           "cv2 to BGR", "copy / get+view", "cv2 / get+view"], rows, notes)
