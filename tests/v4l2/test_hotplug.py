"""Unplugging vivid (unbinding its driver) while capturing, and plugging it
back in."""

import contextlib
import os
import pathlib
import stat
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from conftest import NODE, plug, unplug, wait_for_frame, wait_until
from loopback import LoopbackWriter

VIDEO_GROUP = 44  # Debian's 'video'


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
    # Every vivid instance (the guest's multi-planar one too) goes with vivid.0.
    instances = sum(d.unique_id.startswith("platform:vivid-") for d in uvc_ext.list_devices())
    unplug()
    assert not pathlib.Path(NODE).exists()
    assert len(uvc_ext.list_devices()) == count - instances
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



@contextlib.contextmanager
def another_camera_at_vivids_node():
    """vivid unplugged, and /dev/video0 made a node of the loopback camera,
    which a writer feeds: another camera where vivid's node was."""
    unplug()
    os.mknod(NODE, stat.S_IFCHR | 0o600, os.stat("/dev/video1").st_rdev)
    try:
        with LoopbackWriter("/dev/video1", 640, 480, 30, [b"\xff\xd8\xff\xd9"]):
            yield
    finally:
        os.unlink(NODE)
        plug()


def test_a_device_whose_camera_is_gone_opens_no_other_camera(uvc_ext, vivid_index, replug):
    device = uvc_ext.open(vivid_index)
    gone = r"^Camera vivid \(platform:vivid-000:vivid\) is not connected$"
    with another_camera_at_vivids_node():
        with pytest.raises(RuntimeError, match=gone):
            device.get_supported_formats()
        with pytest.raises(RuntimeError, match=gone):
            device.start(640, 480, 30, uvc_ext.Format.MJPEG)
        assert not device.is_running
    # Back again: the device has its camera.
    assert (320, 180, 30, uvc_ext.Format.YUY2) in [
        (m.width, m.height, m.fps, m.format) for m in device.get_supported_formats()]
    device.start(320, 180, 30, uvc_ext.Format.YUY2)
    wait_for_frame(device)
    device.stop()


# Every call that opens the camera, once its node has started to vanish
# (node_vanisher.c): each prints its name and what it raised.
CALLS_AS_THE_NODE_VANISHES = """
import os, uvc_ext
[index] = [d.index for d in uvc_ext.list_devices()
           if d.unique_id == "platform:vivid-000:vivid"]
device = uvc_ext.open(index)
open(os.environ["VANISH_FLAG"], "w").close()
calls = {
    "get_supported_formats": device.get_supported_formats,
    "controls": device.controls,
    "get_control": lambda: device.get_control("brightness"),
    "set_control": lambda: device.set_control("brightness", 128),
    "start": lambda: device.start(320, 180, 30, uvc_ext.Format.YUY2),
}
for name, call in calls.items():
    try:
        call()
        print(name, "returned")
    except RuntimeError as error:
        print(name, error)
"""


def test_calls_just_after_an_unplug_say_the_camera_is_not_connected(vivid_index, tmp_path):
    library = tmp_path / "node_vanisher.so"
    source = pathlib.Path(__file__).with_name("node_vanisher.c")
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", library, source, "-ldl"], check=True)
    environment = dict(os.environ, LD_PRELOAD=str(library), VANISH_FLAG=str(tmp_path / "gone"))
    result = subprocess.run([sys.executable, "-c", CALLS_AS_THE_NODE_VANISHES], env=environment,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    gone = "Camera vivid (platform:vivid-000:vivid) is not connected"
    assert result.stdout.splitlines() == [
        f"{name} {gone}"
        for name in ("get_supported_formats", "controls", "get_control", "set_control", "start")]


# Runs as a user in the 'video' group: captures from vivid, and reports
# each step on stdout.
CAPTURE_ACROSS_REPLUG = textwrap.dedent("""
    import threading, uvc_ext
    from conftest import wait_for_frame

    connected, disconnected = threading.Event(), threading.Event()
    [index] = [d.index for d in uvc_ext.list_devices()
               if d.unique_id == "platform:vivid-000:vivid"]
    device = uvc_ext.open(index, on_connected=connected.set,
                          on_disconnected=disconnected.set)
    device.start(320, 180, 30, uvc_ext.Format.YUY2)
    wait_for_frame(device)
    print("capturing", flush=True)
    assert disconnected.wait(30)
    print("disconnected", flush=True)
    assert connected.wait(60)
    wait_for_frame(device)
    print("resumed", flush=True)
    device.stop()
""")


def give_node_to_video_group():
    """What udev does for a new video node: group 'video', mode 0660."""
    os.chown(NODE, 0, VIDEO_GROUP)
    os.chmod(NODE, 0o660)


def expect_line(process, line):
    assert process.stdout.readline().strip() == line, process.stderr.read()


@pytest.mark.parametrize("another_program_takes_it", [False, True])
def test_capture_resumes_once_the_returning_camera_may_be_opened_and_is_free(
        vivid_index, replug, another_program_takes_it):
    give_node_to_video_group()
    # Reading the interpreter under /root needs dac_read_search; opening the
    # node read-write still takes the group.
    user = ["setpriv", "--reuid=65534", "--regid=65534", f"--groups={VIDEO_GROUP}",
            "--inh-caps=+dac_read_search", "--ambient-caps=+dac_read_search"]
    with subprocess.Popen([*user, sys.executable, "-c", CAPTURE_ACROSS_REPLUG],
                          cwd=pathlib.Path(__file__).parent, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as capture:
        try:
            expect_line(capture, "capturing")
            unplug()
            expect_line(capture, "disconnected")
            plug()  # the node comes back as root's alone, as devtmpfs makes it
            holder = None
            if another_program_takes_it:
                holder = subprocess.Popen(
                    ["v4l2-ctl", "-d", NODE, "--stream-mmap", "--stream-count=45"],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                holder.stdout.read(1)  # streaming
            else:
                time.sleep(1)  # attempts meanwhile are refused
            give_node_to_video_group()
            if holder:
                assert holder.wait(30) == 0
            expect_line(capture, "resumed")
            assert capture.wait(30) == 0, capture.stderr.read()
        finally:
            capture.kill()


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


# A device held only in a cycle through its own callbacks is collected, and a
# finalizer in the same cycle unplugs vivid: the capture thread reports the
# unplug while the collector is tearing the device down. By then the callable
# and what it reads may have been emptied, so the callback must not run.
CYCLE_PROGRAM = """
import gc, pathlib, sys, time
import uvc_ext
from conftest import NODE, VIVID_DRIVER, VIVID_PLATFORM_DEVICE, wait_until

faults = []
sys.unraisablehook = faults.append
calls = []

class UnplugWhenFinalized:
    def __del__(self):
        (VIVID_DRIVER / "unbind").write_text(VIVID_PLATFORM_DEVICE)

def open_in_a_cycle():
    (vivid,) = [d for d in uvc_ext.list_devices() if d.unique_id.startswith("platform:vivid-000")]
    box = {}
    def callback(box=box):
        calls.append(box["device"].is_running)
    box["device"] = uvc_ext.open(vivid, on_connected=callback, on_disconnected=callback)
    box["device"].start(320, 180, 30, uvc_ext.Format.YUY2)
    assert box["device"].wait_frame(10) is not None
    box["unplug"] = UnplugWhenFinalized()

for _ in range(6):
    open_in_a_cycle()
    gc.collect()
    assert wait_until(lambda: not pathlib.Path(NODE).exists())
    time.sleep(0.5)  # the capture thread has reported the unplug by now
    (VIVID_DRIVER / "bind").write_text(VIVID_PLATFORM_DEVICE)
    assert wait_until(lambda: pathlib.Path(NODE).exists())
    # A callback that was running when the collector looked kept its device
    # alive through that collection (and the device resumed on the bind):
    # it goes now, before the next device wants the camera.
    gc.collect()
gc.collect()
assert not faults, [(f.exc_type, f.exc_value) for f in faults]
print(len(calls))
"""


def test_a_device_being_collected_calls_no_callback_for_an_unplug_meanwhile(vivid_index, replug):
    result = subprocess.run([sys.executable, "-X", "faulthandler", "-c", CYCLE_PROGRAM],
                            capture_output=True, text=True, timeout=180,
                            cwd=pathlib.Path(__file__).parent)
    assert result.returncode == 0, result.stderr
