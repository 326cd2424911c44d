"""The test guest's camera: vivid's capture node streams frames of the size
its format asks for, and with the text overlay off every frame is the same,
so captures can be compared byte for byte. Runs inside tools/guest/run."""

import pathlib
import subprocess

import pytest

NODE = "/dev/video0"

NODE_NAME = pathlib.Path("/sys/class/video4linux/video0/name")

if not NODE_NAME.exists() or NODE_NAME.read_text().strip() != "vivid-000-vid-cap":
    pytest.skip("needs vivid at /dev/video0 (tools/guest/run)", allow_module_level=True)


def v4l2_ctl(*args):
    return subprocess.run(["v4l2-ctl", "-d", NODE, *args], check=True,
                          capture_output=True, text=True).stdout


@pytest.mark.parametrize("width, height, fourcc, frame_bytes", [
    (640, 360, "YUYV", 640 * 360 * 2),
    (1280, 720, "RGB3", 1280 * 720 * 3),
    (320, 180, "NV12", 320 * 180 * 3 // 2),
])
def test_capture_gives_identical_frames_of_the_format_size(tmp_path, width, height, fourcc, frame_bytes):
    count = 3
    v4l2_ctl("-c", "osd_text_mode=2")
    v4l2_ctl(f"--set-fmt-video=width={width},height={height},pixelformat={fourcc}")
    capture = tmp_path / "frames.raw"
    v4l2_ctl("--stream-mmap", f"--stream-count={count}", f"--stream-to={capture}")

    data = capture.read_bytes()
    assert len(data) == count * frame_bytes
    frames = {data[i:i + frame_bytes] for i in range(0, len(data), frame_bytes)}
    assert len(frames) == 1
    assert len(set(next(iter(frames)))) > 1  # a picture, not a blank buffer
