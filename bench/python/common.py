"""Shared pieces of the Python benchmarks: the frame feeder, bench cameras,
statistics and table printing."""

import ctypes
import gc
import os
import statistics
import time
from pathlib import Path

import uvc_ext
import uvc_sim

REPO = Path(__file__).resolve().parents[2]
DEFAULT_FEEDER = REPO / "build" / "bench" / "bench" / "cpp" / "libuvc_bench_feeder.so"

FORMATS = {  # name: (pixel format code, capture Format, view method)
    "NV12": ("420f", uvc_ext.Format.NV12, "to_nv12"),
    "YUY2": ("yuvs", uvc_ext.Format.YUY2, "to_yuy2"),
    "RGBA": ("BGRA", uvc_ext.Format.RGBA, "to_rgba"),
}


class Feeder:
    """Delivers frames to a running simulated session as fast as its delivery
    queue takes them (bench/cpp/feeder.cpp), on the calling thread with the
    interpreter released."""

    def __init__(self, path=None):
        path = Path(path or os.environ.get("UVC_BENCH_FEEDER", DEFAULT_FEEDER))
        if not path.exists():
            raise SystemExit(f"frame feeder not built: {path} (tools/run-bench builds it)")
        # uvc_ext is imported already, so the feeder's dependency on the core
        # library resolves to the copy the extension uses: one simulated world.
        self.path = path
        lib = ctypes.CDLL(str(path))
        lib.uvcb_pool_create.restype = ctypes.c_void_p
        lib.uvcb_pool_create.argtypes = [ctypes.c_uint32] * 4
        lib.uvcb_pool_destroy.restype = None
        lib.uvcb_pool_destroy.argtypes = [ctypes.c_void_p]
        lib.uvcb_feed.restype = ctypes.c_int64
        lib.uvcb_feed.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_uint32,
                                  ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint64,
                                  ctypes.c_uint32, ctypes.POINTER(ctypes.c_int)]
        self._lib = lib

    def pool(self, code, width, height, count=4):
        return Pool(self._lib, uvc_sim.fourcc(code), width, height, count)

    def feed(self, unique_id, frames, *, pool=None, code="420f", width=160, height=120,
             batch=32, stop=None):
        """Delivers `frames` frames (0: until `stop`, a ctypes.c_int, is set);
        returns how many were delivered."""
        before = uvc_sim.camera_state(unique_id)["frames_delivered"]
        sent = self._lib.uvcb_feed(unique_id.encode(), pool.handle if pool else None,
                                   uvc_sim.fourcc(code), width, height, frames, batch,
                                   ctypes.byref(stop) if stop is not None else None)
        if sent < 0:
            raise RuntimeError(f"no running session of {unique_id} to feed")
        delivered = uvc_sim.camera_state(unique_id)["frames_delivered"] - before
        if delivered != sent:  # a feeder bound to another copy of the core library
            raise RuntimeError(f"fed {sent} frames but the camera delivered {delivered}")
        return sent


class Pool:
    def __init__(self, lib, pixel_format, width, height, count):
        self._lib = lib
        self.handle = lib.uvcb_pool_create(pixel_format, width, height, count)

    def close(self):
        if self.handle:
            self._lib.uvcb_pool_destroy(self.handle)
            self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def open_camera(unique_id):
    for device in uvc_ext.list_devices():
        if device.unique_id == unique_id:
            return uvc_ext.open(device)
    raise LookupError(unique_id)


def add_camera(unique_id, modes, name="Bench Camera"):
    """A camera offering each (width, height, code, max fps) mode."""
    uvc_sim.add_camera(name, unique_id, False,
                       [(w, h, code, [(1, fps)]) for w, h, code, fps in modes])


def settle_buffers(timeout=5.0):
    """Live pixel buffers once the collector has run and in-flight releases
    have finished."""
    gc.collect()
    deadline = time.monotonic() + timeout
    while uvc_sim.live_pixel_buffers() and time.monotonic() < deadline:
        time.sleep(0.01)
    return uvc_sim.live_pixel_buffers()


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, round(fraction * (len(ordered) - 1))))
    return ordered[index]


def median(values):
    return statistics.median(values) if values else float("nan")


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def fmt_ns(ns):
    if ns != ns:
        return "n/a"
    if ns < 1_000:
        return f"{ns:.0f} ns"
    if ns < 1_000_000:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns / 1e6:.2f} ms"


def fmt_us(us):
    return fmt_ns(us * 1e3)


def table(title, header, rows, notes=()):
    cells = [list(map(str, header))] + [[str(c) for c in row] for row in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    line = "  ".join("-" * w for w in widths)
    print(f"\n## {title}\n")
    for i, row in enumerate(cells):
        print("  ".join(c.rjust(w) if j else c.ljust(w) for j, (c, w) in enumerate(zip(row, widths))))
        if i == 0:
            print(line)
    for note in notes:
        print(f"  {note}")
    print(flush=True)
