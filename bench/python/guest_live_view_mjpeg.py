"""The live view's server CPU per frame served for a Motion-JPEG camera, in
the test guest: JPEGs written into v4l2loopback at 640x480, 30 fps (by a
process of its own), one page read as fast as it comes (by another).

    tools/guest/run [-e UVC_GUEST_ICOUNT=1] .venv/bin/python bench/python/guest_live_view_mjpeg.py

"before": frames decoded to RGB when taken and encoded again by Pillow, as
the live view did (for one page, the same whether each page encodes or all
share one JPEG); "now": frames captured undecoded and the
camera's JPEG forwarded. The server process's CPU time over one window after
warm-up, divided by the frames the page got; 3 windows each, alternating.
"""

from __future__ import annotations

import io
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np  # noqa: F401  (imported before any thread starts)

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "examples"))
sys.path.insert(0, str(REPO / "tests" / "v4l2"))
sys.path.insert(0, str(REPO / "bench" / "python"))

import uvc_ext  # noqa: E402
from live_view_cost import READER  # noqa: E402

NODE = "/dev/video1"
WIDTH, HEIGHT, FPS = 640, 480, 30
WARM_UP_S, WINDOW_S = 3.0, 8.0

WRITER = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
from loopback import LoopbackWriter
jpeg = open(sys.argv[2], "rb").read()
with LoopbackWriter("/dev/video1", 640, 480, 30, [jpeg]):
    time.sleep(float(sys.argv[3]))
"""


def camera_jpeg(path: Path) -> None:
    from jpeg_decode import _encoded, camera_picture
    path.write_bytes(_encoded(camera_picture(WIDTH, HEIGHT), "4:2:2"))


def pillow_from_rgb(newest) -> bytes:
    from PIL import Image

    from convert import frame_to_rgb
    out = io.BytesIO()
    Image.fromarray(frame_to_rgb(newest.frame)).save(out, format="JPEG", quality=85)
    return out.getvalue()


def window(kind: str) -> float:
    import live_view_server
    from camera_feed import CameraFeed

    class PillowLiveView(live_view_server.LiveViewServer):
        def frame_jpeg(self, newest):
            return pillow_from_rgb(newest)

    index = next(i.index for i in uvc_ext.list_devices() if i.name == "Loopback Camera")
    feed = CameraFeed(uvc_ext.list_devices()[index],
                      mjpeg_output=uvc_ext.Format.MJPEG if kind == "now" else None)
    feed.start()
    server_type = PillowLiveView if kind == "before" else live_view_server.LiveViewServer
    server = server_type(("127.0.0.1", 0), feed)
    thread = threading.Thread(target=server.serve_forever, args=(0.05,))
    thread.start()
    host, port = server.server_address[:2]
    reader = subprocess.Popen([sys.executable, "-c", READER, host, str(port), "page"])
    try:
        time.sleep(WARM_UP_S)
        sent_before = sum(v.sent for v in server.viewers.values())
        cpu_before = time.process_time()
        time.sleep(WINDOW_S)
        cpu = time.process_time() - cpu_before
        sent = sum(v.sent for v in server.viewers.values()) - sent_before
    finally:
        reader.kill()
        reader.wait()
        server.shutdown()
        thread.join()
        server.stop()
        server.server_close()
        feed.close()
    return cpu * 1e3 / max(sent, 1), sent / WINDOW_S


def main() -> int:
    jpeg = Path("/tmp/live_view_camera.jpg")
    camera_jpeg(jpeg)
    runs = 3
    writer = subprocess.Popen([sys.executable, "-c", WRITER, str(REPO / "tests" / "v4l2"),
                               str(jpeg), str(runs * 2 * (WARM_UP_S + WINDOW_S + 2) + 5)])
    deadline = time.monotonic() + 60  # the writer's start-up under emulation
    while not any(i.name == "Loopback Camera" for i in uvc_ext.list_devices()):
        if writer.poll() is not None or time.monotonic() > deadline:
            raise SystemExit("the loopback writer did not start")
        time.sleep(0.2)
    results = {"before": [], "now": []}
    try:
        for _ in range(runs):
            for kind in results:
                results[kind].append(window(kind))
    finally:
        writer.kill()
        writer.wait()
    print(f"live view, loopback Motion-JPEG camera {WIDTH}x{HEIGHT} at {FPS} fps, one page "
          f"({jpeg.stat().st_size} byte JPEG; the guest's CPU clock, which counts instructions "
          "when the guest runs with UVC_GUEST_ICOUNT)")
    for kind, rows in results.items():
        print(f"{kind:<7} ms CPU per frame served: "
              + ", ".join(f"{ms:.2f} ({fps:.1f} fps)" for ms, fps in rows))
    before = sorted(ms for ms, _ in results["before"])[1]
    now = sorted(ms for ms, _ in results["now"])[1]
    print(f"median now / before: {now / before:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
