"""What a grey view costs against an NV12 one on Linux: CPU per call of
`to_gray()` on a held GRAY8 (and GRAY16) frame from vivid against
`to_nv12()` on a held NV12 frame of the same size, whose two arrays are the
Y plane and the UV plane, and `to_yuy2()`, another view of one array. Capture is stopped before timing (held frames stay
readable), so only the view calls run; the calls of both are interleaved in
rounds and the median round is reported. Run it in the test guest:

    tools/guest/run .venv/bin/python bench/python/guest_view_cost.py [--size 1920x1080]
"""

import argparse
import statistics
import time

import numpy  # noqa: F401  (its first import is slow under emulation: not in the window)

import uvc_ext


def held_frame(index, width, height, fmt):
    device = uvc_ext.open(index)
    fps = max(m.fps for m in device.get_supported_formats()
              if (m.width, m.height, m.format) == (width, height, fmt))
    device.start(width, height, fps, fmt)
    frame = device.wait_frame(10.0)
    device.stop()
    assert frame is not None, f"no {fmt.name} frame"
    return frame


def per_call_ns(view, calls):
    begun = time.thread_time_ns()
    for _ in range(calls):
        view()
    return (time.thread_time_ns() - begun) / calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    width, height = (int(n) for n in args.size.split("x"))
    index = next(d.index for d in uvc_ext.list_devices()
                 if d.unique_id.startswith("platform:vivid-000"))
    frames = {name: held_frame(index, width, height, uvc_ext.Format[name])
              for name in ("NV12", "YUY2", "GRAY8", "GRAY16")}
    views = {"to_nv12() (Y and UV)": frames["NV12"].to_nv12,
             "to_yuy2()": frames["YUY2"].to_yuy2,
             "to_gray() GRAY8": frames["GRAY8"].to_gray,
             "to_gray() GRAY16": frames["GRAY16"].to_gray}
    for view in views.values():  # warm-up
        per_call_ns(view, args.calls)
    rounds = {name: [] for name in views}
    for _ in range(args.rounds):
        for name, view in views.items():
            rounds[name].append(per_call_ns(view, args.calls))
    medians = {name: statistics.median(times) for name, times in rounds.items()}
    y_plane = medians["to_nv12() (Y and UV)"] / 2
    print(f"{width}x{height}, {args.rounds} rounds of {args.calls} calls, median ns per call")
    print("| view | ns per call | / to_nv12() per plane |")
    print("|---|---|---|")
    for name, ns in medians.items():
        print(f"| {name} | {ns:.0f} | {ns / y_plane:.2f}× |")


if __name__ == "__main__":
    main()
