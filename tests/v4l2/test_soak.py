"""A chaos soak: vivid and the emulated USB webcam captured at once by
threads that wait, poll, keep frames, set controls and read counts, while a
seeded random sequence of faults comes: unplugs, injected driver errors,
dropped buffers, a frozen webcam, restarts in other modes, a second opener
and collections.

UVC_SOAK_SECONDS sets how long it runs (default 120), UVC_SOAK_SEED the
sequence (default: a new one, printed with the summary)."""

import collections
import ctypes
import faulthandler
import gc
import os
import pathlib
import random
import re
import sys
import threading
import time
import zlib

import numpy  # noqa: F401  (imported before the threads start, as a program would)
import pytest

from conftest import NODE, plug, unplug, v4l2_ctl, vivid_present, wait_until

SECONDS = float(os.environ.get("UVC_SOAK_SECONDS", "120"))
WAIT = 0.5  # each wait_frame's timeout
RECOVERY = 30.0  # how soon frames must come again after a fault, under emulation

# What a call may raise while the camera is unplugged, busy or failing; any
# other exception is a fault.
DOCUMENTED = re.compile(
    r"Camera .* is not connected$"
    r"|Camera .* is in use by another program"
    r"|Camera .* refused \w+ = -?\d+: "  # a USB camera stalls a control request now and then
    r"|VIDIOC_\w+ failed on /dev/video\d+: ")


def rss_mb():
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def checksum(frame):
    return zlib.crc32(frame.to_yuy2().tobytes())


class Camera:
    """One camera under the soak: its device, its modes and what was seen."""

    def __init__(self, uvc_ext, name, index, modes):
        self.name, self.modes = name, modes
        self.disconnects = 0
        self.lock = threading.Lock()  # held across a stop and start
        self.epoch = 0  # one more for every stop and start
        self.frames = 0
        # vivid's node number stays taken while frames map its buffers, and it
        # would come back as another node: keepers let go before an unplug.
        self.let_go, self.let_gone = threading.Event(), threading.Event()
        self.device = uvc_ext.open(index, on_disconnected=self._disconnected)
        self.mode = modes[0]
        self.device.start(*self.mode)

    def _disconnected(self):
        self.disconnects += 1

    def restart(self, mode, fails_first=False):
        with self.lock:
            self.epoch += 1
            self.device.stop()
            self.epoch += 1
            try:
                self.device.start(*mode)
            except RuntimeError as error:
                if not fails_first and not DOCUMENTED.search(str(error)):
                    raise
                self.device.start(*mode)
            self.mode = mode

    def seen(self, frame):
        self.frames += 1


class Soak:
    def __init__(self, cameras, rng):
        self.cameras, self.rng = cameras, rng
        self.failures = []
        self.calls = collections.Counter()
        self.faults = collections.Counter()
        self.recovery = collections.defaultdict(float)
        self.slowest = collections.defaultdict(float)
        self.running = True
        self.lock = threading.Lock()

    def fail(self, text):
        with self.lock:
            if len(self.failures) < 20:
                self.failures.append(text)

    def call(self, kind, function, *args):
        self.calls[kind] += 1
        try:
            return function(*args)
        except RuntimeError as error:
            if not DOCUMENTED.search(str(error)):
                self.fail(f"{kind}: undocumented error {error!r}")
        except Exception as error:  # noqa: BLE001 - any other kind is the fault
            self.fail(f"{kind}: {type(error).__name__}: {error}")
        return None

    def rising(self, camera, last, epoch_before, frame):
        """Checks that frame's number follows last within one start; returns
        the new last."""
        epoch = camera.epoch
        if epoch != epoch_before or epoch % 2:
            return None  # a stop and start came meanwhile
        if last and last[0] == epoch and frame.sequence <= last[1]:
            self.fail(f"{camera.name}: sequence {frame.sequence} after {last[1]}")
        return (epoch, frame.sequence)

    def waiter(self, camera):
        last = None
        while self.running:
            epoch, disconnects = camera.epoch, camera.disconnects
            begun = time.monotonic()
            frame = self.call("wait_frame", camera.device.wait_frame, WAIT)
            took = time.monotonic() - begun
            if frame is None:
                if took < WAIT * 0.9 and camera.device.is_running:
                    # Waiters learn of an unplug just before its callback runs.
                    reported = wait_until(lambda: (camera.epoch, camera.disconnects)
                                          != (epoch, disconnects), 5)
                    if not reported:
                        self.fail(f"{camera.name}: wait_frame returned None after {took:.3f} s")
                continue
            camera.seen(frame)
            last = self.rising(camera, last, epoch, frame)
            del frame

    def poller(self, camera):
        last = None
        while self.running:
            epoch = camera.epoch
            frame = self.call("get_frame", camera.device.get_frame)
            if frame is None:
                time.sleep(0.01)
                continue
            camera.seen(frame)
            last = self.rising(camera, last, epoch, frame)
            del frame

    def keeper(self, camera):
        """Keeps its last 8 frames, and checks that none changed meanwhile."""
        kept = collections.deque()

        def check(limit):
            while len(kept) > limit:
                old, sum_when_taken = kept.popleft()
                if checksum(old) != sum_when_taken:
                    self.fail(f"{camera.name}: a held frame changed (sequence {old.sequence})")

        while self.running:
            if camera.let_go.is_set():
                check(0)
                camera.let_gone.set()
                time.sleep(0.02)
                continue
            frame = self.call("wait_frame", camera.device.wait_frame, WAIT)
            if frame is None:
                continue
            camera.seen(frame)
            kept.append((frame, checksum(frame)))
            del frame
            check(8)
        check(0)

    def fiddler(self, camera):
        """Controls and counts, as a settings panel beside the capture does."""
        while self.running:
            controls = self.call("controls", camera.device.controls) or []
            for control in controls:
                if control.name == "brightness":
                    self.call("get_control", camera.device.get_control, control.name)
                    value = self.rng.randint(control.minimum, control.maximum)
                    value -= (value - control.minimum) % max(control.step, 1)
                    self.call("set_control", camera.device.set_control, control.name, value)
            self.call("stats", camera.device.stats)
            self.call("get_supported_formats", camera.device.get_supported_formats)
            time.sleep(0.2)

    def frames_again(self, kind):
        """Waits until every camera gives frames again after a fault."""
        begun = time.monotonic()
        for camera in self.cameras:
            seen = camera.frames
            while camera.frames == seen:
                if time.monotonic() - begun > RECOVERY:
                    self.fail(f"{camera.name}: no frame within {RECOVERY} s after {kind}")
                    return
                time.sleep(0.02)
        self.recovery[kind] = max(self.recovery[kind], time.monotonic() - begun)


def test_capture_survives_a_random_sequence_of_faults(uvc_ext, vivid_index, webcam, replug,
                                                      capsys):
    seed = int(os.environ.get("UVC_SOAK_SEED") or random.SystemRandom().randrange(2**32))
    rng = random.Random(seed)
    gc.collect()
    descriptors_before = open_descriptors()
    Format = uvc_ext.Format
    vivid = Camera(uvc_ext, "vivid", vivid_index,
                   [(320, 180, 30, Format.YUY2), (640, 360, 30, Format.YUY2)])
    usb_index = [d.index for d in uvc_ext.list_devices()
                 if d.name.startswith(webcam.product_name)][0]
    usb = Camera(uvc_ext, "webcam", usb_index,
                 [(640, 480, 30, Format.YUY2), (640, 480, 15, Format.YUY2)])
    soak = Soak([vivid, usb], rng)

    def vivid_unplug():
        vivid.let_gone.clear()
        vivid.let_go.set()
        assert vivid.let_gone.wait(10)
        try:
            unplug()
            time.sleep(rng.uniform(0.2, 1.5))
            plug()
        finally:
            vivid.let_go.clear()

    def webcam_unplug():
        webcam.unplug()
        time.sleep(rng.uniform(0.2, 1.5))
        webcam.plug()

    # vivid's fault controls are set through the device, as a settings panel
    # would: a v4l2-ctl started meanwhile takes seconds to run under emulation.
    def vivid_control(name, value=1):
        return lambda: vivid.device.set_control(name, value)

    def vivid_drops():
        vivid_control("percentage_of_dropped_buffers", 100)()
        time.sleep(rng.uniform(0.2, 1.0))
        vivid_control("percentage_of_dropped_buffers", 0)()

    def webcam_freeze():
        webcam.set_freeze_after(rng.randint(3, 10))
        usb.restart(usb.mode)
        time.sleep(rng.uniform(1.0, 3.0))  # frozen: restarted after its silence
        webcam.set_freeze_after(0)

    def vivid_streamon_error():
        vivid_control("inject_vidioc_streamon_error")()
        vivid.restart(rng.choice(vivid.modes), fails_first=True)

    def other_mode():
        camera = rng.choice(soak.cameras)
        camera.restart(rng.choice(camera.modes))

    def second_opener():
        camera = rng.choice(soak.cameras)
        index = [d.index for d in uvc_ext.list_devices() if d.unique_id == camera.device.info.unique_id]
        if not index:
            return
        other = soak.call("open", uvc_ext.open, index[0])
        if other is None:
            return
        soak.call("get_supported_formats", other.get_supported_formats)
        try:
            other.start(*camera.mode)
            soak.fail(f"{camera.name}: a second opener started it")
            other.stop()
        except RuntimeError as error:
            if "is in use by another program" not in str(error) and not DOCUMENTED.search(str(error)):
                soak.fail(f"second opener: {error!r}")

    faults = {
        "vivid unplug": vivid_unplug,
        "webcam unplug": webcam_unplug,
        "vivid QBUF error": vivid_control("inject_vidioc_qbuf_error"),
        "vivid buffer error": vivid_control("inject_v4l2_buf_flag_error"),
        "vivid fatal streaming error": vivid_control("inject_fatal_streaming_error"),
        "vivid STREAMON error": vivid_streamon_error,
        "vivid drops every buffer": vivid_drops,
        "webcam freeze": webcam_freeze,
        "another mode": other_mode,
        "second opener": second_opener,
        "collection": gc.collect,
    }

    threads = []
    for camera in soak.cameras:
        for role in (soak.waiter, soak.poller, soak.keeper, soak.fiddler):
            threads.append(threading.Thread(target=role, args=(camera,), daemon=True))
    for thread in threads:
        thread.start()
    soak.frames_again("start")
    rss_warm = rss_mb()
    rss_samples = [rss_warm]
    ends = time.monotonic() + SECONDS
    try:
        while time.monotonic() < ends and not soak.failures:
            rss_samples.append(rss_mb())
            kind = rng.choice(sorted(faults))
            soak.faults[kind] += 1
            begun = time.monotonic()
            faults[kind]()
            soak.frames_again(kind)
            soak.slowest[kind] = max(soak.slowest[kind], time.monotonic() - begun)
            time.sleep(rng.uniform(0.1, 1.0))
    finally:
        soak.running = False
        for thread in threads:
            thread.join(30)
        alive = [thread for thread in threads if thread.is_alive()]
        if alive:
            faulthandler.dump_traceback(file=sys.__stderr__, all_threads=True)
        v4l2_ctl("-c", "percentage_of_dropped_buffers=0")
        webcam.set_freeze_after(0)
        if webcam.node is None:
            webcam.plug()
        if not pathlib.Path(NODE).exists() or not vivid_present():
            plug()
    rss_end = rss_mb()
    summary = (f"soak: seed {seed}, {SECONDS:.0f} s; faults {dict(sorted(soak.faults.items()))}; "
               f"calls {dict(sorted(soak.calls.items()))}; "
               f"frames taken {vivid.frames} (vivid), {usb.frames} (webcam); "
               f"slowest recovery by fault (s) "
               f"{ {k: round(v, 2) for k, v in sorted(soak.recovery.items())} }; "
               f"slowest fault with recovery (s) "
               f"{ {k: round(v, 2) for k, v in sorted(soak.slowest.items())} }; "
               f"RSS {rss_warm:.0f} MB after warm-up, {rss_end:.0f} MB at the end")
    for camera in soak.cameras:
        camera.device.stop()
    del vivid, usb, camera
    soak.cameras = []
    gc.collect()
    descriptors_after = open_descriptors()
    rss_stopped = rss_mb()
    # What the C library keeps of freed memory for reuse, given back: RSS
    # that goes then was no leak.
    ctypes.CDLL(None).malloc_trim(0)
    summary += (f" (at most {max(rss_samples):.0f} MB on the way), {rss_stopped:.0f} MB stopped, "
                f"{rss_mb():.0f} MB once the C library gave back its free memory; "
                f"descriptors {descriptors_before} before, {descriptors_after} after")
    with capsys.disabled():
        print("\n" + summary)
    assert not alive, f"threads still running: {alive}"
    assert not soak.failures, "\n".join([summary, *soak.failures])
    assert descriptors_after == descriptors_before, summary
    assert rss_end < rss_warm + 64, summary
