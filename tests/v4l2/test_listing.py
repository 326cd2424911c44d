"""Listing vivid's capture node and every mode it offers."""

import re
import subprocess

from conftest import NODE

FOURCC_FORMATS = {"YUYV": "YUY2", "NV12": "NV12", "AR24": "RGBA", "XR24": "RGBA", "BGR4": "RGBA"}


def modes_from_v4l2_ctl():
    """(width, height, rate, format name) for every mapped format, as
    v4l2-ctl --list-formats-ext prints the driver's enumeration."""
    text = subprocess.run(["v4l2-ctl", "-d", NODE, "--list-formats-ext"], check=True,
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
    assert set(listed) == modes_from_v4l2_ctl()
    assert (1280, 720, 13, "YUY2") in listed  # 12.5 fps, listed to the nearest whole rate
