import gc
import threading
import time

import numpy as np
import pytest

import uvc_ext
from conftest import DEFAULT_CAMERA, wait_for_frame
from uvc_ext import Format

# The simulated picture: eight colour bars under a grey band.
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
        (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]


def bar_centres(width):
    return [int((i + 0.5) * width / 8) & ~1 for i in range(8)]


def ycbcr_to_rgb(y, cb, cr, full_range):
    y, cb, cr = float(y), float(cb) - 128, float(cr) - 128
    if not full_range:
        y, cb, cr = (y - 16) * 255 / 219, cb * 255 / 224, cr * 255 / 224
    return (y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb)


def colours(frame, row):
    """The RGB colour at each bar centre of one row, read from the frame's own layout."""
    centres = bar_centres(frame.width)
    if frame.format is Format.NV12:
        y, uv = frame.to_nv12()
        return [ycbcr_to_rgb(y[row, x], uv[row // 2, x], uv[row // 2, x + 1], True) for x in centres]
    if frame.format is Format.YUY2:
        pixels = frame.to_yuy2()  # 'yuvs': Y0 Cb Y1 Cr
        return [ycbcr_to_rgb(pixels[row, x, 0], pixels[row, x, 1], pixels[row, x + 1, 1], False)
                for x in centres]
    pixels = frame.to_rgba()  # blue, green, red, alpha
    return [(pixels[row, x, 2], pixels[row, x, 1], pixels[row, x, 0]) for x in centres]


def test_modes_of_the_default_camera(sim):
    modes = [repr(m) for m in uvc_ext.open(0).get_supported_formats()]
    assert modes == ["640x480@30fps (NV12)", "640x480@60fps (NV12)", "640x480@30fps (YUY2)",
                     "640x480@30fps (RGBA)", "1280x720@30fps (NV12)", "1280x720@10fps (YUY2)",
                     "1920x1080@30fps (NV12)"]


@pytest.mark.parametrize("format, width, height", [
    (Format.NV12, 640, 480), (Format.YUY2, 640, 480), (Format.RGBA, 640, 480),
    (Format.RGB, 640, 480), (Format.NV12, 1920, 1080),
])
def test_the_same_picture_in_every_format(no_leaks, format, width, height):
    with uvc_ext.open(0) as device:
        if format is Format.RGB:  # the default camera has no 24-bit mode
            with pytest.raises(RuntimeError, match="^Unsupported format: 640x480@30 RGB$"):
                device.start(width, height, 30, format)
            return
        device.start(width, height, 30, format)
        frame = wait_for_frame(device)
        assert (frame.width, frame.height) == (width, height)
        assert frame.format is format
        for got, want in zip(colours(frame, height * 3 // 4), BARS):
            assert np.allclose(got, want, atol=3), (got, want)
        with pytest.raises(RuntimeError, match="^Frame is not RGB format$"):
            frame.to_rgb()
        del frame


def test_frames_arrive_once_with_advancing_timestamps(no_leaks):
    device = uvc_ext.open(0)
    device.start(640, 480, 60, Format.NV12)
    stamps = []
    for _ in range(4):
        stamps.append(wait_for_frame(device).timestamp)
        # Never the frame just taken; a newer one may have come meanwhile.
        again = device.get_frame()
        if again is not None:
            stamps.append(again.timestamp)
    assert stamps == sorted(set(stamps))
    step = 1e6 / 60
    assert all(round((b - a) / step) >= 1 for a, b in zip(stamps, stamps[1:]))
    device.stop()
    assert device.get_frame() is None


def test_a_frame_outlives_its_device(no_leaks):
    device = uvc_ext.open(0)
    device.start(640, 480, 30, Format.RGBA)
    frame = wait_for_frame(device)
    pixels = frame.to_rgba()
    del device, frame
    gc.collect()
    assert no_leaks.camera_state(DEFAULT_CAMERA)["running_sessions"] == 0
    assert pixels[-1, -1, 3] == 255
    del pixels


def test_frame_slot_semantics_with_chosen_samples(no_leaks):
    no_leaks.set_pump_enabled(False)
    device = uvc_ext.open(0)
    device.start(640, 480, 30, Format.NV12)
    assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420f", 1.0)
    assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420v", 2.0)
    assert no_leaks.live_pixel_buffers() == 1  # the first frame was dropped
    assert no_leaks.deliver_sample(DEFAULT_CAMERA, "dmb1", 3.0)  # not wrapped
    assert no_leaks.deliver_sample(DEFAULT_CAMERA, None, 4.0)    # no pixel buffer
    frame = device.get_frame()
    assert (frame.format, frame.timestamp) == (Format.NV12, 2_000_000)
    assert no_leaks.deliver_sample(DEFAULT_CAMERA, "2vuy", float("nan"))
    other = device.get_frame()
    assert (other.format, other.timestamp) == (Format.YUY2, 0)
    # '2vuy' keeps its chroma-first order: Cb Y0 Cr Y1 for a white bar.
    assert tuple(other.to_yuy2()[400, 10]) == (128, 235)
    device.stop()
    assert not no_leaks.deliver_sample(DEFAULT_CAMERA, "420f", 5.0)
    del frame, other


def test_callbacks_only_for_the_own_camera_and_only_while_running(sim):
    sim.add_camera("USB", "usb-1")
    calls = []
    device = uvc_ext.open(0, on_connected=lambda: calls.append("connected"),
                          on_disconnected=lambda: calls.append("disconnected"))
    sim.post_notification(DEFAULT_CAMERA, "disconnected")
    device.start(640, 480, 30, Format.NV12)
    device.start(640, 480, 30, Format.NV12)
    sim.post_notification(DEFAULT_CAMERA, "disconnected")
    sim.post_notification("usb-1", "disconnected")
    sim.post_notification(DEFAULT_CAMERA, "connected")
    device.stop()
    sim.post_notification(DEFAULT_CAMERA, "connected")
    assert calls == ["disconnected", "connected"]


@pytest.mark.parametrize("inject, message", [
    (lambda s: s.fail_lock("Device busy"), "Failed to lock device: Device busy"),
    (lambda s: s.fail_lock(None), "Failed to lock device: unknown error"),
    (lambda s: s.fail_start_running("The camera is in use"),
     "Capture session failed to start: The camera is in use"),
    (lambda s: s.fail_device_input("Access denied"), "Failed to create device input: Access denied"),
    (lambda s: s.inject_exception("startRunning", "NSGenericException", "boom"),
     "AVFoundation exception: NSGenericException - boom"),
    (lambda s: s.inject_exception("setActiveVideoMaxFrameDuration:", "NSInvalidArgumentException",
                                  "late", skip=1),
     "AVFoundation exception: NSInvalidArgumentException - late"),
])
def test_start_errors_leave_the_device_stopped_and_usable(no_leaks, inject, message):
    calls = []
    device = uvc_ext.open(0, on_disconnected=lambda: calls.append(1))
    inject(no_leaks)
    with pytest.raises(RuntimeError) as failure:
        device.start(640, 480, 30, Format.NV12)
    assert str(failure.value) == message
    state = no_leaks.camera_state(DEFAULT_CAMERA)
    assert (device.is_running, state["observers"], state["lock_balance"], state["running_sessions"]) \
        == (False, 0, 0, 0)
    no_leaks.post_notification(DEFAULT_CAMERA, "disconnected")
    assert calls == []
    device.start(640, 480, 30, Format.NV12)
    assert wait_for_frame(device) is not None
    device.stop()


def test_threads_share_one_device(no_leaks):
    device = uvc_ext.open(0)
    device.start(640, 480, 60, Format.NV12)
    taken = []
    stop = threading.Event()

    def consume():
        while not stop.is_set():
            frame = device.get_frame()
            if frame is not None:
                taken.append(frame.timestamp)
                frame.to_nv12()

    def toggle():
        while not stop.is_set():
            with device:
                device.start(640, 480, 60, Format.NV12)
                time.sleep(0.02)

    threads = [threading.Thread(target=consume) for _ in range(3)] + [threading.Thread(target=toggle)]
    for t in threads:
        t.start()
    time.sleep(0.6)
    stop.set()
    for t in threads:
        t.join()
    device.stop()
    assert taken and len(taken) == len(set(taken))  # no frame handed out twice
    del device
