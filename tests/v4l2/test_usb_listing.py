"""A USB webcam through uvcvideo (usb_gadget.py): how it is listed."""

import pathlib

import usb_gadget
from conftest import FOURCC_FORMATS, index_named, modes_from_v4l2_ctl


def test_the_webcam_is_listed_once_by_its_usb_identity(uvc_ext, webcam):
    nodes = webcam.capture_nodes()
    assert len(nodes) == 2  # uvcvideo's capture node and its metadata node
    assert "Metadata" in pathlib.Path(f"/sys/class/video4linux/{nodes[1][5:]}/name").read_text() \
        or int(pathlib.Path(f"/sys/class/video4linux/{nodes[1][5:]}/index").read_text()) == 1
    info = uvc_ext.list_devices()[index_named(uvc_ext, webcam.product_name)]
    assert "1d6b" in info.unique_id.lower() and "0104" in info.unique_id.lower(), info.unique_id
    assert info.unique_id == uvc_ext.open(info.index).info.unique_id


def test_every_mode_uvcvideo_enumerates_is_listed_once(webcam, open_webcam):
    device = open_webcam()
    listed = [(m.width, m.height, m.fps, m.format.name) for m in device.get_supported_formats()]
    assert len(listed) == len(set(listed))
    assert set(listed) == modes_from_v4l2_ctl(webcam.node)
    expected = {(m.width, m.height, round(rate), FOURCC_FORMATS[m.fourcc])
                for m in webcam.modes for rate in m.rates}
    assert set(listed) == expected
    assert {"GRAY8", "GRAY16"} <= {name for *_, name in listed}


def test_an_infrared_camera_with_grey_alone_is_listed_with_its_mode(uvc_ext, cameras):
    cameras("infrared", "Infrared Camera", modes=usb_gadget.INFRARED_MODES)
    device = uvc_ext.open(index_named(uvc_ext, "Infrared Camera"))
    assert [(m.width, m.height, m.fps, m.format.name) for m in device.get_supported_formats()] \
        == [(640, 360, 30, "GRAY8")]


def test_a_name_the_kernel_cut_inside_a_character_still_lists(uvc_ext, cameras):
    # The kernel keeps 31 bytes of a camera's name: the 13th "É" (two bytes
    # in UTF-8) loses its second byte.
    cameras("accented", "Webcam" + "É" * 13)
    [info] = [d for d in uvc_ext.list_devices() if d.name.startswith("Webcam" + "É" * 12)]
    assert len(info.name.encode()) <= 34 and repr(info)
    assert uvc_ext.open(info.index).info.name == info.name
