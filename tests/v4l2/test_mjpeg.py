"""Motion-JPEG through v4l2loopback: a writer feeds JPEG pictures to
/dev/video1 and the backend hands them over decoded to RGB."""

import io
import os
import pathlib
import subprocess
import threading
import time

import numpy as np
import pytest

from conftest import wait_for_frame, wait_until

LOOPBACK = "/dev/video1"
WIDTH, HEIGHT = 640, 480


def jpeg_picture():
    from PIL import Image
    x = np.arange(WIDTH, dtype=np.uint8)[None, :, None]
    y = np.arange(HEIGHT, dtype=np.uint16)[:, None, None]
    rgb = np.concatenate([np.broadcast_to(x, (HEIGHT, WIDTH, 1)),
                          np.broadcast_to((y // 2).astype(np.uint8), (HEIGHT, WIDTH, 1)),
                          np.full((HEIGHT, WIDTH, 1), 200, np.uint8)], axis=2)
    out = io.BytesIO()
    Image.fromarray(np.ascontiguousarray(rgb)).save(out, format="JPEG", quality=90)
    data = out.getvalue()
    return data, np.asarray(Image.open(io.BytesIO(data)).convert("RGB"))


class Writer:
    """Writes one JPEG per write() to the loopback's output side until stopped."""

    def __init__(self, payload):
        self.payload = payload
        self.done = threading.Event()
        self.fd = os.open(LOOPBACK, os.O_RDWR)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.wait(0.03):
            os.write(self.fd, self.payload)

    def stop(self):
        self.done.set()
        self.thread.join()
        os.close(self.fd)


@pytest.fixture
def loopback():
    if not pathlib.Path(LOOPBACK).exists():
        pytest.skip("needs v4l2loopback at /dev/video1")
    subprocess.run(["v4l2-ctl", "-d", LOOPBACK, "-c", "keep_format=1",
                    f"--set-fmt-video-out=width={WIDTH},height={HEIGHT},pixelformat=MJPG"],
                   check=True, capture_output=True)
    writers = []
    yield lambda payload: writers.append(Writer(payload)) or writers[-1]
    for writer in writers:
        writer.stop()


def loopback_index(uvc_ext):
    names = {d.index: d.name for d in uvc_ext.list_devices()}
    matches = [i for i, name in names.items() if name == "Loopback Camera"]
    return matches[0] if matches else None


def test_mjpeg_frames_arrive_decoded_to_rgb(uvc_ext, loopback):
    data, expected = jpeg_picture()
    loopback(data)
    assert wait_until(lambda: loopback_index(uvc_ext) is not None)
    device = uvc_ext.open(loopback_index(uvc_ext))
    modes = [m for m in device.get_supported_formats() if m.format == uvc_ext.Format.MJPEG]
    assert (WIDTH, HEIGHT) in [(m.width, m.height) for m in modes]
    with pytest.raises(RuntimeError, match="NV12.*MJPEG|MJPEG.*NV12"):
        device.start(WIDTH, HEIGHT, modes[0].fps, uvc_ext.Format.MJPEG, uvc_ext.Format.NV12)
    device.start(WIDTH, HEIGHT, modes[0].fps, uvc_ext.Format.MJPEG, uvc_ext.Format.RGB)
    frame = wait_for_frame(device)
    device.stop()
    assert (frame.width, frame.height, frame.format) == (WIDTH, HEIGHT, uvc_ext.Format.RGB)
    rgb = frame.to_rgb()
    assert np.abs(rgb.astype(int) - expected.astype(int)).max() <= 2


def test_a_damaged_jpeg_is_dropped(uvc_ext, loopback):
    data, _ = jpeg_picture()
    writer = loopback(data[: len(data) // 2])  # cut off: never a whole picture
    assert wait_until(lambda: loopback_index(uvc_ext) is not None)
    device = uvc_ext.open(loopback_index(uvc_ext))
    fps = [m.fps for m in device.get_supported_formats() if m.format == uvc_ext.Format.MJPEG][0]
    device.start(WIDTH, HEIGHT, fps, uvc_ext.Format.MJPEG)
    # The loopback may first replay whole pictures an earlier writer left.
    deadline = time.monotonic() + 0.5
    while time.monotonic() < deadline:
        device.get_frame()
    assert not wait_until(lambda: device.get_frame() is not None, timeout=1.0)
    writer.payload = data
    wait_for_frame(device)
    device.stop()
