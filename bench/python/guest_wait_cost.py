"""CPU per frame of the ways a program can take every frame from vivid, in
the test guest, against `v4l2-ctl --stream-mmap` in the same boot:

    tools/guest/run .venv/bin/python bench/python/guest_wait_cost.py >boot1.txt
    UVC_GUEST_ICOUNT=1 tools/guest/run .venv/bin/python bench/python/guest_wait_cost.py >icount1.txt
    python3 bench/python/guest_wait_cost.py --table icount1.txt icount2.txt icount3.txt

Every path runs as a process of its own. Once vivid streams (its kernel
thread exists) and a warm-up has passed, the process's CPU clock (all its
threads) is read at the start and the end of one window, so start-up and
shutdown are outside it. Our consumers record when each frame reached Python;
the frames inside the window are counted, and latency is that moment minus
the buffer's timestamp (both CLOCK_MONOTONIC; vivid stamps the end of a
frame's nominal period, so only differences between paths mean anything).
Tools that take a frame count are given more than the window needs, and
their rate is checked over their whole run.

Under `UVC_GUEST_ICOUNT=1` the guest's clock advances by executed
instructions, so CPU times are instruction counts and do not follow the
host's load; in real time they do. Run each three times (three boots) and
read --table's medians and ranges.

Paths: v4l2-ctl; ours: `idle` (the capture thread alone, nobody takes),
`wait` (wait_frame, to_yuy2(), touch a byte, drop: the consumer compared
with the others), `wait-bare` (wait_frame and drop: what the library costs
apart from the consumer's own Python), `poll 1 ms` and `poll 5 ms`
(get_frame, sleeping between empty polls), `async` (`async for` over
device.frames() on the asyncio loop, with what `wait` does to each frame;
`async uvloop` the same on uvloop, when installed), `loop floor` and
`loop floor uvloop` (a bare loop woken by a timer descriptor at the frame
rate, a callback per wake-up and no task, beside the capture thread: what
any consumer woken on the loop for each frame pays),
`reader wait` (the `wait` consumer on a reader of the device), `wait (C++)` (the same waiting
consumer written in C++, bench/cpp/guest_wait_consumer.cpp, once
tools/run-bench has built it: the library without the interpreter);
`ioctl loop` and `ioctl loop bare` (what `wait` and `wait-bare` do with each
frame, around v4l2-ctl's loop of blocking DQBUF and QBUF written in Python
with fcntl.ioctl, bench/python/v4l2_ioctl_loop.py: the interpreter without
the library); and when
installed, GStreamer
`v4l2src ! fakesink`, FFmpeg `-c copy` to the null muxer, and OpenCV's V4L2
capture with `grab()` and `read()`.
"""

from __future__ import annotations

import argparse
import fcntl
import json
import math
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import time

NODE = "/dev/video0"
# The C++ consumer (bench/cpp/guest_wait_consumer.cpp), as tools/run-bench builds it;
# UVC_BENCH_CPP_CONSUMER names another build of it (an earlier commit's, to compare).
CPP_CONSUMER = os.environ.get("UVC_BENCH_CPP_CONSUMER") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bench", "bench", "cpp",
    "uvc_bench_guest_wait")
VIVID_THREAD = "vivid-000-vid-cap"  # exists only while vivid streams
MODES = [(640, 480, 25.0), (1280, 720, 12.5), (1920, 1080, 5.0)]
OURS = ["idle", "wait", "wait-bare", "poll 1 ms", "poll 5 ms", "async", "async uvloop",
        "reader wait", "loop floor", "loop floor uvloop"]
IOCTL_LOOPS = ["ioctl loop", "ioctl loop bare"]
OPENCV = ["opencv grab", "opencv read"]
TOOLS = ["v4l2-ctl", "gstreamer", "ffmpeg"]
PATHS = ["v4l2-ctl", *OURS, "wait (C++)", *IOCTL_LOOPS, "gstreamer", "ffmpeg", *OPENCV]


# ------------------------------------------------------------------ children

def stop_on_sigusr1() -> list[bool]:
    stop = [False]

    def handler(*_):
        stop[0] = True

    signal.signal(signal.SIGUSR1, handler)
    return stop


def consume_ours(kind: str, width: int, height: int, fps: float) -> dict:
    import numpy  # noqa: F401  (the first view would import it: seconds under emulation)

    import uvc_ext

    stop = stop_on_sigusr1()
    index = next(d.index for d in uvc_ext.list_devices() if d.unique_id.startswith("platform:vivid"))
    device = uvc_ext.open(index)
    device.start(width, height, int(fps + 0.5), uvc_ext.Format.YUY2)
    started = time.monotonic()
    times: list[float] = []
    stamps: list[int] = []
    now = time.monotonic
    if kind == "idle":
        while not stop[0]:
            signal.pause()
    elif kind in ("wait", "wait-bare"):
        wait, touch = device.wait_frame, kind == "wait"
        while not stop[0]:
            frame = wait(0.5)
            if frame is None:
                continue
            t = now()
            if touch:
                frame.to_yuy2()[0, 0, 0]
            times.append(t)
            stamps.append(frame.timestamp)
            del frame  # the buffer goes back before the next wait
    elif kind == "reader wait":
        wait = device.reader().wait_frame
        while not stop[0]:
            frame = wait(0.5)
            if frame is None:
                continue
            t = now()
            frame.to_yuy2()[0, 0, 0]
            times.append(t)
            stamps.append(frame.timestamp)
            del frame
    elif kind in ("async", "async uvloop", "loop floor", "loop floor uvloop"):
        import asyncio

        loop_factory = None
        if kind.endswith("uvloop"):
            import uvloop
            loop_factory = uvloop.new_event_loop

        async def consume() -> None:
            async for frame in device.frames():
                t = now()
                frame.to_yuy2()[0, 0, 0]
                times.append(t)
                stamps.append(frame.timestamp)
                del frame
                if stop[0]:
                    return

        async def floor() -> None:
            # What any consumer woken on the loop once per frame pays: a
            # descriptor the loop watches (a timer at the frame rate, so no
            # thread of ours writes it) and a callback per wake-up doing the
            # others' bookkeeping; no task, no future, no frame (the capture
            # thread runs as in idle).
            loop = asyncio.get_running_loop()
            timer = os.timerfd_create(time.CLOCK_MONOTONIC, flags=os.TFD_NONBLOCK)
            os.timerfd_settime(timer, initial=1 / fps, interval=1 / fps)
            done = loop.create_future()
            marks: list[int] = []  # the bookkeeping of the others, without a latency

            def readable() -> None:
                os.read(timer, 8)
                times.append(now())
                marks.append(0)
                if stop[0] and not done.done():
                    done.set_result(None)

            loop.add_reader(timer, readable)
            await done
            loop.remove_reader(timer)
            os.close(timer)

        asyncio.run(consume() if kind.startswith("async") else floor(), loop_factory=loop_factory)
    else:
        interval = 0.001 if kind == "poll 1 ms" else 0.005
        get, sleep = device.get_frame, time.sleep
        while not stop[0]:
            frame = get()
            if frame is None:
                sleep(interval)
                continue
            t = now()
            frame.to_yuy2()[0, 0, 0]
            times.append(t)
            stamps.append(frame.timestamp)
            del frame
    stats = device.stats()
    running = time.monotonic() - started
    device.stop()
    return {"times": times, "stamps": stamps, "stats": stats, "running_s": running}


def consume_opencv(kind: str, width: int, height: int, fps: float) -> dict:
    import cv2

    stop = stop_on_sigusr1()
    capture = cv2.VideoCapture(0, cv2.CAP_V4L2)
    capture.set(cv2.CAP_PROP_FOURCC, cv2.VideoWriter_fourcc(*"YUYV"))
    capture.set(cv2.CAP_PROP_FRAME_WIDTH, width)
    capture.set(cv2.CAP_PROP_FRAME_HEIGHT, height)
    capture.set(cv2.CAP_PROP_FPS, fps)
    if kind == "opencv grab":
        capture.set(cv2.CAP_PROP_CONVERT_RGB, 0)
    times: list[float] = []
    while not stop[0]:
        if kind == "opencv read":
            ok, image = capture.read()
        else:
            ok = capture.grab()
            ok, image = capture.retrieve() if ok else (False, None)
        if ok:
            image[0, 0]
            times.append(time.monotonic())
    capture.release()
    return {"times": times}


def consume_by_ioctl(kind: str, width: int, height: int, fps: float) -> dict:
    """What `wait` and `wait-bare` do with each frame, with v4l2-ctl's loop
    written in Python in place of the library."""
    import numpy

    from v4l2_ioctl_loop import INDEX, TIMESTAMP, VIDIOC_DQBUF, VIDIOC_QBUF, Stream

    stop = stop_on_sigusr1()
    stream = Stream(NODE, width, height, fps)
    times: list[float] = []
    stamps: list[int] = []
    now, ioctl, unpack_from = time.monotonic, fcntl.ioctl, struct.unpack_from
    fd, buffer, views, shape = stream.fd, stream.buffer, stream.views, (height, width, 2)
    touch, array, uint8 = kind == "ioctl loop", numpy.ndarray, numpy.uint8
    while not stop[0]:
        try:
            ioctl(fd, VIDIOC_DQBUF, buffer)
        except InterruptedError:
            continue
        t = now()
        index, = unpack_from("I", buffer, INDEX)
        if touch:
            array(shape, uint8, views[index])[0, 0, 0]
        seconds, micros = unpack_from("qq", buffer, TIMESTAMP)
        times.append(t)
        stamps.append(seconds * 1_000_000 + micros)
        ioctl(fd, VIDIOC_QBUF, buffer)
    stream.close()
    return {"times": times, "stamps": stamps}


def tool_command(path: str, width: int, height: int, fps: float, count: int) -> list[str]:
    if path == "v4l2-ctl":
        return ["v4l2-ctl", "-d", NODE,
                f"--set-fmt-video=width={width},height={height},pixelformat=YUYV",
                f"--set-parm={fps:g}", "--stream-mmap", f"--stream-count={count}"]
    if path == "gstreamer":
        rate = "25/2" if fps == 12.5 else f"{int(fps)}/1"
        return ["gst-launch-1.0", "-q", "v4l2src", f"device={NODE}", f"num-buffers={count}", "!",
                f"video/x-raw,format=YUY2,width={width},height={height},framerate={rate}",
                "!", "fakesink"]
    return ["ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-f", "v4l2",
            "-input_format", "yuyv422", "-video_size", f"{width}x{height}",
            "-framerate", f"{fps:g}", "-i", NODE, "-frames:v", str(count),
            "-c", "copy", "-f", "null", "-"]


def available(path: str) -> bool:
    if path.endswith("uvloop"):
        try:
            import uvloop  # noqa: F401
        except ImportError:
            return False
        return True
    if path in OURS or path in IOCTL_LOOPS:
        return True
    if path == "wait (C++)":
        return os.access(CPP_CONSUMER, os.X_OK)
    if path in OPENCV:
        try:
            import cv2  # noqa: F401
        except ImportError:
            return False
        return True
    return shutil.which(tool_command(path, 1, 1, 1, 1)[0]) is not None


def pieces() -> dict:
    """CPU per call of what the Python consumer does with each frame, on a
    frame held while capture runs (the loop's own cost subtracted)."""
    import numpy  # noqa: F401

    import uvc_ext

    index = next(d.index for d in uvc_ext.list_devices() if d.unique_id.startswith("platform:vivid"))
    device = uvc_ext.open(index)
    device.start(640, 480, 25, uvc_ext.Format.YUY2)
    frame = device.wait_frame(10)
    view = frame.to_yuy2()
    numbers: list[float] = []
    calls = {
        "frame.to_yuy2()": frame.to_yuy2,
        "view[0, 0, 0]": lambda: view[0, 0, 0],
        "frame.timestamp": lambda: frame.timestamp,
        "time.monotonic()": time.monotonic,
        "list.append": lambda: numbers.append(1.0),
        "device.get_frame() (none waiting)": device.get_frame,
    }

    def per_call(function, count=4000) -> float:
        begun = time.thread_time_ns()
        for _ in range(count):
            function()
        return (time.thread_time_ns() - begun) / count / 1000

    nothing = per_call(lambda: None)
    costs = {"a call of a Python function (subtracted)": nothing}
    for name, function in calls.items():
        numbers.clear()
        costs[name] = per_call(function) - nothing
    del frame, view
    device.stop()
    return costs


# ------------------------------------------------------------------- harness

def process_cpu(pid: int) -> float:
    """CPU seconds of every thread of process pid so far (its CPU clock)."""
    return time.clock_gettime(((~pid) << 3) | 2)


def find_thread(name: str) -> int | None:
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/comm") as comm:
                    if comm.read().strip() == name:
                        return int(entry)
            except OSError:
                pass
    return None


def wait_for_stream(present: bool, timeout: float, process=None) -> bool:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if (find_thread(VIVID_THREAD) is not None) == present:
            return True
        if process is not None and process.poll() is not None:
            return False
        time.sleep(0.02)
    return False


def measure(path: str, width: int, height: int, fps: float, args) -> dict:
    record = {"path": path, "mode": f"{width}x{height}@{fps:g}", "fps": fps}
    if not wait_for_stream(False, 30):
        return record | {"error": "an earlier stream did not end"}
    count = math.ceil(fps * (args.warmup + args.window + 3))
    if path in TOOLS:
        process = subprocess.Popen(tool_command(path, width, height, fps, count),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    elif path == "wait (C++)":
        process = subprocess.Popen([CPP_CONSUMER, str(width), str(height), str(int(fps + 0.5))],
                                   stdout=subprocess.PIPE, text=True)
    else:
        process = subprocess.Popen([sys.executable, __file__, "--child", path, str(width),
                                    str(height), str(fps)], stdout=subprocess.PIPE, text=True)
    if not wait_for_stream(True, 120, process):
        process.kill()
        process.wait()
        return record | {"error": "no stream"}
    streaming = time.monotonic()
    time.sleep(args.warmup)
    cpu0, t0 = process_cpu(process.pid), time.monotonic()
    time.sleep(args.window)
    cpu1, t1 = process_cpu(process.pid), time.monotonic()
    record |= {"cpu_s": cpu1 - cpu0, "window_s": t1 - t0}
    if path in TOOLS:
        process.wait()
        record["rate_fps"] = count / (time.monotonic() - streaming)
        record["frames"] = round(fps * (t1 - t0))  # checked by rate_fps
        if process.returncode != 0:
            record["error"] = f"exit status {process.returncode}"
        return record
    process.send_signal(signal.SIGUSR1)
    output, _ = process.communicate()
    result = json.loads(output.strip().splitlines()[-1])
    times = result["times"]
    record["frames"] = sum(t0 <= t < t1 for t in times)
    record["rate_fps"] = record["frames"] / (t1 - t0)
    if "stats" in result:
        record["stats"] = result["stats"]
    if result.get("stamps"):
        ages = sorted(1e3 * t - s / 1e3 for t, s in zip(times, result["stamps"]) if t0 <= t < t1)
        if ages:
            record["latency_ms"] = ages[len(ages) // 2]
    if path == "idle":  # nobody takes: the frames delivered into the slot
        record["frames"] = round(fps * (t1 - t0))
        record["rate_fps"] = result["stats"]["delivered"] / result["running_s"]
    return record


# ---------------------------------------------------------------------- table

def table(files: list[str]) -> None:
    """Medians over the runs given, with the range, per frame and as the ratio
    to v4l2-ctl of the same run."""
    per_frame: dict[tuple[str, str], list[float]] = {}
    ratio: dict[tuple[str, str], list[float]] = {}
    rates: dict[tuple[str, str], list[float]] = {}
    latency: dict[tuple[str, str], list[float]] = {}
    for name in files:
        records = [json.loads(line[7:]) for line in open(name) if line.startswith("RESULT ")]
        floor = {r["mode"]: r["cpu_s"] / r["frames"] for r in records
                 if r["path"] == "v4l2-ctl" and "error" not in r}
        for r in records:
            if "error" in r or not r.get("frames"):
                continue
            key = (r["mode"], r["path"])
            cost = r["cpu_s"] / r["frames"]
            per_frame.setdefault(key, []).append(cost * 1e6)
            rates.setdefault(key, []).append(r["rate_fps"])
            if "latency_ms" in r:
                latency.setdefault(key, []).append(r["latency_ms"])
            if r["mode"] in floor:
                ratio.setdefault(key, []).append(cost / floor[r["mode"]])

    def spread(values: list[float], digits: int) -> str:
        middle = statistics.median(values)
        if len(values) == 1:
            return f"{middle:.{digits}f}"
        return f"{middle:.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"

    modes = sorted({mode for mode, _ in per_frame}, key=lambda m: -float(m.split("@")[1]))
    print(f"{len(files)} run(s); median (range)")
    print("| path | " + " | ".join(f"{m}: × v4l2-ctl | µs/frame | fps" for m in modes) + " |")
    print("|---|" + "---|---|---|" * len(modes))
    for path in PATHS:
        cells = []
        for mode in modes:
            key = (mode, path)
            if key not in per_frame:
                cells += ["", "", ""]
                continue
            cells += [spread(ratio.get(key, [math.nan]), 2), spread(per_frame[key], 1),
                      spread(rates[key], 1)]
        if any(cells):
            print(f"| {path} | " + " | ".join(cells) + " |")
    print()
    print("Frame timestamp to Python, ms, median per run (vivid stamps ahead of time):")
    print("| path | " + " | ".join(modes) + " |")
    print("|---|" + "---|" * len(modes))
    for path in PATHS:
        if any((mode, path) in latency for mode in modes):
            print(f"| {path} | " + " | ".join(spread(latency[(m, path)], 2) if (m, path) in latency
                                              else "" for m in modes) + " |")


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        kind, width, height, fps = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
        consume = (consume_opencv if kind in OPENCV else
                   consume_by_ioctl if kind in IOCTL_LOOPS else consume_ours)
        print(json.dumps(consume(kind, width, height, fps)), flush=True)
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--window", type=float, default=8.0)
    parser.add_argument("--warmup", type=float, default=3.0)
    parser.add_argument("--paths", default=",".join(PATHS))
    parser.add_argument("--modes", default=",".join(f"{w}x{h}@{f:g}" for w, h, f in MODES))
    parser.add_argument("--table", nargs="+", metavar="RUN", help="summarise earlier runs' output")
    parser.add_argument("--pieces", action="store_true",
                        help="only the per-call costs of the Python consumer's steps")
    args = parser.parse_args()
    if args.table:
        table(args.table)
        return
    if args.pieces:
        for name, cost in pieces().items():
            print(f"{name:45} {cost:7.2f} µs")
        return
    # No text over the picture: every frame costs vivid the same.
    subprocess.run(["v4l2-ctl", "-d", NODE, "-c", "osd_text_mode=2"], check=True)
    for mode in args.modes.split(","):
        size, rate = mode.split("@")
        width, height = map(int, size.split("x"))
        for path in args.paths.split(","):
            if available(path):
                print("RESULT " + json.dumps(measure(path, width, height, float(rate), args)),
                      flush=True)


if __name__ == "__main__":
    main()
