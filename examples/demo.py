"""Capture demo: list the cameras and their modes, capture for a few seconds
and report what arrived."""

import argparse
import sys
import time

import uvc_ext


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--index", type=int, default=0, help="camera position")
    parser.add_argument("--format", default="NV12", choices=["NV12", "YUY2", "RGBA", "RGB"])
    parser.add_argument("--size", default="640x480", help="WIDTHxHEIGHT")
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--seconds", type=float, default=3.0)
    args = parser.parse_args()

    cameras = uvc_ext.list_devices()
    if not cameras:
        print("no camera found")
        return 1
    for info in cameras:
        print(f"[{info.index}] {info.name} ({info.unique_id})")

    width, height = (int(v) for v in args.size.split("x"))
    with uvc_ext.open(args.index) as device:
        print("modes:", ", ".join(repr(mode) for mode in device.get_supported_formats()))
        device.start(width, height, args.fps, uvc_ext.Format[args.format])
        received, last = 0, None
        deadline = time.monotonic() + args.seconds
        while time.monotonic() < deadline:
            frame = device.get_frame()
            if frame is None:
                time.sleep(0.002)
                continue
            received += 1
            last = frame
        print(f"captured {received} frames in {args.seconds:.1f} s "
              f"({received / args.seconds:.1f} fps) as {args.format}")
        if last is not None:
            print(f"last frame: {last.width}x{last.height} {last.format} at {last.timestamp} us")
    return 0 if received else 1


if __name__ == "__main__":
    sys.exit(main())
