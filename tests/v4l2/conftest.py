"""The V4L2 backend against vivid, the kernel's virtual camera, inside the
test guest (tools/guest/run). Every test here skips on a machine without
vivid's capture node at /dev/video0."""

import gc
import pathlib
import subprocess
import threading
import time

import pytest

NODE = "/dev/video0"
VIVID_NAME = pathlib.Path("/sys/class/video4linux/video0/name")
VIVID_DRIVER = pathlib.Path("/sys/bus/platform/drivers/vivid")
VIVID_PLATFORM_DEVICE = "vivid.0"


def vivid_present():
    return VIVID_NAME.exists() and VIVID_NAME.read_text().strip() == "vivid-000-vid-cap"


def pytest_collection_modifyitems(config, items):
    if vivid_present():
        return
    skip = pytest.mark.skip(reason="needs vivid at /dev/video0 (tools/guest/run)")
    for item in items:
        item.add_marker(skip)


def v4l2_ctl(*args):
    return subprocess.run(["v4l2-ctl", "-d", NODE, *args], check=True,
                          capture_output=True, text=True).stdout


def wait_until(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.005)
    return predicate()


def wait_for_frame(device, timeout=10.0):
    frames = []
    wait_until(lambda: frames.append(device.get_frame()) or frames[-1] is not None, timeout)
    assert frames[-1] is not None, "no frame arrived"
    return frames[-1]


def unplug():
    (VIVID_DRIVER / "unbind").write_text(VIVID_PLATFORM_DEVICE)
    assert wait_until(lambda: not pathlib.Path(NODE).exists())


def plug():
    (VIVID_DRIVER / "bind").write_text(VIVID_PLATFORM_DEVICE)
    assert wait_until(lambda: pathlib.Path(NODE).exists() and vivid_present())


@pytest.fixture
def uvc_ext():
    import uvc_ext as module
    return module


@pytest.fixture
def still_picture():
    """vivid without its text overlay: every frame of a mode is the same."""
    v4l2_ctl("-c", "osd_text_mode=2")


@pytest.fixture
def vivid_index(uvc_ext):
    """The listing position of vivid's capture node."""
    devices = uvc_ext.list_devices()
    matches = [d.index for d in devices if d.unique_id.startswith("platform:vivid-000")]
    assert len(matches) == 1, devices
    return matches[0]


class Events:
    """Counts the connection callbacks of one device."""

    def __init__(self):
        self.connected = threading.Event()
        self.disconnected = threading.Event()
        self.counts = {"connected": 0, "disconnected": 0}

    def on_connected(self):
        self.counts["connected"] += 1
        self.connected.set()

    def on_disconnected(self):
        self.counts["disconnected"] += 1
        self.disconnected.set()


@pytest.fixture
def events():
    return Events()


@pytest.fixture
def replug():
    """Brings vivid back if a test leaves it unplugged."""
    yield
    gc.collect()
    if not pathlib.Path(NODE).exists():
        plug()
