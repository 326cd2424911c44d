"""Unplugging vivid (unbinding its driver) while capturing, and plugging it
back in."""

import pathlib
import subprocess
import sys
import threading

import pytest

from conftest import NODE, plug, unplug, wait_for_frame, wait_until


def test_unplug_notifies_once_and_replug_resumes_in_the_same_mode(uvc_ext, vivid_index, events,
                                                                   replug):
    unique_id = uvc_ext.list_devices()[vivid_index].unique_id
    device = uvc_ext.open(vivid_index, on_connected=events.on_connected,
                          on_disconnected=events.on_disconnected)
    device.start(320, 180, 30, uvc_ext.Format.NV12)
    before = wait_for_frame(device).timestamp

    unplug()
    assert events.disconnected.wait(10)
    assert device.is_running  # still meant to capture
    plug()
    assert events.connected.wait(10)
    frame = wait_for_frame(device)
    assert frame.timestamp > before
    assert (frame.width, frame.height, frame.format.name) == (320, 180, "NV12")
    assert events.counts == {"connected": 1, "disconnected": 1}
    assert [d.unique_id for d in uvc_ext.list_devices()].count(unique_id) == 1
    device.stop()


def test_stop_while_unplugged_ends_capture_and_the_camera_starts_again_later(
        uvc_ext, vivid_index, events, replug):
    device = uvc_ext.open(vivid_index, on_disconnected=events.on_disconnected)
    device.start(320, 180, 30, uvc_ext.Format.YUY2)
    wait_for_frame(device)
    unplug()
    assert events.disconnected.wait(10)
    device.stop()
    assert not device.is_running
    plug()
    device.start(320, 180, 30, uvc_ext.Format.YUY2)
    wait_for_frame(device)
    device.stop()


def test_an_unplugged_camera_is_no_longer_listed(uvc_ext, vivid_index, replug):
    count = len(uvc_ext.list_devices())
    unplug()
    assert not pathlib.Path(NODE).exists()
    assert len(uvc_ext.list_devices()) == count - 1
    with pytest.raises(RuntimeError, match="Device index out of range"):
        uvc_ext.open(count - 1)
    plug()
    assert wait_until(lambda: len(uvc_ext.list_devices()) == count)


def test_a_callback_may_stop_its_own_device(uvc_ext, vivid_index, replug):
    stopped = threading.Event()

    def stop_on_unplug():
        device.stop()
        stopped.set()

    device = uvc_ext.open(vivid_index, on_disconnected=stop_on_unplug)
    device.start(320, 180, 30, uvc_ext.Format.YUY2)
    wait_for_frame(device)
    unplug()
    assert stopped.wait(10)
    assert not device.is_running
    plug()


def test_a_device_stopped_while_its_callback_runs_can_start_again_at_once(uvc_ext, vivid_index,
                                                                           replug):
    in_callback = threading.Event()
    leave_callback = threading.Event()

    def slow_on_connected():
        in_callback.set()
        leave_callback.wait(10)

    device = uvc_ext.open(vivid_index, on_connected=slow_on_connected)
    device.start(320, 180, 30, uvc_ext.Format.YUY2)
    wait_for_frame(device)
    unplug()
    plug()  # capture resumes and the callback holds the capture thread
    assert in_callback.wait(10)
    device.stop()
    try:
        device.start(320, 180, 30, uvc_ext.Format.YUY2)  # the camera is free again
        wait_for_frame(device)
    finally:
        leave_callback.set()
        device.stop()


# The interpreter exits while a connection callback is still running Python
# code on the capture thread: once finalization starts, CPython ends such a
# thread when it tries to go on, and the process must still exit normally.
EXIT_PROGRAM = """
import threading, time
import uvc_ext
from conftest import VIVID_DRIVER, VIVID_PLATFORM_DEVICE, wait_for_frame

entered = threading.Event()

def on_disconnected():
    entered.set()
    while True:
        time.sleep(0.001)

index = [d.index for d in uvc_ext.list_devices() if d.unique_id.startswith("platform:vivid-000")][0]
device = uvc_ext.open(index, on_disconnected=on_disconnected)
device.start(320, 180, 30, uvc_ext.Format.YUY2)
wait_for_frame(device)
(VIVID_DRIVER / "unbind").write_text(VIVID_PLATFORM_DEVICE)
assert entered.wait(10)
{ending}
print("exiting")
"""


@pytest.mark.parametrize("ending", ["pass", "device.stop(); del device"],
                         ids=["running", "stopped and deleted"])
def test_the_process_exits_normally_while_a_callback_runs(vivid_index, replug, ending):
    result = subprocess.run([sys.executable, "-c", EXIT_PROGRAM.format(ending=ending)],
                            capture_output=True, text=True, timeout=60,
                            cwd=pathlib.Path(__file__).parent)
    assert (result.returncode, result.stdout.strip()) == (0, "exiting"), result.stderr
    assert "FATAL" not in result.stderr and "terminate" not in result.stderr, result.stderr
