"""One frame of the simulated camera to a JPEG, as the live view makes it
(examples/jpeg_encoding.py), against the ways it could: CPU time per frame,
median of 5 runs, at quality 85.

    .venv/bin/python bench/python/jpeg_encode.py
"""

from __future__ import annotations

import io
import os
import statistics
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "examples"))
os.environ.setdefault("UVC_EXT_BACKEND", "simulated")

import simplejpeg  # noqa: E402
from PIL import Image  # noqa: E402

import uvc_ext  # noqa: E402
from convert import frame_to_rgb  # noqa: E402
from jpeg_encoding import _yuv_planes, frame_jpeg  # noqa: E402

QUALITY = 85


def cpu_ms(fn, repeat=5, number=30):
    fn()
    runs = []
    for _ in range(repeat):
        start = time.thread_time()
        for _ in range(number):
            fn()
        runs.append((time.thread_time() - start) * 1e3 / number)
    return statistics.median(runs)


def pillow(rgb):
    out = io.BytesIO()
    Image.fromarray(rgb).save(out, format="JPEG", quality=QUALITY)
    return out.getvalue()


def main():
    device = uvc_ext.open(0)
    print(f"simplejpeg {simplejpeg.__version__}, Pillow {Image.__version__}")
    print(f"{'frame':<18} {'what':<44} {'ms CPU':>7}")
    for width, height, fps, fmt in [(640, 480, 30, uvc_ext.Format.NV12),
                                    (1280, 720, 30, uvc_ext.Format.NV12),
                                    (640, 480, 30, uvc_ext.Format.YUY2)]:
        device.start(width, height, fps, fmt)
        frame = device.wait_frame(5)
        device.stop()
        name = f"{width}x{height} {fmt.name}"
        rgb = frame_to_rgb(frame)
        cases = [
            ("live view: simplejpeg from YUV planes", lambda: frame_jpeg(frame, QUALITY)),
            ("  of which the planes (range stretch)", lambda: _yuv_planes(frame)),
            ("RGB conversion + simplejpeg", lambda: simplejpeg.encode_jpeg(
                frame_to_rgb(frame), quality=QUALITY, colorspace="RGB")),
            ("RGB conversion + Pillow (before)", lambda: pillow(frame_to_rgb(frame))),
            ("  of which RGB conversion (convert.py)", lambda: frame_to_rgb(frame)),
            ("  of which Pillow from RGB", lambda: pillow(rgb)),
        ]
        for label, fn in cases:
            print(f"{name:<18} {label:<44} {cpu_ms(fn):>7.2f}")
    del device


if __name__ == "__main__":
    main()
