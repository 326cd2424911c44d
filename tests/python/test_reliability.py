"""Reliability: devices opened, started and torn down over and over while
frames, notifications and injected platform failures are in flight, and an
interpreter that exits with capture still running.

Each scenario runs in a fresh interpreter: nanobind reports instances that
are still alive when the interpreter exits, and only a process of its own
shows whether exiting crashes or hangs."""

import json
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from conftest import DEFAULT_CAMERA, requires_sim

pytestmark = requires_sim

HERE = Path(__file__).resolve().parent


def run_python(code, timeout=60):
    """Runs code in a fresh interpreter that can import this directory's
    modules; a child that hangs dumps its threads' stacks and is killed."""
    prologue = textwrap.dedent(f"""\
        import faulthandler, sys
        faulthandler.dump_traceback_later({timeout - 5}, exit=True)
        sys.path.insert(0, {str(HERE)!r})
        """)
    try:
        return subprocess.run([sys.executable, "-X", "faulthandler", "-c",
                               prologue + textwrap.dedent(code)],
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:  # faulthandler did not get to end it
        pytest.fail(f"child hung:\n{e.stderr}")


def crash_signs(stderr):
    return [line for line in stderr.splitlines()
            if any(sign in line for sign in ("Fatal Python error", "terminate called",
                                             "Segmentation fault", "Aborted",
                                             "AddressSanitizer"))]


# --- churn -----------------------------------------------------------------

# Run in the child by test_churn_with_faults_leaves_nothing_behind.
CHURN = """
    import collections, gc, json, random, sys, threading, time
    import uvc_ext, uvc_sim

    CAMERA = {camera!r}
    VIEWS = {{uvc_ext.Format.NV12: "to_nv12", uvc_ext.Format.YUY2: "to_yuy2",
              uvc_ext.Format.RGBA: "to_rgba"}}
    MODES = [(640, 480, 30, uvc_ext.Format.NV12), (640, 480, 30, uvc_ext.Format.YUY2),
             (640, 480, 30, uvc_ext.Format.RGBA), (1280, 720, 30, uvc_ext.Format.NV12)]
    # Sample buffers delivered besides the camera's own frames: every kind the
    # delegate keeps, one it drops and one without a pixel buffer.
    SAMPLES = ["420v", "2vuy", "BGRA", "dmb1", None]
    START_ERRORS = ("AVFoundation exception: ", "Failed to lock device: ",
                    "Failed to create device input: ")

    rng = random.Random({seed})
    stats = collections.Counter()
    stats_lock = threading.Lock()

    def count(key, n=1):
        with stats_lock:
            stats[key] += n

    def on_connected():
        count("connected callbacks")

    def on_disconnected():
        count("disconnected callbacks")

    def state():
        return uvc_sim.camera_state(CAMERA)

    def arm_fault():
        kind = rng.choice(["none"] * 4 + ["lock", "input", "exception", "exception"])
        if kind == "lock":
            uvc_sim.fail_lock("injected lock failure", rng.randint(0, 1))
        elif kind == "input":
            uvc_sim.fail_device_input("injected input failure")
        elif kind == "exception":
            uvc_sim.inject_exception(rng.choice(uvc_sim.ops()), "NSGenericException",
                                     "injected", rng.randint(0, 2))
        count("faults armed", kind != "none")

    def start(dev, mode):
        try:
            dev.start(*mode)
        except RuntimeError as e:
            # A failed start leaves the device stopped, with nothing held.
            assert str(e).startswith(START_ERRORS), str(e)
            assert not dev.is_running
            s = state()
            assert (s["observers"], s["lock_balance"], s["running_sessions"]) == (0, 0, 0), s
            count("failed starts")
            uvc_sim.clear_faults()
            dev.start(*mode)  # and usable
        assert dev.is_running
        s = state()
        assert (s["observers"], s["running_sessions"]) == (2, 1), s

    def poll(box, stop):
        while not stop.is_set():
            dev = box[0] if box else None
            frame = dev.get_frame() if dev is not None else None
            del dev
            if frame is not None:
                arrays = getattr(frame, VIEWS[frame.format])()
                count("frames taken")
                del arrays, frame
            time.sleep(0.0005)

    def notify(stop, seed):
        kinds = random.Random(seed)
        while not stop.is_set():
            uvc_sim.post_notification(CAMERA, kinds.choice(["connected", "disconnected"]))
            time.sleep(0.001)

    def deliver(stop, seed):
        kinds = random.Random(seed)
        while not stop.is_set():
            if uvc_sim.deliver_sample(CAMERA, kinds.choice(SAMPLES), time.monotonic(), 64, 48):
                count("extra samples")
            time.sleep(0.001)

    def cycle(n):
        dev = uvc_ext.open(0, on_connected, on_disconnected)
        box = [dev]
        stop = threading.Event()
        workers = [threading.Thread(target=poll, args=(box, stop))
                   for _ in range(rng.randint(1, 2))]
        workers += [threading.Thread(target=notify, args=(stop, rng.random())),
                    threading.Thread(target=deliver, args=(stop, rng.random()))]
        arm_fault()
        for w in workers:
            w.start()
        try:
            start(dev, rng.choice(MODES))
            time.sleep(rng.uniform(0.005, 0.04))

            # End capture while frames, samples and notifications keep coming.
            ending = rng.choice(["stop", "exit", "destroy", "stop elsewhere"])
            count("ended by " + ending)
            if ending == "stop":
                dev.stop()
            elif ending == "exit":
                dev.__exit__(None, None, None)
            elif ending == "stop elsewhere":
                t = threading.Thread(target=dev.stop)
                t.start()
                dev.get_frame()
                t.join()
            if ending != "destroy":
                assert not dev.is_running
            box.clear()
            del dev  # destroyed here or by whichever poller drops it last
            time.sleep(rng.uniform(0, 0.01))
        finally:
            stop.set()
            for w in workers:
                w.join()
        gc.collect()
        s = state()
        assert (s["observers"], s["lock_balance"], s["running_sessions"]) == (0, 0, 0), (n, s)
        assert uvc_sim.live_sessions() == 0, n

    refs = sys.getrefcount(on_connected), sys.getrefcount(on_disconnected)
    faults = uvc_sim.pixel_buffer_faults()
    for n in range({cycles}):
        cycle(n)
    uvc_sim.clear_faults()

    gc.collect()
    deadline = time.monotonic() + 5
    while uvc_sim.live_pixel_buffers() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert uvc_sim.live_pixel_buffers() == 0, "pixel buffers left alive"
    assert uvc_sim.pixel_buffer_faults() == faults, "unbalanced pixel buffer lock or retain"
    assert (sys.getrefcount(on_connected), sys.getrefcount(on_disconnected)) == refs
    stats["cycles"] = {cycles}
    print(json.dumps(stats))
"""


def test_churn_with_faults_leaves_nothing_behind():
    result = run_python(CHURN.format(camera=DEFAULT_CAMERA, seed=20240611, cycles=250),
                        timeout=90)
    assert result.returncode == 0, result.stderr
    assert not crash_signs(result.stderr), result.stderr
    assert "nanobind: leaked" not in result.stderr, result.stderr
    stats = json.loads(result.stdout.splitlines()[-1])
    # The load did happen: frames reached Python, notifications reached the
    # callables and injected faults made starts fail.
    assert stats["cycles"] == 250
    for key in ("frames taken", "extra samples", "connected callbacks",
                "disconnected callbacks", "failed starts"):
        assert stats.get(key, 0) > 0, (key, stats)


# --- interpreter shutdown --------------------------------------------------

SHUTDOWN_PROLOGUE = """
    import threading, time
    import uvc_ext, uvc_sim
    from conftest import wait_for_frame

    CAMERA = {camera!r}
    called = []
    def on_connected():
        called.append("connected")
    def on_disconnected():
        called.append("disconnected")

    def running_device():
        dev = uvc_ext.open(0, on_connected, on_disconnected)
        dev.start(640, 480, 30, uvc_ext.Format.NV12)
        wait_for_frame(dev)
        uvc_sim.post_notification(CAMERA, "connected")
        assert called == ["connected"]
        return dev
"""

SHUTDOWN_CASES = {
    "running device with callbacks": """
        dev = running_device()
    """,
    "frames and arrays alive, device running": """
        dev = running_device()
        frame = wait_for_frame(dev)
        y, uv = frame.to_nv12()
        other = wait_for_frame(dev)
    """,
    "arrays alive, frame and device gone": """
        dev = running_device()
        y, uv = wait_for_frame(dev).to_nv12()
        del dev
    """,
    # The device holds its callable and the callable holds the device; the
    # cycle collector sees the device's reference and breaks the pair.
    "running device kept alive by its own callback": """
        def capture_in_a_cycle():
            box = []
            dev = uvc_ext.open(0, lambda: box[0].is_running)
            box.append(dev)
            dev.start(640, 480, 30, uvc_ext.Format.NV12)
            wait_for_frame(dev)
        capture_in_a_cycle()
    """,
    "daemon thread polling get_frame at exit": """
        dev = running_device()
        def poll():
            while True:
                frame = dev.get_frame()
                if frame is not None:
                    frame.to_nv12()
        threading.Thread(target=poll, daemon=True).start()
        time.sleep(0.2)
    """,
}

@pytest.mark.parametrize("case", list(SHUTDOWN_CASES))
def test_interpreter_exits_cleanly(case):
    result = run_python(textwrap.dedent(SHUTDOWN_PROLOGUE.format(camera=DEFAULT_CAMERA))
                        + textwrap.dedent(SHUTDOWN_CASES[case]), timeout=30)
    assert result.returncode == 0, result.stderr
    assert not crash_signs(result.stderr), result.stderr
    leaked = [line for line in result.stderr.splitlines() if "leaked instance" in line]
    if "daemon" in case:  # the parked thread still holds the device, and nothing else
        assert all('"uvc_ext.Device"' in line for line in leaked), result.stderr
    else:
        assert "nanobind: leaked" not in result.stderr, result.stderr
