"""The live view's server CPU with 1, 4 and 16 viewers of the simulated
camera at 640x480 NV12, 30 fps, and its peak RSS with many viewers.

    .venv/bin/python bench/python/live_view_cost.py [--seconds 5] [--windows 3]
        [--viewers 1,4,16] [--memory-viewers 60]

Each viewer is a connection read as fast as it comes by a reader process of
its own (so the readers' CPU is not the server's). After a warm-up the
server process's CPU time over one window is divided by the window (cores)
and by the frames captured, and the frames each viewer got are counted.
Each viewer count gets --windows windows, taken in turns (1, 4, 16, 60, 1,
...) so that the machine's load weighs on all alike; the row with the
median CPU per frame is shown, with the range over the windows.
The live view is measured as it is: each frame encoded once for every
viewer (from its YUV planes with simplejpeg where it is installed) and
every viewer's stream written from one thread.
"""

from __future__ import annotations

import argparse
import os
import resource
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "examples"))

READER = r"""
import socket, sys
host, port, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
conns = []
for i in range(1):
    c = socket.create_connection((host, port))
    c.sendall(f"GET /stream?viewer={name} HTTP/1.0\r\nHost: {host}:{port}\r\n\r\n".encode())
    conns.append(c)
import selectors
sel = selectors.DefaultSelector()
for c in conns:
    sel.register(c, selectors.EVENT_READ)
while True:
    for key, _ in sel.select():
        if not key.fileobj.recv(1 << 20):
            sys.exit(0)
"""


def rss_mb() -> float:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def run(viewers: int, seconds: float) -> dict:
    import uvc_ext
    import live_view_server
    from camera_feed import CameraFeed

    feed = CameraFeed(uvc_ext.list_devices()[0])
    mode = next(i for i, m in enumerate(feed.modes)
                if (m.width, m.height, m.fps, m.format.name) == (640, 480, 30, "NV12"))
    feed.start(mode)
    server = live_view_server.LiveViewServer(("127.0.0.1", 0), feed)
    thread = threading.Thread(target=server.serve_forever, args=(0.05,))
    thread.start()
    host, port = server.server_address[:2]
    readers = [subprocess.Popen([sys.executable, "-c", READER, host, str(port), f"viewer{i}"])
               for i in range(viewers)]
    peak = [rss_mb()]
    stop = threading.Event()

    def sample():
        while not stop.wait(0.05):
            peak[0] = max(peak[0], rss_mb())

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        time.sleep(2.0)  # warm-up: every viewer connected and streaming
        sent_before = sum(v.sent for v in server.viewers.values())
        received_before = feed.stats()["frames_received"]
        cpu_before, wall_before = time.process_time(), time.monotonic()
        time.sleep(seconds)
        cpu = time.process_time() - cpu_before
        wall = time.monotonic() - wall_before
        sent = sum(v.sent for v in server.viewers.values()) - sent_before
        received = feed.stats()["frames_received"] - received_before
    finally:
        stop.set()
        sampler.join()
        for reader in readers:
            reader.kill()
            reader.wait()
        server.shutdown()
        thread.join()
        server.stop()
        server.server_close()
        feed.close()
    time.sleep(0.5)
    return {"viewers": viewers, "cores": cpu / wall,
            "ms_per_frame": cpu * 1e3 / max(received, 1),
            "ms_per_frame_served": cpu * 1e3 / max(sent, 1),
            "fps_per_viewer": sent / wall / viewers, "peak_rss_mb": peak[0],
            "rss_after_mb": rss_mb()}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--windows", type=int, default=3)
    parser.add_argument("--viewers", default="1,4,16")
    parser.add_argument("--memory-viewers", type=int, default=60)
    args = parser.parse_args()
    os.environ.setdefault("UVC_EXT_BACKEND", "simulated")
    try:
        import simplejpeg  # noqa: F401
        planes = "simplejpeg from YUV planes"
    except ImportError:
        planes = "Pillow from RGB (no simplejpeg)"
    print(f"live view server, simulated camera 640x480 NV12 at 30 fps; shared encoder: {planes}")
    print(f"{'viewers':>7} {'cores':>6} {'ms CPU/frame (range)':>22} {'x 1 viewer':>10} "
          f"{'ms CPU/served':>13} {'fps/viewer':>10} {'peak RSS MB':>11} {'RSS after':>9}")
    counts = [int(v) for v in args.viewers.split(",")]
    if args.memory_viewers:
        counts.append(args.memory_viewers)
    windows: dict[int, list[dict]] = {n: [] for n in counts}
    for _ in range(args.windows):
        for n in counts:
            windows[n].append(run(n, args.seconds))
    rows = {n: sorted(w, key=lambda r: r["ms_per_frame"]) for n, w in windows.items()}
    medians = {n: w[len(w) // 2] for n, w in rows.items()}
    one = medians[1]["ms_per_frame"] if 1 in medians else None
    for n, r in medians.items():
        spread = f"{r['ms_per_frame']:.2f} ({rows[n][0]['ms_per_frame']:.2f}-" \
                 f"{rows[n][-1]['ms_per_frame']:.2f})"
        ratio = f"{r['ms_per_frame'] / one:.2f}" if one else "-"
        print(f"{n:>7} {r['cores']:>6.2f} {spread:>22} {ratio:>10} "
              f"{r['ms_per_frame_served']:>13.2f} {r['fps_per_viewer']:>10.1f} "
              f"{max(w['peak_rss_mb'] for w in rows[n]):>11.0f} {r['rss_after_mb']:>9.0f}")
    print(f"(ru_maxrss of the whole run: {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
