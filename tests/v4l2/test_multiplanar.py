"""A capture node with only the multi-planar API (vivid's second instance,
multiplanar=2, at /dev/video3): listed with its modes, captured through
that API, NV12 in two memory planes (NM12) included, with what single-planar
capture has (colour, copies for a program that keeps frames)."""

import pathlib
import subprocess

import numpy as np
import pytest

from conftest import modes_from_v4l2_ctl, wait_for_frame
from test_buffers import in_mapping_of

NODE = "/dev/video3"

pytestmark = pytest.mark.skipif(
    not pathlib.Path("/sys/class/video4linux/video3/name").exists()
    or pathlib.Path("/sys/class/video4linux/video3/name").read_text().strip() != "vivid-001-vid-cap",
    reason="needs vivid's multi-planar instance at /dev/video3 (tools/guest/run)")


def v4l2_ctl(*args):
    return subprocess.run(["v4l2-ctl", "-d", NODE, *args], check=True,
                          capture_output=True, text=True).stdout


@pytest.fixture
def multiplanar(uvc_ext):
    matches = [d for d in uvc_ext.list_devices() if d.unique_id.startswith("platform:vivid-001")]
    assert len(matches) == 1, uvc_ext.list_devices()
    with uvc_ext.open(matches[0].index) as device:
        yield device


@pytest.fixture
def still(multiplanar):
    """Without vivid's text overlay every frame of a mode is the same."""
    multiplanar.set_control("osd_text_mode", 2)
    yield multiplanar
    multiplanar.set_control("osd_text_mode", 0)


def test_the_multi_planar_node_is_listed_with_every_mode_it_enumerates(multiplanar):
    assert multiplanar.info.name == "vivid"
    listed = [(m.width, m.height, m.fps, m.format.name)
              for m in multiplanar.get_supported_formats()]
    assert len(listed) == len(set(listed))
    assert set(listed) == modes_from_v4l2_ctl(NODE)
    assert (640, 360, 30, "NV12") in listed


@pytest.mark.parametrize("format_name, fourcc", [("NV12", "NM12"), ("YUY2", "YUYV")])
def test_frames_hold_the_bytes_v4l2_ctl_captures(uvc_ext, still, tmp_path, format_name, fourcc):
    width, height = 640, 360
    capture = tmp_path / "frame.raw"
    v4l2_ctl(f"--set-fmt-video=width={width},height={height},pixelformat={fourcc}")
    v4l2_ctl("--stream-mmap", "--stream-count=1", f"--stream-to={capture}")
    still.start(width, height, 30, uvc_ext.Format[format_name])
    assert f"'{fourcc}'" in v4l2_ctl("--get-fmt-video")
    sequences = [wait_for_frame(still).sequence for _ in range(2)]
    frame = wait_for_frame(still)
    assert sequences[0] < sequences[1] < frame.sequence
    planes = list(frame.to_nv12()) if format_name == "NV12" else [frame.to_yuy2()]
    assert all(in_mapping_of(NODE, plane) for plane in planes)  # viewed in place
    assert b"".join(np.ascontiguousarray(p).tobytes() for p in planes) == capture.read_bytes()


# vivid's colour controls (menu positions): colorspace 1 Rec. 709;
# quantization 1 full range.
def test_colour_fields_follow_what_the_driver_reports(uvc_ext, multiplanar):
    try:
        multiplanar.set_control("colorspace", 1)
        multiplanar.set_control("quantization", 1)
        multiplanar.start(640, 360, 30, uvc_ext.Format.NV12)
        frame = wait_for_frame(multiplanar)
        assert (frame.color_range, frame.color_matrix) == ("full", "bt709")
    finally:
        multiplanar.stop()
        multiplanar.set_control("colorspace", 2)
        multiplanar.set_control("quantization", 0)


def test_kept_frames_grow_both_planes_then_are_copied_plane_by_plane(uvc_ext, multiplanar):
    multiplanar.start(640, 360, 30, uvc_ext.Format.NV12)
    kept = [multiplanar.wait_frame(10) for _ in range(36)]  # past the 32 buffers a stream may have
    assert None not in kept, multiplanar.stats()
    pictures = [[np.array(plane) for plane in frame.to_nv12()] for frame in kept]
    # vivid prints each frame's number and time on it
    assert len({y.tobytes() for y, _ in pictures}) == len(kept)
    for _ in range(8):  # the driver fills its buffers again meanwhile
        assert multiplanar.wait_frame(10) is not None
    for frame, (y, uv) in zip(kept, pictures):
        now_y, now_uv = frame.to_nv12()
        assert np.array_equal(now_y, y) and np.array_equal(now_uv, uv)
    stats = multiplanar.stats()
    assert stats["buffers"] == 32 and stats["copied"] > 0, stats
    assert all(in_mapping_of(NODE, plane) for plane in kept[0].to_nv12())  # in place
    assert not any(in_mapping_of(NODE, plane) for plane in kept[-1].to_nv12())
