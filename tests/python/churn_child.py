"""The churn program: opens, starts and tears down a device over and over
while frames, extra sample buffers, notifications and injected platform
failures are in flight, then checks that nothing is left behind and prints
what happened as JSON on its last line.

Usage: churn_child.py CAMERA_ID SEED CYCLES"""

import collections
import gc
import json
import random
import sys
import threading
import time

import uvc_ext
import uvc_sim

CAMERA, SEED, CYCLES = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
VIEWS = {uvc_ext.Format.NV12: "to_nv12", uvc_ext.Format.YUY2: "to_yuy2",
         uvc_ext.Format.RGBA: "to_rgba"}
MODES = [(640, 480, 30, uvc_ext.Format.NV12), (640, 480, 30, uvc_ext.Format.YUY2),
         (640, 480, 30, uvc_ext.Format.RGBA), (1280, 720, 30, uvc_ext.Format.NV12)]
# Sample buffers delivered besides the camera's own frames: every kind the
# delegate keeps, one it drops and one without a pixel buffer.
SAMPLES = ["420v", "2vuy", "BGRA", "dmb1", None]
# Platform operations of a start; a fault armed for discovery would make the
# next open fail instead.
START_OPS = [op for op in uvc_sim.ops() if not op.startswith("discoverySession")]
START_ERRORS = ("AVFoundation exception: ", "Failed to lock device: ",
                "Failed to create device input: ")

rng = random.Random(SEED)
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
    # One fault at a time: one left armed by an earlier cycle could make the
    # unlock that undoes a later fault fail, while the first error unwinds,
    # and no one can report that.
    uvc_sim.clear_faults()
    kind = rng.choice(["none"] * 4 + ["lock", "input", "exception", "exception"])
    if kind == "lock":
        uvc_sim.fail_lock("injected lock failure", rng.randint(0, 1))
    elif kind == "input":
        uvc_sim.fail_device_input("injected input failure")
    elif kind == "exception":
        uvc_sim.inject_exception(rng.choice(START_OPS), "NSGenericException",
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
for n in range(CYCLES):
    cycle(n)
uvc_sim.clear_faults()

gc.collect()
deadline = time.monotonic() + 5
while uvc_sim.live_pixel_buffers() and time.monotonic() < deadline:
    time.sleep(0.01)
assert uvc_sim.live_pixel_buffers() == 0, "pixel buffers left alive"
assert uvc_sim.pixel_buffer_faults() == faults, "unbalanced pixel buffer lock or retain"
assert (sys.getrefcount(on_connected), sys.getrefcount(on_disconnected)) == refs
stats["cycles"] = CYCLES
print(json.dumps(stats))
