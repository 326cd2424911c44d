"""The example conversions and the capture demo, against the simulated
camera's known picture."""

import gc
import importlib.machinery
import os
import re
import subprocess
import sys
import types
from pathlib import Path

import numpy as np
import pytest

from child_process import assert_clean_exit, run_python

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def load_example(name):
    module = types.ModuleType(name)
    module.__file__ = str(EXAMPLES / f"{name}.py")
    importlib.machinery.SourceFileLoader(name, module.__file__).exec_module(module)
    return module


convert = load_example("convert")

# The simulated picture: eight vertical bars below a grey band.
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
        (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
BAND = (128, 128, 128)
TOLERANCE = 1  # the picture is rounded once to 8-bit Y'CbCr, the conversion once back


def picture_samples(width, height):
    """(x, y, expected RGB): every bar's centre below the band, and the band
    to the right of where frame 0 draws its black square."""
    row = height * 3 // 4
    samples = [((2 * bar + 1) * width // 16, row, colour) for bar, colour in enumerate(BARS)]
    samples.append((width - 3, (height // 8 & ~1) // 2, BAND))
    return samples


def assert_shows_picture(rgb, width, height):
    assert rgb.shape == (height, width, 3) and rgb.dtype == np.uint8
    for x, y, expected in picture_samples(width, height):
        got = tuple(int(v) for v in rgb[y, x])
        assert all(abs(g - e) <= TOLERANCE for g, e in zip(got, expected)), \
            f"pixel ({x}, {y}) is {got}, expected {expected}"


def nv12(full_range):
    return lambda frame: convert.nv12_to_rgb(*frame.to_nv12(), full_range=full_range)


def yuy2(byte_order):
    return lambda frame: convert.yuy2_to_rgb(frame.to_yuy2(), byte_order=byte_order,
                                             full_range=False)


CONVERSIONS = [
    pytest.param("420v", 640, 480, nv12(full_range=False), id="420v"),
    pytest.param("420f", 640, 480, nv12(full_range=True), id="420f"),
    pytest.param("420f", 321, 241, nv12(full_range=True), id="420f-odd-size"),
    pytest.param("yuvs", 640, 480, yuy2("yuvs"), id="yuvs"),
    pytest.param("2vuy", 640, 480, yuy2("2vuy"), id="2vuy"),
    pytest.param("2vuy", 322, 240, yuy2("2vuy"), id="2vuy-narrow"),
    pytest.param("BGRA", 640, 480, lambda frame: convert.bgra_to_rgb(frame.to_rgba()), id="BGRA"),
]


@pytest.mark.parametrize("pixel_format, width, height, to_rgb", CONVERSIONS)
def test_conversion_shows_the_picture(sim, pixel_format, width, height, to_rgb):
    frame, buffer_id = sim.make_frame(pixel_format, width, height)  # rows padded by 64 bytes
    rgb = to_rgb(frame)
    assert_shows_picture(rgb, width, height)
    # The result is a copy: the frame's pixel buffer goes with the frame.
    del frame
    gc.collect()
    assert sim.buffer_counts(buffer_id) is None
    assert rgb.flags.c_contiguous


@pytest.mark.parametrize("pixel_format, expected", [("420f", "NV12"), ("yuvs", "YUY2"),
                                                    ("BGRA", "RGBA")])
def test_frame_to_rgb_follows_what_capture_delivers(sim, pixel_format, expected):
    # Capturing NV12 delivers '420f', YUY2 'yuvs' and RGBA 'BGRA' buffers.
    frame, _ = sim.make_frame(pixel_format, 640, 480)
    assert frame.format.name == expected
    assert_shows_picture(convert.frame_to_rgb(frame), 640, 480)


def test_demo_captures_and_saves_a_snapshot(sim, tmp_path):
    from PIL import Image

    snapshot = tmp_path / "shot.png"
    run = run_python(script=EXAMPLES / "demo.py",
                     args=("--seconds", "1", "--snapshot", snapshot, "--progress"),
                     cwd=tmp_path, timeout=120)
    assert_clean_exit(run)
    assert "[0] Simulated Camera (sim:builtin:0)" in run.stdout
    assert "640x480@30fps (NV12)" in run.stdout
    received = re.search(r"^frames received: (\d+) ", run.stdout, re.MULTILINE)
    assert received and int(received[1]) > 0, run.stdout
    assert re.search(r"^frame age at retrieval: median [\d.]+ ms", run.stdout, re.MULTILINE)
    assert "capturing [" in run.stderr
    with Image.open(snapshot) as image:
        assert (image.format, image.size, image.mode) == ("PNG", (640, 480), "RGB")
        picture = np.asarray(image)
    # Only the bars: the band's square moves from frame to frame.
    for x, y, expected in picture_samples(640, 480)[:-1]:
        assert np.abs(picture[y, x].astype(int) - expected).max() <= TOLERANCE, (x, y)


def test_demo_without_a_camera_says_it_uses_the_simulated_one(sim, tmp_path):
    environment = {k: v for k, v in os.environ.items() if k != "UVC_EXT_BACKEND"}
    probe = subprocess.run([sys.executable, "-c", "import uvc_ext; print(len(uvc_ext.list_devices()))"],
                           env=environment, capture_output=True, text=True, timeout=60)
    if probe.stdout.strip() != "0":
        pytest.skip("this machine has a camera")
    run = subprocess.run(
        [sys.executable, str(EXAMPLES / "demo.py"), "--seconds", "0.5",
         "--snapshot", str(tmp_path / "shot.png")],
        cwd=tmp_path, env=environment, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.startswith("no camera found; using the simulated camera instead "
                                 "(UVC_EXT_BACKEND=simulated)")
    assert "[0] Simulated Camera (sim:builtin:0)" in run.stdout
    assert (tmp_path / "shot.png").exists()


@pytest.mark.parametrize("ages, expected", [
    ([0.0012, 0.0020, 0.0031], "median 2.0 ms, max 3.1 ms"),
    ([0.0012, -0.5], "unknown (presentation times are not on this clock)"),    # from the future
    ([0.0012, 86400.0], "unknown (presentation times are not on this clock)"),  # a day old
    ([], "unknown (presentation times are not on this clock)"),
])
def test_demo_reports_implausible_frame_ages_as_unknown(ages, expected):
    assert load_example("demo").describe_ages(ages) == expected


def test_asyncio_example_captures_while_the_loop_keeps_running(sim, tmp_path):
    run = run_python(script=EXAMPLES / "asyncio_capture.py", args=("--seconds", "1"),
                     cwd=tmp_path, timeout=120)
    assert_clean_exit(run)
    received = re.search(r"^frames received: (\d+); sequence (\d+)\.\.(\d+)", run.stdout,
                         re.MULTILINE)
    assert received and int(received[1]) > 0, run.stdout
    ticks = re.search(r"^event loop ticks meanwhile: (\d+)", run.stdout, re.MULTILINE)
    assert ticks and int(ticks[1]) > 0, run.stdout


def test_mjpeg_server_streams_jpeg_images_to_several_viewers_at_once(sim):
    import asyncio
    import io

    from PIL import Image

    import uvc_ext

    server_example = load_example("mjpeg_server")
    sim.set_pump_enabled(True)

    async def view(port):
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(b"GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        head = await reader.readuntil(b"\r\n\r\n")
        images = []
        for _ in range(2):
            part = await reader.readuntil(b"\r\n\r\n")
            length = int(re.search(rb"Content-Length: (\d+)", part)[1])
            images.append(Image.open(io.BytesIO(await reader.readexactly(length))))
        writer.close()
        return head, images

    async def main():
        with uvc_ext.open(0) as device:
            device.start(640, 480, 30, uvc_ext.Format.NV12)
            server = await asyncio.start_server(
                lambda r, w: server_example.serve_connection(device, r, w), "127.0.0.1", 0)
            port = server.sockets[0].getsockname()[1]
            views = await asyncio.wait_for(asyncio.gather(*(view(port) for _ in range(3))), 60)
            device.stop()  # ends every stream
            server.close()
            await asyncio.wait_for(server.wait_closed(), 60)
            return views

    for head, images in asyncio.run(main()):
        assert b"multipart/x-mixed-replace; boundary=uvc-ext-frame" in head
        assert [(image.format, image.size) for image in images] == [("JPEG", (640, 480))] * 2
