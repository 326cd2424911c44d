"""Frames view the driver's buffers in place: held frames stay readable after
stop, after the device is gone and after the camera is unplugged; a program
that keeps frames gets copies once the driver would run short of buffers,
and capture goes on."""

import gc

import numpy as np
import pytest

from conftest import NODE, plug, unplug, wait_for_frame


def hold_frame(device):
    frame = wait_for_frame(device)
    array = frame.to_yuy2()
    return frame, array, array.copy()


@pytest.mark.parametrize("end", ["stop", "del device", "unplug"])
def test_held_frames_and_arrays_stay_readable(uvc_ext, vivid_index, still_picture, replug, end):
    device = uvc_ext.open(vivid_index)
    device.start(640, 360, 30, uvc_ext.Format.YUY2)
    frame, array, copy = hold_frame(device)
    second, lone_array, lone_copy = hold_frame(device)
    del second  # this array's frame lives on only through the array
    if end == "stop":
        device.stop()
    elif end == "del device":
        del device
        gc.collect()
    else:
        unplug()
    assert np.array_equal(array, copy) and np.array_equal(lone_array, lone_copy)
    assert np.array_equal(frame.to_yuy2(), copy)
    if end == "unplug":
        # The mappings keep the gone node's number taken; once they are
        # released the camera comes back under its old name.
        del frame, array, lone_array
        device.stop()
        gc.collect()
        plug()


def in_mapping_of(node, array):
    """Whether the array's pixels lie in a memory mapping of the node (the
    driver's buffers), as /proc/self/maps lists them."""
    address = array.__array_interface__["data"][0]
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split()
            if len(fields) >= 6 and fields[5] == node:
                start, end = (int(bound, 16) for bound in fields[0].split("-"))
                if start <= address < end:
                    return True
    return False


def keep_frames(device, count, picture_number):
    """Keeps `count` frames from wait_frame; checks that each is a new
    picture with a higher sequence number, and that none changed after all
    were taken."""
    kept = [device.wait_frame(10) for _ in range(count)]
    assert None not in kept, f"capture stalled after {kept.index(None)} frames"
    sequences = [frame.sequence for frame in kept]
    assert sequences == sorted(set(sequences)), (sequences, device.stats())
    pictures = [np.array(frame.to_yuy2()) for frame in kept]
    numbers = [picture_number(picture) for picture in pictures]
    assert len(set(numbers)) == count, numbers
    for _ in range(8):  # the driver fills its buffers again meanwhile
        assert device.wait_frame(10) is not None
    assert all(np.array_equal(frame.to_yuy2(), picture) for frame, picture in zip(kept, pictures))
    assert device.stats()["copied"] > 0
    return kept


def vivid_picture(pixels):
    """vivid prints the frame's time and number on it: the picture itself."""
    return pixels.tobytes()


def test_keeping_frames_never_stalls_capture(uvc_ext, vivid_index):
    with uvc_ext.open(vivid_index) as device:
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        kept = keep_frames(device, 16, vivid_picture)
        assert not in_mapping_of(NODE, kept[-1].to_yuy2())  # copied


def test_frames_of_a_program_that_keeps_up_are_the_drivers_buffers(uvc_ext, vivid_index):
    def keep_up():
        for _ in range(10):
            frame = device.wait_frame(10)
            assert frame is not None
            assert in_mapping_of(NODE, frame.to_yuy2())
            del frame

    with uvc_ext.open(vivid_index) as device:
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        keep_up()
        assert device.stats()["copied"] == 0
        burst = [device.wait_frame(10) for _ in range(16)]
        copied = device.stats()["copied"]
        assert copied > 0
        del burst
        keep_up()
        assert device.stats()["copied"] == copied
