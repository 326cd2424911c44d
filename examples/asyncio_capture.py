"""Capturing from an asyncio program without blocking its event loop.

Device.wait_frame waits with the interpreter released, so running it in the
loop's default thread pool (asyncio.to_thread) lets every other task go on
while a frame is on its way. Stopping the device ends a wait at once.

    python examples/asyncio_capture.py [--seconds 5] [--index 0]
"""

from __future__ import annotations

import argparse
import asyncio
import time
from collections.abc import AsyncIterator

import uvc_ext

# Longest single wait: a task cancelled meanwhile is noticed this often.
WAIT_S = 0.5


async def frames(device: uvc_ext.Device) -> AsyncIterator[uvc_ext.Frame]:
    """Every frame the device delivers and nobody else took, until it stops."""
    while device.is_running:
        frame = await asyncio.to_thread(device.wait_frame, WAIT_S)
        if frame is not None:
            yield frame
        else:  # timed out, or the camera is unplugged (the wait ends at once then)
            await asyncio.sleep(0.05)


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
    async for frame in frames(device):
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
