"""Writes images into a v4l2loopback node, the way a camera's driver fills
its buffers: one whole JPEG (or raw image) per write(), at a steady rate."""

from __future__ import annotations

import fcntl
import os
import struct
import threading
import time

import pytest

import uvc_ext
from conftest import wait_until

V4L2_BUF_TYPE_VIDEO_OUTPUT = 2
V4L2_FIELD_NONE = 1


def _iowr(nr: int, size: int) -> int:
    return (3 << 30) | (size << 16) | (ord("V") << 8) | nr


VIDIOC_S_FMT = _iowr(5, 208)        # struct v4l2_format
VIDIOC_S_PARM = _iowr(22, 204)      # struct v4l2_streamparm
VIDIOC_STREAMON = (1 << 30) | (4 << 16) | (ord("V") << 8) | 18


# Bytes per pixel of the raw formats a writer may give; 0 for compressed ones.
BYTES_PER_PIXEL = {b"MJPG": 0, b"YUYV": 2, b"GREY": 1, b"YVYU": 2}


class LoopbackWriter:
    """Feeds `frames` (a list of images in the pixel format `fourcc`, cycled)
    into `node` at `fps` from a thread of its own until stopped."""

    def __init__(self, node: str, width: int, height: int, fps: int, frames: list[bytes],
                 fourcc: bytes = b"MJPG"):
        self.node, self.width, self.height, self.fps = node, width, height, fps
        self.frames = frames
        self.fourcc = fourcc
        self.written = 0
        self._stop = threading.Event()
        self._thread: threading.Thread | None = None
        self._fd = -1

    def __enter__(self) -> "LoopbackWriter":
        self._fd = os.open(self.node, os.O_RDWR)
        try:
            stride = self.width * BYTES_PER_PIXEL[self.fourcc]
            size = stride * self.height or self.width * self.height * 4
            pix = struct.pack("12I", self.width, self.height, int.from_bytes(self.fourcc, "little"),
                              V4L2_FIELD_NONE, stride, size, 0, 0, 0, 0, 0, 0)
            fmt = struct.pack("I4x", V4L2_BUF_TYPE_VIDEO_OUTPUT) + pix.ljust(200, b"\0")
            fcntl.ioctl(self._fd, VIDIOC_S_FMT, bytearray(fmt))
            # v4l2_outputparm: capability, outputmode, timeperframe (1/fps), ...
            parm = struct.pack("I", V4L2_BUF_TYPE_VIDEO_OUTPUT) + \
                struct.pack("4I", 0, 0, 1, self.fps).ljust(200, b"\0")
            fcntl.ioctl(self._fd, VIDIOC_S_PARM, bytearray(parm))
            fcntl.ioctl(self._fd, VIDIOC_STREAMON, struct.pack("i", V4L2_BUF_TYPE_VIDEO_OUTPUT))
            os.write(self._fd, self.frames[0])  # the capture side appears with the first image
            self.written = 1
        except BaseException:
            os.close(self._fd)
            raise
        self._thread = threading.Thread(target=self._run, name="loopback-writer", daemon=True)
        self._thread.start()
        return self

    def _run(self) -> None:
        period = 1.0 / self.fps
        deadline = time.monotonic()
        while not self._stop.is_set():
            deadline += period
            self._stop.wait(max(0.0, deadline - time.monotonic()))
            if self._stop.is_set():
                break
            os.write(self._fd, self.frames[self.written % len(self.frames)])
            self.written += 1

    def __exit__(self, *exc: object) -> None:
        self._stop.set()
        if self._thread is not None:
            self._thread.join()
        os.close(self._fd)


def loopback_index() -> int:
    for info in uvc_ext.list_devices():
        if info.name == "Loopback Camera":
            return info.index
    pytest.fail(f"the loopback camera is not listed: {uvc_ext.list_devices()}")


def take_frames(device, count, timeout=5.0):
    # The loopback's first buffer may still hold an earlier writer's picture.
    wait_until(lambda: device.get_frame() is not None, timeout)
    frames, deadline = [], time.monotonic() + timeout
    while len(frames) < count and time.monotonic() < deadline:
        frame = device.get_frame()
        if frame is None:
            time.sleep(0.005)
        else:
            frames.append(frame)
    assert len(frames) == count, f"{len(frames)} of {count} frames arrived"
    return frames
