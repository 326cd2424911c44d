"""The USB webcam where udev runs, as on every desktop: links, group video
and the delay before a returning camera's node is usable."""

import os
import pathlib
import subprocess
import sys
import threading

import numpy as np
import pytest

import guest_udev
import usb_picture
from conftest import index_named, wait_for_frame


@pytest.fixture(scope="module")
def udev(uvc_ext_module, webcam):
    """udev running; yields the webcam's unique_id as listed before udev ran."""
    if not guest_udev.available():
        pytest.skip("needs Debian's udev on the host (tools/setup.sh)")
    without_udev = uvc_ext_module.list_devices()[index_named(uvc_ext_module, webcam.product_name)]
    with guest_udev.running():
        yield without_udev.unique_id


@pytest.fixture(scope="module")
def uvc_ext_module():
    import uvc_ext
    return uvc_ext


def test_udev_links_and_group_and_the_same_identity(uvc_ext, webcam, udev):
    by_id = [p for p in pathlib.Path("/dev/v4l/by-id").glob("usb-*-video-index0")
             if os.path.realpath(p) == webcam.node]
    assert len(by_id) == 1 and "Test_Webcam_0001" in by_id[0].name, by_id
    assert os.stat(webcam.node).st_gid == guest_udev.VIDEO_GROUP
    info = uvc_ext.list_devices()[index_named(uvc_ext, webcam.product_name)]
    assert info.unique_id == udev


CAPTURE_ONE_FRAME = """
import sys, time, uvc_ext
name = sys.argv[1]
device = uvc_ext.open([d.index for d in uvc_ext.list_devices() if d.name.startswith(name)][0])
device.start(640, 480, 30, uvc_ext.Format.YUY2)
deadline = time.monotonic() + 20
while (frame := device.get_frame()) is None and time.monotonic() < deadline:
    time.sleep(0.01)
device.stop()
print(frame.width, frame.height, frame.format.name)
"""


@pytest.fixture
def interpreter_for_everyone():
    """The interpreter lives under /root (pyenv), which only root may enter;
    the guest's /root is a RAM overlay of the host's, so opening it is harmless."""
    before = os.stat("/root").st_mode & 0o7777
    os.chmod("/root", before | 0o011)
    yield
    os.chmod("/root", before)


def test_a_member_of_group_video_captures_without_root(webcam, udev, interpreter_for_everyone):
    result = subprocess.run([sys.executable, "-c", CAPTURE_ONE_FRAME, webcam.product_name],
                            user=65534, group=65534, extra_groups=[guest_udev.VIDEO_GROUP],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["640", "480", "YUY2"]


def test_replug_resumes_once_udev_has_set_the_camera_up(uvc_ext, webcam_plugged, udev,
                                                         open_webcam):
    webcam = webcam_plugged
    connected, disconnected = threading.Event(), threading.Event()
    device = open_webcam(on_connected=connected.set, on_disconnected=disconnected.set)
    device.start(640, 480, 15, uvc_ext.Format.YUY2)
    wait_for_frame(device, timeout=20)
    webcam.unplug()
    assert disconnected.wait(10)
    webcam.plug()
    assert connected.wait(30)
    pixels = np.array(wait_for_frame(device, timeout=20).to_yuy2())
    number = usb_picture.frame_number(pixels[..., 0])
    assert np.array_equal(pixels, usb_picture.yuyv(640, 480, number))
    assert uvc_ext.list_devices()[index_named(uvc_ext, webcam.product_name)].unique_id == udev
