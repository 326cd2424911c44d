"""A standard-library asyncio server that streams a camera as Motion-JPEG
(multipart/x-mixed-replace) to any number of browsers at once.

Every connection has a Reader of its own: each viewer gets the newest frame
when it is ready for one, and a slow viewer skips frames without holding
back the others. The frames are awaited on the event loop itself, so a
hundred viewers need no thread each; JPEG encoding runs in the loop's
default thread pool.

    python examples/mjpeg_server.py [--index 0] [--port 8080] [--width 640 --height 480 --fps 30]

then open http://127.0.0.1:8080/ in a browser.
"""

from __future__ import annotations

import argparse
import asyncio
import contextlib
import io
import sys
from pathlib import Path

from PIL import Image

import uvc_ext

sys.path.insert(0, str(Path(__file__).resolve().parent))
from convert import frame_to_rgb  # noqa: E402

BOUNDARY = "uvc-ext-frame"
JPEG_QUALITY = 80
# A viewer that gets no frame for this long is told so and disconnected.
FRAME_TIMEOUT_S = 5.0
PAGE = (b"<!doctype html><title>uvc_ext</title>"
        b"<img src='/stream' style='max-width:100%' alt='camera'>")


def encode_jpeg(frame: uvc_ext.Frame) -> bytes:
    out = io.BytesIO()
    Image.fromarray(frame_to_rgb(frame)).save(out, format="JPEG", quality=JPEG_QUALITY)
    return out.getvalue()


async def respond(writer: asyncio.StreamWriter, status: str, content_type: str,
                  body: bytes) -> None:
    writer.write(f"HTTP/1.1 {status}\r\nContent-Type: {content_type}\r\n"
                 f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode() + body)
    await writer.drain()


async def stream(device: uvc_ext.Device, writer: asyncio.StreamWriter) -> None:
    writer.write(b"HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\n"
                 b"Content-Type: multipart/x-mixed-replace; boundary=" +
                 BOUNDARY.encode() + b"\r\n\r\n")
    with device.reader() as reader:  # depth 1: the newest frame, always
        try:
            async for frame in reader.frames(timeout=FRAME_TIMEOUT_S):
                jpeg = await asyncio.to_thread(encode_jpeg, frame)
                del frame  # back to the camera before the network wait
                writer.write(f"--{BOUNDARY}\r\nContent-Type: image/jpeg\r\n"
                             f"Content-Length: {len(jpeg)}\r\n\r\n".encode() + jpeg + b"\r\n")
                await writer.drain()  # a slow viewer waits here; its reader keeps the newest
        except TimeoutError:
            print("no frame from the camera: closing a stream", file=sys.stderr)


async def serve_connection(device: uvc_ext.Device, reader: asyncio.StreamReader,
                           writer: asyncio.StreamWriter) -> None:
    with contextlib.suppress(ConnectionError):
        try:
            request = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
            method, path, *_ = request.decode("latin-1").split(" ", 2)
            if method != "GET":
                await respond(writer, "405 Method Not Allowed", "text/plain", b"GET only\n")
            elif path == "/":
                await respond(writer, "200 OK", "text/html; charset=utf-8", PAGE)
            elif path == "/stream":
                await stream(device, writer)
            else:
                await respond(writer, "404 Not Found", "text/plain", b"not found\n")
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, TimeoutError, ValueError):
            pass
        finally:
            writer.close()


async def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--index", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--format", default="MJPEG", choices=[f.name for f in uvc_ext.Format])
    args = parser.parse_args()
    with uvc_ext.open(args.index) as device:
        device.start(args.width, args.height, args.fps, uvc_ext.Format[args.format])
        server = await asyncio.start_server(
            lambda r, w: serve_connection(device, r, w), args.host, args.port)
        port = server.sockets[0].getsockname()[1]
        print(f"streaming {device.info.name} at http://{args.host}:{port}/", flush=True)
        async with server:
            await server.serve_forever()


if __name__ == "__main__":
    with contextlib.suppress(KeyboardInterrupt):
        asyncio.run(main())
