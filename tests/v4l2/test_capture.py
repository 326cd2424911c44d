"""Capturing from vivid: modes, refusals, pixel content against v4l2-ctl's
capture of the same mode, and timestamps."""

import io
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

from conftest import NODE, v4l2_ctl, wait_for_frame

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
import convert  # noqa: E402
import jpeg_encoding  # noqa: E402

# format name, the fourcc the backend prefers for it, frame -> arrays in memory order
FORMATS = [
    ("YUY2", "YUYV", lambda f: [f.to_yuy2()]),
    ("NV12", "NV12", lambda f: list(f.to_nv12())),
    ("RGBA", "AR24", lambda f: [f.to_rgba()]),
    ("GRAY8", "GREY", lambda f: [f.to_gray()]),
    ("GRAY16", "Y16 ", lambda f: [f.to_gray()]),
    ("UYVY", "UYVY", lambda f: [f.to_uyvy()]),
    ("BGR", "BGR3", lambda f: [f.to_bgr()]),
    ("RGB", "RGB3", lambda f: [f.to_rgb()]),
]
YCBCR = {"YUY2", "NV12", "UYVY"}


def v4l2_ctl_capture(tmp_path, width, height, fourcc):
    capture = tmp_path / "frame.raw"
    v4l2_ctl(f"--set-fmt-video=width={width},height={height},pixelformat={fourcc}")
    v4l2_ctl("--stream-mmap", "--stream-count=1", f"--stream-to={capture}")
    return capture.read_bytes()


@pytest.mark.parametrize("format_name, fourcc, planes", FORMATS, ids=[f[0] for f in FORMATS])
def test_frames_hold_the_bytes_v4l2_ctl_captures(uvc_ext, vivid_index, still_picture, tmp_path,
                                                 format_name, fourcc, planes):
    width, height = 640, 360
    expected = v4l2_ctl_capture(tmp_path, width, height, fourcc)
    with uvc_ext.open(vivid_index) as device:
        device.start(width, height, 30, uvc_ext.Format[format_name])
        frame = wait_for_frame(device)
        assert (frame.width, frame.height, frame.format.name) == (width, height, format_name)
        arrays = planes(frame)
        captured = b"".join(np.ascontiguousarray(a).tobytes() for a in arrays)
    assert captured == expected
    assert frame.native_buffer() is None
    assert (frame.color_range is None) == (format_name not in YCBCR)


def test_gray16_arrays_hold_the_drivers_16_bit_values(uvc_ext, vivid_index, still_picture,
                                                       tmp_path):
    width, height = 640, 360
    expected = np.frombuffer(v4l2_ctl_capture(tmp_path, width, height, "Y16 "), "<u2")
    with uvc_ext.open(vivid_index) as device:
        device.start(width, height, 30, uvc_ext.Format.GRAY16)
        gray = wait_for_frame(device).to_gray()
    assert gray.dtype == np.uint16 and gray.shape == (height, width)
    assert np.array_equal(gray, expected.reshape(height, width))
    assert gray.max() > 0xff  # the samples' high bytes are the high bytes


def rgb_of_a_capture(uvc_ext, device, format_name, width=640, height=360, to_rgb=None):
    device.start(width, height, 30, uvc_ext.Format[format_name])
    try:
        return (to_rgb or convert.frame_to_rgb)(wait_for_frame(device)).astype(np.int16)
    finally:
        device.stop()


def decoded_jpeg(frame):
    from PIL import Image
    return np.asarray(Image.open(io.BytesIO(jpeg_encoding.frame_jpeg(frame))).convert("RGB"))


@pytest.mark.parametrize("format_name", [f[0] for f in FORMATS if f[0] != "RGB"])
def test_the_example_converter_shows_every_format_as_the_rgb_capture_shows_it(
        uvc_ext, vivid_index, still_picture, format_name):
    with uvc_ext.open(vivid_index) as device:
        expected = rgb_of_a_capture(uvc_ext, device, "RGB")
        converted = rgb_of_a_capture(uvc_ext, device, format_name)
    if format_name.startswith("GRAY"):
        # The converter shows grey samples as they are; vivid's grey is the
        # full-range Rec. 709 luma of its sRGB picture.
        luma = expected @ np.array([0.2126, 0.7152, 0.0722])
        expected = np.repeat(np.rint(luma)[..., None], 3, axis=2)
    difference = np.abs(converted - expected)
    assert np.median(difference) <= 2 and np.percentile(difference, 99) <= 8


@pytest.mark.parametrize("encoder", ["simplejpeg", "Pillow"])
@pytest.mark.parametrize("format_name", [f[0] for f in FORMATS])
def test_the_example_jpeg_encoder_shows_every_format_as_the_rgb_capture_shows_it(
        uvc_ext, vivid_index, still_picture, monkeypatch, format_name, encoder):
    if encoder == "Pillow":
        monkeypatch.setattr(jpeg_encoding, "simplejpeg", None)
    elif jpeg_encoding.simplejpeg is None:
        pytest.skip("simplejpeg is not installed for this interpreter")
    with uvc_ext.open(vivid_index) as device:
        expected = rgb_of_a_capture(uvc_ext, device, "RGB")
        if format_name.startswith("GRAY"):
            expected = np.repeat(np.rint(expected @ np.array([0.2126, 0.7152, 0.0722]))[..., None],
                                 3, axis=2)
        shown = rgb_of_a_capture(uvc_ext, device, format_name, to_rgb=decoded_jpeg)
    # Subsampled chroma blurs the colour bars' edges, a pixel or two wide.
    difference = np.abs(shown - expected)
    assert np.median(difference) <= 2 and difference.mean() <= 3


@pytest.mark.parametrize("width, height, fps, format_name, message", [
    (1000, 700, 30, "YUY2", "Unsupported format: 1000x700@30 YUY2"),  # vivid snaps to 1280x720
    (640, 360, 7, "NV12", "Unsupported format: 640x360@7 NV12"),     # no such rate
    (640, 360, 30, "MJPEG", "Unsupported format: 640x360@30 MJPEG"),  # vivid is uncompressed
    (1000, 700, 30, "RGB", "Unsupported format: 1000x700@30 RGB"),
])
def test_a_mode_the_driver_lacks_is_refused_and_leaves_the_device_usable(
        uvc_ext, vivid_index, width, height, fps, format_name, message):
    device = uvc_ext.open(vivid_index)
    with pytest.raises(RuntimeError) as error:
        device.start(width, height, fps, uvc_ext.Format[format_name])
    assert str(error.value) == message
    assert not device.is_running
    device.start(640, 360, 30, uvc_ext.Format.YUY2)
    wait_for_frame(device)
    device.stop()


def test_an_output_format_other_than_the_capture_format_is_refused(uvc_ext, vivid_index):
    device = uvc_ext.open(vivid_index)
    with pytest.raises(RuntimeError, match="RGB.*YUY2|YUY2.*RGB"):
        device.start(640, 360, 30, uvc_ext.Format.YUY2, uvc_ext.Format.RGB)
    device.start(640, 360, 30, uvc_ext.Format.YUY2, uvc_ext.Format.YUY2)
    assert device.is_running
    device.stop()


def test_starting_a_running_device_keeps_its_mode(uvc_ext, vivid_index):
    with uvc_ext.open(vivid_index) as device:
        device.start(320, 180, 30, uvc_ext.Format.NV12)
        device.start(640, 480, 25, uvc_ext.Format.YUY2)
        frame = wait_for_frame(device)
        assert (frame.width, frame.height, frame.format.name) == (320, 180, "NV12")


def test_timestamps_rise_on_the_monotonic_clock_at_the_mode_rate(uvc_ext, vivid_index):
    fps = 10
    before = time.monotonic()
    with uvc_ext.open(vivid_index) as device:
        device.start(320, 180, fps, uvc_ext.Format.YUY2)
        stamps = []
        while len(stamps) < 12:
            frame = wait_for_frame(device)
            stamps.append(frame.timestamp)
            del frame
        after = time.monotonic()
    assert stamps == sorted(set(stamps))
    # vivid stamps the scheduled end of each frame's exposure, which may lie up
    # to a frame interval after the frame is handed over.
    period = 1e6 / fps
    assert before * 1e6 <= stamps[0] and stamps[-1] <= after * 1e6 + 2 * period
    # vivid stamps frames as it fills them, with some jitter under emulation;
    # a frame taken late only hides others, which lengthens a gap.
    gaps = [b - a for a, b in zip(stamps, stamps[1:])]
    assert statistics.median(gaps) == pytest.approx(period, rel=0.35)
    assert statistics.mean(gaps) >= 0.8 * period


@pytest.fixture(scope="module")
def format_changer(tmp_path_factory):
    """A library that, preloaded, makes another program change vivid's format
    just before a start's request for buffers (format_changer.c)."""
    library = tmp_path_factory.mktemp("preload") / "format_changer.so"
    source = Path(__file__).with_name("format_changer.c")
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", library, source, "-ldl"], check=True)
    return library


# Starts once with the format changed under it; prints the frame's mode and
# whether its pixels are those of a capture in the mode asked for.
CHANGED_START = """
import sys
import numpy as np
import uvc_ext
from conftest import wait_for_frame

expected = np.load(sys.argv[1])
index = [d.index for d in uvc_ext.list_devices() if d.unique_id.startswith("platform:vivid-000")][0]
with uvc_ext.open(index) as device:
    try:
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
    except RuntimeError as error:
        print("refused:", error)
        sys.exit(0)
    frame = wait_for_frame(device)
    print(frame.width, frame.height, np.array_equal(frame.to_yuy2(), expected))
"""


@pytest.mark.parametrize("before, changes, outcome", [
    # A second try finds the format as the other program left it.
    ("VIDIOC_REQBUFS", 1, "640 360 True"),
    ("VIDIOC_REQBUFS", 2, f"refused: Camera {NODE} is in use by another program (its format "
                          "changed while starting)"),
    # vivid offers at most 12.5 fps at 1280x720: the 30 fps asked for at
    # 640x360 are refused for the other program's size.
    ("VIDIOC_S_PARM", 1, "640 360 True"),
])
def test_a_start_whose_format_another_program_changes_streams_what_its_frames_say(
        uvc_ext, vivid_index, still_picture, format_changer, tmp_path, before, changes, outcome):
    with uvc_ext.open(vivid_index) as device:
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        np.save(tmp_path / "expected.npy", wait_for_frame(device).to_yuy2())
    environment = dict(os.environ, LD_PRELOAD=str(format_changer), FORMAT_CHANGES=str(changes),
                       FORMAT_CHANGE_BEFORE=before)
    result = subprocess.run([sys.executable, "-c", CHANGED_START, tmp_path / "expected.npy"],
                            capture_output=True, text=True, timeout=60, env=environment,
                            cwd=Path(__file__).parent)
    assert (result.returncode, result.stdout.strip()) == (0, outcome), result.stderr
    with uvc_ext.open(vivid_index) as device:  # nothing was left behind
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        wait_for_frame(device)
