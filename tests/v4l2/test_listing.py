"""Listing vivid's capture node and every mode it offers."""

from conftest import modes_from_v4l2_ctl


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
