"""Device.frames and Reader.frames: blocking and async iteration, which ends
when capture stops, waits through an unplug and raises TimeoutError; async
waits on the event loop without a thread per waiter."""

import asyncio
import gc
import threading
import time

import pytest

import uvc_ext
from conftest import DEFAULT_CAMERA
from uvc_ext import Format

NEVER = 30.0


def started(sim, index=0):
    sim.set_pump_enabled(False)
    device = uvc_ext.open(index)
    device.start(640, 480, 30, Format.NV12)
    return device


def deliver(sim, n, camera=DEFAULT_CAMERA):
    assert sim.deliver_sample(camera, "420f", float(n))


SOURCES = {"device": lambda device: device, "reader": lambda device: device.reader(depth=4)}


def seconds(frame):
    return frame.timestamp // 1_000_000


@pytest.mark.parametrize("source", SOURCES)
def test_blocking_iteration_yields_frames_and_ends_at_stop(no_leaks, source):
    device = started(no_leaks)
    frames = SOURCES[source](device).frames()
    assert iter(frames) is frames
    deliver(no_leaks, 1)
    assert seconds(next(frames)) == 1
    got = []

    def consume():
        got.extend(seconds(frame) for frame in frames)

    thread = threading.Thread(target=consume)
    thread.start()
    deliver(no_leaks, 2)
    deadline = time.monotonic() + NEVER
    while not got and time.monotonic() < deadline:
        time.sleep(0.005)
    device.stop()
    thread.join(NEVER)
    assert not thread.is_alive()
    assert got == [2]
    with pytest.raises(StopIteration):
        next(frames)


@pytest.mark.parametrize("source", SOURCES)
def test_iteration_raises_timeout_error_and_waits_through_an_unplug(no_leaks, source):
    device = started(no_leaks)
    iterable = SOURCES[source](device)
    begun = time.monotonic()
    with pytest.raises(TimeoutError):
        next(iterable.frames(timeout=0.2))
    assert time.monotonic() - begun >= 0.2
    got = []
    frames = iterable.frames()
    thread = threading.Thread(target=lambda: got.append(seconds(next(frames))))
    thread.start()
    time.sleep(0.05)
    assert no_leaks.post_notification(DEFAULT_CAMERA, "disconnected")
    time.sleep(0.05)
    assert no_leaks.post_notification(DEFAULT_CAMERA, "connected")
    deliver(no_leaks, 3)
    thread.join(NEVER)
    assert got == [3]
    device.stop()


def test_a_negative_timeout_is_refused(sim):
    device = uvc_ext.open(0)
    with pytest.raises(ValueError):
        device.frames(timeout=-1)


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, NEVER))


def loop_readers(loop):
    """Descriptors the loop watches for reading (its selector's map)."""
    return {key.fd for key in loop._selector.get_map().values() if key.events & 1} - {
        loop._ssock.fileno()}


@pytest.mark.parametrize("source", SOURCES)
def test_async_iteration_yields_frames_and_ends_at_stop(no_leaks, source):
    device = started(no_leaks)
    iterable = SOURCES[source](device)

    async def main():
        got = []

        async def consume():
            async for frame in iterable.frames():
                got.append(seconds(frame))

        task = asyncio.create_task(consume())
        for n in range(3):
            await asyncio.sleep(0)
            deliver(no_leaks, n)
            while len(got) <= n:
                await asyncio.sleep(0.001)
        device.stop()
        await task
        return got

    assert run(main()) == [0, 1, 2]


@pytest.mark.parametrize("source", SOURCES)
def test_async_iteration_raises_timeout_error(no_leaks, source):
    device = started(no_leaks)
    frames = SOURCES[source](device).frames(timeout=0.1)

    async def main():
        with pytest.raises(TimeoutError):
            await anext(frames)
        assert loop_readers(asyncio.get_running_loop()) == set()

    run(main())
    device.stop()


@pytest.mark.parametrize("source", SOURCES)
def test_a_cancelled_anext_leaves_nothing_behind_and_loses_no_frame(no_leaks, source):
    device = started(no_leaks)
    frames = SOURCES[source](device).frames()

    async def main():
        loop = asyncio.get_running_loop()
        waiting = asyncio.create_task(anext(frames))
        await asyncio.sleep(0.05)
        assert len(loop_readers(loop)) == 1
        waiting.cancel("closing")
        with pytest.raises(asyncio.CancelledError, match="closing"):
            await waiting
        assert loop_readers(loop) == set()
        # A frame that comes as a waiter is cancelled goes to the next one:
        # cancelled before the loop saw the descriptor, and in the loop round
        # that runs the descriptor's callback, just before it (a callback
        # scheduled before the round runs before the descriptor's). A waiter
        # the descriptor wakes takes its frame at once, so no later moment
        # exists.
        got = []
        for in_the_round, n in ((False, 5), (True, 6)):
            waiting = asyncio.create_task(anext(frames))
            await asyncio.sleep(0.05)
            deliver(no_leaks, n)
            if in_the_round:
                loop.call_soon(waiting.cancel)
                await asyncio.sleep(0)
            else:
                waiting.cancel()
            with pytest.raises(asyncio.CancelledError):
                await waiting
            assert loop_readers(loop) == set()
            got.append(seconds(await anext(frames)))
        return got

    assert run(main()) == [5, 6]
    device.stop()


@pytest.mark.parametrize("source", SOURCES)
def test_a_consumer_that_stops_waiting_leaves_nothing_behind(no_leaks, source):
    device = started(no_leaks)
    iterable = SOURCES[source](device)

    async def main():
        loop = asyncio.get_running_loop()
        frames = iterable.frames()

        async def next_after(n):
            waiting = asyncio.create_task(anext(frames))
            await asyncio.sleep(0.05)
            deliver(no_leaks, n)
            return seconds(await waiting)

        assert await next_after(1) == 1
        assert len(loop_readers(loop)) == 1  # kept for the next wait
        # Nobody waits when the next frame comes: the watch ends, the frame stays.
        deliver(no_leaks, 2)
        deadline = time.monotonic() + NEVER
        while loop_readers(loop) and time.monotonic() < deadline:
            await asyncio.sleep(0.001)
        assert loop_readers(loop) == set()
        assert seconds(await anext(frames)) == 2
        # An iteration dropped after its frame ends its watch, once the task
        # that took the frame is gone too (the loop holds it until this task
        # runs on).
        assert await next_after(3) == 3
        assert len(loop_readers(loop)) == 1
        del frames
        await asyncio.sleep(0)
        assert loop_readers(loop) == set()

    run(main())
    device.stop()


def os_threads():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


def test_many_async_consumers_on_several_cameras_use_no_thread_of_their_own(no_leaks):
    cameras = [DEFAULT_CAMERA] + [f"usb-{n}" for n in range(3)]
    for camera in cameras[1:]:
        no_leaks.add_camera("USB", camera, formats=[(640, 480, "420f", [(1, 30)])])
    devices = [started(no_leaks, index) for index in range(len(cameras))]
    readers = [[device.reader() for _ in range(10)] for device in devices]

    async def main():
        got = [0] * 80

        async def consume(slot, source):
            async for _ in source.frames():
                got[slot] += 1

        sources = []
        for device, own in zip(devices, readers):
            sources += own + [device] * 10
        idle_threads = (threading.active_count(), os_threads())
        tasks = [asyncio.create_task(consume(slot, source)) for slot, source in enumerate(sources)]
        await asyncio.sleep(0.05)
        assert (threading.active_count(), os_threads()) == idle_threads
        for camera in cameras:
            deliver(no_leaks, 1, camera)
        deadline = time.monotonic() + NEVER
        while sum(got) < 4 * (10 + 1) and time.monotonic() < deadline:
            await asyncio.sleep(0.005)
        assert (threading.active_count(), os_threads()) == idle_threads
        for device in devices:
            device.stop()
        await asyncio.gather(*tasks)
        assert loop_readers(asyncio.get_running_loop()) == set()
        return got

    got = run(main())
    # Each reader's consumer has the frame; on each device one of the ten
    # consumers of its own slot does.
    for camera in range(4):
        assert got[camera * 20:camera * 20 + 10] == [1] * 10
        assert sum(got[camera * 20 + 10:camera * 20 + 20]) == 1
    del readers
    gc.collect()


def test_closing_a_reader_ends_its_async_waiters_with_the_error(no_leaks):
    device = started(no_leaks)
    reader = device.reader()

    async def main():
        waiting = asyncio.create_task(anext(reader.frames()))
        await asyncio.sleep(0.05)
        reader.close()
        with pytest.raises(RuntimeError, match="Reader is closed"):
            await waiting
        assert loop_readers(asyncio.get_running_loop()) == set()

    run(main())
    device.stop()


def uvloop_factory():
    uvloop = pytest.importorskip("uvloop")
    return uvloop.new_event_loop


@pytest.mark.parametrize("loop_factory", [lambda: None, uvloop_factory], ids=["asyncio", "uvloop"])
def test_async_iteration_and_cancellation_on_either_loop(no_leaks, loop_factory):
    device = started(no_leaks)
    reader = device.reader(depth=4)

    async def main():
        waiting = asyncio.create_task(anext(reader.frames()))
        await asyncio.sleep(0.05)
        waiting.cancel()
        with pytest.raises(asyncio.CancelledError):
            await waiting
        got = []

        async def consume(source):
            async for frame in source.frames(timeout=NEVER):
                got.append(seconds(frame))

        tasks = [asyncio.create_task(consume(source)) for source in (reader, device)]
        for n in range(3):
            await asyncio.sleep(0.01)
            deliver(no_leaks, n)
            while len(got) < 2 * (n + 1):
                await asyncio.sleep(0.001)
        device.stop()
        await asyncio.gather(*tasks)
        return got

    with asyncio.Runner(loop_factory=loop_factory()) as runner:
        assert sorted(runner.run(asyncio.wait_for(main(), NEVER))) == [0, 0, 1, 1, 2, 2]


@pytest.mark.parametrize("timeout", [None, NEVER], ids=["no timeout", "timeout"])
@pytest.mark.parametrize("source", SOURCES)
def test_a_task_left_waiting_on_a_closed_loop_lets_the_camera_go(no_leaks, source, timeout):
    device = started(no_leaks)
    frames = SOURCES[source](device).frames(timeout=timeout)

    async def consume():
        async for _ in frames:
            pass

    loop = asyncio.new_event_loop()
    task = loop.create_task(consume())
    loop.run_until_complete(asyncio.sleep(0.05))
    assert not task.done() and len(loop_readers(loop)) == 1
    loop.close()  # the task still waits: nothing cancelled it
    del task, loop, frames, device
    gc.collect()
    assert no_leaks.live_sessions() == 0
