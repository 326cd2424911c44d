"""Which camera is which: identical USB cameras side by side, a camera coming
back on its port, and another camera taking the node of one that left."""

import pytest

import guest_udev
import usb_gadget
from conftest import wait_for_frame

TWIN = "Twin Camera"


def ids_named(uvc_ext, name):
    return [d.unique_id for d in uvc_ext.list_devices() if d.name.startswith(name)]


@pytest.fixture(params=[False, True], ids=["without udev", "with udev"])
def udev(request):
    if not request.param:
        yield
        return
    if not guest_udev.available():
        pytest.skip("needs Debian's udev on the host (tools/setup.sh)")
    with guest_udev.running():
        yield


@pytest.mark.parametrize("serial", [None, "0001"], ids=["without serial", "same serial"])
def test_identical_cameras_get_distinct_ids_that_survive_a_replug(uvc_ext, cameras, udev, serial):
    first, second = cameras("twin0", TWIN, serial), cameras("twin1", TWIN, serial)
    guest_udev.settle()
    ids = ids_named(uvc_ext, TWIN)
    assert len(ids) == 2 and len(set(ids)) == 2, ids
    opened = {uvc_ext.open(d.index).info.unique_id for d in uvc_ext.list_devices()
              if d.name.startswith(TWIN)}
    assert opened == set(ids)

    first.unplug()
    [remaining] = ids_named(uvc_ext, TWIN)
    first.plug()
    guest_udev.settle()
    assert sorted(ids_named(uvc_ext, TWIN)) == sorted(ids)
    assert remaining in ids


def test_a_device_never_opens_another_camera_that_took_its_node(uvc_ext, cameras):
    gone = cameras("leaving", "Leaving Camera", "L1")
    old_node = gone.node
    [device] = [uvc_ext.open(d.index) for d in uvc_ext.list_devices()
                if d.name.startswith("Leaving Camera")]
    gone.unplug()
    other = cameras("other", "Other Camera", "O1", modes=usb_gadget.WEBCAM_MODES[2:4])
    assert other.node == old_node  # the kernel hands out the lowest free minor

    for call in (lambda: device.start(640, 480, 30, uvc_ext.Format.YUY2),
                 device.get_supported_formats):
        with pytest.raises(RuntimeError, match="not connected"):
            call()
    assert not device.is_running

    gone.plug()
    assert {m.format.name for m in device.get_supported_formats()} == {"YUY2", "MJPEG", "GRAY8",
                                                                        "GRAY16"}
    device.start(640, 480, 30, uvc_ext.Format.YUY2)
    assert wait_for_frame(device, timeout=20).format.name == "YUY2"
    device.stop()
