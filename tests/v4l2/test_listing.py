"""Listing vivid's capture node and every mode it offers; what is listed
besides, once, under names that decode and ids that udev does not decide."""

import contextlib
import os
import pathlib
import shutil
import stat

import pytest

from conftest import NODE, modes_from_v4l2_ctl
from loopback import LoopbackWriter

VIVID_ID = "platform:vivid-000:vivid"
LOOPBACK_NODE = "/dev/video1"


def test_vivid_is_listed_once_with_its_card_name_and_bus(uvc_ext, vivid_index):
    info = uvc_ext.list_devices()[vivid_index]
    assert info.name == "vivid"
    assert info.unique_id == "platform:vivid-000:vivid"
    # The loopback node offers only output until a writer feeds it.
    assert [d.index for d in uvc_ext.list_devices()] == list(range(len(uvc_ext.list_devices())))


def test_every_mode_vivid_enumerates_is_listed_once(uvc_ext, vivid_index):
    device = uvc_ext.open(vivid_index)
    listed = [(m.width, m.height, m.fps, m.format.name) for m in device.get_supported_formats()]
    assert len(listed) == len(set(listed))
    assert set(listed) == modes_from_v4l2_ctl("/dev/video0")
    assert (1280, 720, 13, "YUY2") in listed  # 12.5 fps, listed to the nearest whole rate


@pytest.fixture
def stray_dev_entries():
    """Names under /dev that look like capture nodes and are not the kernel's
    own: a second node with vivid's device numbers, a link to vivid's node,
    and a node number no integer holds."""
    made = ["/dev/video00", "/dev/video" + "1" * 25, "/dev/video7"]
    for path in made[:2]:
        os.mknod(path, stat.S_IFCHR | 0o600, os.stat(NODE).st_rdev)
    os.symlink("video0", made[2])
    yield
    for path in made:
        os.unlink(path)


def test_each_camera_is_listed_once_whatever_else_dev_holds(uvc_ext, stray_dev_entries):
    ids = [d.unique_id for d in uvc_ext.list_devices()]
    assert ids.count(VIVID_ID) == 1
    assert len(ids) == len(set(ids))


@contextlib.contextmanager
def udev_links():
    """The links udev makes for a camera's node, by id and by path."""
    if os.path.exists("/dev/v4l"):
        pytest.skip("udev runs here")
    try:
        for folder, name in [("by-id", "usb-Generic_Camera_SN0001-video-index0"),
                             ("by-path", "platform-vivid.0-video-index0")]:
            os.makedirs(f"/dev/v4l/{folder}")
            os.symlink("../../video0", f"/dev/v4l/{folder}/{name}")
        yield
    finally:
        shutil.rmtree("/dev/v4l", ignore_errors=True)


def test_unique_ids_are_the_same_with_and_without_udev(uvc_ext):
    without = [(d.index, d.unique_id) for d in uvc_ext.list_devices()]
    with udev_links():
        assert [(d.index, d.unique_id) for d in uvc_ext.list_devices()] == without


def test_a_node_without_a_format_we_deliver_is_not_listed(uvc_ext):
    def loopback_listed():
        return any(d.name == "Loopback Camera" for d in uvc_ext.list_devices())

    assert not loopback_listed()  # output only until a writer feeds it
    with LoopbackWriter(LOOPBACK_NODE, 64, 48, 30, [bytes(64 * 48 * 2)], fourcc=b"YVYU"):
        assert not loopback_listed()
    with LoopbackWriter(LOOPBACK_NODE, 64, 48, 30, [b"\xff\xd8\xff\xd9"]):
        assert loopback_listed()


CUT_LABEL = "Caméra USB2 intégrée très étendue"


def node_named_with_prefix(prefix):
    for entry in pathlib.Path("/sys/class/video4linux").iterdir():
        if (entry / "name").read_bytes().startswith(prefix.encode()):
            return f"/dev/{entry.name}"
    pytest.skip(f"needs the loopback node named {prefix!r}… (tools/guest/run)")


def test_a_card_name_cut_inside_a_character_is_listed_without_that_character(uvc_ext):
    node = node_named_with_prefix(CUT_LABEL[:12])
    # The kernel keeps 31 bytes of a card name: here the first of the "é"'s two.
    expected = CUT_LABEL.encode()[:31].decode("utf-8", "ignore")
    with LoopbackWriter(node, 64, 48, 30, [b"\xff\xd8\xff\xd9"]):
        [info] = [d for d in uvc_ext.list_devices() if d.name.startswith(CUT_LABEL[:12])]
        assert info.name == expected
        assert info.unique_id == f"platform:v4l2loopback-001:{expected}"
        assert repr(info) == f"DeviceInfo(name='{expected}', index={info.index})"
        assert uvc_ext.open(info.index).info.name == expected
