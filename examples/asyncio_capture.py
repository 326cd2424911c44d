"""Capturing from an asyncio program without blocking its event loop.

`async for frame in device.frames()` waits on the event loop itself (the
device's readiness descriptor is watched with loop.add_reader), so no thread
waits for a frame and every other task goes on meanwhile. Stopping the device
ends the iteration.

    python examples/asyncio_capture.py [--seconds 5] [--index 0]
"""

from __future__ import annotations

import argparse
import asyncio
import time

import uvc_ext


async def heartbeat(interval: float, ticks: list[float]) -> None:
    """Shows that the loop stays responsive while frames are awaited."""
    while True:
        await asyncio.sleep(interval)
        ticks.append(time.monotonic())


async def capture(index: int, seconds: float) -> None:
    device = uvc_ext.open(index)
    mode = device.get_supported_formats()[0]
    device.start(mode.width, mode.height, mode.fps, mode.format)
    print(f"capturing {mode!r} from {device.info.name} for {seconds:g} s")
    ticks: list[float] = []
    ticker = asyncio.create_task(heartbeat(0.01, ticks))
    loop = asyncio.get_running_loop()
    loop.call_later(seconds, device.stop)  # ends the iteration below
    received, first, last = 0, None, None
    async for frame in device.frames():
        received += 1
        first = first if first is not None else frame.sequence
        last = frame.sequence
    ticker.cancel()
    counts = device.stats()
    print(f"frames received: {received}; sequence {first}..{last}; "
          f"dropped {counts['dropped']}, replaced {counts['replaced']}")
    print(f"event loop ticks meanwhile: {len(ticks)} (every 10 ms when never blocked)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--index", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    begun = time.monotonic()
    asyncio.run(capture(args.index, args.seconds))
    print(f"done in {time.monotonic() - begun:.2f} s")


if __name__ == "__main__":
    main()
