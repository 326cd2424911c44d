"""What keeping frames costs on Linux: CPU per captured second of a consumer
that keeps the last 8 frames it took (the stream's buffers grow to hold them;
past their bound each would be copied) against one that keeps none (every frame the driver's own
memory), and the CPU of one take either way against a plain copy of the same
bytes. Each consumer is a process of its own, measured by its CPU clock over
a fixed window after a warm-up. Run it in the test guest:

    tools/guest/run .venv/bin/python bench/python/guest_keep_cost.py [--seconds 8]
"""

import argparse
import collections
import json
import statistics
import subprocess
import sys
import time

CONSUMERS = {"keep none": 0, "keep last 8": 8}


def resident_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4


def consume(kept, width, height, fps, warmup, seconds):
    """The child: capture, take every frame with wait_frame, keep the last
    `kept`, report JSON."""
    import numpy as np

    import uvc_ext

    index = next(d.index for d in uvc_ext.list_devices() if d.unique_id.startswith("platform:vivid"))
    device = uvc_ext.open(index)
    device.start(width, height, fps, uvc_ext.Format.YUY2)
    last = collections.deque(maxlen=kept or None)
    take_cpu = []

    def take():
        begun = time.thread_time_ns()
        frame = device.wait_frame(1.0)
        if frame is None:
            return None
        pixels = frame.to_yuy2()
        take_cpu.append(time.thread_time_ns() - begun)
        if kept:
            last.append(frame)
        return pixels

    end_warmup = time.monotonic() + warmup
    while time.monotonic() < end_warmup:
        take()
    take_cpu.clear()
    copied0, rss0 = device.stats()["copied"], resident_kib()
    cpu0, wall0 = time.process_time(), time.monotonic()
    frames = 0
    while time.monotonic() - wall0 < seconds:
        if take() is not None:
            frames += 1
    cpu, wall = time.process_time() - cpu0, time.monotonic() - wall0
    copied, rss = device.stats()["copied"] - copied0, resident_kib() - rss0
    buffers = device.stats()["buffers"]
    pixels = np.array(device.wait_frame(5).to_yuy2())
    device.stop()
    # The same bytes copied by NumPy into memory it reuses, as a pool does.
    into = np.empty_like(pixels)
    copy_cpu = []
    for _ in range(200):
        begun = time.thread_time_ns()
        np.copyto(into, pixels)
        copy_cpu.append(time.thread_time_ns() - begun)
    print(json.dumps({"frames": frames, "cpu": cpu, "wall": wall, "copied": copied,
                      "rss_growth_kib": rss, "buffers": buffers, "take_us": statistics.median(take_cpu) / 1000,
                      "memcpy_us": statistics.median(copy_cpu) / 1000,
                      "bytes": pixels.nbytes}))


def run_child(kept, width, height, fps, warmup, seconds):
    run = subprocess.run([sys.executable, __file__, "--child", str(kept), "--width", str(width),
                          "--height", str(height), "--fps", str(fps), "--warmup", str(warmup),
                          "--seconds", str(seconds)],
                         capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        raise SystemExit(f"keeping {kept} failed: {run.stderr}")
    return json.loads(run.stdout.strip().splitlines()[-1])


def mode_rate(width, height):
    import uvc_ext

    index = next(d.index for d in uvc_ext.list_devices() if d.unique_id.startswith("platform:vivid"))
    rates = [m.fps for m in uvc_ext.open(index).get_supported_formats()
             if (m.width, m.height, m.format.name) == (width, height, "YUY2")]
    return min(rates, key=lambda fps: abs(fps - 25))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--child", type=int)
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=720)
    parser.add_argument("--fps", type=int)
    parser.add_argument("--warmup", type=float, default=3.0)
    parser.add_argument("--seconds", type=float, default=8.0)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if args.child is not None:
        consume(args.child, args.width, args.height, args.fps, args.warmup, args.seconds)
        return
    fps = mode_rate(args.width, args.height)
    print(f"vivid YUYV {args.width}x{args.height}@{fps}, {args.warmup:g} s warm-up, "
          f"{args.seconds:g} s measured, consumers alternating, {args.rounds} rounds")
    print(f"{'round':>5} {'consumer':>12} {'fps':>6} {'CPU ms/s':>9} {'ratio':>6} {'copied':>7} "
          f"{'RSS +KiB':>8} {'buffers':>7} {'take µs':>8} {'memcpy µs':>9}")
    for round_ in range(args.rounds):
        results = {name: run_child(kept, args.width, args.height, fps, args.warmup, args.seconds)
                   for name, kept in CONSUMERS.items()}
        floor = results["keep none"]["cpu"] / results["keep none"]["wall"]
        for name, r in results.items():
            per_second = r["cpu"] / r["wall"]
            print(f"{round_ + 1:>5} {name:>12} {r['frames'] / r['wall']:6.1f} "
                  f"{per_second * 1000:9.1f} {per_second / floor:6.2f} {r['copied']:7} "
                  f"{r['rss_growth_kib']:8} {r['buffers']:7} {r['take_us']:8.0f} {r['memcpy_us']:9.0f}")


if __name__ == "__main__":
    main()
