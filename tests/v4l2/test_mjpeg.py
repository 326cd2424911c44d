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
from loopback import LoopbackWriter, loopback_index, take_frames

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cpp"))
from make_jpeg_fixtures import (bars, decoded, encoded, gradient,  # noqa: E402
                                with_stray_bytes_before_eoi, with_stray_bytes_before_restarts,
                                without_huffman_tables)

NODE = "/dev/video1"
WIDTH, HEIGHT, FPS = 640, 480, 30
# Our decoder and Pillow's libjpeg agree to within rounding of the colour
# conversion; chroma upsampling can move an edge pixel a little more.
TOLERANCE = 3

pytestmark = pytest.mark.skipif(not os.path.exists(NODE), reason="needs the v4l2loopback node")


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


@pytest.mark.parametrize("where", ["restarts", "eoi", "both"])
def test_frames_with_stray_bytes_before_their_markers_are_delivered(where):
    # As some webcams send every frame: libjpeg warns of the extraneous bytes
    # and decodes the whole picture, which counts as delivered with a warning.
    jpeg = encoded(gradient(WIDTH, HEIGHT), "4:2:2", restart_marker_rows=1)
    if where != "eoi":
        jpeg = with_stray_bytes_before_restarts(jpeg)
    if where != "restarts":
        jpeg = with_stray_bytes_before_eoi(jpeg)
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, [jpeg]):
        with uvc_ext.open(loopback_index()) as device:
            device.start(WIDTH, HEIGHT, FPS)
            for frame in take_frames(device, 3):
                assert_close(frame, jpeg)
            stats = device.stats()
            assert stats["warnings"] >= 3 and stats["damaged"] == 0


def test_damaged_jpegs_are_dropped_and_good_ones_keep_coming():
    good = encoded(bars(WIDTH, HEIGHT), "4:2:2")
    start_of_scan = good.index(b"\xff\xda")
    garbled = bytearray(good)
    garbled[start_of_scan + 40:start_of_scan + 400] = bytes(range(256)) + bytes(104)
    # Harmless stray bytes before the first restart marker, damage after them.
    stray_then_garbled = bytearray(with_stray_bytes_before_restarts(
        encoded(bars(WIDTH, HEIGHT), "4:2:2", restart_marker_rows=1)))
    middle = len(stray_then_garbled) // 2
    stray_then_garbled[middle:middle + 64] = b"\x5a" * 64
    damaged = [good[: len(good) // 2], bytes(garbled), good[:-2], b"\xff\xd8\xff\xd9",
               bytes(stray_then_garbled)]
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
