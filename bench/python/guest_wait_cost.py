"""CPU per captured second and frame latency of a Python consumer that takes
every frame from vivid, waiting with Device.wait_frame or polling get_frame
every 1 ms and 5 ms, against `v4l2-ctl --stream-mmap` on the same mode, all in
one run. Each consumer is a process of its own, measured by its CPU clock
over a fixed window after a warm-up. Run it in the test guest:

    tools/guest/run .venv/bin/python bench/python/guest_wait_cost.py [--seconds 8]

Latency is CLOCK_MONOTONIC when the frame reaches Python minus the driver's
timestamp of the buffer. Read the CPU figures as ratios to v4l2-ctl's: under
emulation absolute times follow the host's load.
"""

import argparse
import json
import os
import subprocess
import sys
import time

NODE = "/dev/video0"
MODES = [(640, 480), (1920, 1080)]
CONSUMERS = ["wait_frame", "poll 1 ms", "poll 5 ms"]


def percentile(values, q):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def consume(kind, width, height, fps, warmup, seconds):
    """The child: capture, take every frame the chosen way, report JSON."""
    import uvc_ext

    index = next(d.index for d in uvc_ext.list_devices() if d.unique_id.startswith("platform:vivid"))
    device = uvc_ext.open(index)
    device.start(width, height, fps, uvc_ext.Format.YUY2)
    period = {"poll 1 ms": 0.001, "poll 5 ms": 0.005}.get(kind)

    def take():
        if period is None:
            return device.wait_frame(1.0)
        frame = device.get_frame()
        if frame is None:
            time.sleep(period)
        return frame

    end_warmup = time.monotonic() + warmup
    while time.monotonic() < end_warmup:
        take()
    cpu0, wall0 = time.process_time(), time.monotonic()
    frames, ages = 0, []
    while time.monotonic() - wall0 < seconds:
        frame = take()
        if frame is not None:
            ages.append(time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000 - frame.timestamp)
            frames += 1
            del frame
    cpu, wall = time.process_time() - cpu0, time.monotonic() - wall0
    stats = device.stats()
    device.stop()
    print(json.dumps({"frames": frames, "cpu": cpu, "wall": wall,
                      "p50": percentile(ages, 0.5), "p99": percentile(ages, 0.99),
                      "dropped": stats["dropped"], "replaced": stats["replaced"]}))


def run_child(kind, width, height, fps, warmup, seconds):
    run = subprocess.run([sys.executable, __file__, "--child", kind, "--width", str(width),
                          "--height", str(height), "--fps", str(fps), "--warmup", str(warmup),
                          "--seconds", str(seconds)],
                         capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        raise SystemExit(f"{kind} failed: {run.stderr}")
    return json.loads(run.stdout.strip().splitlines()[-1])


def run_v4l2_ctl(width, height, fps, warmup, seconds):
    """v4l2-ctl streaming with no output: CPU over the whole run (start-up
    included, which makes its figure slightly high)."""
    count = int(round(fps * (warmup + seconds)))
    begun = time.monotonic()
    process = subprocess.Popen(
        ["v4l2-ctl", "-d", NODE, f"--set-fmt-video=width={width},height={height},pixelformat=YUYV",
         f"--set-parm={fps}", "--stream-mmap", f"--stream-count={count}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - begun
    if status != 0:
        raise SystemExit(f"v4l2-ctl failed with status {status}")
    return {"frames": count, "cpu": usage.ru_utime + usage.ru_stime, "wall": wall,
            "p50": float("nan"), "p99": float("nan"), "dropped": 0, "replaced": 0}


def mode_rate(width, height):
    import uvc_ext

    index = next(d.index for d in uvc_ext.list_devices() if d.unique_id.startswith("platform:vivid"))
    rates = [m.fps for m in uvc_ext.open(index).get_supported_formats()
             if (m.width, m.height, m.format.name) == (width, height, "YUY2")]
    return min(rates, key=lambda fps: abs(fps - 25))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--child")
    parser.add_argument("--width", type=int)
    parser.add_argument("--height", type=int)
    parser.add_argument("--fps", type=int)
    parser.add_argument("--warmup", type=float, default=3.0)
    parser.add_argument("--seconds", type=float, default=8.0)
    args = parser.parse_args()
    if args.child:
        consume(args.child, args.width, args.height, args.fps, args.warmup, args.seconds)
        return
    print(f"vivid YUYV, {args.warmup:g} s warm-up, {args.seconds:g} s measured; "
          "CPU ms per captured second (ratio to v4l2-ctl); latency driver timestamp -> Python")
    print(f"{'mode':>12} {'consumer':>12} {'fps':>6} {'CPU ms/s':>9} {'ratio':>6} "
          f"{'p50 ms':>7} {'p99 ms':>7} {'dropped':>7} {'replaced':>8}")
    for width, height in MODES:
        fps = mode_rate(width, height)
        results = {"v4l2-ctl": run_v4l2_ctl(width, height, fps, args.warmup, args.seconds)}
        for kind in CONSUMERS:
            results[kind] = run_child(kind, width, height, fps, args.warmup, args.seconds)
        floor = results["v4l2-ctl"]["cpu"] / results["v4l2-ctl"]["wall"]
        for kind, r in results.items():
            per_second = r["cpu"] / r["wall"]
            print(f"{f'{width}x{height}@{fps}':>12} {kind:>12} {r['frames'] / r['wall']:6.1f} "
                  f"{per_second * 1000:9.1f} {per_second / floor:6.2f} "
                  f"{r['p50'] / 1000:7.2f} {r['p99'] / 1000:7.2f} {r['dropped']:7} {r['replaced']:8}")


if __name__ == "__main__":
    main()
