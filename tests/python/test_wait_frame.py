"""Device.wait_frame: waiting for the next frame with the interpreter
released, and every way a wait ends, on the simulated platform."""

import signal
import threading
import time
from decimal import Decimal
from fractions import Fraction

import pytest

import uvc_ext
from conftest import DEFAULT_CAMERA
from uvc_ext import Format

# Long enough that a wait reaching it means its wake-up was lost.
NEVER = 30.0


def started(sim, pump=False):
    sim.set_pump_enabled(pump)
    device = uvc_ext.open(0)
    device.start(640, 480, 30, Format.NV12)
    return device


def in_thread(call):
    """Runs call in a thread; returns (thread, result list, time it returned)."""
    result, ended = [], []

    def run():
        result.append(call())
        ended.append(time.monotonic())

    thread = threading.Thread(target=run)
    thread.start()
    return thread, result, ended


def test_returns_a_waiting_frame_at_once_and_the_next_one_when_it_comes(no_leaks):
    device = started(no_leaks)
    assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420f", 1.0)
    assert device.wait_frame(timeout=0).timestamp == 1_000_000
    thread, result, _ = in_thread(lambda: device.wait_frame(NEVER))
    time.sleep(0.1)
    assert result == []  # still waiting: the frame taken before does not count again
    assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420f", 2.0)
    thread.join(NEVER)
    assert result[0].timestamp == 2_000_000
    assert device.get_frame() is None  # each frame goes to one taker
    device.stop()
    del result


def test_runs_with_the_pump_and_frames_advance(no_leaks):
    device = started(no_leaks, pump=True)
    sequences = [device.wait_frame(NEVER).sequence for _ in range(5)]
    assert sequences == sorted(set(sequences))
    device.stop()


def test_timeout_returns_none_after_the_timeout(no_leaks):
    device = started(no_leaks)
    begun = time.monotonic()
    assert device.wait_frame(timeout=0.2) is None
    assert time.monotonic() - begun >= 0.2
    device.stop()


def test_returns_none_at_once_on_a_device_that_is_not_running(sim):
    device = uvc_ext.open(0)
    begun = time.monotonic()
    assert device.wait_frame() is None
    device.start(640, 480, 30, Format.NV12)
    device.stop()
    assert device.wait_frame(NEVER) is None
    assert time.monotonic() - begun < 5


@pytest.mark.parametrize("timeout", [-1.0, float("nan"), -float("inf"), -10**400,
                                     Fraction(-10**400), Decimal("NaN")],
                         ids=["-1.0", "nan", "-inf", "-10**400", "Fraction(-10**400)",
                              "Decimal(NaN)"])
def test_refuses_a_timeout_that_is_no_duration(sim, timeout):
    device = uvc_ext.open(0)
    with pytest.raises(ValueError, match="timeout must be a non-negative number of seconds or None"):
        device.wait_frame(timeout)


@pytest.mark.parametrize("timeout", ["1", b"1", 1j])
def test_a_timeout_that_is_no_real_number_is_a_type_error(sim, timeout):
    device = uvc_ext.open(0)
    with pytest.raises(TypeError):
        device.wait_frame(timeout)


# Any real number: beyond what a double holds too.
@pytest.mark.parametrize("timeout", [2**70, float("inf"), 10**400, Fraction(10**400),
                                     Decimal("1e400"), Fraction(1, 2)],
                         ids=["2**70", "inf", "10**400", "Fraction(10**400)", "Decimal(1e400)",
                              "Fraction(1, 2)"])
def test_any_real_number_is_a_timeout_and_huge_ones_no_limit(no_leaks, timeout):
    device = started(no_leaks)
    thread, result, _ = in_thread(lambda: device.wait_frame(timeout))
    time.sleep(0.1)
    assert result == []  # still waiting
    assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420f", 1.0)
    thread.join(NEVER)
    assert result[0].timestamp == 1_000_000
    device.stop()
    del result


def test_stop_from_another_thread_wakes_every_waiter(no_leaks):
    device = started(no_leaks)
    waiters = [in_thread(lambda: device.wait_frame()) for _ in range(3)]
    time.sleep(0.1)
    stopped_at = time.monotonic()
    device.stop()
    for thread, result, ended in waiters:
        thread.join(NEVER)
        assert result == [None]
        assert ended[0] - stopped_at < 2


def test_an_unplug_ends_the_waits_under_way_and_later_ones_wait_for_the_return(no_leaks):
    device = started(no_leaks)
    thread, result, _ = in_thread(lambda: device.wait_frame(NEVER))
    time.sleep(0.1)
    assert no_leaks.post_notification(DEFAULT_CAMERA, "disconnected")
    thread.join(NEVER)
    assert result == [None]
    # While the camera is away a wait lasts its timeout: a loop does not spin.
    begun = time.monotonic()
    assert device.wait_frame(0.3) is None
    assert time.monotonic() - begun >= 0.3
    thread, result, _ = in_thread(lambda: device.wait_frame(NEVER))
    time.sleep(0.1)
    assert no_leaks.post_notification(DEFAULT_CAMERA, "connected")
    time.sleep(0.1)
    assert result == []  # back: the wait goes on for its frames
    assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420f", 3.0)
    thread.join(NEVER)
    assert result[0].timestamp == 3_000_000
    # A stop ends a wait begun while the camera is away.
    assert no_leaks.post_notification(DEFAULT_CAMERA, "disconnected")
    thread, result, _ = in_thread(lambda: device.wait_frame(NEVER))
    time.sleep(0.1)
    device.stop()
    thread.join(NEVER)
    assert result == [None]


def test_several_waiters_get_distinct_frames(no_leaks):
    device = started(no_leaks)
    got, lock = [], threading.Lock()

    def waiter():
        while (frame := device.wait_frame(NEVER)) is not None:
            with lock:
                got.append(frame.sequence)

    threads = [threading.Thread(target=waiter) for _ in range(3)]
    for thread in threads:
        thread.start()
    for n in range(30):
        assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420f", float(n))
        deadline = time.monotonic() + NEVER
        while len(got) <= n and time.monotonic() < deadline:  # taken before the next comes
            time.sleep(0.001)
    device.stop()
    for thread in threads:
        thread.join(NEVER)
    assert sorted(got) == list(range(30))
    assert device.stats()["replaced"] == 0


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"), reason="needs pthread_kill")
def test_ctrl_c_interrupts_a_wait_on_the_main_thread_and_loses_no_frame(no_leaks, ctrl_c_raises):
    device = started(no_leaks)
    main = threading.get_ident()
    timer = threading.Timer(0.2, lambda: signal.pthread_kill(main, signal.SIGINT))
    timer.start()
    begun = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        device.wait_frame(NEVER)
    assert time.monotonic() - begun < 5
    assert no_leaks.deliver_sample(DEFAULT_CAMERA, "420f", 4.0)
    assert device.wait_frame(NEVER).timestamp == 4_000_000
    device.stop()
    timer.join()
