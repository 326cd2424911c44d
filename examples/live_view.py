"""Live view: serves a web page that shows a camera live, with its name, the
capture mode (switchable from the page), the measured frame rate, the age of
the frames shown and the frames dropped for the page. See live_view_server.py
for how frames reach the page.
"""

from __future__ import annotations

import argparse
import ipaddress
import os
import signal
import sys
from pathlib import Path
from types import FrameType

import uvc_ext

sys.path.insert(0, str(Path(__file__).resolve().parent))
from camera_feed import CameraFeed, describe_mode  # noqa: E402
from live_view_server import LiveViewServer  # noqa: E402
from request_origin import allowed_host_name  # noqa: E402

BACKEND_VARIABLE = "UVC_EXT_BACKEND"


def is_loopback(host: str) -> bool:
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--camera", type=int, default=0,
                        help="camera position in uvc_ext.list_devices() (default 0)")
    parser.add_argument("--mode", type=int,
                        help="index of the capture mode to start in (default: the "
                             "first one the camera accepts)")
    parser.add_argument("--port", type=int, default=0,
                        help="TCP port (default: a free one, printed at start)")
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1, this machine "
                             "only; 0.0.0.0 lets other machines connect)")
    parser.add_argument("--allow-host", metavar="NAME", action="append", default=[],
                        type=host_name_argument,
                        help="a name other than its address by which browsers reach this "
                             "server, e.g. camera.local (repeatable); requests naming any "
                             "other host are refused")
    return parser.parse_args(argv)


def host_name_argument(text: str) -> str:
    try:
        return allowed_host_name(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def restart_with_simulated_camera() -> None:
    """Without a camera on Linux, runs this program again on the simulated
    one. The variable is set from then on, so this happens at most once."""
    print("no camera found: using the simulated camera "
          f"(restarting with {BACKEND_VARIABLE}=simulated)", flush=True)
    os.execve(sys.executable, sys.orig_argv, {**os.environ, BACKEND_VARIABLE: "simulated"})


def raise_keyboard_interrupt(signum: int, frame: FrameType | None) -> None:
    raise KeyboardInterrupt


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    cameras = uvc_ext.list_devices()
    if not cameras and sys.platform.startswith("linux") and not os.environ.get(BACKEND_VARIABLE):
        restart_with_simulated_camera()
    if not cameras:
        print("no camera found", file=sys.stderr)
        return 1
    if not 0 <= args.camera < len(cameras):
        print(f"no camera at position {args.camera}: there are {len(cameras)}", file=sys.stderr)
        return 1

    # The page shows JPEGs: a Motion-JPEG camera's are forwarded undecoded.
    feed = CameraFeed(cameras[args.camera], mjpeg_output=uvc_ext.Format.MJPEG)
    try:
        try:
            mode_index = feed.start(args.mode)
        except (RuntimeError, IndexError) as error:
            print(f"cannot capture from {feed.info.name}: {error}", file=sys.stderr)
            return 1
        try:
            server = LiveViewServer((args.host, args.port), feed, args.allow_host)
        except OSError as error:
            print(f"cannot listen on {args.host} port {args.port}: {error}", file=sys.stderr)
            return 1
        print(f"camera: {feed.info.name} ({feed.info.unique_id}), "
              f"{describe_mode(feed.modes[mode_index])}")
        if is_loopback(args.host):
            print(f"listening on {args.host} only: this machine can connect, others cannot "
                  "(--host 0.0.0.0 to allow them)")
        else:
            print(f"listening on {args.host}: other machines can connect")
        print(f"live view: {server.url}  (Ctrl-C stops)", flush=True)
        signal.signal(signal.SIGTERM, raise_keyboard_interrupt)
        try:
            server.serve_forever(poll_interval=0.2)
        except KeyboardInterrupt:
            pass
        finally:
            server.stop()
            server.server_close()
    finally:
        feed.close()
    print("stopped: camera off, server closed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
