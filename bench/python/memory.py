"""Resident set size while frames are captured and dropped: it must not grow
with the number of frames. Runs in a fresh interpreter of its own so that
nothing else the benchmarks allocated shows in its figures."""

import gc
import json
import subprocess
import sys
import threading
from pathlib import Path

import uvc_ext
import uvc_sim

from common import add_camera, open_camera, rss_bytes, settle_buffers, table

CAMERA = "bench:memory"
WIDTH, HEIGHT = 160, 120
WARM_UP = 10_000


def _measure(feeder, checkpoints, consume):
    """RSS after warm-up and after each checkpoint (cumulative frames)."""
    device = open_camera(CAMERA)
    device.start(WIDTH, HEIGHT, 30, uvc_ext.Format.NV12)
    running = True
    taken = 0

    def consumer():
        nonlocal taken
        while running:
            frame = device.get_frame()
            if frame is not None:
                y, uv = frame.to_nv12()
                _ = int(y[0, 0]) + int(uv[0, 0])  # touch the planes
                taken += 1

    thread = threading.Thread(target=consumer) if consume else None
    if thread:
        thread.start()
    points = []
    fed = 0
    for target in [WARM_UP] + checkpoints:
        fed += feeder.feed(CAMERA, target - fed, width=WIDTH, height=HEIGHT)
        gc.collect()
        points.append({"frames": fed, "rss": rss_bytes(), "live": uvc_sim.live_pixel_buffers(),
                       "taken": taken})
    running = False
    if thread:
        thread.join()
    device.stop()
    del device
    return points, settle_buffers()


def child(feeder, quick):
    checkpoints = [10_000, 100_000] if quick else [100_000, 1_000_000]
    checkpoints = [WARM_UP + n for n in checkpoints]
    add_camera(CAMERA, [(WIDTH, HEIGHT, "420f", 30)])
    uvc_sim.set_pump_enabled(False)
    faults = uvc_sim.pixel_buffer_faults()
    result = {}
    for phase, consume in (("dropped in the slot", False),
                           ("taken by a Python thread as arrays", True)):
        points, left = _measure(feeder, checkpoints, consume)
        result[phase] = {"points": points, "left": left}
    result["faults"] = uvc_sim.pixel_buffer_faults() - faults
    json.dump(result, sys.stdout)


def run(feeder, quick):
    args = [sys.executable, str(Path(__file__).with_name("run_bench.py")), "--memory-child",
            "--feeder", str(feeder.path)]
    if quick:
        args.append("--quick")
    out = subprocess.run(args, check=True, capture_output=True, text=True)
    result = json.loads(out.stdout)
    rows = []
    for phase, data in result.items():
        if phase == "faults":
            continue
        base = data["points"][0]["rss"]
        previous = None
        for p in data["points"]:
            frames = p["frames"] - WARM_UP
            per_frame = ""
            if previous is not None:
                per_frame = f"{(p['rss'] - previous['rss']) / (p['frames'] - previous['frames']):+.2f}"
            rows.append([phase, "warm-up" if frames == 0 else f"{frames:,}",
                         f"{p['rss'] / 2**20:.1f} MiB", f"{(p['rss'] - base) / 2**10:+,.0f} KiB",
                         per_frame, p["live"], f"{p['taken']:,}"])
            previous = p
        rows.append([phase, "after stop", "", "", "", data["left"], ""])
    table("5. Memory: resident set size while frames are captured and dropped",
          ["frames", "after frames", "RSS", "vs warm-up", "bytes/frame since previous",
           "buffers alive", "taken by Python"],
          rows,
          [f"fresh interpreter; {WIDTH}x{HEIGHT} NV12 frames, a new pixel buffer each, fed "
           f"without a frame clock after {WARM_UP:,} warm-up frames; RSS from /proc/self/statm "
           "after gc.collect()",
           f"unbalanced pixel buffer operations: {result['faults']}"])
