"""Motion-JPEG through a real kernel path: JPEGs written into a v4l2loopback
node come out of the reader's buffers as a camera's would, and uvc_ext hands
them over decoded to RGB."""

import os
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import uvc_ext
from conftest import wait_until
from loopback import LoopbackWriter

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cpp"))
from make_jpeg_fixtures import bars, decoded, encoded, gradient, without_huffman_tables  # noqa: E402

NODE = "/dev/video1"
WIDTH, HEIGHT, FPS = 640, 480, 30
# TurboJPEG and Pillow's libjpeg agree to within rounding of the colour
# conversion; chroma upsampling can move an edge pixel a little more.
TOLERANCE = 3

pytestmark = pytest.mark.skipif(not os.path.exists(NODE), reason="needs the v4l2loopback node")


def loopback_index():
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


def reference(jpeg):
    return np.frombuffer(decoded(jpeg), np.uint8).reshape(HEIGHT, WIDTH, 3)


def assert_close(frame, jpeg):
    assert frame.format == uvc_ext.Format.RGB
    rgb = frame.to_rgb()
    assert rgb.shape == (HEIGHT, WIDTH, 3)
    difference = np.abs(rgb.astype(np.int16) - reference(jpeg)).max()
    assert difference <= TOLERANCE


def test_lists_the_writers_mode():
    jpeg = encoded(bars(WIDTH, HEIGHT), "4:2:0")
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, [jpeg]):
        with uvc_ext.open(loopback_index()) as device:
            assert [(m.width, m.height, m.fps, m.format) for m in device.get_supported_formats()] \
                == [(WIDTH, HEIGHT, FPS, uvc_ext.Format.MJPEG)]


@pytest.mark.parametrize("subsampling", ["4:4:4", "4:2:2", "4:2:0"])
@pytest.mark.parametrize("huffman_tables", [True, False], ids=["dht", "no-dht"])
def test_frames_decode_like_pillow(subsampling, huffman_tables):
    jpeg = encoded(gradient(WIDTH, HEIGHT), subsampling)
    if not huffman_tables:
        jpeg = without_huffman_tables(jpeg)
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, [jpeg]):
        with uvc_ext.open(loopback_index()) as device:
            device.start(WIDTH, HEIGHT, FPS)  # MJPEG is the default capture format
            for frame in take_frames(device, 3):
                assert_close(frame, jpeg)


def test_damaged_jpegs_are_dropped_and_good_ones_keep_coming():
    good = encoded(bars(WIDTH, HEIGHT), "4:2:2")
    start_of_scan = good.index(b"\xff\xda")
    garbled = bytearray(good)
    garbled[start_of_scan + 40:start_of_scan + 400] = bytes(range(256)) + bytes(104)
    damaged = [good[: len(good) // 2], bytes(garbled), good[:-2], b"\xff\xd8\xff\xd9"]
    wrong_size = encoded(bars(WIDTH // 2, HEIGHT // 2), "4:2:0")
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, [good, *damaged, wrong_size]) as writer:
        with uvc_ext.open(loopback_index()) as device:
            device.start(WIDTH, HEIGHT, FPS, uvc_ext.Format.MJPEG, uvc_ext.Format.RGB)
            for frame in take_frames(device, 4, timeout=10):
                assert_close(frame, good)
            assert writer.written > 12  # the damaged ones went through the driver too


@pytest.mark.parametrize("output", [uvc_ext.Format.NV12, uvc_ext.Format.YUY2,
                                    uvc_ext.Format.RGBA, uvc_ext.Format.MJPEG])
def test_output_formats_other_than_rgb_are_refused(output):
    jpeg = encoded(bars(WIDTH, HEIGHT), "4:2:0")
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, [jpeg]):
        with uvc_ext.open(loopback_index()) as device:
            with pytest.raises(RuntimeError, match=f"MJPEG.*{output.name}|{output.name}.*MJPEG"):
                device.start(WIDTH, HEIGHT, FPS, uvc_ext.Format.MJPEG, output)
            assert not device.is_running


def test_writer_going_away_leaves_frames_readable_and_stop_prompt():
    jpeg = encoded(bars(WIDTH, HEIGHT), "4:4:4")
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, [jpeg]):
        device = uvc_ext.open(loopback_index())
        device.start(WIDTH, HEIGHT, FPS)
        held = take_frames(device, 1)[0]
        rgb = held.to_rgb()
    time.sleep(0.3)  # the writer is gone: the reader simply waits
    assert device.is_running
    began = time.monotonic()
    device.stop()
    assert time.monotonic() - began < 5  # returns, does not hang
    del device
    assert np.abs(rgb.astype(np.int16) - reference(jpeg)).max() <= TOLERANCE
