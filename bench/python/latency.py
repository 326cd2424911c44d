"""Age of a frame when Python receives it: now on CLOCK_MONOTONIC minus the
frame's presentation time, for a consumer polling at the camera's frame rate,
faster, and one that waits with wait_frame."""

import random
import time

import uvc_ext
import uvc_sim

from common import fmt_us, percentile, settle_buffers, table

CAMERA = "sim:builtin:0"  # the simulated camera, its own clock at 30 fps
FPS = 30


def _poll(device, period, seconds, rng):
    """Polls every `period` seconds. The schedule restarts at a random phase
    every few polls: a real consumer's clock has no fixed phase to the
    camera's, and a fixed one would report a single arbitrary age."""
    ages = []
    polls = 0
    deadline = time.monotonic() + seconds
    next_poll = time.monotonic()
    while True:
        if polls % 8 == 0:
            next_poll += rng.uniform(-period / 2, period / 2)
        next_poll += period
        pause = next_poll - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        if time.monotonic() >= deadline:
            break
        polls += 1
        frame = device.get_frame()
        if frame is not None:
            ages.append(time.monotonic_ns() // 1000 - frame.timestamp)
    return ages, polls


def _wait(device, seconds):
    """Takes every frame with wait_frame: no schedule, no polls."""
    ages = []
    waits = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        waits += 1
        frame = device.wait_frame(max(0.0, deadline - time.monotonic()))
        if frame is not None:
            ages.append(time.monotonic_ns() // 1000 - frame.timestamp)
    return ages, waits


def run(feeder, quick):
    seconds = 2.0 if quick else 8.0
    uvc_sim.set_pump_enabled(True)
    device = uvc_ext.open(0)
    rng = random.Random(6)
    rows = []
    for label, period in ((f"every frame (1/{FPS} s)", 1 / FPS),
                          (f"4x the frame rate (1/{4 * FPS} s)", 1 / (4 * FPS)),
                          ("every 1 ms", 0.001),
                          ("waits (wait_frame)", None)):
        device.start(640, 480, FPS, uvc_ext.Format.NV12)
        before = uvc_sim.camera_state(CAMERA)["frames_delivered"]
        ages, polls = (_wait(device, seconds) if period is None
                       else _poll(device, period, seconds, rng))
        delivered = uvc_sim.camera_state(CAMERA)["frames_delivered"] - before
        device.stop()
        rows.append([label, polls, delivered, len(ages), fmt_us(percentile(ages, 0.5)),
                     fmt_us(percentile(ages, 0.99)), fmt_us(max(ages) if ages else float("nan"))])
    del device
    leaked = settle_buffers()
    table("4. Latency: age of a frame when Python receives it (640x480 NV12 at 30 fps)",
          ["consumer polls", "polls", "delivered", "received", "p50 age", "p99 age", "max age"],
          rows,
          [f"{seconds:.0f} s per row; age = time.monotonic() - frame.timestamp, both "
           "CLOCK_MONOTONIC; the presentation time is when the simulated camera's frame was "
           "due, so its own delay in rendering and queueing is included",
           "polls restart at a random phase every 8 polls: at the frame rate a frame waits in "
           "the slot half a period on average and up to a whole one; polling faster trades "
           "CPU for age, and the 1 ms row shows the delay of delivery itself",
           f"pixel buffers alive afterwards: {leaked}"])
