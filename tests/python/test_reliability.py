"""Reliability: devices opened, started and torn down over and over while
frames, notifications and injected platform failures are in flight, and an
interpreter that exits with capture still running.

Each scenario runs in a fresh interpreter: nanobind reports instances that
are still alive when the interpreter exits, and only a process of its own
shows whether exiting crashes or hangs."""

import json
import os
import sysconfig
import textwrap

import pytest

from child_process import HERE, UNDER_TSAN, assert_clean_exit, run_python
from conftest import DEFAULT_CAMERA, requires_sim

pytestmark = requires_sim


# --- churn -----------------------------------------------------------------

def test_churn_with_faults_leaves_nothing_behind():
    cycles = 60 if UNDER_TSAN else 250
    result = run_python(script=HERE / "churn_child.py", args=(DEFAULT_CAMERA, 20240611, cycles),
                        timeout=90)
    assert_clean_exit(result)
    stats = json.loads(result.stdout.splitlines()[-1])
    # The load did happen: frames reached Python, notifications reached the
    # callables and injected faults made starts fail.
    assert stats["cycles"] == cycles
    for key in ("frames taken", "extra samples", "connected callbacks",
                "disconnected callbacks", "failed starts"):
        assert stats.get(key, 0) > 0, (key, stats)


# --- threads --------------------------------------------------------------

def test_thread_stress_on_several_devices_leaves_nothing_behind():
    # A few seconds here; tools/run-tests runs it for longer under
    # ThreadSanitizer, where any race it provokes is reported.
    seconds = float(os.environ.get("UVC_STRESS_SECONDS", "3"))
    result = run_python(script=HERE / "stress_child.py", args=(seconds,),
                        timeout=int(seconds * 2 + 60))
    assert_clean_exit(result)
    figures = json.loads(result.stdout.splitlines()[-1])
    print(figures)
    assert figures["gil"] == (not sysconfig.get_config_var("Py_GIL_DISABLED"))
    # Every kind of call happened while the others ran.
    for kind in ("wait_frame", "get_frame", "views", "stats, controls and formats",
                 "start and stop", "notifications posted", "callbacks",
                 "devices opened and collected", "reader frames", "readers made",
                 "async frames", "async waits cancelled"):
        assert figures["calls"].get(kind, 0) > 0, (kind, figures)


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
    # A parked daemon thread still holds the device, and the frame it may
    # have been looking at, and nothing else.
    parked = ("uvc_ext.Device", "uvc_ext.Frame") if "daemon" in case else ()
    assert_clean_exit(result, allow_leaked=parked)


# get_frame called by the thread that finalizes the interpreter, after the
# module's own exit handler ran: it must return, not park that thread.
LATE_GET_FRAME_CASES = {
    "atexit handler registered before the import": """
        import atexit
        atexit.register(lambda: print("drained", dev.get_frame() is not None))
        import uvc_ext
        dev = uvc_ext.open(0)
        dev.start(640, 480, 30, uvc_ext.Format.NV12)
    """,
    "weakref.finalize callback": """
        import weakref
        class Owner:
            pass
        owner = Owner()
        weakref.finalize(owner, lambda: print("drained", dev.get_frame() is not None))
        import uvc_ext
        dev = uvc_ext.open(0)
        dev.start(640, 480, 30, uvc_ext.Format.NV12)
    """,
    "__del__ during teardown": """
        import time, uvc_ext
        class Recorder:
            def __init__(self):
                self.dev = uvc_ext.open(0)
                self.dev.start(640, 480, 30, uvc_ext.Format.NV12)
            def __del__(self):
                print("drained", self.dev.get_frame() is not None)
        rec = Recorder()
        time.sleep(0.2)
    """,
}


@pytest.mark.parametrize("case", list(LATE_GET_FRAME_CASES))
def test_get_frame_returns_on_the_thread_finalizing_the_interpreter(case):
    result = run_python(LATE_GET_FRAME_CASES[case], timeout=20)
    assert_clean_exit(result)
    assert "drained" in result.stdout


# --- fork ------------------------------------------------------------------

FORK_PROGRAM = """
    import faulthandler, gc, os, sys, time, traceback, warnings
    import uvc_ext
    from conftest import wait_for_frame

    warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)

    dev = uvc_ext.open(0, on_connected=lambda: None, on_disconnected=lambda: None)
    dev.start(640, 480, 30, uvc_ext.Format.NV12)
    wait_for_frame(dev)
    # The watchdog's thread would not exist in the child, whose exit would
    # then wait for it; the parent watches the child itself.
    faulthandler.cancel_dump_traceback_later()
    pid = os.fork()
    if pid == 0:
        try:
            assert not dev.is_running
            assert dev.get_frame() is None
            {ending}
        except BaseException:
            traceback.print_exc()
            os._exit(1)
        sys.exit(0)  # a normal exit: exit handlers, finalization, destruction

    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        time.sleep(0.02)
    else:
        os.kill(pid, 9)
        sys.exit("the child hung")
    assert os.waitstatus_to_exitcode(status) == 0, status
    wait_for_frame(dev)  # the parent's device goes on capturing
    dev.stop()
    print("child exited")
"""

FORK_ENDINGS = {
    "stop": "dev.stop(); assert not dev.is_running",
    "exit with the device as it is": "pass",
    "device destroyed": "del dev; gc.collect()",
    "start refused": """
            try:
                dev.start(640, 480, 30, uvc_ext.Format.NV12)
            except RuntimeError as e:
                print(e)
            else:
                raise AssertionError("started")""",
}


@pytest.mark.parametrize("ending", list(FORK_ENDINGS))
def test_devices_inherited_by_a_forked_child_are_inert(ending):
    result = run_python(FORK_PROGRAM.replace("{ending}", FORK_ENDINGS[ending]), timeout=30)
    assert_clean_exit(result)
    assert "child exited" in result.stdout
