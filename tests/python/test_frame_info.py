"""Frames that say what they are: sequence numbers, counts of what was lost,
and the colour encoding, on the simulated AVFoundation-shaped platform."""

import sys
from pathlib import Path

import numpy as np
import pytest

import uvc_ext
from conftest import DEFAULT_CAMERA
from uvc_ext import Format

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))
import convert  # noqa: E402

# The simulated picture: eight colour bars under a grey band (BT.601 encoded).
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
        (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]


@pytest.mark.parametrize("pixel_format, attachment, size, expected", [
    ("420v", None, (640, 480), ("video", "bt601")),    # untagged SD
    ("420f", None, (1280, 720), ("full", "bt709")),    # untagged HD
    ("420f", "ITU_R_601_4", (1280, 720), ("full", "bt601")),
    ("420f", "ITU_R_601_4", (1920, 1080), ("full", "bt601")),
    ("420v", "ITU_R_709_2", (64, 48), ("video", "bt709")),
    ("420v", "ITU_R_2020", (64, 48), ("video", "bt2020")),
    ("420v", "SMPTE_240M_1995", (64, 48), ("video", "bt601")),
    ("yuvs", "ITU_R_709_2", (64, 48), ("video", "bt709")),
    ("2vuy", None, (64, 48), ("video", "bt601")),
    ("BGRA", "ITU_R_709_2", (64, 48), (None, None)),
])
def test_colour_fields_of_delivered_buffers(no_leaks, pixel_format, attachment, size, expected):
    frame, _ = no_leaks.make_frame(pixel_format, *size, ycbcr_matrix=attachment)
    assert (frame.color_range, frame.color_matrix) == expected
    del frame


def test_unknown_attachment_name_is_refused(sim):
    with pytest.raises(ValueError, match="unknown Y'CbCr matrix attachment: bt709"):
        sim.make_frame("420v", 64, 48, ycbcr_matrix="bt709")


@pytest.mark.parametrize("pixel_format", ["420v", "420f", "yuvs"])
def test_frames_convert_to_the_right_rgb_with_their_own_colour_fields(no_leaks, pixel_format):
    frame, _ = no_leaks.make_frame(pixel_format, 640, 480)
    rgb = convert.frame_to_rgb(frame)
    row = 400
    got = [tuple(int(v) for v in rgb[row, int((i + 0.5) * 640 / 8) & ~1]) for i in range(8)]
    for colour, expected in zip(got, BARS):
        assert np.allclose(colour, expected, atol=3), (pixel_format, got)
    del frame


@pytest.mark.parametrize("matrix, ycbcr, rgb", [
    # Pure red and pure green, video range, in each matrix.
    ("bt601", (81, 90, 240), (255, 0, 0)),
    ("bt709", (63, 102, 240), (255, 0, 0)),
    ("bt2020", (74, 97, 240), (255, 0, 0)),
    ("bt709", (173, 42, 26), (0, 255, 0)),
])
def test_conversion_uses_the_matrix(matrix, ycbcr, rgb):
    planes = [np.full((2, 2), v, dtype=np.uint8) for v in ycbcr]
    out = convert.ycbcr_to_rgb(*planes, full_range=False, matrix=matrix)
    assert np.allclose(out[0, 0], rgb, atol=2), out[0, 0]


def test_sequence_counts_deliveries_from_each_start(no_leaks):
    no_leaks.set_pump_enabled(False)
    device = uvc_ext.open(0)
    for _ in range(2):
        device.start(640, 480, 30, Format.NV12)
        sequences = []
        for seconds in (1.0, 2.0, 3.0):
            assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420f", seconds)
            sequences.append(device.get_frame().sequence)
        assert sequences == [0, 1, 2]
        device.stop()


def test_stats_count_frames_replaced_untaken_since_the_last_start(no_leaks):
    no_leaks.set_pump_enabled(False)
    device = uvc_ext.open(0)
    assert device.stats() == dict(delivered=0, dropped=0, replaced=0, damaged=0, warnings=0, copied=0,
                                  restarts=0, buffers=0)
    device.start(640, 480, 30, Format.NV12)
    for seconds in range(5):
        assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420f", float(seconds))
    frame = device.get_frame()
    assert frame.sequence == 4  # the four before it were replaced untaken
    assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420f", 9.0)
    device.stop()
    expected = dict(delivered=6, dropped=0, replaced=4, damaged=0, warnings=0, copied=0, restarts=0,
                    buffers=0)
    assert device.stats() == expected  # kept after stop
    device.start(640, 480, 30, Format.NV12)
    assert device.stats()["delivered"] == 0
    device.stop()
    del frame


def test_drops_show_in_stats_and_as_gaps_in_the_sequence(no_leaks):
    no_leaks.set_pump_enabled(False)
    device = uvc_ext.open(0)
    device.start(640, 480, 30, Format.NV12)
    sequences = []
    for drops in (0, 1, 3):
        for _ in range(drops):
            assert no_leaks.deliver_drop(DEFAULT_CAMERA)
        assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420f")
        sequences.append(device.get_frame().sequence)
    assert sequences == [0, 2, 6]
    stats = device.stats()
    assert (stats["delivered"], stats["dropped"]) == (3, 4)
    device.stop()
