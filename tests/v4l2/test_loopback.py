"""v4l2loopback, the driver behind Linux's virtual cameras, writes each new
image into its next buffer whether or not a reader still holds it: frames
taken from it are copies that keep their pixels."""

import os
import time

import numpy as np
import pytest

import uvc_ext
from loopback import LoopbackWriter, loopback_index, take_frames

NODE = "/dev/video1"
WIDTH, HEIGHT, FPS = 320, 240, 30

pytestmark = pytest.mark.skipif(not os.path.exists(NODE), reason="needs the v4l2loopback node")


def grey_yuyv(luma):
    return bytes((luma, 128)) * (WIDTH * HEIGHT)


def test_held_frames_keep_their_pixels_while_the_writer_goes_on():
    # Three pictures: none of the writer's buffers gets the same one each time.
    pictures = [grey_yuyv(16), grey_yuyv(128), grey_yuyv(235)]
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, pictures, fourcc=b"YUYV") as writer:
        with uvc_ext.open(loopback_index()) as device:
            device.start(WIDTH, HEIGHT, FPS, uvc_ext.Format.YUY2)
            first = device.stats()["buffers"]
            held = take_frames(device, 6)  # more than would leave the driver two
            arrays = [frame.to_yuy2() for frame in held]
            copies = [array.copy() for array in arrays]
            # Looked at after every image, while the writer comes round each
            # of its buffers several times.
            until = writer.written + 12
            while writer.written < until:
                for frame, array, copy in zip(held, arrays, copies):
                    assert np.array_equal(array, copy)
                    assert np.array_equal(frame.to_yuy2(), copy)
                time.sleep(0.005)
            # No buffers are added for a driver that writes into held ones.
            stats = device.stats()
            assert stats["copied"] >= 6 and stats["buffers"] == first, stats
