"""Frames view the driver's buffers in place: held frames stay readable after
stop, after the device is gone and after the camera is unplugged; holding
every buffer stalls capture until one is given back."""

import gc
import time

import numpy as np
import pytest

from conftest import plug, unplug, wait_for_frame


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


def test_holding_every_buffer_stalls_capture_until_one_is_released(uvc_ext, vivid_index):
    with uvc_ext.open(vivid_index) as device:
        device.start(320, 180, 60, uvc_ext.Format.YUY2)
        held = []
        while True:  # take frames until no buffer is left to fill
            deadline = time.monotonic() + 1.0
            frame = None
            while frame is None and time.monotonic() < deadline:
                frame = device.get_frame()
                time.sleep(0.005)
            if frame is None:
                break
            held.append(frame)
            assert len(held) <= 64, "capture never stalled"
        assert len(held) >= 4
        last = max(f.timestamp for f in held)
        held.pop(0)
        assert wait_for_frame(device).timestamp > last
