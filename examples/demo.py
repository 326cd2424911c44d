"""Capture demo: list the cameras and their modes, capture for a few seconds,
report frames received, frame rate and frame age, and save the last frame as
a PNG snapshot (or, capturing Motion-JPEG undecoded, as the camera's own
JPEG)."""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

from PIL import Image

import uvc_ext

sys.path.insert(0, str(Path(__file__).resolve().parent))
from convert import frame_to_rgb  # noqa: E402  (lives beside this script)

FORMATS = ["NV12", "YUY2", "RGBA", "RGB", "MJPEG"]

# A frame older than this, or from the future, means the presentation times
# are not on the clock we compare them with.
PLAUSIBLE_AGE_S = 10.0


def parse_size(text: str) -> tuple[int, int]:
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected WIDTHxHEIGHT, got {text!r}") from None
    return width, height


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--index", type=int, default=0, help="camera position (default 0)")
    parser.add_argument("--format", default="NV12", choices=FORMATS,
                        help="capture format (default NV12)")
    parser.add_argument("--undecoded", action="store_true",
                        help="MJPEG: take the camera's JPEGs as they came (output format "
                             "MJPEG) and save the last one itself as the snapshot")
    parser.add_argument("--size", type=parse_size, metavar="WxH",
                        help="frame size (default: the camera's first mode in the format)")
    parser.add_argument("--fps", type=int, help="frame rate (default: that mode's rate)")
    parser.add_argument("--seconds", type=float, default=3.0,
                        help="how long to capture (default 3)")
    parser.add_argument("--snapshot", type=Path, default=Path("snapshot.png"),
                        help="where to save the last frame as PNG (default snapshot.png)")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                        help="progress bar on stderr (default: when stderr is a terminal)")
    return parser.parse_args(argv)


def list_cameras() -> list[tuple[uvc_ext.DeviceInfo, list[uvc_ext.FormatInfo]]]:
    cameras = []
    for info in uvc_ext.list_devices():
        with uvc_ext.open(info) as device:
            cameras.append((info, device.get_supported_formats()))
    return cameras


def choose_mode(modes: list[uvc_ext.FormatInfo], args: argparse.Namespace) -> tuple[int, int, int]:
    wanted = uvc_ext.Format[args.format]
    candidates = [m for m in modes if m.format is wanted]
    if args.size:
        candidates = [m for m in candidates if (m.width, m.height) == args.size]
    if args.fps:
        candidates = [m for m in candidates if m.fps == args.fps] or candidates
    if candidates:
        # The first listed size, at its fastest listed rate.
        first = candidates[0]
        mode = max((m for m in candidates if (m.width, m.height) == (first.width, first.height)),
                   key=lambda m: m.fps)
        return mode.width, mode.height, args.fps or mode.fps
    if args.size and args.fps:  # not listed: let the camera decide
        return args.size[0], args.size[1], args.fps
    raise SystemExit(f"the camera lists no {args.format} mode"
                     + (" of size {}x{}".format(*args.size) if args.size else "")
                     + "; pass both --size and --fps to ask anyway")


class Progress:
    """A one-line text progress bar on stderr."""

    WIDTH = 30

    def __init__(self, total_s: float, enabled: bool) -> None:
        self.total_s = total_s
        self.enabled = enabled
        self.shown_at = float("-inf")

    def update(self, elapsed_s: float, frames: int, force: bool = False) -> None:
        now = time.monotonic()
        if not self.enabled or (not force and now - self.shown_at < 0.1):
            return
        self.shown_at = now
        done = min(elapsed_s / self.total_s, 1.0) if self.total_s > 0 else 1.0
        filled = round(done * self.WIDTH)
        bar = "#" * filled + "-" * (self.WIDTH - filled)
        sys.stderr.write(f"\rcapturing [{bar}] {min(elapsed_s, self.total_s):4.1f}/"
                         f"{self.total_s:.1f} s, {frames} frames")
        sys.stderr.flush()

    def finish(self, elapsed_s: float, frames: int) -> None:
        if self.enabled:
            self.update(elapsed_s, frames, force=True)
            sys.stderr.write("\n")
            sys.stderr.flush()


def frame_age_s(frame: uvc_ext.Frame) -> float:
    # On the simulated platform presentation times are CLOCK_MONOTONIC
    # microseconds, the clock of time.monotonic() on Linux. On macOS they
    # come from the capture session's clock, the host clock (the one that
    # mach_absolute_time counts), which time.monotonic need not share; an
    # implausible age is reported as unknown rather than trusted.
    return time.monotonic() - frame.timestamp / 1e6


def describe_ages(ages: list[float]) -> str:
    if not ages or not all(0.0 <= age < PLAUSIBLE_AGE_S for age in ages):
        return "unknown (presentation times are not on this clock)"
    return (f"median {statistics.median(ages) * 1e3:.1f} ms, "
            f"max {max(ages) * 1e3:.1f} ms")


def use_simulated_camera(argv: list[str] | None) -> None:
    """Runs the demo again against the simulated camera. The backend is chosen
    when uvc_ext is imported, hence a new process."""
    print("no camera found; using the simulated camera instead "
          "(UVC_EXT_BACKEND=simulated), so that there is a picture to show", flush=True)
    arguments = sys.argv[1:] if argv is None else argv
    environment = dict(os.environ, UVC_EXT_BACKEND="simulated")
    os.execve(sys.executable, [sys.executable, str(Path(__file__).resolve()), *arguments],
              environment)


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    progress_enabled = sys.stderr.isatty() if args.progress is None else args.progress

    cameras = list_cameras()
    if not cameras and not os.environ.get("UVC_EXT_BACKEND"):
        use_simulated_camera(argv)
    if not cameras:
        print("no camera found")
        return 1
    print("cameras:")
    for info, modes in cameras:
        print(f"  [{info.index}] {info.name} ({info.unique_id})")
        for mode in modes:
            print(f"      {mode!r}")
    if not 0 <= args.index < len(cameras):
        print(f"no camera at position {args.index}", file=sys.stderr)
        return 1

    info, modes = cameras[args.index]
    width, height, fps = choose_mode(modes, args)
    capture_format = uvc_ext.Format[args.format]
    output_format = uvc_ext.Format.MJPEG if args.undecoded else None
    print(f"capturing from {info.name}: {width}x{height} @ {fps} fps, {args.format}, "
          f"for {args.seconds:g} s")

    received = 0
    timestamps: list[int] = []
    ages: list[float] = []
    last: uvc_ext.Frame | None = None
    progress = Progress(args.seconds, progress_enabled)
    with uvc_ext.open(info) as device:
        try:
            device.start(width, height, fps, capture_format, output_format)
        except RuntimeError as error:
            print(f"cannot start capture: {error}", file=sys.stderr)
            return 1
        started = time.monotonic()
        elapsed = 0.0
        while elapsed < args.seconds:
            # Waits for the next frame, at most until the run ends.
            frame = device.wait_frame(max(0.0, min(0.25, args.seconds - elapsed)))
            elapsed = time.monotonic() - started
            if frame is None:
                progress.update(elapsed, received)
                time.sleep(0.01)  # while the camera is unplugged the wait ends at once
                continue
            ages.append(frame_age_s(frame))
            received += 1
            timestamps.append(frame.timestamp)
            # Only the newest frame is kept, for the snapshot: every frame
            # still referenced holds one of the platform's pixel buffers.
            last = frame
            progress.update(elapsed, received)
        progress.finish(elapsed, received)
        counts = device.stats()
    # Leaving the with block stopped the capture.

    print(f"frames received: {received} in {elapsed:.2f} s "
          f"({received / elapsed if elapsed > 0 else 0.0:.1f} fps)")
    if len(timestamps) >= 2 and timestamps[-1] > timestamps[0]:
        span_s = (timestamps[-1] - timestamps[0]) / 1e6
        print(f"frame rate from presentation times: {(len(timestamps) - 1) / span_s:.1f} fps")
    else:
        print("frame rate from presentation times: unknown (fewer than two frames)")
    print(f"frame age at retrieval: {describe_ages(ages)}")
    print(f"frames lost: {counts['dropped']} before delivery, "
          f"{counts['replaced']} replaced untaken, {counts['damaged']} damaged")

    if last is None:
        print("no frame arrived; no snapshot", file=sys.stderr)
        return 1
    shot = (last.width, last.height, last.format.name)
    if last.format == uvc_ext.Format.MJPEG:
        snapshot = args.snapshot.with_suffix(".jpg")
        snapshot.write_bytes(last.to_mjpeg().tobytes())  # the camera's JPEG, byte for byte
        print(f"snapshot: {snapshot} ({shot[0]}x{shot[1]}, the camera's JPEG)")
        return 0
    rgb = frame_to_rgb(last)
    del last  # the RGB copy no longer needs the frame's buffer
    Image.fromarray(rgb).save(args.snapshot, format="PNG")
    print(f"snapshot: {args.snapshot} ({shot[0]}x{shot[1]}, from {shot[2]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
