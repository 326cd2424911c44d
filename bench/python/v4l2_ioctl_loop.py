"""v4l2-ctl's capture loop written in Python, without uvc_ext: blocking
VIDIOC_DQBUF and VIDIOC_QBUF through fcntl.ioctl on buffers mapped with
mmap: what the interpreter alone costs a consumer that takes every frame,
whatever library it calls (x86-64 and other LP64 Linux layouts only).
"""

from __future__ import annotations

import fcntl
import mmap
import os
import struct
import subprocess

BUF_TYPE_VIDEO_CAPTURE = 1
MEMORY_MMAP = 1
BUFFER_SIZE = 88        # struct v4l2_buffer on LP64
REQUESTBUFFERS_SIZE = 20


def _iowr(number: int, size: int) -> int:
    return (3 << 30) | (size << 16) | (ord("V") << 8) | number


def _iow(number: int, size: int) -> int:
    return (1 << 30) | (size << 16) | (ord("V") << 8) | number


VIDIOC_REQBUFS = _iowr(8, REQUESTBUFFERS_SIZE)
VIDIOC_QUERYBUF = _iowr(9, BUFFER_SIZE)
VIDIOC_QBUF = _iowr(15, BUFFER_SIZE)
VIDIOC_DQBUF = _iowr(17, BUFFER_SIZE)
VIDIOC_STREAMON = _iow(18, 4)
VIDIOC_STREAMOFF = _iow(19, 4)

# Offsets in struct v4l2_buffer (LP64).
INDEX, TYPE, TIMESTAMP, MEMORY, OFFSET, LENGTH = 0, 4, 24, 60, 64, 72


class Stream:
    """YUYV streaming from node with every buffer mapped and queued. A loop
    takes a buffer with ioctl(fd, VIDIOC_DQBUF, buffer), finds its mapping
    at views[index], and gives it back with ioctl(fd, VIDIOC_QBUF, buffer)."""

    def __init__(self, node: str, width: int, height: int, fps: float, count: int = 4):
        subprocess.run(["v4l2-ctl", "-d", node,
                        f"--set-fmt-video=width={width},height={height},pixelformat=YUYV",
                        f"--set-parm={fps:g}"], check=True, stdout=subprocess.DEVNULL)
        self.fd = os.open(node, os.O_RDWR)
        request = bytearray(REQUESTBUFFERS_SIZE)
        struct.pack_into("III", request, 0, count, BUF_TYPE_VIDEO_CAPTURE, MEMORY_MMAP)
        fcntl.ioctl(self.fd, VIDIOC_REQBUFS, request)
        self.buffer = bytearray(BUFFER_SIZE)
        self._maps = []
        for index in range(struct.unpack_from("I", request, 0)[0]):
            struct.pack_into("II", self.buffer, INDEX, index, BUF_TYPE_VIDEO_CAPTURE)
            struct.pack_into("I", self.buffer, MEMORY, MEMORY_MMAP)
            fcntl.ioctl(self.fd, VIDIOC_QUERYBUF, self.buffer)
            offset, length = (struct.unpack_from("I", self.buffer, at)[0] for at in (OFFSET, LENGTH))
            self._maps.append(mmap.mmap(self.fd, length, offset=offset))
            fcntl.ioctl(self.fd, VIDIOC_QBUF, self.buffer)
        self.views = [memoryview(m) for m in self._maps]
        fcntl.ioctl(self.fd, VIDIOC_STREAMON, struct.pack("i", BUF_TYPE_VIDEO_CAPTURE))

    def close(self) -> None:
        fcntl.ioctl(self.fd, VIDIOC_STREAMOFF, struct.pack("i", BUF_TYPE_VIDEO_CAPTURE))
        for view in self.views:
            view.release()
        for mapping in self._maps:
            mapping.close()
        os.close(self.fd)
