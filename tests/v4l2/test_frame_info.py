"""What V4L2 frames say about themselves (sequence numbers, what was lost,
colour encoding) and waiting for frames, against vivid and the emulated USB
webcam."""

import re
import signal
import threading
import time

import pytest

from conftest import plug, unplug, v4l2_ctl, wait_until

# Long enough that a wait reaching it means its wake-up was lost.
NEVER = 60.0


def yuyv_mode(device, width=640, height=480):
    rates = [m.fps for m in device.get_supported_formats()
             if (m.width, m.height, m.format.name) == (width, height, "YUY2")]
    assert rates, device.get_supported_formats()
    return width, height, min(rates, key=lambda fps: abs(fps - 25))


@pytest.fixture
def vivid(uvc_ext, vivid_index):
    device = uvc_ext.open(vivid_index)
    yield device
    device.stop()


def take_every_frame(device, seconds):
    sequences = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        frame = device.wait_frame(1.0)
        if frame is not None:
            sequences.append(frame.sequence)
    return sequences


def gaps(sequences):
    return sum(b - a - 1 for a, b in zip(sequences, sequences[1:]))


def next_sequences(device, count):
    """The sequence numbers of the next count frames taken."""
    taken = []
    while len(taken) < count:
        frame = device.wait_frame(NEVER)
        assert frame is not None, f"no frame after {taken}"
        taken.append(frame.sequence)
    return taken


def rising(sequences):
    return all(a < b for a, b in zip(sequences, sequences[1:]))


@pytest.mark.parametrize("percent_dropped", [0, 50])
def test_lost_frames_show_as_sequence_gaps_and_are_counted(uvc_ext, vivid, percent_dropped):
    # vivid never fills the buffers it drops, but numbers them; under
    # emulation it also skips frames of its own when it runs late.
    v4l2_ctl("-c", f"percentage_of_dropped_buffers={percent_dropped}")
    try:
        vivid.start(*yuyv_mode(vivid), uvc_ext.Format.YUY2)
        sequences = take_every_frame(vivid, 4)
        vivid.stop()
    finally:
        v4l2_ctl("-c", "percentage_of_dropped_buffers=0")
    stats = vivid.stats()
    assert len(sequences) > 3 and sequences == sorted(set(sequences))
    # Nothing lost goes uncounted: each gap is a drop or a replaced frame.
    assert gaps(sequences) <= stats["dropped"] + stats["replaced"]
    assert stats["delivered"] >= len(sequences)
    if percent_dropped:
        assert gaps(sequences) > 0 and stats["dropped"] > 0


def test_sequence_rises_across_a_stream_restart(uvc_ext, vivid):
    vivid.start(*yuyv_mode(vivid), uvc_ext.Format.YUY2)
    before = next_sequences(vivid, 8)
    v4l2_ctl("-c", "inject_fatal_streaming_error=1")  # the stream fails and starts again
    after = next_sequences(vivid, 8)
    assert rising(before + after), (before, after)


def test_sequence_continues_past_the_last_number_when_vivid_comes_back(
        uvc_ext, vivid_index, events, replug):
    vivid = uvc_ext.open(vivid_index, on_connected=events.on_connected)
    vivid.start(*yuyv_mode(vivid), uvc_ext.Format.YUY2)
    before = next_sequences(vivid, 8)
    unplug()
    plug()
    assert events.connected.wait(NEVER)
    after = next_sequences(vivid, 4)
    vivid.stop()
    assert rising(before + after), (before, after)


def test_sequence_goes_on_past_the_drivers_32_bit_wrap(uvc_ext, vivid):
    # vivid then starts its counter 128 frames before the wrap.
    v4l2_ctl("-c", "wrap_sequence_number=1")
    taken = []
    try:
        vivid.start(320, 180, 30, uvc_ext.Format.YUY2)
        deadline = time.monotonic() + NEVER
        while time.monotonic() < deadline and (not taken or taken[-1] < 2**32 + 8):
            taken.extend(next_sequences(vivid, 1))
            if not rising(taken[-2:]):
                break
    finally:
        vivid.stop()
        v4l2_ctl("-c", "wrap_sequence_number=0")
    assert taken[0] < 2**32 <= taken[-1] and rising(taken), taken[-10:]


def test_frames_not_taken_are_counted_as_replaced(uvc_ext, vivid):
    vivid.start(*yuyv_mode(vivid), uvc_ext.Format.YUY2)
    assert wait_until(lambda: vivid.stats()["delivered"] >= 4, timeout=30)
    frame = vivid.get_frame()
    stats = vivid.stats()
    # Only the frame taken was not replaced (another may have come since).
    assert stats["delivered"] - stats["replaced"] in (1, 2)
    assert frame.sequence >= stats["delivered"] - 2
    vivid.stop()
    restarted = vivid.stats()
    vivid.start(*yuyv_mode(vivid), uvc_ext.Format.YUY2)
    assert vivid.stats()["delivered"] <= 1  # counted afresh from start
    assert restarted["delivered"] >= stats["delivered"]  # kept after stop


def driver_colour():
    """The range and matrix that v4l2-ctl reads back from the driver."""
    text = v4l2_ctl("--get-fmt-video")
    encoding = re.search(r"YCbCr/HSV Encoding\s*:\s*(.*)", text)[1]
    quantization = re.search(r"Quantization\s*:\s*(.*)", text)[1]
    matrix = ("bt709" if re.search(r"709|240M", encoding) else
              "bt2020" if "2020" in encoding else "bt601")
    return ("full" if "Full" in quantization else "video"), matrix


# vivid's own colour controls (menu positions): colorspace 0 SMPTE 170M,
# 1 Rec. 709, 4 BT.2020; Y'CbCr encoding 0 default; quantization 0 default,
# 1 full range, 2 limited range.
@pytest.mark.parametrize("controls, expected", [
    ({"colorspace": 0, "y_cbcr_encoding": 0, "quantization": 0}, ("video", "bt601")),
    ({"colorspace": 1, "y_cbcr_encoding": 0, "quantization": 0}, ("video", "bt709")),
    ({"colorspace": 4, "y_cbcr_encoding": 0, "quantization": 1}, ("full", "bt2020")),
    ({"colorspace": 1, "y_cbcr_encoding": 0, "quantization": 1}, ("full", "bt709")),
])
@pytest.mark.parametrize("format_name", ["YUY2", "NV12", "UYVY"])
def test_colour_fields_follow_what_the_driver_reports(uvc_ext, vivid, controls, expected,
                                                      format_name):
    modes = [m for m in vivid.get_supported_formats() if m.format.name == format_name]
    if not modes:
        pytest.skip(f"vivid offers no {format_name} mode")
    try:
        v4l2_ctl("-c", ",".join(f"{k}={v}" for k, v in controls.items()))
        mode = modes[0]
        vivid.start(mode.width, mode.height, mode.fps, mode.format)
        frame = vivid.wait_frame(NEVER)
        assert (frame.color_range, frame.color_matrix) == driver_colour() == expected
    finally:
        vivid.stop()
        v4l2_ctl("-c", "colorspace=2,y_cbcr_encoding=0,quantization=0")


def colour_of(frame):
    return frame.color_range, frame.color_matrix


@pytest.fixture
def colour_put_back():
    yield
    v4l2_ctl("-c", "colorspace=2,y_cbcr_encoding=0,quantization=0")


# vivid's Y'CbCr encoding menu: 1 ITU-R 601, 2 Rec. 709.
COLOUR_CHANGES = [({"quantization": 1}, ("full", "bt601")),
                  ({"y_cbcr_encoding": 2}, ("video", "bt709")),
                  ({"quantization": 1, "y_cbcr_encoding": 2}, ("full", "bt709"))]


@pytest.mark.parametrize("controls, expected", COLOUR_CHANGES)
def test_colour_fields_follow_a_control_set_while_capturing(uvc_ext, vivid, colour_put_back,
                                                            controls, expected):
    v4l2_ctl("-c", "colorspace=2,y_cbcr_encoding=0,quantization=0")  # sRGB: video, BT.601
    vivid.start(*yuyv_mode(vivid), uvc_ext.Format.YUY2)
    assert colour_of(vivid.wait_frame(NEVER)) == ("video", "bt601")
    for name, value in controls.items():
        vivid.set_control(name, value)
    # The first frame may have waited since before the change; the next came after it.
    vivid.wait_frame(NEVER)
    assert [colour_of(vivid.wait_frame(NEVER)) for _ in range(3)] == [expected] * 3
    assert driver_colour() == expected


@pytest.mark.parametrize("controls, expected", COLOUR_CHANGES)
def test_colour_fields_follow_a_change_by_another_program(uvc_ext, vivid, colour_put_back,
                                                          controls, expected):
    # vivid tells the streams of such a change with a source-change event.
    v4l2_ctl("-c", "colorspace=2,y_cbcr_encoding=0,quantization=0")
    vivid.start(*yuyv_mode(vivid), uvc_ext.Format.YUY2)
    assert colour_of(vivid.wait_frame(NEVER)) == ("video", "bt601")
    v4l2_ctl("-c", ",".join(f"{k}={v}" for k, v in controls.items()))
    seen = [colour_of(vivid.wait_frame(NEVER)) for _ in range(6)]
    # Only a frame or two taken from the driver before the event came may
    # still carry the old colour.
    changed = seen.index(expected) if expected in seen else len(seen)
    assert changed <= 2 and seen[changed:] == [expected] * (len(seen) - changed), seen
    assert driver_colour() == expected


def test_decoded_motion_jpeg_frames_carry_no_colour_fields(uvc_ext, vivid):
    modes = [m for m in vivid.get_supported_formats() if m.format.name == "MJPEG"]
    if not modes:
        pytest.skip("vivid offers no Motion-JPEG mode")
    vivid.start(modes[0].width, modes[0].height, modes[0].fps, uvc_ext.Format.MJPEG)
    frame = vivid.wait_frame(NEVER)
    assert (frame.format.name, frame.color_range, frame.color_matrix) == ("RGB", None, None)


def waiting(device, count=1):
    """Threads each waiting once; their results and the times they returned."""
    results, ended = [], []

    def run():
        results.append(device.wait_frame(NEVER))
        ended.append(time.monotonic())

    threads = [threading.Thread(target=run) for _ in range(count)]
    for thread in threads:
        thread.start()
    return threads, results, ended


def test_stop_from_another_thread_wakes_every_waiter(uvc_ext, vivid):
    vivid.start(*yuyv_mode(vivid), uvc_ext.Format.YUY2)
    assert vivid.wait_frame(NEVER) is not None
    # Waiters that take every frame, until stop ends their waits.
    taken, lock = [], threading.Lock()

    def consume():
        while (frame := vivid.wait_frame(NEVER)) is not None:
            with lock:
                taken.append(frame.sequence)
            del frame

    threads = [threading.Thread(target=consume) for _ in range(3)]
    for thread in threads:
        thread.start()
    assert wait_until(lambda: len(taken) >= 6, timeout=30)
    stopped_at = time.monotonic()
    vivid.stop()
    for thread in threads:
        thread.join(NEVER)
        assert not thread.is_alive()
    assert time.monotonic() - stopped_at < 10
    assert len(taken) == len(set(taken))  # no frame went to two waiters


def test_ctrl_c_ends_a_wait_on_the_main_thread_when_it_comes(uvc_ext, vivid):
    vivid.start(*yuyv_mode(vivid), uvc_ext.Format.YUY2)
    assert vivid.wait_frame(NEVER) is not None
    main, sent = threading.get_ident(), []

    def interrupt():
        sent.append(time.monotonic())
        signal.pthread_kill(main, signal.SIGINT)

    # vivid keeps every buffer from now on, so no frame ends the wait; the
    # signal comes before the stream counts as silent (two seconds after the
    # last frame).
    v4l2_ctl("-c", "percentage_of_dropped_buffers=100")
    timer = threading.Timer(0.3, interrupt)
    # As in a terminal, also when this runs with SIGINT ignored (nohup).
    previous_handler = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        while vivid.wait_frame(0.2) is not None:  # the frames under way
            pass
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            vivid.wait_frame(NEVER)
        # Noticed as the wait is interrupted, not at the next look around
        # (once a second while the thread waits on the camera itself).
        assert time.monotonic() - sent[0] < 0.9
    finally:
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGINT, previous_handler)
        v4l2_ctl("-c", "percentage_of_dropped_buffers=0")
    assert vivid.wait_frame(NEVER) is not None  # capture goes on


def test_unplugging_vivid_ends_the_waits_and_capture_resumes(uvc_ext, vivid_index, events,
                                                             replug):
    vivid = uvc_ext.open(vivid_index, on_connected=events.on_connected)
    vivid.start(*yuyv_mode(vivid), uvc_ext.Format.YUY2)
    assert vivid.wait_frame(NEVER) is not None
    v4l2_ctl("-c", "percentage_of_dropped_buffers=100")  # no frame reaches the slot
    try:
        vivid.get_frame()
        threads, results, ended = waiting(vivid, 2)
        time.sleep(0.5)
        unplugged_at = time.monotonic()
        unplug()
        for thread in threads:
            thread.join(NEVER)
        assert results == [None, None]
        assert max(ended) - unplugged_at < 10
        begun = time.monotonic()
        assert vivid.wait_frame(0.5) is None  # the camera is away: it lasts its timeout
        assert time.monotonic() - begun >= 0.5
    finally:
        plug()
        v4l2_ctl("-c", "percentage_of_dropped_buffers=0")
    assert events.connected.wait(NEVER)  # resumed in the same mode
    assert vivid.wait_frame(NEVER) is not None
    vivid.stop()


def test_sequence_continues_past_the_last_number_when_the_usb_webcam_comes_back(
        uvc_ext, webcam_plugged, open_webcam):
    webcam = webcam_plugged
    connected = threading.Event()
    device = open_webcam(on_connected=connected.set)
    device.start(640, 480, 15, uvc_ext.Format.YUY2)
    before = next_sequences(device, 8)
    webcam.unplug()
    webcam.plug()
    assert connected.wait(NEVER)
    after = next_sequences(device, 4)
    device.stop()
    assert rising(before + after), (before, after)


def test_unplugging_the_usb_webcam_ends_the_wait(uvc_ext, webcam_plugged, open_webcam):
    webcam = webcam_plugged
    connected = threading.Event()
    device = open_webcam(on_connected=connected.set)
    device.start(640, 480, 15, uvc_ext.Format.YUY2)
    assert device.wait_frame(NEVER) is not None
    ended = []

    def consume():  # takes frames until a wait ends without one
        while device.wait_frame(NEVER) is not None:
            pass
        ended.append(time.monotonic())

    consumer = threading.Thread(target=consume)
    consumer.start()
    time.sleep(0.5)
    unplugged_at = time.monotonic()
    webcam.unplug()
    consumer.join(NEVER)
    assert ended and ended[0] - unplugged_at < 20
    webcam.plug()
    assert connected.wait(NEVER)
    assert device.wait_frame(NEVER) is not None
    device.stop()
