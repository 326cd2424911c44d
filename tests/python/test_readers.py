"""Device.reader: several consumers of one camera, each with every frame, on
the simulated platform with frames delivered by hand."""

import gc
import threading
import time

import pytest

import uvc_ext
from conftest import DEFAULT_CAMERA
from uvc_ext import Format

NEVER = 30.0


def started(sim):
    sim.set_pump_enabled(False)
    device = uvc_ext.open(0)
    device.start(640, 480, 30, Format.NV12)
    return device


def deliver(sim, n):
    assert sim.deliver_sample(DEFAULT_CAMERA, "420f", float(n))


def timestamps(source):
    seen = []
    while (frame := source.get_frame()) is not None:
        seen.append(frame.timestamp // 1_000_000)
    return seen


def test_two_readers_and_the_device_each_see_every_frame_in_order(no_leaks):
    device = started(no_leaks)
    first, second = device.reader(), device.reader(depth=1)
    seen = {"first": [], "second": [], "device": []}
    for n in range(5):
        deliver(no_leaks, n)
        seen["first"].append(first.get_frame().timestamp // 1_000_000)
        seen["second"].append(second.wait_frame(0).timestamp // 1_000_000)
        seen["device"].append(device.get_frame().timestamp // 1_000_000)
    assert seen == {name: [0, 1, 2, 3, 4] for name in seen}
    assert first.stats() == {"delivered": 5, "replaced": 0}
    assert device.stats()["delivered"] == 5
    device.stop()


def test_readers_share_one_frame_rather_than_copies(no_leaks):
    device = started(no_leaks)
    first, second = device.reader(), device.reader()
    deliver(no_leaks, 1)
    a, b = first.get_frame(), second.get_frame()
    y_a, y_b = a.to_nv12()[0], b.to_nv12()[0]
    assert y_a.__array_interface__["data"] == y_b.__array_interface__["data"]
    del y_a, y_b
    device.stop()
    del a, b


def test_a_slow_reader_of_depth_2_loses_only_its_own_frames_counted(no_leaks):
    device = started(no_leaks)
    slow, fast = device.reader(depth=2), device.reader()
    fast_seen = []
    for n in range(6):
        deliver(no_leaks, n)
        fast_seen.append(fast.get_frame().timestamp // 1_000_000)
    assert fast_seen == list(range(6))
    assert timestamps(slow) == [4, 5]
    assert slow.stats() == {"delivered": 6, "replaced": 4}
    assert fast.stats() == {"delivered": 6, "replaced": 0}
    assert timestamps(device) == [5]
    device.stop()


def test_closing_a_reader_frees_its_frames_and_later_calls_raise(no_leaks):
    device = started(no_leaks)
    with device.reader(depth=3) as reader:
        for n in range(3):
            deliver(no_leaks, n)
        device.get_frame()
        assert no_leaks.live_pixel_buffers() == 3  # held by the reader alone
    assert no_leaks.live_pixel_buffers() == 0
    for call in (reader.get_frame, reader.wait_frame, reader.frames, reader.stats,
                 reader.__enter__):
        with pytest.raises(RuntimeError, match="Reader is closed"):
            call()
    reader.close()  # again: nothing to do
    deliver(no_leaks, 4)
    device.get_frame()
    assert no_leaks.live_pixel_buffers() == 0
    device.stop()


def test_a_dropped_reader_leaves_the_device(no_leaks):
    device = started(no_leaks)
    reader = device.reader(depth=2)
    deliver(no_leaks, 0)
    del reader
    deliver(no_leaks, 1)
    device.get_frame()
    assert no_leaks.live_pixel_buffers() == 0
    device.stop()


@pytest.mark.parametrize("depth", [0, -1])
def test_a_depth_below_one_is_refused(sim, depth):
    device = uvc_ext.open(0)
    with pytest.raises(ValueError, match="depth must be at least 1"):
        device.reader(depth)


def test_stop_wakes_reader_waiters_and_readers_go_on_after_start(no_leaks):
    device = started(no_leaks)
    reader = device.reader(depth=2)
    result = []
    thread = threading.Thread(target=lambda: result.append(reader.wait_frame(NEVER)))
    thread.start()
    time.sleep(0.1)
    device.stop()
    thread.join(NEVER)
    assert result == [None]
    device.start(640, 480, 30, Format.NV12)
    deliver(no_leaks, 7)
    assert reader.wait_frame(NEVER).timestamp == 7_000_000
    device.stop()


def test_readers_follow_an_unplug_and_the_return(no_leaks):
    device = started(no_leaks)
    reader = device.reader()
    result = []
    thread = threading.Thread(target=lambda: result.append(reader.wait_frame(NEVER)))
    thread.start()
    time.sleep(0.1)
    assert no_leaks.post_notification(DEFAULT_CAMERA, "disconnected")
    thread.join(NEVER)
    assert result == [None]
    assert no_leaks.post_notification(DEFAULT_CAMERA, "connected")
    deliver(no_leaks, 2)
    assert reader.wait_frame(NEVER).timestamp == 2_000_000
    device.stop()


def test_a_reader_outlives_its_device(no_leaks):
    device = started(no_leaks)
    reader = device.reader(depth=2)
    deliver(no_leaks, 1)
    del device
    gc.collect()
    assert reader.get_frame() is None  # the capture ended with the device
    assert reader.wait_frame(NEVER) is None
    assert list(reader.frames()) == []
