"""A camera that stops sending with its stream left on: the capture thread
restarts the stream, and again at growing pauses while it stays silent. A
silent camera is not an unplugged one: no disconnect callback, the device
runs on and its waiters wait on; an unplug during a silence still is one."""

import time

import pytest

import usb_picture
from conftest import plug, unplug, wait_until


def test_a_webcam_that_freezes_comes_back_through_a_restart(uvc_ext, webcam, open_webcam,
                                                            events):
    webcam.set_freeze_after(20)
    try:
        device = open_webcam(on_connected=events.on_connected,
                             on_disconnected=events.on_disconnected)
        device.start(640, 480, 30, uvc_ext.Format.YUY2)
        assert device.wait_frame(20) is not None
        while device.wait_frame(0.5) is not None:  # the 20 frames, then silence
            pass
        assert device.stats()["restarts"] == 0
        # A waiter waits through the silence, the frame after it comes from
        # the restarted stream.
        frame = device.wait_frame(15)
        assert frame is not None
        assert device.stats()["restarts"] >= 1
        number = usb_picture.frame_number(frame.to_yuy2()[..., 0])
        assert number >= 20, number
        assert device.is_running
        assert events.counts == {"connected": 0, "disconnected": 0}
        assert webcam.log.count("stream on") >= 2
        device.stop()
    finally:
        webcam.set_freeze_after(0)


def test_vivid_dropping_every_buffer_is_restarted_until_frames_come_back(
        uvc_ext, vivid_index, dropping_vivid, events):
    with uvc_ext.open(vivid_index, on_connected=events.on_connected,
                      on_disconnected=events.on_disconnected) as device:
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        assert device.wait_frame(10) is not None
        dropping_vivid(100)
        # Restarted after two seconds of silence, again four seconds later.
        assert wait_until(lambda: device.stats()["restarts"] >= 1, timeout=10)
        device.get_frame()  # one that came before the silence may still wait
        assert wait_until(lambda: device.stats()["restarts"] >= 2, timeout=15)
        assert device.get_frame() is None
        assert device.is_running
        dropping_vivid(0)
        assert device.wait_frame(10) is not None
        assert events.counts == {"connected": 0, "disconnected": 0}
        restarts = device.stats()["restarts"]
        time.sleep(3)  # frames again: no more restarts
        assert device.stats()["restarts"] == restarts


def test_unplug_during_a_silence_is_reported(uvc_ext, vivid_index, dropping_vivid, events):
    with uvc_ext.open(vivid_index, on_connected=events.on_connected,
                      on_disconnected=events.on_disconnected) as device:
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        assert device.wait_frame(10) is not None
        dropping_vivid(100)
        assert wait_until(lambda: device.stats()["restarts"] >= 1, timeout=10)
        unplug()
        assert events.disconnected.wait(10)
        assert device.wait_frame(1) is None
        plug()  # a new vivid, which drops nothing
        assert events.connected.wait(30)
        assert device.wait_frame(10) is not None
        assert events.counts == {"connected": 1, "disconnected": 1}
