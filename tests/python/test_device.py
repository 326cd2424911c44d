import gc
import sys
import threading

import pytest

import uvc_ext
from child_process import assert_clean_exit, run_python
from conftest import DEFAULT_CAMERA
from uvc_ext import Format


def test_list_and_open_the_default_camera(sim):
    (info,) = uvc_ext.list_devices()
    assert (info.name, info.unique_id, info.index) == ("Simulated Camera", DEFAULT_CAMERA, 0)
    for device in (uvc_ext.open(0), uvc_ext.open(info), uvc_ext.open(0, None, None)):
        assert type(device) is uvc_ext.Device
        assert device.info.unique_id == DEFAULT_CAMERA
        assert device.is_running is False
        assert device.get_frame() is None


def test_open_by_descriptor_opens_the_position_now(sim):
    sim.add_camera("USB", "usb-1")
    listed = uvc_ext.list_devices()
    sim.move_camera("usb-1", 0)
    device = uvc_ext.open(listed[1])
    assert (device.info.unique_id, device.info.index) == (DEFAULT_CAMERA, 1)


@pytest.mark.parametrize("args, error", [
    ((1,), RuntimeError), ((-1,), TypeError), ((0.0,), TypeError), ((2**32,), TypeError),
    ((None,), TypeError), (("0",), TypeError),
])
def test_open_failures_keep_callable_references(sim, args, error):
    on_connected, on_disconnected = (lambda: None), (lambda: None)
    counts = sys.getrefcount(on_connected), sys.getrefcount(on_disconnected)
    with pytest.raises(error) as failure:
        uvc_ext.open(*args, on_connected=on_connected, on_disconnected=on_disconnected)
    if error is RuntimeError:
        assert str(failure.value) == "Device index out of range"
    del failure
    gc.collect()
    assert (sys.getrefcount(on_connected), sys.getrefcount(on_disconnected)) == counts


def test_device_holds_one_reference_per_callable_until_destroyed(sim):
    callback = lambda: None  # noqa: E731
    before = sys.getrefcount(callback)
    device = uvc_ext.open(0, on_connected=callback, on_disconnected=callback)
    assert sys.getrefcount(callback) == before + 2
    del device
    gc.collect()
    assert sys.getrefcount(callback) == before


def test_info_is_a_record_of_its_own_that_outlives_the_device(sim):
    device = uvc_ext.open(0)
    device.start(640, 480, 30, Format.NV12)
    info = device.info
    del device
    gc.collect()
    state = sim.camera_state(DEFAULT_CAMERA)
    assert (state["running_sessions"], state["observers"]) == (0, 0)  # destroyed
    assert (info.name, info.unique_id, info.index) == ("Simulated Camera", DEFAULT_CAMERA, 0)


def test_start_arguments(sim):
    device = uvc_ext.open(0)
    with pytest.raises(RuntimeError, match=r"^Unsupported format: 640x480@30 MJPEG \(not supported\)$"):
        device.start(640, 480, 30)
    with pytest.raises(TypeError):
        device.start(640, 480, -30, Format.NV12)
    with pytest.raises(TypeError):
        device.start(640.0, 480, 30, Format.NV12)
    with pytest.raises(TypeError):
        device.start(640, 480, 30, 9)
    for linux_only in (Format.GRAY8, Format.GRAY16, Format.UYVY, Format.BGR):
        with pytest.raises(RuntimeError, match=f"^Unsupported format: 640x480@30 {linux_only.name}$"):
            device.start(640, 480, 30, linux_only)
    device.start(640, 480, 30, 2, None)  # an int equal to a member's value
    assert device.is_running
    assert sim.camera_state(DEFAULT_CAMERA)["output_pixel_format"] == sim.fourcc("420f")
    device.stop()
    device.start(640, 480, 30, Format.YUY2, output_format=Format.RGBA)  # output_format is not read
    assert sim.camera_state(DEFAULT_CAMERA)["output_pixel_format"] == sim.fourcc("yuvs")


def test_context_manager_stops_and_keeps_the_device(sim):
    device = uvc_ext.open(0)
    assert device.__exit__(None, None, None) is None
    with pytest.raises(KeyError):
        with device as entered:
            assert entered is device
            device.start(640, 480, 30, Format.NV12)
            raise KeyError("body")
    assert device.is_running is False
    assert sim.camera_state(DEFAULT_CAMERA)["observers"] == 0
    device.start(640, 480, 30, Format.NV12)
    assert device.is_running


class Recorder:
    def __init__(self):
        self.threads = []
        self.event = threading.Event()

    def __call__(self):
        self.threads.append(threading.get_ident())
        self.event.set()


def test_callbacks_run_on_the_notification_thread(sim):
    connected, disconnected = Recorder(), Recorder()
    device = uvc_ext.open(0, on_connected=connected, on_disconnected=disconnected)
    device.start(640, 480, 30, Format.NV12)
    assert sim.post_notification(DEFAULT_CAMERA, "disconnected")
    assert sim.post_notification(DEFAULT_CAMERA, "connected")
    assert len(disconnected.threads) == len(connected.threads) == 1
    assert disconnected.threads[0] != threading.get_ident()


def test_a_camera_plugged_in_again_is_reported_and_captures_again(sim):
    calls = []
    device = uvc_ext.open(0, on_connected=lambda: calls.append("connected"),
                          on_disconnected=lambda: calls.append("disconnected"))
    sim.set_pump_enabled(False)
    device.start(640, 480, 30, Format.NV12)
    assert sim.unplug_camera(DEFAULT_CAMERA)
    assert calls == ["disconnected"]
    assert device.wait_frame(0.2) is None  # the camera is away: no frame in time
    assert sim.replug_camera(DEFAULT_CAMERA)
    assert calls == ["disconnected", "connected"]
    assert sim.deliver_sample(DEFAULT_CAMERA, "420f")
    frame = device.wait_frame(None)
    assert (frame.width, frame.height, frame.format) == (640, 480, Format.NV12)
    assert device.is_running
    device.stop()
    assert sim.live_sessions() == 0


@pytest.mark.parametrize("access, answer, message", [
    ("denied", None, "Camera access was denied for this application"),
    ("restricted", None, "Camera access is restricted for this application"),
    ("not_determined", False, "Camera access was denied for this application"),
])
def test_camera_access_refused_fails_start_before_any_session(sim, access, answer, message):
    sim.set_camera_access(access, answer)
    device = uvc_ext.open(0)
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        device.start(640, 480, 30, Format.NV12)
    assert sim.sessions_created() == 0
    assert not device.is_running


@pytest.mark.parametrize("callback, expected", [
    (lambda: 1 / 0, ZeroDivisionError),
    (5, TypeError),  # not callable: noticed only when the notification comes
])
def test_failing_callbacks_are_reported_as_unraisable(sim, monkeypatch, callback, expected):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    device = uvc_ext.open(0, on_disconnected=callback)
    device.start(640, 480, 30, Format.NV12)
    sim.post_notification(DEFAULT_CAMERA, "disconnected")
    sim.post_notification(DEFAULT_CAMERA, "disconnected")
    assert [type(r.exc_value) for r in reports] == [expected, expected]
    assert device.is_running
    device.stop()


def test_stopping_while_a_callback_runs_neither_waits_nor_frees_it(sim):
    entered, release = threading.Event(), threading.Event()
    finished = []

    def slow_callback():
        entered.set()
        release.wait(5)
        finished.append(True)

    device = uvc_ext.open(0, on_disconnected=slow_callback)
    device.start(640, 480, 30, Format.NV12)
    poster = threading.Thread(target=sim.post_notification, args=(DEFAULT_CAMERA, "disconnected"))
    poster.start()
    assert entered.wait(5)
    device.stop()  # returns although the callback is still running
    del device
    gc.collect()
    assert sim.camera_state(DEFAULT_CAMERA)["observers"] == 0
    release.set()
    poster.join(5)
    assert finished == [True]


@pytest.mark.parametrize("held", ["device", "info"])
def test_a_device_reachable_only_through_its_own_callback_is_collected(sim, held):
    def open_and_forget():
        box = {}
        device = uvc_ext.open(0, on_disconnected=lambda: print(box[held]))
        box[held] = getattr(device, held) if held == "info" else device
        device.start(640, 480, 30, Format.NV12)

    open_and_forget()
    gc.collect()
    assert sim.live_sessions() == 0
    state = sim.camera_state(DEFAULT_CAMERA)
    assert (state["running_sessions"], state["observers"]) == (0, 0)


def test_a_device_being_collected_never_calls_its_callbacks():
    # Notifications keep arriving from their own thread while the collector
    # tears down running devices held in a cycle through their own callback.
    # Once the collector has started, a callback must not run: by then the
    # callable and what it reads may already have been emptied.
    result = run_python("""
        import gc, sys, threading, time
        import uvc_ext, uvc_sim

        faults = []
        sys.unraisablehook = faults.append
        done = threading.Event()
        calls = []

        def notify():
            while not done.is_set():
                for kind in ("disconnected", "connected"):
                    uvc_sim.post_notification("sim:builtin:0", kind)

        def open_in_a_cycle():
            box = {}
            def callback(box=box):
                calls.append(box["device"].is_running)
            box["device"] = uvc_ext.open(0, on_connected=callback, on_disconnected=callback)
            box["device"].start(640, 480, 30, uvc_ext.Format.NV12)

        poster = threading.Thread(target=notify)
        poster.start()
        cycles = 0
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            open_in_a_cycle()
            gc.collect()
            cycles += 1
        done.set()
        poster.join()
        gc.collect()
        assert not faults, [(f.exc_type, f.exc_value) for f in faults]
        assert uvc_sim.live_sessions() == 0
        print(cycles, len(calls))
    """)
    assert_clean_exit(result)
    cycles, calls = map(int, result.stdout.split())
    assert cycles > 10 and calls > 0


def test_a_callback_may_stop_its_own_device(sim):
    holder = {}
    device = uvc_ext.open(0, on_disconnected=lambda: holder["device"].stop())
    holder["device"] = device
    device.start(640, 480, 30, Format.NV12)
    sim.post_notification(DEFAULT_CAMERA, "disconnected")
    assert device.is_running is False
    assert sim.camera_state(DEFAULT_CAMERA)["observers"] == 0


def test_exit_with_a_running_device_releases_its_callables(sim):
    # The callable is a method of a frame: if the device kept its reference
    # past shutdown, nanobind would report the frame as leaked.
    assert_clean_exit(run_python("""
        import uvc_ext, uvc_sim
        frame, _ = uvc_sim.make_frame("BGRA", 32, 16)
        device = uvc_ext.open(0, on_connected=frame.to_rgba)
        device.start(640, 480, 30, uvc_ext.Format.NV12)
        del frame
    """))


@pytest.mark.parametrize("op, call", [
    ("discoverySessionWithDeviceTypes:mediaType:position:", lambda: uvc_ext.list_devices()),
    ("discoverySessionWithDeviceTypes:mediaType:position:", lambda: uvc_ext.open(0)),
    ("formats", lambda: uvc_ext.open(0).get_supported_formats()),
    ("formats", lambda: uvc_ext.open(0).start(640, 480, 30, Format.NV12)),
])
def test_platform_exceptions_reach_every_caller_in_one_form(sim, op, call):
    sim.inject_exception(op, "NSGenericException", "injected")
    with pytest.raises(RuntimeError, match="^AVFoundation exception: NSGenericException - injected$"):
        call()


# A call held inside the platform must leave the interpreter to the other
# threads: the main thread here has to run Python, and a collection, to see
# the call held and let it go. A call that stayed attached would hang the
# child (every thread waits for it under the GIL; a free-threaded collection
# stops the world and waits for it) until its watchdog ends it.
RELEASED_DURING = """
    import gc, threading, time
    import uvc_ext, uvc_sim

    device = uvc_ext.open(0)
    info = uvc_ext.list_devices()[0]
    if {running}:
        device.start(640, 480, 30, uvc_ext.Format.NV12)
    uvc_sim.hold_next_call({point!r})
    caller = threading.Thread(target=lambda: {call})
    caller.start()
    while not uvc_sim.call_held():
        time.sleep(0.001)
    gc.collect()
    uvc_sim.release_held_call()
    caller.join()
    print("returned")
"""

DISCOVERY = "discoverySessionWithDeviceTypes:mediaType:position:"


@pytest.mark.parametrize("point, call, running", [
    (DISCOVERY, "uvc_ext.list_devices()", False),
    (DISCOVERY, "uvc_ext.open(0, on_connected=print)", False),
    (DISCOVERY, "uvc_ext.open(info)", False),
    ("formats", "device.get_supported_formats()", False),
    ("startRunning", "device.start(640, 480, 30, uvc_ext.Format.NV12)", False),
    ("stopRunning", "device.stop()", True),
    ("stopRunning", "device.__exit__(None, None, None)", True),
], ids=["list_devices", "open", "open by info", "get_supported_formats", "start", "stop",
        "__exit__"])
def test_blocking_calls_release_the_interpreter(sim, point, call, running):
    result = run_python(RELEASED_DURING.format(point=point, call=call, running=running),
                        timeout=20)
    assert_clean_exit(result)
    assert result.stdout.strip() == "returned"
