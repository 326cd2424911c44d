"""The V4L2 backend against vivid, the kernel's virtual camera, inside the
test guest (tools/guest/run). Every test here skips on a machine without
vivid's capture node at /dev/video0."""

import gc
import pathlib
import re
import subprocess
import threading
import time

import pytest

import usb_gadget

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


FOURCC_FORMATS = {"YUYV": "YUY2", "MJPG": "MJPEG", "NV12": "NV12",
                  "AR24": "RGBA", "XR24": "RGBA", "BGR4": "RGBA", "GREY": "GRAY8",
                  "Y16 ": "GRAY16", "UYVY": "UYVY", "BGR3": "BGR", "RGB3": "RGB",
                  "NM12": "NV12"}


def modes_from_v4l2_ctl(node):
    """(width, height, rate, format name) for every mapped format, as
    v4l2-ctl --list-formats-ext prints the driver's enumeration."""
    text = subprocess.run(["v4l2-ctl", "-d", node, "--list-formats-ext"], check=True,
                          capture_output=True, text=True).stdout
    modes, fourcc, size = set(), None, None
    for line in text.splitlines():
        if m := re.search(r"\[\d+\]: '(....)'", line):
            fourcc = m.group(1)
        elif m := re.search(r"Size: Discrete (\d+)x(\d+)", line):
            size = (int(m.group(1)), int(m.group(2)))
        elif m := re.search(r"\(([\d.]+) fps\)", line):
            if fourcc in FOURCC_FORMATS:
                modes.add((*size, round(float(m.group(1)) + 1e-9), FOURCC_FORMATS[fourcc]))
    return modes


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


@pytest.fixture
def dropping_vivid(replug):
    """vivid that drops every buffer once `drop(100)` is called, as a driver
    whose camera went quiet; set back to 0 afterwards."""
    def drop(percent):
        v4l2_ctl("-c", f"percentage_of_dropped_buffers={percent}")

    yield drop
    if pathlib.Path(NODE).exists():
        drop(0)


@pytest.fixture(scope="module")
def webcam():
    """An emulated USB webcam (usb_gadget.py), plugged in for a test module."""
    if not usb_gadget.available():
        pytest.skip("needs the guest's USB camera controller and responder (tools/guest/prepare)")
    camera = usb_gadget.UsbCamera("webcam")
    camera.plug()
    yield camera
    gc.collect()
    camera.remove()


@pytest.fixture
def webcam_plugged(webcam):
    """The webcam, plugged in again if a test leaves it unplugged."""
    yield webcam
    gc.collect()
    if webcam.node is None:
        webcam.plug()


@pytest.fixture
def cameras(webcam):
    """Makes cameras on the controllers the module's webcam leaves free;
    removes them afterwards."""
    made = []

    def make(name, product_name, serial=None, modes=None):
        made.append(usb_gadget.UsbCamera(name, udc=1 + len(made), product_name=product_name,
                                         serial=serial, modes=modes or usb_gadget.WEBCAM_MODES))
        made[-1].plug()
        return made[-1]

    yield make
    gc.collect()
    for camera in made:
        camera.remove()


@pytest.fixture
def open_webcam(uvc_ext, webcam):
    """Opens the webcam by its listing; every device it opened is stopped at
    the end of the test, so a failing test does not keep the camera busy."""
    opened = []

    def open_webcam(**callbacks):
        opened.append(uvc_ext.open(index_named(uvc_ext, webcam.product_name), **callbacks))
        return opened[-1]

    yield open_webcam
    for device in opened:
        device.stop()
    opened.clear()
    gc.collect()


def index_named(uvc_ext, name):
    """The listing position of the one camera whose name starts with `name`
    (uvcvideo names a camera "<product>: <streaming interface>")."""
    matches = [d.index for d in uvc_ext.list_devices() if d.name.startswith(name)]
    assert len(matches) == 1, uvc_ext.list_devices()
    return matches[0]
