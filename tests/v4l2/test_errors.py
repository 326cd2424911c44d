"""Failures say what happened and leave the camera usable: busy, permission
denied, the faults vivid injects, and a process out of file descriptors."""

import contextlib
import errno
import os
import resource
import subprocess
import sys
import time

import pytest

from conftest import NODE, plug, unplug, v4l2_ctl, wait_for_frame


def test_a_camera_streaming_elsewhere_is_reported_busy(uvc_ext, vivid_index):
    first = uvc_ext.open(vivid_index)
    second = uvc_ext.open(vivid_index)
    first.start(320, 180, 30, uvc_ext.Format.YUY2)
    with pytest.raises(RuntimeError, match=f"Camera {NODE} is in use by another program"):
        second.start(320, 180, 30, uvc_ext.Format.YUY2)
    first.stop()
    second.start(320, 180, 30, uvc_ext.Format.YUY2)
    wait_for_frame(second)
    second.stop()


@pytest.fixture
def node_of_another_user():
    """The node owned by nobody, mode 0600, as a camera of another user is."""
    before = os.stat(NODE)
    os.chown(NODE, 65534, 65534)
    os.chmod(NODE, 0o600)
    yield
    os.chown(NODE, before.st_uid, before.st_gid)
    os.chmod(NODE, before.st_mode & 0o7777)


def test_a_node_the_user_may_not_open_is_listed_and_opening_it_names_the_video_group(
        node_of_another_user):
    script = ("import uvc_ext\n"
              "print(len(uvc_ext.list_devices()))\n"
              "uvc_ext.open(0)\n")
    # Root without the capabilities that override file permissions: the
    # interpreter under /root stays reachable, the camera node does not.
    no_override = "-dac_override,-dac_read_search"
    result = subprocess.run(["setpriv", f"--bounding-set={no_override}",
                             f"--inh-caps={no_override}", sys.executable, "-c", script],
                            capture_output=True, text=True)
    assert result.returncode != 0
    assert int(result.stdout.split()[0]) >= 1, result.stderr
    assert f"RuntimeError: Permission denied opening {NODE}" in result.stderr
    assert "'video' group" in result.stderr


@pytest.mark.parametrize("control, request_name", [
    ("inject_vidioc_reqbufs_error", "VIDIOC_REQBUFS"),
    ("inject_vidioc_qbuf_error", "VIDIOC_QBUF"),
    ("inject_vidioc_streamon_error", "VIDIOC_STREAMON"),
])
def test_a_failing_start_names_the_request_and_leaves_nothing_behind(
        uvc_ext, vivid_index, control, request_name):
    device = uvc_ext.open(vivid_index)
    v4l2_ctl("-c", f"{control}=1")
    with pytest.raises(RuntimeError, match=f"^{request_name} failed on {NODE}: "):
        device.start(320, 180, 30, uvc_ext.Format.YUY2)
    assert not device.is_running
    # Nothing kept the camera: another device, and this one, start at once.
    other = uvc_ext.open(vivid_index)
    other.start(320, 180, 30, uvc_ext.Format.YUY2)
    wait_for_frame(other)
    other.stop()
    device.start(320, 180, 30, uvc_ext.Format.YUY2)
    wait_for_frame(device)
    device.stop()


@pytest.mark.parametrize("control", [
    "inject_v4l2_buf_flag_error=1",    # one buffer flagged as an error: dropped
    "inject_fatal_streaming_error=1",  # the stream fails: it is started again
    "percentage_of_dropped_buffers=50",
])
def test_streaming_faults_cost_frames_not_the_capture(uvc_ext, vivid_index, events, control):
    with uvc_ext.open(vivid_index, on_disconnected=events.on_disconnected) as device:
        device.start(320, 180, 30, uvc_ext.Format.YUY2)
        wait_for_frame(device)
        try:
            v4l2_ctl("-c", control)
            assert_frames_keep_coming(device)
        finally:
            v4l2_ctl("-c", "percentage_of_dropped_buffers=0")
        assert not events.disconnected.is_set()


def test_frames_lost_before_the_first_one_delivered_are_counted(uvc_ext, vivid_index):
    # vivid numbers the frames it keeps: the first one handed over is not 0.
    v4l2_ctl("-c", "percentage_of_dropped_buffers=100")
    try:
        with uvc_ext.open(vivid_index) as device:
            device.start(320, 180, 30, uvc_ext.Format.YUY2)
            time.sleep(0.5)
            v4l2_ctl("-c", "percentage_of_dropped_buffers=0")
            first = wait_for_frame(device)
            device.stop()
            assert first.sequence > 0
            assert device.stats()["dropped"] >= first.sequence
    finally:
        v4l2_ctl("-c", "percentage_of_dropped_buffers=0")


def assert_frames_keep_coming(device):
    last = 0
    for _ in range(5):
        frame = wait_for_frame(device)
        assert frame.timestamp > last
        last = frame.timestamp


def test_a_camera_that_disconnects_without_going_away_is_reported_and_stops(
        uvc_ext, vivid_index, events, replug):
    device = uvc_ext.open(vivid_index, on_disconnected=events.on_disconnected)
    device.start(320, 180, 30, uvc_ext.Format.YUY2)
    wait_for_frame(device)
    v4l2_ctl("-c", "disconnect=1")  # vivid fails every call with ENODEV from now on
    assert events.disconnected.wait(10)
    assert events.counts["disconnected"] == 1
    device.stop()
    assert not device.is_running
    # Only unbinding and binding the driver brings this camera back.
    unplug()
    plug()




@contextlib.contextmanager
def descriptors_left(count):
    """The process's descriptor table full but for count entries."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(soft, 256), hard))  # quick to fill
    fillers = []
    try:
        while True:
            try:
                fillers.append(os.open("/dev/null", os.O_RDONLY))
            except OSError as error:
                if error.errno != errno.EMFILE:
                    raise
                break
        for _ in range(count):
            os.close(fillers.pop())
        yield
    finally:
        for fd in fillers:
            os.close(fd)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_running_out_of_descriptors_is_reported_not_taken_for_no_camera(uvc_ext, vivid_index):
    with descriptors_left(0):
        with pytest.raises(RuntimeError, match="Too many open files"):
            uvc_ext.list_devices()
        with pytest.raises(RuntimeError, match="Too many open files"):
            uvc_ext.open(vivid_index)
    assert uvc_ext.list_devices()[vivid_index].unique_id == "platform:vivid-000:vivid"


@pytest.mark.parametrize("free", [0, 1, 2])
def test_start_fails_when_descriptors_run_out_before_hot_plug_is_watched(uvc_ext, vivid_index,
                                                                          free):
    with uvc_ext.open(vivid_index) as device:
        with descriptors_left(free):
            with pytest.raises(RuntimeError, match="Too many open files"):
                device.start(320, 180, 30, uvc_ext.Format.YUY2)
        assert not device.is_running
        device.start(320, 180, 30, uvc_ext.Format.YUY2)  # nothing was left behind
        wait_for_frame(device)


def test_a_capture_thread_that_cannot_wait_reports_the_camera_lost(uvc_ext, vivid_index, events):
    with uvc_ext.open(vivid_index, on_disconnected=events.on_disconnected) as device:
        device.start(320, 180, 30, uvc_ext.Format.YUY2)
        wait_for_frame(device)
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        # poll() refuses to wait on more descriptors than the limit.
        resource.setrlimit(resource.RLIMIT_NOFILE, (2, hard))
        try:
            assert events.disconnected.wait(10)
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        assert not device.is_running
        device.start(320, 180, 30, uvc_ext.Format.YUY2)  # the camera is there to start again
        wait_for_frame(device)


def test_buffers_the_driver_refuses_back_do_not_stall_capture(uvc_ext, vivid_index, events):
    with uvc_ext.open(vivid_index, on_disconnected=events.on_disconnected) as device:
        device.start(320, 180, 30, uvc_ext.Format.YUY2)
        for _ in range(8):  # more than the stream has buffers
            frame = wait_for_frame(device)
            v4l2_ctl("-c", "inject_vidioc_qbuf_error=1")
            del frame  # its buffer goes back, or the next dropped frame's: refused
        assert_frames_keep_coming(device)
        assert not events.disconnected.is_set()
