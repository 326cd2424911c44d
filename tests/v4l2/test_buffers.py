"""Frames view the driver's buffers in place: held frames stay readable after
stop, after the device is gone and after the camera is unplugged; a program
that keeps frames has the stream's buffers grow, up to a bound past which it
gets copies, and capture goes on."""

import gc

import numpy as np
import pytest

from conftest import NODE, plug, unplug, wait_for_frame, wait_until

MOST_BUFFERS = 32  # the README's bound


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


def node_mappings(node):
    """How many memory mappings of the node this process has."""
    with open("/proc/self/maps") as maps:
        return sum(1 for line in maps if line.split()[5:6] == [node])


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
    return kept


def vivid_picture(pixels):
    """vivid prints the frame's time and number on it: the picture itself."""
    return pixels.tobytes()


def test_kept_frames_stay_in_the_drivers_buffers_which_grow_and_go_with_them(uvc_ext,
                                                                              vivid_index):
    with uvc_ext.open(vivid_index) as device:
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        first = device.stats()["buffers"]
        kept = keep_frames(device, 16, vivid_picture)
        stats = device.stats()
        assert stats["copied"] == 0, stats
        assert stats["buffers"] >= 16 + 2 > first, stats
        assert all(in_mapping_of(NODE, frame.to_yuy2()) for frame in kept)
        assert len({frame.to_yuy2().__array_interface__["data"][0] for frame in kept}) == 16
        assert node_mappings(NODE) >= 16
        device.stop()
        # The grown buffers outlive the stream while frames hold them, and
        # go with the last of them.
        assert all(in_mapping_of(NODE, frame.to_yuy2()) for frame in kept)
        del kept
        gc.collect()
        assert node_mappings(NODE) == 0
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        assert wait_for_frame(device) is not None
        assert device.stats()["buffers"] == first


def test_past_the_bound_frames_are_copied_and_then_viewed_in_place_again(uvc_ext, vivid_index):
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
        burst = keep_frames(device, MOST_BUFFERS + 8, vivid_picture)
        stats = device.stats()
        assert stats["buffers"] == MOST_BUFFERS, stats
        assert stats["copied"] >= 8, stats
        assert in_mapping_of(NODE, burst[0].to_yuy2())
        assert not in_mapping_of(NODE, burst[-1].to_yuy2())  # copied
        del burst
        keep_up()
        assert device.stats()["copied"] == stats["copied"]


@pytest.mark.parametrize("loss", ["silence", "unplug"])
def test_a_grown_pool_delivers_again_after_a_silent_restart_or_an_unplug(
        uvc_ext, vivid_index, dropping_vivid, events, loss):
    with uvc_ext.open(vivid_index, on_connected=events.on_connected,
                      on_disconnected=events.on_disconnected) as device:
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        kept = keep_frames(device, 12, vivid_picture)
        grown = device.stats()["buffers"]
        last = kept[-1].sequence
        if loss == "silence":
            dropping_vivid(100)
            assert wait_until(lambda: device.stats()["restarts"] >= 1, timeout=10)
            dropping_vivid(0)
        else:
            # Released first: the mappings would keep the node's number taken.
            del kept
            gc.collect()
            unplug()
            assert events.disconnected.wait(10)
            plug()
            assert events.connected.wait(30)
        frame = device.wait_frame(10)
        assert frame is not None and frame.sequence > last
        again = keep_frames(device, 12, vivid_picture)
        stats = device.stats()
        assert stats["copied"] == 0, stats
        assert all(in_mapping_of(NODE, frame.to_yuy2()) for frame in again)
        if loss == "silence":  # the same queue, with the buffers it had
            assert stats["buffers"] >= grown, stats
            assert all(in_mapping_of(NODE, frame.to_yuy2()) for frame in kept)
            assert events.counts == {"connected": 0, "disconnected": 0}
        del again, frame
        gc.collect()
        assert device.wait_frame(10) is not None
