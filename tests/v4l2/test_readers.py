"""Readers and frame iteration on vivid: several consumers of one camera see
the same frames, shared, and async iteration waits on the event loop."""

import asyncio

import numpy as np

from conftest import wait_for_frame

NEVER = 10.0


def data_address(frame):
    return frame.to_yuy2().__array_interface__["data"][0]


def test_two_readers_see_the_same_frames_shared_in_order(uvc_ext, vivid_index):
    with uvc_ext.open(vivid_index) as device:
        first, second = device.reader(depth=4), device.reader(depth=4)
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        pairs = [(first.wait_frame(NEVER), second.wait_frame(NEVER)) for _ in range(8)]
        sequences = [a.sequence for a, _ in pairs]
        assert sequences == [b.sequence for _, b in pairs]
        assert sequences == sorted(set(sequences))
        for a, b in pairs:
            assert data_address(a) == data_address(b)
            assert np.array_equal(a.to_yuy2(), b.to_yuy2())
        del pairs, a, b
        wait_for_frame(device)  # the device's own slot is fed all along


def test_a_reader_that_is_not_read_keeps_its_newest_and_capture_goes_on(uvc_ext, vivid_index):
    with uvc_ext.open(vivid_index) as device:
        idle = device.reader(depth=2)
        active = device.reader()
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        seen = [active.wait_frame(NEVER).sequence for _ in range(12)]
        assert seen == sorted(set(seen))
        stats = idle.stats()
        assert stats["delivered"] >= 12
        assert stats["replaced"] == stats["delivered"] - 2
        kept = [idle.get_frame(), idle.get_frame()]
        assert all(frame is not None for frame in kept)
        assert kept[0].sequence < kept[1].sequence
        del kept


def test_async_iteration_over_a_reader_and_the_device_ends_at_stop(uvc_ext, vivid_index):
    with uvc_ext.open(vivid_index) as device:
        device.start(640, 360, 30, uvc_ext.Format.YUY2)
        reader = device.reader()

        async def collect(source, count):
            got = []
            async for frame in source.frames(timeout=NEVER):
                got.append(frame.sequence)
                if len(got) == count:
                    device.stop()
            return got

        async def main():
            return await asyncio.wait_for(
                asyncio.gather(collect(reader, 5), collect(device, 1000)), 60)

        from_reader, from_device = asyncio.run(main())
        assert len(from_reader) == 5 and from_reader == sorted(set(from_reader))
        assert 1 <= len(from_device) <= 6
