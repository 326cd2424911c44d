"""Motion-JPEG through a real kernel path: JPEGs written into a v4l2loopback
node come out of the reader's buffers as a camera's would, and uvc_ext hands
them over decoded to RGB, BGR, RGBA or grey, or as the JPEG itself."""

import io
import os
import socket
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import uvc_ext
from loopback import LoopbackWriter, loopback_index, take_frames

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cpp"))
from make_jpeg_fixtures import (bars, decoded, encoded, gradient,  # noqa: E402
                                with_stray_bytes_before_eoi, with_stray_bytes_before_restarts,
                                without_huffman_tables)
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
import live_view_server  # noqa: E402
from camera_feed import CameraFeed  # noqa: E402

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


def test_undecoded_frames_are_the_jpeg_written_without_padding_and_whole_ones_only():
    jpeg = encoded(gradient(WIDTH, HEIGHT), "4:2:2", restart_marker_rows=1)
    jpeg = with_stray_bytes_before_restarts(jpeg)  # passed on as sent
    truncated = [jpeg[: len(jpeg) // 2], jpeg[:-2], jpeg + b"\x00" * 64 + b"\x55"]
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, [jpeg + bytes(4096), *truncated]) as writer:
        with uvc_ext.open(loopback_index()) as device:
            device.start(WIDTH, HEIGHT, FPS, uvc_ext.Format.MJPEG, uvc_ext.Format.MJPEG)
            for frame in take_frames(device, 3, timeout=10):
                assert (frame.format, frame.width, frame.height) == (uvc_ext.Format.MJPEG, WIDTH, HEIGHT)
                assert (frame.color_range, frame.color_matrix) == (None, None)
                data = frame.to_mjpeg()
                assert data.dtype == np.uint8 and data.ndim == 1
                assert data.tobytes() == jpeg
                with pytest.raises(RuntimeError, match="^Frame is not RGB format$"):
                    frame.to_rgb()
            assert writer.written > 8
            stats = device.stats()
            assert stats["damaged"] >= 3 and stats["copied"] >= 3, stats


def grey_reference(jpeg):
    with Image.open(io.BytesIO(jpeg)) as image:
        image.draft("L", image.size)  # libjpeg's own grey output: the luma alone
        return np.asarray(image.convert("L"))


@pytest.mark.parametrize("subsampling", ["4:2:0", "4:4:4"])
def test_decodes_to_bgr_rgba_and_grey_equal_pillows(subsampling):
    jpeg = encoded(gradient(WIDTH, HEIGHT), subsampling)
    rgb = reference(jpeg).astype(np.int16)
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, [jpeg]):
        with uvc_ext.open(loopback_index()) as device:
            device.start(WIDTH, HEIGHT, FPS, uvc_ext.Format.MJPEG, uvc_ext.Format.BGR)
            bgr = take_frames(device, 1)[0]
            assert bgr.format == uvc_ext.Format.BGR and bgr.color_range is None
            assert np.abs(bgr.to_bgr()[..., ::-1].astype(np.int16) - rgb).max() <= TOLERANCE
            device.stop()
            device.start(WIDTH, HEIGHT, FPS, uvc_ext.Format.MJPEG, uvc_ext.Format.RGBA)
            rgba = np.array(take_frames(device, 1)[0].to_rgba())
            assert np.abs(rgba[..., 2::-1].astype(np.int16) - rgb).max() <= TOLERANCE
            assert (rgba[..., 3] == 255).all()
            device.stop()
            device.start(WIDTH, HEIGHT, FPS, uvc_ext.Format.MJPEG, uvc_ext.Format.GRAY8)
            grey = take_frames(device, 1)[0]
            assert grey.format == uvc_ext.Format.GRAY8
            pixels = grey.to_gray()
            assert pixels.shape == (HEIGHT, WIDTH) and pixels.dtype == np.uint8
            assert np.array_equal(pixels, grey_reference(jpeg))


@pytest.mark.parametrize("output", [uvc_ext.Format.NV12, uvc_ext.Format.YUY2,
                                    uvc_ext.Format.UYVY, uvc_ext.Format.GRAY16])
def test_output_formats_mjpeg_capture_cannot_give_are_refused(output):
    jpeg = encoded(bars(WIDTH, HEIGHT), "4:2:0")
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, [jpeg]):
        with uvc_ext.open(loopback_index()) as device:
            with pytest.raises(RuntimeError, match=f"^Unsupported output format: {output.name} from "
                               r"MJPEG capture \(MJPEG capture gives RGB, BGR, RGBA, GRAY8 or MJPEG\)$"):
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


def stream_parts(address, count):
    """The JPEGs of the first `count` parts of the live view's stream."""
    with socket.create_connection(address, timeout=10) as connection:
        connection.sendall(f"GET /stream HTTP/1.0\r\nHost: {address[0]}:{address[1]}\r\n\r\n"
                           .encode())
        stream = connection.makefile("rb")
        parts = []
        while len(parts) < count:
            line = stream.readline()
            assert line, "the stream ended"
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
                while stream.readline().strip():
                    pass
                parts.append(stream.read(length))
        return parts


def test_live_view_forwards_the_cameras_jpegs_as_they_came():
    jpegs = [encoded(gradient(WIDTH, HEIGHT), "4:2:2"), encoded(bars(WIDTH, HEIGHT), "4:2:0")]
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, [jpegs[0], jpegs[0][:-100], jpegs[1]]):
        feed = CameraFeed(uvc_ext.list_devices()[loopback_index()],
                          mjpeg_output=uvc_ext.Format.MJPEG)
        feed.start()
        server = live_view_server.LiveViewServer(("127.0.0.1", 0), feed)
        thread = threading.Thread(target=server.serve_forever, args=(0.05,))
        thread.start()
        try:
            parts = stream_parts(server.server_address[:2], 6)
        finally:
            server.shutdown()
            thread.join()
            server.stop()
            server.server_close()
            feed.close()
    # Exactly the bytes written, never the one cut short; the first part may
    # still be an earlier writer's picture.
    assert all(part in jpegs for part in parts[1:]), [len(part) for part in parts]


def test_demo_saves_the_cameras_jpeg_itself_when_capturing_undecoded(tmp_path, capsys):
    import demo

    jpeg = encoded(bars(WIDTH, HEIGHT), "4:2:2")
    with LoopbackWriter(NODE, WIDTH, HEIGHT, FPS, [jpeg]):
        assert demo.main(["--index", str(loopback_index()), "--format", "MJPEG", "--undecoded",
                          "--seconds", "1", "--snapshot", str(tmp_path / "shot.png"),
                          "--no-progress"]) == 0
    assert (tmp_path / "shot.jpg").read_bytes() == jpeg
    assert "the camera's JPEG" in capsys.readouterr().out
