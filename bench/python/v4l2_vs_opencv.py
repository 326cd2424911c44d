"""uvc_ext against OpenCV's V4L2 backend on the same camera and modes.

Per frame handed to Python: CPU time of the calling thread for one frame
(ours: wait_frame() + the plane view; OpenCV: read(), which converts to BGR,
and grab() + retrieve() with the conversion turned off). Per captured second:
CPU time of the whole process (getrusage), capture threads included; both
block until a frame comes (ours in wait_frame, OpenCV in the driver).

Run inside the test guest (tools/guest/run), against vivid's /dev/video0."""

from __future__ import annotations

import argparse
import resource
import statistics
import time

import cv2

import uvc_ext

MODES = [(640, 480, "YUY2"), (1920, 1080, "YUY2"), (1920, 1080, "NV12")]
FOURCC = {"YUY2": "YUYV", "NV12": "NV12"}


def process_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def summary(name: str, costs: list[int], frames: int, cpu: float, wall: float) -> dict:
    return {"name": name, "frames": frames, "fps": frames / wall,
            "per_frame_us": statistics.median(costs) / 1000 if costs else float("nan"),
            "cpu_per_s_ms": 1000 * cpu / wall}


def run_ours(index: int, width: int, height: int, fmt: str, seconds: float) -> dict:
    view = {"YUY2": uvc_ext.Frame.to_yuy2, "NV12": uvc_ext.Frame.to_nv12}[fmt]
    with uvc_ext.open(index) as device:
        rate = max(m.fps for m in device.get_supported_formats()
                   if (m.width, m.height, m.format.name) == (width, height, fmt))
        device.start(width, height, rate, uvc_ext.Format[fmt])
        costs: list[int] = []
        cpu0, t0 = process_cpu(), time.monotonic()
        while time.monotonic() - t0 < seconds:
            start = time.thread_time_ns()  # CPU only: waiting costs none
            frame = device.wait_frame(1.0)
            if frame is None:
                continue
            view(frame)
            costs.append(time.thread_time_ns() - start)
        wall, cpu = time.monotonic() - t0, process_cpu() - cpu0
        device.stop()
    return summary("uvc_ext wait_frame + view", costs, len(costs), cpu, wall)


def open_cv(index: int, width: int, height: int, fmt: str, convert: bool) -> cv2.VideoCapture:
    cap = cv2.VideoCapture(index, cv2.CAP_V4L2)
    cap.set(cv2.CAP_PROP_FOURCC, cv2.VideoWriter_fourcc(*FOURCC[fmt]))
    cap.set(cv2.CAP_PROP_FRAME_WIDTH, width)
    cap.set(cv2.CAP_PROP_FRAME_HEIGHT, height)
    if not convert:
        cap.set(cv2.CAP_PROP_CONVERT_RGB, 0)
    if not cap.isOpened():
        raise RuntimeError("OpenCV could not open the camera")
    return cap


def run_opencv(index: int, width: int, height: int, fmt: str, seconds: float,
               convert: bool) -> dict:
    cap = open_cv(index, width, height, fmt, convert)
    try:
        cap.read()  # the first read starts streaming
        costs: list[int] = []
        cpu0, t0 = process_cpu(), time.monotonic()
        while time.monotonic() - t0 < seconds:
            start = time.thread_time_ns()
            if convert:
                ok, _ = cap.read()
            else:
                ok = cap.grab() and cap.retrieve()[0]
            if ok:
                costs.append(time.thread_time_ns() - start)
        wall, cpu = time.monotonic() - t0, process_cpu() - cpu0
    finally:
        cap.release()
    name = "OpenCV read() (to BGR)" if convert else "OpenCV grab() + retrieve(), no conversion"
    return summary(name, costs, len(costs), cpu, wall)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--index", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=4.0)
    args = parser.parse_args()
    print(f"OpenCV {cv2.__version__}; {args.seconds:.0f} s per row; CPU time of the calling "
          "thread per frame (median) and of the process per captured second")
    print(f"{'mode':<18} {'path':<44} {'frames':>6} {'fps':>6} {'µs/frame':>9} "
          f"{'CPU ms/s':>9} {'ratio':>7}")
    for width, height, fmt in MODES:
        rows = [run_ours(args.index, width, height, fmt, args.seconds),
                run_opencv(args.index, width, height, fmt, args.seconds, convert=True),
                run_opencv(args.index, width, height, fmt, args.seconds, convert=False)]
        ours = rows[0]["per_frame_us"]
        mode = f"{width}x{height} {fmt}"
        for row in rows:
            print(f"{mode:<18} {row['name']:<44} {row['frames']:>6} "
                  f"{row['fps']:>6.1f} {row['per_frame_us']:>9.1f} {row['cpu_per_s_ms']:>9.1f} "
                  f"{row['per_frame_us'] / ours:>6.1f}x")


if __name__ == "__main__":
    main()
